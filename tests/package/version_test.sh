#!/usr/bin/env bash
# The version is written once, in project(); the package and the Windows version record take
# it from there. What cannot take it is checked here: the man page's footer (.TH), the Windows
# manual's first line, the latest entry of NEWS, and the Debian changelog's latest entry, the
# version with a Debian revision.
#
#   version_test.sh VERSION PAGE CHANGELOG NEWS WINDOWS_MANUAL
set -euo pipefail
version=$1
status=0
footer=$(sed -n 's/^\.TH .*"sepswap \([^"]*\)".*/\1/p' "$2")
if [ "$footer" != "$version" ]; then
  echo "$2: .TH says sepswap '$footer', project() says $version" >&2
  status=1
fi
entry=$(dpkg-parsechangelog -l "$3" -S Version)
if ! [[ "$entry" =~ ^"$version"-[0-9]+$ ]]; then
  echo "$3: the latest entry is $entry, project() says $version (with a Debian revision)" >&2
  status=1
fi
news=$(sed -n 's/^Version \([^ ]*\) .*/\1/p' "$4" | head -1)
if [ "$news" != "$version" ]; then
  echo "$4: the latest version is '$news', project() says $version" >&2
  status=1
fi
if ! head -1 "$5" | grep -q -F " sepswap $version "; then
  echo "$5: the first line does not name sepswap $version: $(head -1 "$5")" >&2
  status=1
fi
exit "$status"
