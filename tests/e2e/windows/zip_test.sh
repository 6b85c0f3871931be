#!/usr/bin/env bash
# Makes the release zip from the build and checks what a Windows user unpacks: one folder of
# sepswap.exe, README.md, LICENSE and sepswap.txt, nothing else; the README and the licence as
# the sources hold them; and sepswap.txt the man page's text, with CR LF line ends and none of
# the terminal's formatting left in it.
#
#   zip_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
Fail() {
  echo "$*" >&2
  exit 1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
zips=("$work"/*.zip)
zip=${zips[0]}
top=$(basename "$zip" .zip)

names=$(cmake -E tar tf "$zip" | sort)
expected=$(printf "$top/%s\n" LICENSE README.md sepswap.exe sepswap.txt | sort)
[ "$names" = "$expected" ] || Fail "the zip holds:"$'\n'"$names"$'\n'"instead of:"$'\n'"$expected"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$work/unpacked/$top
cmp "$folder/README.md" "$source/README.md"
cmp "$folder/LICENSE" "$source/LICENSE"

text=$folder/sepswap.txt
if grep -n -v $'\r$' "$text" >&2 || [ "$(tail -c 2 "$text" | od -An -tx1)" != " 0d 0a" ]; then
  Fail "sepswap.txt has lines that do not end in CR LF (above)"
fi
if LC_ALL=C grep -n $'[\b\e]' "$text" >&2; then
  Fail "sepswap.txt holds backspaces or escape sequences (above)"
fi
# The page's name line and every section heading, as lines of the text.
page=$source/docs/sepswap.1
name=$(sed -n '/^\.SH NAME$/{n;s/\\-/-/;p;q}' "$page")
grep -q -F "$name"$'\r' "$text" || Fail "sepswap.txt lacks the name line: $name"
while read -r heading; do
  grep -q -x -F "$heading"$'\r' "$text" || Fail "sepswap.txt lacks the section $heading"
done < <(sed -n 's/^\.SH //p' "$page" | tr -d '"')
