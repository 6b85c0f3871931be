#!/usr/bin/env bash
# Runs the built program under valgrind memcheck over one run of each outcome: a conversion,
# each kind of refusal and a write failure. Any invalid access, use of an undefined value or
# definite or indirect leak fails the test. The program ends through exit() from inside nested
# frames, so blocks still reachable at that moment are expected and not counted.
# Exit 77 (skipped) when valgrind is not installed.
#
# Usage: sepswap_valgrind_test.sh SEPSWAP
set -uo pipefail

sepswap=$(realpath "$1")
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed; skipped"
  exit 77
fi

# Soft limits of CPU time and file size, and a bound on each run, so that a run that loops
# ends soon and fills no disk.
ulimit -S -t 300 -f 262144 -c 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'a\tb\r\nc\t\td\r\nlast' >in.tsv
mkdir sub

failures=0
memcheck_error=99

# run NAME EXPECTED_EXIT ARGS...: one run under memcheck with its exit code checked.
run() {
  local name=$1 expected=$2
  shift 2
  timeout -k 5 120 valgrind -q --error-exitcode=$memcheck_error --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --track-origins=yes --log-file="$work/$name.log" "$sepswap" "$@" </dev/null >/dev/null 2>&1
  local rc=$?
  if [ "$rc" -eq "$memcheck_error" ] || [ -s "$work/$name.log" ]; then
    echo "FAIL $name: memcheck reports errors"
    cat "$work/$name.log"
    failures=$((failures + 1))
  elif [ "$rc" -ne "$expected" ]; then
    echo "FAIL $name: exit code $rc, expected $expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

run conversion 0 in.tsv out.txt
if [ "$(od -An -c out.txt | tr -d ' \n')" != 'a~b\r\nc~~d\r\nlast\r\n' ]; then
  echo "FAIL conversion: wrong output"
  failures=$((failures + 1))
fi
run no-arguments 0
run missing-input 0 missing.tsv out2.txt
run folder-as-input 0 sub out2.txt
run input-name-alone 0 in.tsv
run same-file-twice 0 in.tsv in.tsv
run output-in-missing-folder 0 in.tsv no/such/out.txt
run wildcard-name 0 'in*.tsv' out2.txt
run write-fails 1 in.tsv /dev/full

[ -e out2.txt ] && { echo "FAIL: a refused run created out2.txt"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
  echo "$failures memcheck case(s) failed"
  exit 1
fi
echo "all memcheck cases passed"
