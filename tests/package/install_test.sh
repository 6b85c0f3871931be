#!/usr/bin/env bash
# Installs the build into a staging folder, as a packager does with DESTDIR, and checks that
# `man sepswap` finds the page there, gzipped and the same as docs/sepswap.1, and that the
# upstream changelog is NEWS.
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

# The upstream changelog (NEWS) is installed; the Debian changelog is the Debian package's
# alone (a packager's debhelper installs its own as changelog.Debian.gz).
docs=$stage/usr/share/doc/sepswap
gzip -dc "$docs/changelog.gz" | cmp - "$source/NEWS"
if [ -e "$docs/changelog.Debian.gz" ]; then
  echo "the install carries the Debian package's changelog" >&2
  exit 1
fi
