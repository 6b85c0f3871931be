#!/usr/bin/env bash
# scripts/check-win-types on copies of the vocabulary and its check: the real pair passes, and a
# constant, a type, a structure or a field added to the vocabulary alone is named as unchecked.
#
#   check_win_types_test.sh PATH-TO-check-win-types PATH-TO-win_types.h PATH-TO-win_types_check.cpp
set -uo pipefail

checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_unchecked RULE WANTED ADDITION: the header with ADDITION inside its namespace fails,
# naming WANTED.
expect_unchecked() {
  local rule=$1 wanted=$2 addition=$3 output
  sed "s|^}  // namespace sepswap::win|$addition\n}  // namespace sepswap::win|" "$work/win_types.h" \
    >"$work/grown.h"
  if output=$(bash "$checker" --header "$work/grown.h" --check "$work/check.cpp" 2>&1); then
    echo "FAIL ($rule): passed"
    failures=$((failures + 1))
  elif [[ $output != *"$wanted of grown.h is not checked"* ]]; then
    echo "FAIL ($rule): does not name $wanted: $output"
    failures=$((failures + 1))
  fi
}

cp "$2" "$work/win_types.h"
cp "$3" "$work/check.cpp"
if ! output=$(bash "$checker" --header "$work/win_types.h" --check "$work/check.cpp" 2>&1); then
  echo "FAIL (the real pair): $output"
  failures=$((failures + 1))
fi
expect_unchecked "a constant" "constant ERROR_NEW" 'inline constexpr DWORD ERROR_NEW = 999;'
expect_unchecked "a type" "type LONG" 'using LONG = std::int32_t;'
expect_unchecked "a structure" "struct POINT" 'struct POINT {\n  std::int32_t x;\n};'
expect_unchecked "a structure's field" "field POINT.x" 'struct POINT {\n  std::int32_t x;\n};'

[ "$failures" -eq 0 ] || exit 1
echo "check-win-types: every case holds"
