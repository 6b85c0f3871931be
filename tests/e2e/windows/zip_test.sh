#!/usr/bin/env bash
# Makes the release zip from the build and checks what a Windows user unpacks: one folder of
# sepswap.exe, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt and sepswap.txt, nothing else;
# the texts as the sources hold them, with CR LF line ends; the notices naming every library the
# link map shows; sepswap.txt the man page's text, with none of the terminal's formatting and no
# word split at a hyphen; the program with ASLR, NX and the stack protector, importing only
# system DLLs; and SHA256SUMS beside the zip.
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
expected=$(printf "$top/%s\n" LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt sepswap.exe sepswap.txt |
  sort)
[ "$names" = "$expected" ] || Fail "the zip holds:"$'\n'"$names"$'\n'"instead of:"$'\n'"$expected"
(cd "$work" && sha256sum --quiet -c SHA256SUMS) || Fail "SHA256SUMS does not check out"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$work/unpacked/$top

# CrLf FILE: every line of FILE, the last too, ends in CR LF.
CrLf() {
  if grep -n -v $'\r$' "$1" >&2 || [ "$(tail -c 2 "$1" | od -An -tx1)" != " 0d 0a" ]; then
    Fail "$(basename "$1") has lines that do not end in CR LF (above)"
  fi
}
for pair in README.txt:packaging/windows/README.txt LICENSE.txt:LICENSE \
  THIRD-PARTY-NOTICES.txt:packaging/windows/THIRD-PARTY-NOTICES.txt; do
  CrLf "$folder/${pair%%:*}"
  tr -d '\r' <"$folder/${pair%%:*}" | cmp - "$source/${pair#*:}"
done
bash "$source/tests/package/notices_test.sh" "$build/sepswap.map" "$folder/THIRD-PARTY-NOTICES.txt" \
  >/dev/null

text=$folder/sepswap.txt
CrLf "$text"
if LC_ALL=C grep -n $'[\b\e]' "$text" >&2; then
  Fail "sepswap.txt holds backspaces or escape sequences (above)"
fi
# A row may end in the hyphen of a word that has one (tilde-delimited), never in one that
# hyphenation put into a word or a name (sep-/swap.exe, out-/file).
split=$(perl -e '
  local $/; open(my $p, "<", shift) or die; my $page = <$p>; $page =~ s/\\-/-/g;
  my @rows = map { s/\r$//r } split /\n/, <STDIN>;
  for my $i (0 .. $#rows - 1) {
    next unless $rows[$i] =~ /(\S*[[:alpha:]])-$/;
    my $start = $1;
    my ($rest) = $rows[$i + 1] =~ /^\s*(\S+?)[[:punct:]]*(?:\s|$)/;
    print "$rows[$i] / $rows[$i + 1]\n" unless defined $rest && index($page, "$start-$rest") >= 0;
  }' "$source/docs/sepswap.1" <"$text")
[ -z "$split" ] || Fail "sepswap.txt splits words at a hyphen:"$'\n'"$split"

# The image: ASLR and NX, only system DLLs, the stack protector linked in (the zip's copy is
# stripped, so the symbol is looked for in the build's).
headers=$(i686-w64-mingw32-objdump -p "$folder/sepswap.exe")
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -q -w "$flag" <<<"$headers" || Fail "sepswap.exe lacks $flag"
done
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort -u)
unexpected=$(grep -v -x -E 'ADVAPI32.DLL|KERNEL32.DLL|MSVCRT.DLL|OLE32.DLL|OLEAUT32.DLL|USER32.DLL' \
  <<<"$dlls" || true)
[ -z "$unexpected" ] || Fail "sepswap.exe imports DLLs that Windows does not ship: $unexpected"
symbols=$(i686-w64-mingw32-nm "$build/sepswap.exe")
grep -q ' ___stack_chk_fail$' <<<"$symbols" || Fail "sepswap.exe has no stack protector"
# Its canary is the program's own, drawn with RtlGenRandom: libssp's would load a cryptographic
# provider and three DLLs into every run.
grep -q 'DrawStackCanary' <<<"$symbols" && ! grep -q 'CryptAcquireContext' <<<"$symbols" ||
  Fail "sepswap.exe draws its stack canary through libssp's cryptographic provider"
# The page's name line and every section heading, as lines of the text.
page=$source/docs/sepswap.1
name=$(sed -n '/^\.SH NAME$/{n;s/\\-/-/;p;q}' "$page")
grep -q -F "$name"$'\r' "$text" || Fail "sepswap.txt lacks the name line: $name"
while read -r heading; do
  grep -q -x -F "$heading"$'\r' "$text" || Fail "sepswap.txt lacks the section $heading"
done < <(sed -n 's/^\.SH //p' "$page" | tr -d '"')
