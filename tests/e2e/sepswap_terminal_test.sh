#!/usr/bin/env bash
# The built program on a real terminal: tmux runs it in panes of known sizes and the panes
# show what it laid at the cursor.
#
#   sepswap_terminal_test.sh PATH-TO-sepswap PATH-TO-pty_relay
set -uo pipefail

sepswap=$1
relay=$2
source "$(dirname "$0")/tmux_lib.sh"

cd "$work" || exit 1
printf 'a\tb\r\nc\td\r\ne\r\n' > in.tsv

# A conversion: the count row at the cursor, then the cursor at the start of the next row.
start converted 40 6 "printf 'before\n'; '$sepswap' in.tsv out.txt"
finish converted
expect_screen converted before "  # Lines:  3"
expect_cursor converted 0 2
[ "$(od -An -c out.txt | tr -s ' ')" = "$(printf 'a~b\r\nc~d\r\ne\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "out.txt holds $(od -c out.txt | head -3)"

# Each refusal: its message with the name, then the count row with 0.
start no_input 40 6 "'$sepswap' missing.tsv out2.txt"
finish no_input
expect_screen no_input "No input file: missing.tsv" "  # Lines:  0"
start same_file 40 6 "'$sepswap' in.tsv in.tsv"
finish same_file
expect_screen same_file "Cannot create output file: in.tsv" "  # Lines:  0"
ln -s nowhere.txt dangling.txt
start dangling 40 6 "'$sepswap' in.tsv dangling.txt"
finish dangling
expect_screen dangling "Cannot create output file: dangling.txt" "  # Lines:  0"
[ "$(readlink dangling.txt)" = nowhere.txt ] && [ ! -e nowhere.txt ] || fail "the link was followed"
mkfifo twice.fifo
start fifo_twice 40 6 "exec 3<>twice.fifo; '$sepswap' twice.fifo twice.fifo"
finish fifo_twice
expect_screen fifo_twice "Cannot create output file: twice.fifo" "  # Lines:  0"
start no_args 40 6 "'$sepswap'"
finish no_args
expect_screen no_args "No input file:" "  # Lines:  0"

# A failure part-way is reported, after the rows of a narrow pane wrap.
start full 16 6 "'$sepswap' in.tsv /dev/full"
finish full
expect_screen full "Cannot write out" "put file: /dev/f" "ull" "  # Lines:  1"

# The count row on the bottom row scrolls the screen up.
start bottom 30 3 "printf '1\n2\n'; '$sepswap' in.tsv out3.txt"
finish bottom
expect_screen bottom 2 "  # Lines:  3"
expect_cursor bottom 0 2

# A name holding ESC, BEL and CR is shown as glyphs and drives nothing.
start hostile 40 6 "'$sepswap' \$'x\\e[2J\\a\\ry' out4.txt"
finish hostile
expect_screen hostile "No input file: x←[2J•♪y" "  # Lines:  0"

# A 300-byte name holding a title sequence wraps over the rows as glyphs, whole, and the pane
# keeps its title.
long_name="\e]2;pwned\a$(printf 'n%.0s' $(seq 290))"
start long_name 60 10 "'$sepswap' \$'$long_name' out6.txt"
finish long_name
n60=$(printf 'n%.0s' $(seq 60))
expect_screen long_name "No input file: ←]2;pwned•$(printf 'n%.0s' $(seq 35))" \
  "$n60" "$n60" "$n60" "$n60" "$(printf 'n%.0s' $(seq 15))" "  # Lines:  0"
[ "$(tm display -p -t long_name '#{pane_title}')" != pwned ] || fail "the name set the title"

# Messages never go to a redirected stream: with standard output a file they show on the
# terminal of standard error; with both redirected nothing shows and the conversion is done.
start redirected 40 6 "'$sepswap' missing.tsv o.txt > '$work/stdout.txt'"
finish redirected
expect_screen redirected "No input file: missing.tsv" "  # Lines:  0"
expect_empty_file "$work/stdout.txt"
start both 40 6 "'$sepswap' in.tsv out5.txt > '$work/o1' 2> '$work/o2'; echo rc=\$?"
finish both
expect_screen both "rc=0"
expect_empty_file "$work/o1"
expect_empty_file "$work/o2"
[ -s out5.txt ] || fail "the conversion did not run with both streams redirected"

# The terminal's modes are the same after the run as before it.
start modes 40 6 "stty -g > '$work/before'; '$sepswap' in.tsv out6.txt; stty -g > '$work/after'"
finish modes
cmp -s "$work/before" "$work/after" || fail "modes changed: $(cat "$work/before") -> $(cat "$work/after")"

# Around a run, as users work: the program never reads the terminal or changes its settings,
# so nothing of it reaches the shell and every key reaches the shell as typed.
printf 'a~b\r\nc~d\r\ne\r\n' > want.txt

# Eight runs at once from a script in one terminal: its settings are the same afterwards,
# nothing was typed into the shell, and every output is right.
for i in 1 2 3 4 5 6 7 8; do cp in.tsv "in$i.tsv"; done
cat > eight.sh <<SCRIPT
stty -g > eight_before
for i in 1 2 3 4 5 6 7 8; do '$sepswap' in\$i.tsv eight\$i.txt & done
wait
stty -g > eight_after
SCRIPT
shell eight 60 20
type_line eight "bash eight.sh; echo eight-done"
wait_until screen_has_row eight eight-done
type_line eight 'read -r -t 1 -n 100 x; echo "typed ${#x}"'
wait_until screen_has_row eight "typed 0" ||
  fail "the shell received input: $(tm capture-pane -p -t eight)"
expect_no_text eight "command not found"
cmp -s eight_before eight_after ||
  fail "settings changed: $(cat eight_before 2>/dev/null) -> $(cat eight_after 2>/dev/null)"
for i in 1 2 3 4 5 6 7 8; do
  cmp -s want.txt "eight$i.txt" || fail "eight$i.txt holds $(od -c "eight$i.txt" | head -3)"
done

# begin_run NAME COMMAND: types COMMAND into a new shell; it reads NAME.fifo, which the test
# holds open on descriptor 3 (end_input closes it), into NAME.txt. The run is surely running,
# and waiting, once its first line is in NAME.txt.
begin_run() {
  mkfifo "$1.fifo"
  exec 3<>"$1.fifo"
  shell "$1" 60 12
  type_line "$1" "$2"
  printf 'a\tb\r' >&3
  wait_until file_is "$1.txt" $'a~b\r\n'
}
end_input() { exec 3>&-; }

# Keys typed during a run: echoed as the terminal always does; afterwards the first line is
# read by the command after the run and the second runs as a command (Enter stayed Enter).
begin_run typed "'$sepswap' typed.fifo typed.txt; read -r line; echo \"read [\$line]\""
type_line typed "first line"
type_line typed "echo second-line-ran"
wait_until screen_has_row typed "echo second-line-ran"
end_input
wait_until screen_has_row typed "second-line-ran"
screen_has_row typed "read [first line]" || fail "the first line was not read as typed"
screen_has_row typed "  # Lines:  1" || fail "no count: $(tm capture-pane -p -t typed)"

# Ctrl+C ends a run waiting on a FIFO, and the lines written stay in its output.
begin_run ctrl_c "'$sepswap' ctrl_c.fifo ctrl_c.txt"
tm send-keys -t ctrl_c C-c
type_line ctrl_c "echo after-interrupt"
wait_until screen_has_row ctrl_c "after-interrupt"
end_input
file_is ctrl_c.txt $'a~b\r\n' || fail "ctrl_c.txt holds $(od -c ctrl_c.txt | head -3)"

# A run stopped from outside and continued, by a signal or by the shell's bg, ends and shows
# its count; it never stops again for the terminal.
for how in cont bg; do
  begin_run "stop_$how" "'$sepswap' stop_$how.fifo stop_$how.txt"
  pid=$(run_pid "stop_$how")
  kill -STOP "$pid"
  wait_until screen_has "stop_$how" Stopped
  if [ "$how" = cont ]; then
    kill -CONT "$pid"
  else
    # The run's rows land wherever the terminal's cursor is when it writes: the input ends only
    # after the shell has shown its prompt for bg, so that the two do not write into one row.
    type_line "stop_$how" bg
    wait_until screen_has_row "stop_$how" '$'
  fi
  end_input
  wait_until eval "! kill -0 $pid 2>/dev/null"
  type_line "stop_$how" "jobs; echo jobs-listed"
  wait_until screen_has_row "stop_$how" jobs-listed
  expect_no_text "stop_$how" "(tty output)"
  screen_has "stop_$how" "  # Lines:  1" || fail "no count: $(tm capture-pane -p -t "stop_$how")"
done

# In a session of its own, with its streams on a terminal that is not its controlling one, a
# run shows its count and nothing of it joins the command line typed after it.
begin_run setsid "setsid '$sepswap' setsid.fifo setsid.txt"
end_input
wait_until screen_has setsid "  # Lines:  1"
type_line setsid "echo line-clean"
wait_until screen_has_row setsid "line-clean"
expect_no_text setsid "command not found"

# Over a link that delays the terminal's bytes by 300 ms each way: the count shows and nothing
# reaches the command after the run.
cat > relay.sh <<SCRIPT
'$sepswap' in.tsv relay.txt
read -r -t 1 -n 100 x
echo "typed \${#x}"
SCRIPT
start relay 40 6 "'$relay' 300 bash relay.sh"
finish relay
expect_screen relay "  # Lines:  3" "typed 0"
cmp -s want.txt relay.txt || fail "relay.txt holds $(od -c relay.txt | head -3)"

finish_tests "sepswap terminal tests"
