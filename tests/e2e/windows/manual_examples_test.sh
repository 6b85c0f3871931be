#!/usr/bin/env bash
# The zip's README.txt and sepswap.txt tried as a Windows user would, in cmd under Wine: their
# batch lines that tell a conversion from a refused file (the exit code is 0 for both), and
# their lines on quotes, which stay part of a name ("" is a name too).
#
#   manual_examples_test.sh RUNNER WINEPREFIX SEPSWAP_EXE SOURCE_DIR
set -euo pipefail
runner=$1
prefix=$2
exe=$3
source=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/sepswap.exe"
failures=0
Fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Batch FILE INDENT: the lines of FILE's batch example, from "del out.txt" to the check that the
# output exists, as a .bat file with CR LF line ends.
Batch() {
  tr -d '\r' <"$source/packaging/windows/$1" |
    sed -n "/^$2del out.txt 2>nul\$/,/^$2if not exist out.txt/p" | sed "s/^$2//; s/\$/\\r/"
}
# Cmd BAT: runs BAT with cmd in the work folder; the console's text and the exit code in
# $shown and $code.
Cmd() {
  code=0
  shown=$(cd "$work" && "$runner" --prefix "$prefix" cmd /c "$1" 2>&1) || code=$?
}

for manual in README.txt:"    " sepswap.txt:"        "; do
  name=${manual%%:*}
  Batch "$name" "${manual#*:}" >"$work/convert.bat"
  [ "$(grep -c . "$work/convert.bat")" -ge 4 ] || { Fail "$name: no batch example found"; continue; }

  rm -f "$work/out.txt"
  printf 'a\tb\r\nc\td\r\n' >"$work/in.tsv"
  Cmd convert.bat
  [ "$code" -eq 0 ] || Fail "$name: the batch lines end with $code after a conversion: $shown"
  [ "$(cat "$work/out.txt" 2>/dev/null)" = $'a~b\r\nc~d\r' ] || Fail "$name: no conversion in out.txt"

  # A refused input, with the output of an earlier run still there: the script must not take the
  # old output for a new one.
  rm "$work/in.tsv"
  Cmd convert.bat
  [ "$code" -ne 0 ] || Fail "$name: the batch lines end with 0 when in.tsv is refused"
  grep -q 'was refused' <<<"$shown" || Fail "$name: the batch lines do not say in.tsv was refused: $shown"
  [ ! -e "$work/out.txt" ] || Fail "$name: the old out.txt is still there"
done

# The manual's lines on quotes, as typed into cmd.
printf 'a\tb\r\n' >"$work/people.tsv"
printf 'a\tb\r\n' >"$work/my data.tsv"
for pair in 'sepswap.exe "" people.tsv people.txt=No input file: ""' \
  'sepswap.exe "my data.tsv" out.txt=No input file: "my'; do
  line=${pair%%=*}
  message=${pair#*=}
  grep -q -F "$line" "$source/packaging/windows/sepswap.txt" || Fail "sepswap.txt lacks: $line"
  grep -q -F "$message" "$source/packaging/windows/sepswap.txt" || Fail "sepswap.txt lacks: $message"
  printf '%s\r\n' "$line" >"$work/quotes.bat"
  rm -f "$work/people.txt" "$work/out.txt"
  Cmd quotes.bat
  grep -q -F "$message" <<<"$shown" || Fail "$line shows, instead of $message: $shown"
  [ ! -e "$work/people.txt" ] && [ ! -e "$work/out.txt" ] || Fail "$line made an output"
done

[ "$failures" -eq 0 ]
