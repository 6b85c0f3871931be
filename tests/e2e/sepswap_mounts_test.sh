#!/usr/bin/env bash
# One file seen through a mount, named as both the input and the output, in both directions,
# and two files that a mount could make look alike, through every kind of mount Debian ships:
# a bind mount shows a file under another path; FUSE file systems (bindfs, mergerfs,
# unionfs-fuse, fuse-overlayfs) show it on a device of their own, some under an inode number
# of their own (mergerfs, unionfs-fuse), some from attributes they keep themselves
# (fuse-overlayfs), and their flock locks do not meet those of the real path; overlayfs shows
# a lower file on the overlay's device, after a copy-up under the lower file's inode number,
# and with its layers on two file systems (xino) under a number of its own. Each run on one
# file is refused with "Cannot create output file: ", exit 0, and leaves the input byte for
# byte as it was; each run on two files converts. A CPU time limit, a file size limit and a
# time bound end a run that reads back what it writes, so such a fault fails instead of
# hanging.
#
# The mounts are made in a private mount namespace on a tmpfs of their own, so nothing is seen
# outside and nothing is left behind. Exit 77 (skipped) when the namespace or the mount cannot
# be made (no root, no FUSE device, a package missing, no overlayfs in the kernel).
#
# Usage: sepswap_mounts_test.sh SEPSWAP KIND
#   KIND: bind, bindfs, bindfs-stale, bindfs-attributes, overlayfs, overlayfs-copy-up,
#         overlayfs-xino, mergerfs, mergerfs-passthrough, unionfs, fuse-overlayfs, tmpfs-pair,
#         copy-elsewhere, block-device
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
fuse_mounts=()
cleanup() {
  cd /
  for m in "${fuse_mounts[@]}"; do fusermount3 -u "$work/$m" 2>/dev/null || umount -l "$work/$m"; done
  umount -l "$work/view" "$work/merged" "$work/other" "$work/a" "$work/b" 2>/dev/null
  umount -l "$work" 2>/dev/null
  rmdir "$work" 2>/dev/null
}
trap cleanup EXIT
cd "$work" || exit 1

need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is missing (scripts/install-deps)"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
}
# Mounts a FUSE file system on the folder named last: mount_fuse FOLDER COMMAND...
mount_fuse() {
  local folder=$1
  shift
  mkdir -p "$folder"
  "$@" >/dev/null 2>&1 || skip "$1 could not mount"
  fuse_mounts+=("$folder")
}

# 20,000 lines (about 300 KB): several read-ahead windows, so a run that reads its own output
# back shows by growing the file. A second call writes other lines of the same kind.
make_input() {
  seq "${2:-1}" $((${2:-1} + 19999)) | sed 's/$/\tof the input\r/' >"$1"
}

# Each case: input, output, what to do just before the run (a function, or "-"), and for a
# refused case the name of the file beneath by which the test reads its bytes: through a FUSE
# mount they may be read as stale as the mount shows them.
refused=()
converted=()
runs=1
case "$kind" in
  bind)
    mkdir real view
    mount --bind real view 2>/dev/null || skip "no bind mount could be made"
    make_input real/f
    refused=("view/f real/f - real/f" "real/f view/f - real/f")
    converted=("view/f view/f.out -")
    ;;
  bindfs)
    need bindfs
    mkdir real
    mount_fuse view bindfs real view
    make_input real/f
    refused=("view/f real/f - real/f" "real/f view/f - real/f")
    converted=("view/f view/f.out -")
    ;;
  bindfs-stale)
    # The kernel keeps what the mount said of a file for a second: rewritten meanwhile, the
    # file shows its old size and times through the mount unless the mount is asked afresh.
    need bindfs
    mkdir real
    mount_fuse view bindfs real view
    make_input real/f
    generation=1
    rewrite_after_a_look() {
      stat view/f >/dev/null
      generation=$((generation + 7))
      make_input real/f "$generation"
    }
    refused=("view/f real/f rewrite_after_a_look real/f"
      "real/f view/f rewrite_after_a_look real/f")
    runs=10
    ;;
  bindfs-attributes)
    # Modification and change times that differ, as chmod, touch -d, cp -p and tar leave them.
    need bindfs
    command -v tar >/dev/null 2>&1 || skip "tar is missing"
    mkdir real
    mount_fuse view bindfs real view
    make_input real/f
    make_input source 5
    tar -cf source.tar source
    changed() {
      case $1 in
        chmod) chmod 600 real/f ;;
        touch) touch -d '2001-02-03 04:05:06' real/f ;;
        cp) cp -p source real/f ;;
        tar) (cd real && rm -f f source && tar -xf ../source.tar && mv source f) ;;
      esac
    }
    for change in chmod touch cp tar; do
      eval "after_$change() { changed $change; }"
      refused+=("view/f real/f after_$change real/f" "real/f view/f after_$change real/f")
    done
    ;;
  overlayfs)
    mkdir lower upper scratch merged
    make_input lower/f
    mount -t overlay sepswap-overlay -o lowerdir=lower,upperdir=upper,workdir=scratch merged \
      2>/dev/null || skip "overlayfs could not be mounted"
    make_input merged/g  # made through the overlay: it lies in the upper layer
    refused=("merged/f lower/f -" "lower/f merged/f -" "merged/g upper/g -" "upper/g merged/g -")
    converted=("merged/f merged/f.out -")
    ;;
  overlayfs-copy-up)
    # After a copy-up the merged name shows the lower file's inode number and the upper file's
    # data, size and times.
    mkdir lower upper scratch merged
    make_input lower/f
    mount -t overlay sepswap-overlay -o lowerdir=lower,upperdir=upper,workdir=scratch merged \
      2>/dev/null || skip "overlayfs could not be mounted"
    printf '' >>merged/f
    [ -f upper/f ] || skip "no copy-up was made"
    refused=("merged/f upper/f -" "upper/f merged/f -")
    converted=("lower/f merged/g -")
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
    refused=("merged/f lower/f -" "lower/f merged/f -" "merged/g other/upper/g -"
      "other/upper/g merged/g -")
    converted=("merged/f merged/f.out -")
    ;;
  mergerfs | mergerfs-passthrough)
    # By default mergerfs invents inode numbers; with inodecalc=passthrough it shows the
    # branch's.
    need mergerfs
    mkdir src
    make_input src/f
    options=()
    [ "$kind" = mergerfs-passthrough ] && options=(-o inodecalc=passthrough)
    mount_fuse m mergerfs "${options[@]}" src m
    refused=("m/f src/f - src/f" "src/f m/f - src/f")
    # Outside the mount: mergerfs creates no file on a branch with less than 4 GB free.
    converted=("m/f f.out -")
    ;;
  unionfs)
    need unionfs
    mkdir src
    make_input src/f
    mount_fuse u unionfs src=RW u
    refused=("u/f src/f - src/f" "src/f u/f - src/f")
    converted=("u/f u/f.out -")
    ;;
  fuse-overlayfs)
    # fuse-overlayfs keeps a lower file's size and times from when it first looked, and the
    # kernel the contents it read: the lower file rewritten after mounting shows them stale
    # through the mount, to every look.
    need fuse-overlayfs
    mkdir lower upper scratch
    make_input lower/f
    mount_fuse merged fuse-overlayfs -o lowerdir=lower,upperdir=upper,workdir=scratch merged
    cat merged/f >/dev/null
    sleep 0.05
    make_input lower/f 3
    refused=("merged/f lower/f - lower/f" "lower/f merged/f - lower/f")
    ;;
  tmpfs-pair)
    # Two fresh tmpfs mounts number their files alike and write them in one clock tick: same
    # device numbers apart, same inode number, size and times, yet two files.
    mkdir a b
    mount -t tmpfs -o size=1m sepswap-a a && mount -t tmpfs -o size=1m sepswap-b b ||
      skip "no second tmpfs could be mounted"
    printf 'a\tb\r\n' >a/in
    printf 'c\td\r\n' >b/out
    converted=("a/in b/out -")
    ;;
  copy-elsewhere)
    # A copy with its times kept (cp -p) on another mount: the same size and modification
    # time, another file. Also as seen through a FUSE mirror of the input's folder.
    mkdir other
    mount -t tmpfs -o size=64m sepswap-other other || skip "no second tmpfs could be mounted"
    make_input f
    cp -p f other/f
    converted=("f other/f -")
    if command -v bindfs >/dev/null 2>&1 && [ -c /dev/fuse ]; then
      mkdir real
      make_input real/g
      cp -p real/g other/g
      mount_fuse view bindfs real view
      converted+=("view/g other/g -")
    fi
    ;;
  block-device)
    # A block device as the output is refused: it cannot be emptied, and its blocks stay.
    command -v losetup >/dev/null 2>&1 || skip "losetup is missing"
    make_input f
    head -c 1048576 /dev/zero >image
    loop=$(losetup -f --show image 2>/dev/null) || skip "no loop device could be set up"
    detach_loop() { losetup -d "$loop"; }
    trap 'detach_loop; cleanup' EXIT
    cp image image.before
    refused=("f $loop - f")
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac

# Runs the program on a terminal of known size, so that its message can be read back; escapes
# are removed and blanks squeezed.
run() {
  SHELL=/bin/sh timeout 60 script -qec "stty cols 80 rows 24; ulimit -t 10; ulimit -f 20000; \
    '$sepswap' '$1' '$2'; echo \"exit=\$?\"" /dev/null </dev/null |
    sed $'s/\e\\[[0-9;]*[A-Za-z]//g' | tr -s ' \r\n' ' '
}

failures=0
fail() {
  echo "FAIL $kind $*"
  failures=$((failures + 1))
}
for entry in "${refused[@]}"; do
  read -r input output prepare truth <<<"$entry"
  truth=${truth:-$input}
  for ((i = 1; i <= runs; i++)); do
    [ "$prepare" != - ] && "$prepare"
    cp "$truth" before
    shown=$(run "$input" "$output")
    if [[ $shown != *"Cannot create output file: $output"*"# Lines: 0 "*"exit=0"* ]]; then
      fail "$input -> $output ($prepare, run $i): shown: $shown"
    elif ! cmp -s before "$truth"; then
      fail "$input -> $output ($prepare, run $i): the input changed ($(stat -c %s "$truth") bytes)"
    fi
  done
  echo "done $kind $input -> $output ($prepare): refused"
done
for entry in "${converted[@]}"; do
  read -r input output prepare <<<"$entry"
  [ "$prepare" != - ] && "$prepare"
  cp "$input" before
  shown=$(run "$input" "$output")
  if [[ $shown != *"# Lines: "*"exit=0"* || $shown == *"Cannot"* || $shown == *"No input"* ]]; then
    fail "$input -> $output: shown: $shown"
  elif ! cmp -s before "$input"; then
    fail "$input -> $output: the input changed"
  elif ! cmp -s <(perl -0777 -pe 's/\t/~/g; s/\r\n?/\r\n/g' before) "$output"; then
    fail "$input -> $output: the conversion is not whole"
  fi
  echo "done $kind $input -> $output: converted"
done

if [ "$kind" = block-device ] && ! cmp -s image.before image; then
  fail "the block device was written"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures $kind case(s) failed"
  exit 1
fi
echo "all $kind cases passed"
