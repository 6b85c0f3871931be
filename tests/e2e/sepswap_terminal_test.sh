#!/usr/bin/env bash
# The built program on a real terminal: tmux runs it in panes of known sizes and the panes
# show what it laid at the cursor.
#
#   sepswap_terminal_test.sh PATH-TO-sepswap
set -uo pipefail

sepswap=$1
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

finish_tests "sepswap terminal tests"
