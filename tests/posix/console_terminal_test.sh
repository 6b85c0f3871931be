#!/usr/bin/env bash
# The console display on real terminals. Each case runs the probe in a tmux pane of a known
# size and reads back the pane's cells and cursor; a last pair of cases runs it on a
# pseudo-terminal with nobody behind it. Needs no terminal and no standard input of its own.
#
#   console_terminal_test.sh PATH-TO-console_probe
set -uo pipefail

probe=$1
source "$(dirname "$0")/../e2e/tmux_lib.sh"

# Text lands on the cursor's row, behind what was there, in the terminal's own colours (the
# console's normal light grey on black), so a light theme shows no black band.
start at_cursor 40 10 "printf 'line1\nline2\n'; '$probe' Hello -n World"
finish at_cursor
expect_screen at_cursor line1 line2 Hello World
expect_cursor at_cursor 5 3
styled=$(tm capture-pane -e -p -t at_cursor | sed -n 3p)
[[ $styled == *Hello* && $styled != *$'\e['[34]* ]] ||
  fail "Hello is not in the default colours: $(printf '%s' "$styled" | od -c | head -2)"

# The terminal is never asked where its cursor is: with the cursor inside a row, the text
# starts on a fresh row below it and the partial line stays whole, also when it fills its row
# to the right edge (the terminal owing a wrap). At a row's first column it starts there.
start mid_row 40 10 "printf 'line1\nprompt> '; '$probe' Hello"
finish mid_row
expect_screen mid_row line1 "prompt>" Hello
expect_cursor mid_row 5 2
start mid_row_full 10 4 "printf 'a\nb\nabcdefghij'; '$probe' Hello"
finish mid_row_full
expect_screen mid_row_full a b abcdefghij Hello

# A narrow pane: the text wraps at the right edge.
start wrap 10 5 "'$probe' abcdefghijklmno"
finish wrap
expect_screen wrap abcdefghij klmno
expect_cursor wrap 5 1

# On the bottom row: a text that ends at the right edge owes a scroll; the next text pays it,
# a line end pays it and scrolls again.
start owed_text 10 4 "printf 'a\nb\nc\n'; '$probe' 0123456789 X"
finish owed_text
expect_screen owed_text b c 0123456789 X
expect_cursor owed_text 1 3
start owed_line_end 10 4 "printf 'a\nb\nc\n'; '$probe' 0123456789 -n Y"
finish owed_line_end
expect_screen owed_line_end c 0123456789 "" Y
expect_cursor owed_line_end 1 3

# Every byte is one glyph that does nothing: ESC [ 2 J does not clear, BEL does not ring, an
# OSC does not set the title, CR LF TAB do not move; then all 256 bytes fill 8 rows of 32.
all_bytes=$(for ((b = 0; b < 256; b++)); do printf '%02x' "$b"; done)
start glyphs 32 10 "printf 'top\n'; '$probe' -x 1b5b324a07410d0a091b5d323b4841434b07 -n -x $all_bytes"
finish glyphs
expect_screen glyphs top '←[2J•A♪◙○←]2;HACK•' \
  ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼' \
  ' !"#$%&'"'"'()*+,-./0123456789:;<=>?' \
  '@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_' \
  '`abcdefghijklmnopqrstuvwxyz{|}~⌂' \
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ' \
  'áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' \
  '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' \
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■'$'\u00a0'
expect_cursor glyphs 0 9
title=$(tm display -p -t glyphs '#{pane_title}')
[ "$title" != HACK ] || fail "a text set the pane title"

# Standard output redirected: shown on the terminal of standard error, the file stays empty.
start stdout_redirected 40 10 "'$probe' Hi -n There > '$work/out1'"
finish stdout_redirected
expect_screen stdout_redirected Hi There
expect_empty_file "$work/out1"

# Both redirected: nothing anywhere, and the run ends normally.
start both_redirected 40 10 \
  "printf 'x\n'; '$probe' Hi -n > '$work/out2' 2> '$work/err2'; echo \$? > '$work/rc2'"
finish both_redirected
expect_screen both_redirected x
expect_cursor both_redirected 0 1
expect_empty_file "$work/out2"
expect_empty_file "$work/err2"
[ "$(cat "$work/rc2" 2>/dev/null)" = 0 ] || fail "exit code $(cat "$work/rc2" 2>/dev/null)"

# Standard input keeps the terminal's settings while the program runs (its console mode is only
# remembered), and they are the same afterwards.
start modes 40 10 \
  "stty -g > '$work/before'; '$probe' Hi -r '$work/during'; stty -g > '$work/after'"
finish modes
[ "$(cat "$work/during" 2>/dev/null)" = cooked ] || fail "standard input was not left as it was"
cmp -s "$work/before" "$work/after" ||
  fail "modes changed: $(cat "$work/before") -> $(cat "$work/after")"

# Ended by SIGTERM: the modes are the same all the same, with nothing to put back.
start terminated 40 10 \
  "stty -g > '$work/sbefore'; '$probe' Hi -w '$work/pid'; stty -g > '$work/safter'"
for ((i = 0; i < 100; i++)); do
  [ -s "$work/pid" ] && break
  sleep 0.1
done
if [ -s "$work/pid" ]; then
  kill -TERM "$(cat "$work/pid")"
else
  fail "the probe did not start waiting"
fi
finish terminated
# Killed before its end: its display is lost whole, never sent in part.
expect_no_text terminated Hi
cmp -s "$work/sbefore" "$work/safter" ||
  fail "modes changed: $(cat "$work/sbefore") -> $(cat "$work/safter")"

# Nobody behind the pseudo-terminal: the terminal is never asked anything, and every text is
# shown, with the size the terminal has, or 80 columns where it has none (0 x 0, as a new
# pseudo-terminal). Either way the run ends at once (the bound is a hang check). Without a
# width of its own the display begins after a row end, never with spaces that may stop short of
# the true edge and an erase of the row.
texts=(a b c d e f g h i j k l m n o p q r s t -n)
shown() { sed $'s/\e\\[[0-9;]*[A-Za-z]//g' <<<"$1" | tr -d '\r\n '; }
case_name=no_size
if ! output=$(timeout 5 script -qec "'$probe' ${texts[*]}" /dev/null < /dev/null); then
  fail "did not end within 5 s"
fi
[ "$(shown "$output")" = abcdefghijklmnopqrst ] || fail "shown: $(od -c <<<"$output" | head -5)"
[[ $output == $'\e[0m\r\n\e[K'* ]] || fail "no row end first: $(od -c <<<"$output" | head -3)"
[[ $output == *"$(printf '%80s')"* ]] && fail "spaces to an assumed width"
case_name=no_answer
if ! output=$(timeout 5 script -qec "stty cols 40 rows 10; '$probe' ${texts[*]}" /dev/null \
  < /dev/null); then
  fail "did not end within 5 s"
fi
[[ $output == *$'\e[6n'* ]] && fail "asked the terminal for its cursor"
[[ $output == $'\e[0m'"$(printf '%40s')"$'\r\e[K'* ]] || fail "no fresh row of 40 columns"
[ "$(shown "$output")" = abcdefghijklmnopqrst ] ||
  fail "shown: $(od -c <<<"$output" | head -5)"

finish_tests "console terminal tests"
