#!/usr/bin/env bash
# The checked-in Unicode tables are what scripts/gen-unicode-tables makes from the Unicode
# Character Database on this machine (Debian's unicode-data package); skipped without it.
#
#   unicode_tables_test.sh SOURCE-DIR
set -uo pipefail
source_dir=$1
ucd=/usr/share/unicode
if [ ! -f "$ucd/UnicodeData.txt" ] || ! command -v python3 >/dev/null; then
  echo "no $ucd or no python3 (Debian packages unicode-data, python3): skipped"
  exit 77
fi
made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 "$source_dir/scripts/gen-unicode-tables" "$ucd" "$made" >/dev/null || exit 1
if ! cmp -s "$made" "$source_dir/src/platform/unicode_tables.cpp"; then
  echo "src/platform/unicode_tables.cpp differs from the tables of $ucd: run scripts/gen-unicode-tables" >&2
  diff "$made" "$source_dir/src/platform/unicode_tables.cpp" | head -5 >&2
  exit 1
fi
echo "the Unicode tables are those of $ucd"
