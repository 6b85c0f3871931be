#!/usr/bin/env bash
# A long run on a real terminal: after a second its count shows in place and grows, and its end
# shows exactly the rows of a short run; one run of a terminal draws at a time; a run in the
# background, on a dumb terminal or on one of unknown size draws nothing; Ctrl+C and Ctrl+Z
# leave no row behind; a terminal that takes nothing for a while loses no message.
#
#   sepswap_live_count_test.sh PATH-TO-sepswap PATH-TO-nonblocking
set -uo pipefail

sepswap=$(realpath "$1")
nonblocking=$(realpath "$2")
finish_seconds=40
source "$(dirname "$0")/tmux_lib.sh"

cd "$work" || exit 1

# The inputs come paced through FIFOs, so that a run lasts as long as the test says on any
# machine: feed NAME CHUNKS writes CHUNKS pieces of 20000 lines ("a", tab, "b", CR), one every
# 0.1 s, into NAME.fifo. Each line is written as "a~b" CR LF, 5 bytes.
yes $'a\tb\r' | head -n 20000 | tr -d '\n' > chunk
# A program of its own, so that it carries the mark that ends it with the test.
feed() {
  rm -f "$1.fifo"
  mkfifo "$1.fifo"
  bash -c 'exec > "$1.fifo"; for ((i = 0; i < $2; i++)); do cat chunk || exit; sleep 0.1; done' \
    feed "$1" "$2" 2> /dev/null &
}

# shown_count NAME: the count of the row "  # Lines:  N" the pane shows, if it shows one.
shown_count() { tm capture-pane -p -t "$1" | sed -n 's/^  # Lines:  \([0-9][0-9]*\) *$/\1/p'; }
count_rows() { tm capture-pane -p -t "$1" | grep -c -- "# Lines:"; }
size_is() { [ "$(stat -c %s "$1" 2> /dev/null)" = "$2" ]; }
expect_size() { size_is "$1" "$2" || fail "$1 holds $(stat -c %s "$1") bytes, not $2"; }
# proc_state PID: R, S, T (stopped) ...
proc_state() { sed 's/^.*) \(.\).*$/\1/' "/proc/$1/stat" 2> /dev/null; }

# Two moments of a long run: the row stands where the count row will, the cursor at its start,
# and its count grows; the end is the screen of a short run.
feed grows 40
start grows 60 8 "printf 'before\n'; '$sepswap' grows.fifo grows.txt"
wait_until screen_has grows "# Lines:"
first=$(shown_count grows)
mapfile -t rows < <(tm capture-pane -p -t grows)
[ "${rows[0]}" = before ] && [[ "${rows[1]}" =~ ^"  # Lines:  "[0-9]+" "*$ ]] ||
  fail "while it works the pane shows \"${rows[0]}\" / \"${rows[1]}\""
expect_cursor grows 0 1
sleep 1
second=$(shown_count grows)
[ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ] ||
  fail "the count did not grow: \"$first\", then \"$second\""
finish grows
expect_screen grows before "  # Lines:  800000"
expect_cursor grows 0 2
expect_size grows.txt $((800000 * 5))

# Four long runs side by side in one pane: at most one row shows while they work, and the end
# is four whole count rows.
for i in 1 2 3 4; do feed "four$i" 30; done
start four 60 10 "printf 'before\n'; for i in 1 2 3 4; do '$sepswap' four\$i.fifo four\$i.txt & done; wait"
wait_until screen_has four "# Lines:"
# (Once a run has ended, its count row stands beside the row of one still working.)
none_ended() {
  local i
  for i in 1 2 3 4; do size_is "four$i.txt" $((600000 * 5)) && return 1; done
  return 0
}
for _ in 1 2 3 4 5; do
  rows=$(count_rows four)
  none_ended && [ "$rows" -gt 1 ] && fail "two runs draw at once: $(tm capture-pane -p -t four)"
  sleep 0.3
done
finish four
expect_screen four before "  # Lines:  600000" "  # Lines:  600000" "  # Lines:  600000" \
  "  # Lines:  600000"

# A run in the background under `stty tostop` converts its whole input without being stopped
# (a row would stop it at its first draw); only its one write at the end waits for `fg`, as any
# program's write there does.
feed background 30
shell background 60 10
type_line background "stty tostop; '$sepswap' background.fifo background.txt &"
sleep 2
pid=$(run_pid background)
[ -n "$pid" ] && [ "$(proc_state "$pid")" != T ] || fail "the run in the background was stopped"
wait_until size_is background.txt $((600000 * 5))
expect_no_text background "# Lines:"
type_line background "fg"
wait_until screen_has_row background "  # Lines:  600000"
type_line background "stty -tostop"

# Ctrl+C while the row shows: the run ends as ever, the row is gone and the prompt stands at
# the start of a blank row.
feed interrupted 100
shell interrupted 60 8
type_line interrupted "'$sepswap' interrupted.fifo interrupted.txt"
wait_until screen_has interrupted "# Lines:"
tm send-keys -t interrupted C-c
prompt_on_fresh_row() {
  local last
  last=$(tm capture-pane -p -t interrupted | sed 's/ *$//' | grep -v '^$' | tail -n 1)
  [ "$last" = '$' ]
}
wait_until prompt_on_fresh_row
expect_no_text interrupted "# Lines"
expect_no_text interrupted "^C"
expect_cursor interrupted 2 "$(tm display -p -t interrupted '#{cursor_y}')"

# Ctrl+Z takes the row back before the run stops; after `fg` it goes on drawing, and the end
# shows the count row once.
feed stopped 50
shell stopped 60 12
type_line stopped "'$sepswap' stopped.fifo stopped.txt"
wait_until screen_has stopped "# Lines:"
tm send-keys -t stopped C-z
wait_until screen_has stopped "Stopped"
expect_no_text stopped "# Lines"
type_line stopped "fg"
wait_until screen_has stopped "# Lines:"
wait_until screen_has_row stopped "  # Lines:  1000000"
[ "$(count_rows stopped)" = 1 ] || fail "more than one count row: $(tm capture-pane -p -t stopped)"

# Where a row could not be taken back safely none is drawn: a dumb terminal, one without a
# name, one that does not know its size.
for kind in dumb unnamed unsized; do
  case $kind in
    dumb) setting="TERM=dumb" ;;
    unnamed) setting="TERM=" ;;
    unsized) setting="stty rows 0 cols 0;" ;;
  esac
  feed "$kind" 25
  start "$kind" 60 8 "$setting '$sepswap' $kind.fifo $kind.txt; echo end"
  sleep 2
  expect_no_text "$kind" "# Lines"
  finish "$kind"
  screen_has_row "$kind" "  # Lines:  500000" || fail "no count row: $(tm capture-pane -p -t "$kind")"
done

# A non-blocking terminal whose output Ctrl+S stopped, with another program writing there too:
# the run's one write waits for it and arrives whole once Ctrl+Q lets it through.
printf 'a\tb\r\nc\td\r\ne\r\n' > small.tsv
cat > nonblocking.sh << EOF
sleep 1
(for i in 1 2 3 4 5 6 7 8; do echo flood \$i; sleep 0.1; done) 2> /dev/null &
'$sepswap' small.tsv small.txt
echo rc=\$?
wait
EOF
start held 60 16 "'$nonblocking' bash nonblocking.sh"
tm send-keys -t held C-s
sleep 2.5
tm send-keys -t held C-q
finish held
screen_has_row held "  # Lines:  3" || fail "the count row was lost: $(tm capture-pane -p -t held)"
screen_has_row held "rc=0" || fail "no exit code: $(tm capture-pane -p -t held)"

finish_tests sepswap_live_count
