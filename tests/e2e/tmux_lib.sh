# Shared by the terminal tests: runs commands in tmux panes of known sizes on a private tmux
# server, reads back what the panes show, counts failures and cleans up on exit. Needs no
# terminal and no standard input of its own.
#
# Everything the test starts ends with it, however it ends: each process it starts, the tmux
# server and the panes' programs included, carries a mark in its environment, and at the end
# (or when the test script is killed, through a watchdog outside its process tree) the server
# goes and every marked process is killed. Every process runs under soft limits of CPU time
# and file size (child_cpu_seconds, child_file_kib; set before sourcing to change them), so a
# program that loops ends soon and fills no disk.
export LC_ALL=C.UTF-8
# The runs on pseudo-terminals outside tmux (script) describe a terminal that redraws, whatever
# the caller's TERM (a CI job has none); the panes have tmux's own.
export TERM=xterm
# tmux runs a pane's command with SHELL, or the user's login shell, which for a system user
# (nobody) is nologin: the panes' commands are bash's.
SHELL=$(command -v bash)
export SHELL
unset TMUX
work=$(mktemp -d)
socket="sepswap-test-$$"
failures=0
case_name=""
finish_seconds=${finish_seconds:-20}

lower_limit() {
  local current
  current=$(ulimit -S "$1")
  [ "$current" = unlimited ] || [ "$current" -gt "$2" ] && ulimit -S "$1" "$2"
}
lower_limit -t "${child_cpu_seconds:-60}"
lower_limit -f "${child_file_kib:-65536}"
ulimit -S -c 0
export SEPSWAP_TEST_MARK="$socket"

tm() { tmux -L "$socket" -f /dev/null "$@"; }
# Where tmux keeps the socket: a server that is killed rather than told to go leaves it.
socket_path=${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket
# A socket's path holds at most 107 bytes; past that every tmux call fails with "File name too
# long", so the test says so once and ends.
if [ ${#socket_path} -gt 107 ]; then
  echo "FAIL: tmux's socket path is ${#socket_path} bytes, over 107: $socket_path" \
    "(TMUX_TMPDIR names a folder too deep)" >&2
  rm -rf "$work"
  exit 1
fi
# A folder for the sockets of other terminal programs (GNU screen), beside tmux's and as short.
sockets=$(mktemp -d "${TMUX_TMPDIR:-/tmp}/sockets.XXXXXX")
# kill_marked NAME=VALUE: kills every process but this script whose environment holds it.
kill_marked() {
  local file pid
  for file in $(grep -lsFxz -- "$1" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || kill -KILL "$pid" 2>/dev/null
  done
}
cleanup() {
  tm kill-server >/dev/null 2>&1
  kill_marked "SEPSWAP_TEST_MARK=$socket"
  kill "$watchdog" 2>/dev/null
  rm -rf "$work" "$sockets"
  rm -f "$socket_path"
}
trap cleanup EXIT
# The watchdog does the same when this script ends without its trap (ctest kills it at its
# timeout). It starts in a session of its own, out of the script's process tree, unmarked.
watchdog=$(
  env -u SEPSWAP_TEST_MARK setsid bash -c '
    while kill -0 "$1" 2>/dev/null; do sleep 0.5; done
    tmux -L "$2" -f /dev/null kill-server 2>/dev/null
    for file in $(grep -lsFxz -- "SEPSWAP_TEST_MARK=$2" /proc/[0-9]*/environ); do
      pid=${file#/proc/}
      kill -KILL "${pid%/environ}" 2>/dev/null
    done
    rm -rf "$3" "$5"
    rm -f "$4"' watchdog $$ "$socket" "$work" "$socket_path" "$sockets" </dev/null >/dev/null 2>&1 &
  echo $!
)

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# start NAME COLUMNS ROWS COMMAND: runs COMMAND in a new pane of that size; the pane stays open
# afterwards so that its screen can be read. finish NAME waits until COMMAND has ended.
# The pane's processes carry a mark of their own: a pane that does not finish is ended at once.
# What holds the pane open afterwards ends with the server.
start() {
  case_name=$1
  tm new-session -d -s "$1" -x "$2" -y "$3" \
    "export SEPSWAP_TEST_PANE=$socket/$1; $4; tmux -L $socket wait-for -S $1-done;
     exec tmux -L $socket wait-for $1-closed" || fail "tmux could not start"
}
finish() {
  timeout "$finish_seconds" tmux -L "$socket" -f /dev/null wait-for "$1-done" && return
  fail "the pane did not finish within $finish_seconds s"
  kill_marked "SEPSWAP_TEST_PANE=$socket/$1"
}

# expect_screen NAME ROW...: the pane's rows from the top, trailing blanks ignored; rows not
# given must be empty. Names the first row that differs.
expect_screen() {
  local name=$1
  shift
  local -a want=("$@") got
  mapfile -t got < <(tm capture-pane -p -t "$name")
  local rows=${#got[@]} row
  [ ${#want[@]} -gt "$rows" ] && rows=${#want[@]}
  for ((row = 0; row < rows; row++)); do
    local expected=${want[row]-} actual=${got[row]-}
    actual=${actual%"${actual##*[! ]}"}
    if [ "$actual" != "$expected" ]; then
      fail "row $row is \"$actual\", expected \"$expected\""
      return
    fi
  done
}

expect_cursor() {
  local at
  at=$(tm display -p -t "$1" '#{cursor_x} #{cursor_y}')
  [ "$at" = "$2 $3" ] || fail "cursor at ($at), expected ($2 $3)"
}

expect_empty_file() {
  [ -f "$1" ] || { fail "$1 was not created"; return; }
  [ -s "$1" ] && fail "$(basename "$1") received: $(od -c "$1" | head -3)"
}

# shell NAME COLUMNS ROWS: an interactive bash in a new pane, in the work folder, for what a
# user types at a prompt; type_line NAME TEXT types TEXT and Enter into it.
shell() {
  case_name=$1
  tm new-session -d -s "$1" -x "$2" -y "$3" -c "$work" \
    "env SEPSWAP_TEST_PANE=$socket/$1 PS1='\$ ' HISTFILE=/dev/null bash --norc --noprofile -i" ||
    fail "tmux could not start"
  wait_until screen_has "$1" '$'
}
type_line() {
  tm send-keys -t "$1" -l "$2"
  tm send-keys -t "$1" Enter
}

# wait_until COMMAND...: runs COMMAND until it succeeds, for at most 10 s (a hang check).
wait_until() {
  local i
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "still not true after 10 s: $*"
  return 1
}

# screen_has NAME TEXT: TEXT is somewhere on the pane; screen_has_row NAME ROW: a whole row is ROW.
screen_has() { tm capture-pane -p -t "$1" | grep -qF -- "$2"; }
screen_has_row() { tm capture-pane -p -t "$1" | sed 's/ *$//' | grep -qxF -- "$2"; }
expect_no_text() {
  screen_has "$1" "$2" && fail "the pane shows \"$2\": $(tm capture-pane -p -t "$1")"
}

# file_is FILE BYTES: FILE holds exactly BYTES.
file_is() { [ "$(cat "$1" 2>/dev/null; echo .)" = "$2." ]; }

# run_pid NAME: the process the pane's shell runs in the foreground or as a job.
run_pid() {
  local shell_pid pid rest stat
  shell_pid=$(tm display -p -t "$1" '#{pane_pid}')
  for stat in /proc/[0-9]*/stat; do
    read -r pid _ _ rest 2>/dev/null < "$stat" || continue
    [ "${rest%% *}" = "$shell_pid" ] && { echo "$pid"; return; }
  done
}

command -v tmux >/dev/null || { echo "tmux is missing (scripts/install-deps)" >&2; exit 1; }
command -v script >/dev/null || { echo "script is missing (scripts/install-deps)" >&2; exit 1; }

# finish_tests NAME: reports the failures counted and exits accordingly.
finish_tests() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "$1 passed"
}
