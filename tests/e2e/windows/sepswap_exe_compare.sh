#!/usr/bin/env bash
# sepswap.exe under Wine against the native sepswap, on the same files: a megabyte of random
# bytes converts to the same output, as bytes and as UTF-16 units, and the refusals leave the
# files alike.
#
#   sepswap_exe_compare.sh RUNNER PREFIX SEPSWAP.EXE NATIVE-SEPSWAP
#
# Exits 77 (skipped) when the native program has not been built.
set -uo pipefail

# Absolute, since the runs happen in a scratch folder.
runner=$(realpath "$1") prefix=$(realpath -m "$2") exe=$(realpath "$3") native=$(realpath -m "$4")

if [ ! -x "$native" ]; then
  echo "skipped: no native program at $native (build the native preset first)"
  exit 77
fi

# Soft limits of CPU time and file size for both programs, and a bound on each native run, so
# that a run that loops ends soon and fills no disk (run-under-wine bounds the Windows runs).
ulimit -S -t 300 -f 262144 -c 0

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
# An immutable file has to lose the flag before it can go.
trap 'chattr -R -i "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

# Runs both programs in their own folders on copies of the same files; NAME ARGS...
run_both() {
  local name=$1
  shift
  timeout -k 5 120 "$native" "$@" >native.out 2>native.err
  native_rc=$?
  (cd win && "$runner" --prefix "$prefix" "$exe" "$@" >../win.out 2>../win.err)
  win_rc=$?
  [ "$native_rc" -eq 0 ] || fail "$name: native sepswap exited with $native_rc"
  [ "$win_rc" -eq 0 ] || fail "$name: sepswap.exe exited with $win_rc: $(cat win.err)"
}

# A megabyte of random bytes from a fixed seed, every byte value present; byte 26 ends the
# data, so it stands only near the end and most of the file is converted.
perl -e '
  my $state = 20260101;
  my $bytes = "";
  for (1 .. 1 << 20) {
    $state = ($state * 1103515245 + 12345) % 4294967296;
    my $value = $state >> 24;
    $bytes .= chr($value == 26 ? 27 : $value);
  }
  substr($bytes, -1000, 1) = chr(26);
  binmode STDOUT;
  print $bytes;
' >random.bin
mkdir win
cp random.bin win/

run_both "random bytes" random.bin out.bin
if ! cmp -s out.bin win/out.bin; then
  fail "random bytes: the outputs differ: $(cmp out.bin win/out.bin 2>&1 | head -1)"
fi
[ -s out.bin ] || fail "random bytes: the native output is empty"
cmp -s random.bin win/random.bin || fail "random bytes: sepswap.exe changed its input"

# The same bytes behind a UTF-16 mark, with one byte more: read in 16-bit units by both, the
# odd last byte kept.
{ printf '\377\376'; cat random.bin; printf 'Z'; } >random16.bin
cp random16.bin win/
run_both "random UTF-16 units" random16.bin out16.bin
if ! cmp -s out16.bin win/out16.bin; then
  fail "random UTF-16 units: the outputs differ: $(cmp out16.bin win/out16.bin 2>&1 | head -1)"
fi
[ "$(tail -c 1 out16.bin)" = Z ] || fail "random UTF-16 units: the odd last byte is not kept"

# The same file as input and output: refused by both, the file unchanged.
printf 'a\tb\r\n' >same.tsv
cp same.tsv win/
run_both "the same file twice" same.tsv same.tsv
[ "$(od -An -c same.tsv)" = "$(od -An -c win/same.tsv)" ] || fail "same file: sepswap.exe changed it"
[ "$(od -An -c same.tsv)" = "$(printf 'a\tb\r\n' | od -An -c)" ] || fail "same file: native changed it"

# An output that the system will not open for writing, whoever asks: an immutable file (the
# read-only attribute does not stop root under Wine). Needs a file system and a user that can
# set the flag.
printf 'kept\r\n' >ro.txt
cp ro.txt win/
if chattr +i ro.txt win/ro.txt 2>/dev/null; then
  run_both "an immutable output" same.tsv ro.txt
  [ "$(cat win/ro.txt)" = "$(printf 'kept\r')" ] || fail "immutable output: sepswap.exe changed it"
  [ "$(cat ro.txt)" = "$(printf 'kept\r')" ] || fail "immutable output: native changed it"
else
  echo "note: cannot make a file immutable here; the immutable output is not tried"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "sepswap.exe and the native sepswap agree"
