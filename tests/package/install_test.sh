#!/usr/bin/env bash
# Installs the build into a staging folder, as a packager does with DESTDIR, and checks that
# `man sepswap` finds the page there, gzipped and the same as docs/sepswap.1.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
[ -x "$stage/usr/bin/sepswap" ] || { echo "no program in $stage/usr/bin" >&2; exit 1; }

page=$(MANPATH=$stage/usr/share/man man -w sepswap) || { echo "man -w finds no sepswap page" >&2; exit 1; }
if [ "$page" != "$stage/usr/share/man/man1/sepswap.1.gz" ]; then
  echo "man -w found $page, not the gzipped page in section 1" >&2
  exit 1
fi
gzip -dc "$page" | cmp - "$source/docs/sepswap.1"
