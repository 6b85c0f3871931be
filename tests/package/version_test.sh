#!/usr/bin/env bash
# The version is written once, in project(); the package and the Windows version record take
# it from there. What cannot take it is checked here: the man page's footer (.TH) and the
# changelog's latest entry.
#
#   version_test.sh VERSION PAGE CHANGELOG
set -euo pipefail
version=$1
status=0
footer=$(sed -n 's/^\.TH .*"sepswap \([^"]*\)".*/\1/p' "$2")
if [ "$footer" != "$version" ]; then
  echo "$2: .TH says sepswap '$footer', project() says $version" >&2
  status=1
fi
entry=$(dpkg-parsechangelog -l "$3" -S Version)
if [ "$entry" != "$version" ]; then
  echo "$3: the latest entry is $entry, project() says $version" >&2
  status=1
fi
exit "$status"
