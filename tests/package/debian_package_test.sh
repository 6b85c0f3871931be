#!/usr/bin/env bash
# Makes the Debian package from the build and checks it the way Debian does: lintian reports
# no error and no warning, Depends names the packages of the libraries the program loads,
# Installed-Size is dpkg's count, the program carries Debian's hardening, the Debian and the
# upstream changelog name the package's version, and `man sepswap` finds the page.
#
#   debian_package_test.sh BUILD_DIR
set -euo pipefail
build=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/*.deb)
deb=${debs[0]}
status=0
if ! (cd "$work" && sha256sum --quiet -c SHA256SUMS); then
  echo "SHA256SUMS beside the package does not check out" >&2
  status=1
fi

# Lintian unpacks what it checks and warns when run as root (CI runs as root), so there it runs
# as nobody, in a home and a temporary folder of its own. Where nobody cannot reach the package
# (a private temporary folder), it checks the build's own package as root, told that this is
# meant.
# Lintian leaves files of its own in the temporary folder: it gets one inside the work folder.
mkdir "$work/tmp"
lintian=(env TMPDIR="$work/tmp" lintian)
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  mkdir "$work/home"
  chown nobody: "$work/home"
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
             env HOME="$work/home" TMPDIR="$work/home")
  if "${as_nobody[@]}" test -r "$deb"; then
    lintian=("${as_nobody[@]}" lintian)
  else
    lintian=(env TMPDIR="$work/tmp" lintian --allow-root)
  fi
fi
lintian_status=0
report=$(cd "$work" && "${lintian[@]}" --fail-on error,warning --display-info --pedantic "$deb" 2>&1) ||
  lintian_status=$?
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' <<<"$report"; then
  echo "lintian on $(basename "$deb"):" >&2
  printf '%s\n' "$report" >&2
  status=1
fi

# The packages holding what the dynamic loader loads for the program, and nothing else.
expected=$(ldd "$build/sepswap" | awk '$2 == "=>" { print $3 } $1 ~ /^\// { print $1 }' |
  while read -r library; do
    # dpkg knows a library by the name its package installed (/usr/lib on a merged /usr).
    { dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")"; } | cut -d: -f1
  done | sort -u)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
if [ "$depends" != "$expected" ]; then
  echo "Depends names: $(tr '\n' ' ' <<<"$depends")but the program loads libraries of: $(tr '\n' ' ' <<<"$expected")" >&2
  status=1
fi

# Installed-Size as dpkg-gencontrol counts it, whatever file system the build was on: each
# regular file and symbolic link in whole KiB, 1 KiB for each other entry (the folders).
counted=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv |
  awk '$1 ~ /^[-l]/ { kib += int(($3 + 1023) / 1024); next } { kib += 1 } END { print kib }')
installed=$(dpkg-deb -f "$deb" Installed-Size)
if [ "$installed" != "$counted" ]; then
  echo "Installed-Size is $installed; the package's files take $counted KiB as dpkg counts them" >&2
  status=1
fi

dpkg-deb -x "$deb" "$work/root"
# Two changelogs, as in a Debian package of upstream software: the Debian one, whose latest
# entry is the package's version, and the upstream one (NEWS), whose latest is the upstream
# version and which is no Debian changelog.
docs=$work/root/usr/share/doc/sepswap
gzip -dc "$docs/changelog.Debian.gz" >"$work/changelog.Debian"
entry=$(dpkg-parsechangelog -l "$work/changelog.Debian" -S Version)
version=$(dpkg-deb -f "$deb" Version)
if [ "$entry" != "$version" ]; then
  echo "changelog.Debian's latest entry is $entry, the package is $version" >&2
  status=1
fi
upstream=$(gzip -dc "$docs/changelog.gz" | sed -n 's/^Version \([^ ]*\) .*/\1/p' | head -1)
if [ "$upstream" != "${version%-*}" ] || gzip -dc "$docs/changelog.gz" | grep -q '^ -- '; then
  echo "changelog.gz is not the upstream changelog of ${version%-*} (its latest: '$upstream')" >&2
  status=1
fi

# Debian's hardening, on the packaged program. Two lines of hardening-check cannot say yes on
# Debian 12, and each is checked another way instead of being dropped:
# - Control flow integrity: the linker marks a program only when every object it links carries
#   the IBT and SHSTK note, and the C library's start files (Scrt1.o, crti.o, crtn.o of glibc
#   2.36) carry none, so no program linked against them has it (/usr/bin/cat has not either).
#   The program's own entry begins with its landing pad instead; and where the start files
#   carry the note, the line must say yes.
# - Fortify Source functions: the compiler calls a checked variant only where it knows a
#   destination's size but not the length, which the program never has (its buffers reach
#   memcpy and read through pointers), so hardening-check finds only unchecked calls; the
#   flags are checked on every object of the program.
exempt=(--nofortify)
start_file=$(${CC:-cc} -print-file-name=Scrt1.o)
if ! readelf -n "$start_file" 2>/dev/null | grep -q 'feature:.*IBT'; then
  exempt+=(--nocfprotection)
fi
if ! report=$(hardening-check "${exempt[@]}" "$work/root/usr/bin/sepswap" 2>&1) ||
  grep ': no' <<<"$report" | grep -qv '(ignored)$'; then
  printf 'hardening-check finds a protection missing:\n%s\n' "$report" >&2
  status=1
fi
main_code=$(objdump -d --disassemble=main "$build/sepswap" | grep -A1 "<main>:")
if [ "$(uname -m)" = x86_64 ] && ! grep -q endbr64 <<<"$main_code"; then
  echo "main does not begin with endbr64: no -fcf-protection" >&2
  status=1
fi
unfortified=$(grep -o '"command": "[^"]*"' "$build/compile_commands.json" | grep ' -o src/' |
  awk '!/ -D_FORTIFY_SOURCE=3 / || !/ -fstack-clash-protection /')
if [ -n "$unfortified" ]; then
  printf 'objects of the program compiled without -D_FORTIFY_SOURCE=3 -fstack-clash-protection:\n%s\n' \
    "$unfortified" >&2
  status=1
fi

page=$(MANPATH=$work/root/usr/share/man man -w sepswap) || true
if [ "$page" != "$work/root/usr/share/man/man1/sepswap.1.gz" ]; then
  echo "man -w in the package finds '$page', not usr/share/man/man1/sepswap.1.gz" >&2
  status=1
fi
exit "$status"
