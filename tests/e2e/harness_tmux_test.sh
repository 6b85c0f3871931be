#!/usr/bin/env bash
# tmux_lib.sh itself: a program that never ends, in a pane of a terminal test, leaves no process
# and no growing file behind, whether the test goes on after the pane failed to finish, meets
# the limits, or is killed outright.
#
#   harness_tmux_test.sh PATH-TO-runaway
set -uo pipefail

runaway=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap '[ "$failures" -eq 0 ] && rm -rf "$out"' EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# inner NAME BODY: a terminal test of its own, in the background, that writes its socket and
# work folder to NAME.where, then runs BODY.
inner() {
  cat >"$out/$1.sh" <<SCRIPT
finish_seconds=2 child_cpu_seconds=1 child_file_kib=1024
source '$here/tmux_lib.sh'
printf '%s\n%s\n' "\$socket" "\$work" > '$out/$1.where'
$2
finish_tests $1
SCRIPT
  bash "$out/$1.sh" >"$out/$1.log" 2>&1 &
  inner_pid=$!
}

# until_true COMMAND...: at most 10 s.
until_true() {
  local i
  for ((i = 0; i < 100; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# expect_nothing_left NAME [FILE]: the pids in NAME.pids, the tmux server and the work folder
# are gone, and FILE no longer grows and stayed under the limit.
expect_nothing_left() {
  local pid socket work size
  [ -s "$out/$1.pids" ] || { fail "the runaway never started: $(cat "$out/$1.log")"; return; }
  while read -r pid; do
    until_true gone "$pid" || fail "process $pid is left: $(ps -o pid,stat,args -p "$pid" | tail -1)"
  done <"$out/$1.pids"
  { read -r socket && read -r work; } <"$out/$1.where"
  until_true eval "! tmux -L '$socket' -f /dev/null has-session 2>/dev/null" ||
    fail "the tmux server $socket is left"
  until_true test ! -e "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket" || fail "the socket of $socket is left"
  until_true test ! -e "$work" || fail "$work is left"
  [ -n "${2:-}" ] || return
  size=$(stat -c %s "$2")
  sleep 0.3
  [ "$(stat -c %s "$2")" = "$size" ] || fail "$2 still grows"
  [ "$size" -le $((1024 * 1024)) ] || fail "$2 is past the file-size limit: $size bytes"
}

# A pane that does not finish: the test fails it, ends it at once and goes on.
case_name=not_finished
inner not_finished "start loop 40 6 \"'$runaway' '$out/not_finished.pids' family\"
finish loop"
wait "$inner_pid"
status=$?
[ "$status" -eq 1 ] || fail "the inner test exited with $status, not 1"
grep -q "did not finish" "$out/not_finished.log" || fail "no failure named: $(cat "$out/not_finished.log")"
expect_nothing_left not_finished

# A pane that loops or writes forever meets the limits and finishes (with time to spare for
# a loaded machine to give the loop its second of CPU).
case_name=limits
inner limits "finish_seconds=30
start spin 40 6 \"'$runaway' '$out/limits.pids' spin\"
finish spin
start write 40 6 \"'$runaway' '$out/limits.write.pids' write '$out/limits.out'\"
finish write"
wait "$inner_pid"
status=$?
[ "$status" -eq 0 ] || fail "the inner test exited with $status: $(cat "$out/limits.log")"
cat "$out/limits.write.pids" >>"$out/limits.pids"
expect_nothing_left limits "$out/limits.out"
[ "$(stat -c %s "$out/limits.out")" = $((1024 * 1024)) ] || fail "the write did not stop at 1 MiB"

# A test script killed outright (ctest's timeout): the watchdog ends the server, the panes'
# programs, a job started in an interactive pane, and one that left the pane's session.
case_name=killed
inner killed "start wait 40 6 \"'$runaway' '$out/killed.1.pids' wait\"
shell job 40 6
type_line job \"'$runaway' '$out/killed.2.pids' write '$out/killed.out' &\"
start away 40 6 \"setsid '$runaway' '$out/killed.3.pids' family\"
until_true() { for i in \$(seq 100); do [ -s \"\$1\" ] && return; sleep 0.1; done; }
until_true '$out/killed.1.pids'; until_true '$out/killed.2.pids'; until_true '$out/killed.3.pids'
kill -KILL \$\$"
wait "$inner_pid"
status=$?
[ "$status" -eq 137 ] || fail "the inner test exited with $status, not 137 (killed)"
cat "$out"/killed.[123].pids >"$out/killed.pids" 2>/dev/null
expect_nothing_left killed "$out/killed.out"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "tmux harness tests passed"
