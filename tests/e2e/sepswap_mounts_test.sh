#!/usr/bin/env bash
# One file seen through a pass-through mount, named as both the input and the output, in both
# directions: a bind mount shows it under another path; a FUSE mirror (bindfs) shows it on a
# device of its own and its flock locks do not meet those of the real path; overlayfs shows a
# lower file on the overlay's device, and with its layers on two file systems (xino) under
# another inode number too. Each run is refused with "Cannot create output file: ", exit 0, and
# leaves the input byte for byte as it was. A CPU time limit, a file size limit and a time
# bound end a run that reads back what it writes, so such a fault fails instead of hanging.
#
# The mounts are made in a private mount namespace on a tmpfs of their own, so nothing is seen
# outside and nothing is left behind. Exit 77 (skipped) when the namespace or the mount cannot
# be made (no root, no FUSE device, bindfs missing, no overlayfs in the kernel).
#
# Usage: sepswap_mounts_test.sh SEPSWAP bind|bindfs|overlayfs|overlayfs-xino
set -uo pipefail

sepswap=$(realpath "$1")
kind=$2
skip() {
  echo "$kind: $1; skipped"
  exit 77
}

if [ "${SEPSWAP_MOUNT_NAMESPACE:-}" != "$kind" ]; then
  command -v unshare >/dev/null 2>&1 || skip "unshare is missing"
  command -v script >/dev/null 2>&1 || skip "script is missing"
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here"
  SEPSWAP_MOUNT_NAMESPACE=$kind exec unshare -m --propagation private bash "$0" "$@"
fi

# From here on inside the namespace.
work=$(mktemp -d)
mount -t tmpfs -o size=64m sepswap-mounts "$work" || skip "no tmpfs could be mounted"
cleanup() {
  cd /
  [ "$kind" = bindfs ] && fusermount3 -u "$work/view" 2>/dev/null
  [ "$kind" = bind ] && umount "$work/view" 2>/dev/null
  umount -l "$work/merged" "$work/other" 2>/dev/null
  umount -l "$work" 2>/dev/null
  rmdir "$work" 2>/dev/null
}
trap cleanup EXIT
cd "$work" || exit 1

# 20,000 lines (about 300 KB): several read-ahead windows, so a run that reads its own output
# back shows by growing the file.
make_input() {
  seq 1 20000 | sed 's/$/\tof the input\r/' >"$1"
  cp "$1" "expected-${1##*/}"
}

# Each pair names one file by two paths: input first.
case "$kind" in
  bind)
    mkdir real view
    mount --bind real view 2>/dev/null || skip "no bind mount could be made"
    make_input real/f
    pairs=("view/f real/f" "real/f view/f")
    ;;
  bindfs)
    command -v bindfs >/dev/null 2>&1 || skip "bindfs is missing (scripts/install-deps)"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    mkdir real view
    bindfs real view 2>/dev/null || skip "bindfs could not mount"
    make_input real/f
    pairs=("view/f real/f" "real/f view/f")
    ;;
  overlayfs)
    mkdir lower upper scratch merged
    make_input lower/f
    mount -t overlay sepswap-overlay -o lowerdir=lower,upperdir=upper,workdir=scratch merged \
      2>/dev/null || skip "overlayfs could not be mounted"
    make_input merged/g  # made through the overlay: it lies in the upper layer
    pairs=("merged/f lower/f" "lower/f merged/f" "merged/g upper/g" "upper/g merged/g")
    ;;
  overlayfs-xino)
    # The upper layer on a file system of its own: with xino, overlayfs sets the layer's number
    # in the high bits of the inode numbers it shows.
    mkdir lower other merged
    make_input lower/f
    mount -t tmpfs -o size=64m sepswap-upper other || skip "no second tmpfs could be mounted"
    mkdir other/upper other/scratch
    mount -t overlay sepswap-overlay \
      -o lowerdir=lower,upperdir=other/upper,workdir=other/scratch,xino=on merged 2>/dev/null ||
      skip "overlayfs with xino could not be mounted"
    make_input merged/g
    pairs=("merged/f lower/f" "lower/f merged/f" "merged/g other/upper/g" "other/upper/g merged/g")
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac

failures=0
for pair in "${pairs[@]}"; do
  read -r input output <<<"$pair"
  before=expected-${input##*/}
  # On a terminal of known size, so that the message can be read back; escapes are removed.
  shown=$(SHELL=/bin/sh timeout 60 script -qec "stty cols 80 rows 24; ulimit -t 10; ulimit -f 20000; \
    '$sepswap' '$input' '$output'; echo \"exit=\$?\"" /dev/null </dev/null |
    sed $'s/\e\\[[0-9;]*[A-Za-z]//g' | tr -s ' \r\n' ' ')
  if [[ $shown != *"Cannot create output file: $output"*"# Lines: 0 "*"exit=0"* ]]; then
    echo "FAIL $kind $input -> $output: shown: $shown"
    failures=$((failures + 1))
  elif ! cmp -s "$before" "$input"; then
    echo "FAIL $kind $input -> $output: the input changed ($(stat -c %s "$input") bytes)"
    failures=$((failures + 1))
  else
    echo "ok   $kind $input -> $output"
  fi
done

# The mount itself passes through: a conversion to another file through it is whole.
"$sepswap" "${pairs[0]%% *}" "${pairs[0]%% *}.out" </dev/null
if ! cmp -s <(tr '\t' '~' <expected-f) "${pairs[0]%% *}.out"; then
  echo "FAIL $kind: the conversion through the mount is not whole"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures $kind case(s) failed"
  exit 1
fi
echo "all $kind cases passed"
