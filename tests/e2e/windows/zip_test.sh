#!/usr/bin/env bash
# Makes the release zip from the build and checks what a Windows user unpacks: one folder of
# sepswap.exe, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt and sepswap.txt, nothing else;
# the texts as the sources hold them, with CR LF line ends; the notices naming every library the
# link map shows; README.txt and the manual written for cmd and PowerShell; the program with
# ASLR, NX and the stack protector, importing only system DLLs; and SHA256SUMS beside the zip.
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
  THIRD-PARTY-NOTICES.txt:packaging/windows/THIRD-PARTY-NOTICES.txt \
  sepswap.txt:packaging/windows/sepswap.txt; do
  CrLf "$folder/${pair%%:*}"
  tr -d '\r' <"$folder/${pair%%:*}" | cmp - "$source/${pair#*:}"
done
bash "$source/tests/package/notices_test.sh" "$build/sepswap.map" "$folder/THIRD-PARTY-NOTICES.txt" \
  >/dev/null

# The manual and the README are for cmd and PowerShell: nothing that holds only on Linux or in
# a POSIX shell (a shell prompt, sed, parameter expansion, terminals and their variables, flock,
# PIPE_BUF, NFS, an empty argument that Linux drops but Windows keeps as ""), and the Windows
# examples a reader needs: the program's name with .exe, backslash paths, the quoting rules,
# short names, the exit codes as cmd and PowerShell show them, Ctrl+C's code, and the LF
# conversion.
for name in README.txt sepswap.txt; do
  text=$folder/$name
  if LC_ALL=C grep -n $'[\b\e]' "$text" >&2; then
    Fail "$name holds backspaces or escape sequences (above)"
  fi
  posix=$(tr -d '\r' <"$text" | grep -n -E \
    -e '^ *\$ ' -e '\bsed\b' -e '\bawk\b' -e '\$\{' -e '\bTERM\b' -e '\bLANG\b' -e '\bLC_' \
    -e 'flock' -e 'PIPE_BUF' -e '\bNFS\b' -e 'Linux' -e 'terminal' -e '/usr/' -e 'script\(1\)' \
    -e '\(1\)|\(2\)' -e 'sepswap "" ' -e 'converts .in. to .out' || true)
  [ -z "$posix" ] || Fail "$name holds what is true only on Linux or in a POSIX shell:"$'\n'"$posix"
done
Holds() {
  tr -d '\r' <"$folder/$1" | grep -q -F -e "$2" || Fail "$1 lacks: $2"
}
for example in 'sepswap.exe people.tsv people.txt' '.\sepswap.exe people.tsv people.txt' \
  'C:\data\people.tsv' '%ERRORLEVEL%' '$LASTEXITCODE' '-1073741510' 'sepswap.exe "" ' \
  'No input file: ""' 'dir /x' '~1.TSV' 'if not exist out.txt'; do
  Holds README.txt "$example"
done
for example in 'sepswap.exe C:\data\people.tsv C:\data\people.txt' '.\sepswap.exe people.tsv' \
  '%ERRORLEVEL%' '$LASTEXITCODE' '-1073741510' '0xC000013A' 'sepswap.exe "" people.tsv' \
  'No input file: ""' 'No input file: "my' 'dir /x' 'MYDATA~1.TSV' 'if not exist out.txt' \
  'Test-Path out.txt' 'GetEncoding(28591)' 'powershell -NoProfile -Command' 'for %f in (*.tsv)' \
  'Get-ChildItem *.tsv' 'part of a line' 'dropped with everything else'; do
  Holds sepswap.txt "$example"
done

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
