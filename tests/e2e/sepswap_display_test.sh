#!/usr/bin/env bash
# What the built program shows on the kinds of terminal users run it on: tmux and GNU screen,
# with and without UTF-8, a pseudo-terminal nobody has sized, a dumb terminal, many runs
# sharing one terminal; and the bytes it sends for hostile names in each kind of locale.
#
#   sepswap_display_test.sh PATH-TO-sepswap
set -uo pipefail

sepswap=$1
source "$(dirname "$0")/tmux_lib.sh"
command -v screen >/dev/null || { echo "screen is missing (scripts/install-deps)" >&2; exit 1; }

cd "$work" || exit 1
printf 'a\tb\r\nc\td\r\ne\r\n' > in.tsv

# GNU screen in a tmux pane, as a user runs it in a terminal: in_screen NAME LOCALE OPTIONS
# COMMANDS runs COMMANDS (a script's text) in screen, started in LOCALE with OPTIONS, in a pane
# of 80 x 24, and returns once they have ended, with screen still showing what they left.
export SCREENDIR="$sockets/screens"
mkdir -m 700 "$SCREENDIR"
in_screen() {
  printf '%s\ntmux -L %s wait-for -S %s-shown\nsleep 600\n' "$4" "$socket" "$1" > "$1.sh"
  start "$1" 80 24 "LC_ALL=$2 screen $3 bash '$work/$1.sh'"
  timeout 20 tmux -L "$socket" -f /dev/null wait-for "$1-shown" || fail "screen did not finish"
}

# Names that drove an 8-bit terminal: the glyphs of bytes 0xBE, 0xBC, 0xBD and 0x9A end in a
# C1 control (CSI, OSC, ST), ESC's glyph in a DCS.
c1_names=($'x\xbe?25l\xbe1;2r' $'AB\xbe2J' $'A\x1b' $'T\xbc2;pwned\xbd' $'S\x9a')

# A partial line in front of a run stays whole, and the run's rows begin below it.
start partial 40 6 "printf 'abcdefghijklmnopqrstuvwxyz'; '$sepswap' nonexist out1.txt"
finish partial
expect_screen partial abcdefghijklmnopqrstuvwxyz "No input file: nonexist" "  # Lines:  0"
expect_cursor partial 0 3
start labels 40 8 "for i in 1 2 3; do printf \"run\$i: \"; '$sepswap' in.tsv l\$i.txt; done"
finish labels
expect_screen labels "run1:" "  # Lines:  3" "run2:" "  # Lines:  3" "run3:" "  # Lines:  3"

# A terminal that does not know its size (set to 0 x 0 here) is wider than the 80 columns
# assumed: the partial line stays, the rows begin below it.
start unsized_partial 120 6 "stty cols 0 rows 0; printf partial; '$sepswap' nonexist out1.txt"
finish unsized_partial
expect_screen unsized_partial partial "No input file: nonexist" "  # Lines:  0"
# A run in the background ends while a command is half typed at the prompt: what was typed
# stays on the screen, as the shell still holds it.
mkfifo typed_ahead.fifo
exec 3<>typed_ahead.fifo
shell typed_ahead 120 8
type_line typed_ahead "stty cols 0 rows 0; '$sepswap' typed_ahead.fifo typed_ahead.txt &"
wait_until screen_has typed_ahead '[1]'
tm send-keys -t typed_ahead -l "echo half-typed"
wait_until screen_has typed_ahead "echo half-typed"
exec 3>&-
wait_until screen_has_row typed_ahead "  # Lines:  0"
screen_has typed_ahead '$ echo half-typed' || fail "the typed text is gone: $(tm capture-pane -p -t typed_ahead)"

# A screen of one row scrolls its rows into the history, each whole; so does one that has no
# size, with LINES=1.
tm set-option -g history-limit 100
start one_row 40 1 "'$sepswap' /nonexist/in out1.txt; sleep 0.2"
finish one_row
tm capture-pane -p -S - -E - -t one_row | sed 's/ *$//' | grep -v '^$' > one_row.rows
printf 'No input file: /nonexist/in\n  # Lines:  0\n' | cmp -s - one_row.rows ||
  fail "rows: $(cat one_row.rows)"
start lines_1 40 6 "stty cols 0 rows 0; LINES=1 '$sepswap' /nonexist/in out1.txt"
finish lines_1
expect_screen lines_1 "" "No input file: /nonexist/in" "  # Lines:  0"

# Blank cells are erased, not painted: no row holds trailing blanks (the row scrolled in at the
# bottom included), so copying a message takes none.
start blanks 40 4 "printf '1\n2\n3\n'; '$sepswap' missing.tsv out2.txt"
finish blanks
blank_rows=$(tm capture-pane -pN -t blanks | grep -c ' $')
[ "$blank_rows" = 0 ] || fail "$blank_rows rows end in blanks: $(tm capture-pane -pN -t blanks | od -c | head)"
expect_screen blanks 3 "No input file: missing.tsv" "  # Lines:  0"
# A narrower window rewraps no blank row into more rows.
tm resize-window -t blanks -x 30
wait_until eval "[ \"\$(tm display -p -t blanks '#{pane_width}')\" = 30 ]"
expect_screen blanks 3 "No input file: missing.tsv" "  # Lines:  0"

# A name in UTF-8 shows as its characters in a UTF-8 locale.
start utf8_name 60 4 "'$sepswap' Übersicht-日本.tsv out3.txt"
finish utf8_name
expect_screen utf8_name "No input file: Übersicht-日本.tsv" "  # Lines:  0"

# Names as their characters, whole grapheme clusters: decomposed accents (as macOS writes
# names), Devanagari, Hangul jamo, an emoji with its variation selector, a ZWJ sequence, a flag.
cluster_names=($'Cafe\u0301-nai\u0308ve.tsv' 'नमस्ते.tsv' $'\u1112\u1161\u11ab\u1100\u1173\u11af.tsv'
  $'\u2764\ufe0f.tsv' $'\U0001f468\u200d\U0001f469\u200d\U0001f467.tsv' $'\U0001f1ef\U0001f1f5.tsv')
start clusters 60 14 "for n in ${cluster_names[*]@Q}; do '$sepswap' \"\$n\" o.txt; done"
finish clusters
rows=()
for name in "${cluster_names[@]}"; do rows+=("No input file: $name" "  # Lines:  0"); done
expect_screen clusters "${rows[@]}"

# A long name of wide characters wraps whole characters, by the terminal's own wrap: the
# rows join into the name again (what copying it gives).
wide_name="$(printf '日%.0s' $(seq 30)).tsv"
start wide_name 40 6 "'$sepswap' $wide_name out3.txt"
finish wide_name
expect_screen wide_name "No input file: $(printf '日%.0s' $(seq 12))" \
  "$(printf '日%.0s' $(seq 18)).tsv" "  # Lines:  0"
[ "$(tm capture-pane -pJ -t wide_name | head -1 | sed 's/ *$//')" = "No input file: $wide_name" ] ||
  fail "joined: $(tm capture-pane -pJ -t wide_name)"
# In 80 columns the same name takes one row of the terminal, though the console counts its
# bytes over two.
start wide_name80 80 6 "'$sepswap' $wide_name out3.txt"
finish wide_name80
expect_screen wide_name80 "No input file: $wide_name" "  # Lines:  0"
long_ascii="$(printf 'n%.0s' $(seq 70)).tsv"
start long_ascii 40 6 "'$sepswap' $long_ascii out3.txt"
finish long_ascii
[ "$(tm capture-pane -pJ -t long_ascii | head -1 | sed 's/ *$//')" = "No input file: $long_ascii" ] ||
  fail "joined: $(tm capture-pane -pJ -t long_ascii)"
# The bytes sent hold each name whole and no row end inside it.
for name in "${cluster_names[@]}" "$wide_name"; do
  case_name="bytes of ${name@Q}"
  timeout 10 script -qec "stty cols 40 rows 6; '$sepswap' '$name' o.txt" /dev/null < /dev/null > sent.bin
  grep -qF -- "$name" sent.bin || fail "not whole: $(od -c sent.bin | head -12)"
done

# The C1 names on tmux: shown whole, and the cursor visible and the scroll region the whole
# pane afterwards.
for locale in C C.UTF-8; do
  pane=c1_${locale//./_}
  start "$pane" 80 20 "for n in ${c1_names[*]@Q}; do LC_ALL=$locale '$sepswap' \"\$n\" o.txt; done"
  finish "$pane"
  screen_has "$pane" "No input file: x" || fail "no message: $(tm capture-pane -p -t "$pane")"
  state=$(tm display -p -t "$pane" '#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}')
  [ "$state" = "1 0 19" ] || fail "cursor shown, scroll region: $state"
  [ "$(tm display -p -t "$pane" '#{pane_title}')" != pwned ] || fail "a name set the title"
done
case_name=c1_C
expect_screen c1_C "No input file: x??25l?1;2r" "  # Lines:  0" "No input file: AB?2J" "  # Lines:  0" \
  "No input file: A?" "  # Lines:  0" "No input file: T?2;pwned?" "  # Lines:  0" \
  "No input file: S?" "  # Lines:  0"

# Many runs at once on one terminal: every row of every run whole, each message with its count.
tm set-option -g history-limit 5000
start parallel 60 20 "seq -f 'px/missing-%03g.tsv' 1 400 | xargs -P 16 -I{} '$sepswap' {} out-{}"
finish parallel
tm capture-pane -p -S - -E - -t parallel | sed 's/ *$//' | grep -v '^$' > parallel.rows
awk '
  NR % 2 == 1 && !/^No input file: px\/missing-[0-9][0-9][0-9]\.tsv$/ { bad++ }
  NR % 2 == 0 && $0 != "  # Lines:  0" { bad++ }
  END { exit !(NR == 800 && bad == 0) }' parallel.rows ||
  fail "rows garbled: $(grep -cv -e '^No input file: px/missing-[0-9]*\.tsv$' -e '^  # Lines:  0$' parallel.rows) of $(wc -l < parallel.rows)"
[ "$(grep -c '^No input file' parallel.rows)" = 400 ] && [ "$(sort -u parallel.rows | wc -l)" = 401 ] ||
  fail "not every run's message is there once"

# A run whose every write is slow, with another writer in between: both rows stay whole. Where
# strace can trace (LeakSanitizer cannot run under it).
if strace -o /dev/null true 2>/dev/null; then
  start slow 40 6 "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -o /dev/null -e inject=write:delay_exit=400000 '$sepswap' in.tsv slow.txt &
    sleep 1; echo status; wait"
  finish slow
  screen_has_row slow status || fail "status garbled: $(tm capture-pane -p -t slow)"
  screen_has_row slow "  # Lines:  3" || fail "count garbled: $(tm capture-pane -p -t slow)"
fi

# The bytes sent for the C1 names, on a pseudo-terminal of 80 x 24 without output processing.
# shown_bytes LOCALE NAME: what one run sends.
printf '%s\n' "$sepswap" > sepswap.path
cat > named_run.sh <<'SCRIPT'
stty -opost cols 80 rows 24
exec "$(cat sepswap.path)" "$(cat name.bin)" named.txt
SCRIPT
shown_bytes() {
  printf '%s' "$2" > name.bin
  LC_ALL=$1 timeout 10 script -qec "bash named_run.sh" /dev/null < /dev/null
}
for name in "${c1_names[@]}" $'\xc2\x9b' $'\xe2\x80\xae' $'\xc2\x85\xe2\x80\xa8'; do
  case_name="bytes C ${name@Q}"
  shown_bytes C "$name" > sent.bin
  grep -q 'No input file: ' sent.bin || fail "no message"
  LC_ALL=C grep -q $'[\x80-\x9f]' sent.bin && fail "a C1 byte: $(od -c sent.bin | head -8)"
  # With the backend's own sequences taken out (colours, cursor moves, erase), no ESC is left.
  sed -E $'s/\e\\[[0-9;]*[mABCDK]//g' sent.bin | LC_ALL=C grep -q $'\e' &&
    fail "an ESC of the name's: $(od -c sent.bin | head -8)"
  LC_ALL=C grep -q $'[\x80-\xff]' sent.bin && fail "not ASCII: $(od -c sent.bin | head -8)"

  case_name="bytes UTF-8 ${name@Q}"
  shown_bytes C.UTF-8 "$name" > sent.bin
  iconv -f UTF-8 -t UTF-32LE sent.bin > sent.u32 || fail "not UTF-8: $(od -c sent.bin | head -8)"
  # Code points, one a line: no control but CR, LF and the ESC of the backend's sequences.
  od -An -v -tu4 -w4 sent.u32 | awk '($1 < 32 && $1 != 10 && $1 != 13 && $1 != 27) ||
    ($1 >= 127 && $1 < 160) { bad = 1 } END { exit bad }' || fail "a control character"
  sed -E $'s/\e\\[[0-9;]*[mABCDK]//g' sent.bin | grep -q $'\e' && fail "an ESC of the name's"
done

# A pseudo-terminal nobody has sized (0 x 0): the messages show, on 80 columns.
case_name=unsized
output=$(timeout 10 script -qec "'$sepswap' /nonexistent out" /dev/null < /dev/null)
plain=$(sed -E $'s/\e\\[[0-9;]*[mABCDK]//g' <<<"$output" | tr -d '\r')
[[ $plain == *"No input file: /nonexistent"*"  # Lines:  0"* ]] ||
  fail "shown: $(od -c <<<"$output" | head -5)"

# A dumb terminal, and none named: the rows as text, each ended by CR LF, nothing else.
for term in dumb "" unset; do
  case_name="term ${term:-empty}"
  setting="TERM=$term"
  [ "$term" = unset ] && setting="-u TERM"
  output=$(timeout 10 script -qec "stty -opost; env $setting '$sepswap' missing.tsv o.txt; printf end" \
    /dev/null < /dev/null | od -An -c | tr -s ' \n' ' ')
  want=$(printf '\r\nNo input file: missing.tsv\r\n  # Lines:  0\r\nend' | od -An -c | tr -s ' \n' ' ')
  [ "$output" = "$want" ] || fail "sent:$output"
done
# After a partial line the rows start on a row of their own; the terminal's own output
# processing adds the carriage returns, so no row ends in CR CR LF.
case_name="term dumb, partial line"
output=$(timeout 10 script -qec "printf partial; env TERM=dumb '$sepswap' missing.tsv o.txt" \
  /dev/null < /dev/null | od -An -c | tr -s ' \n' ' ')
want=$(printf 'partial\r\nNo input file: missing.tsv\r\n  # Lines:  0\r\n' | od -An -c | tr -s ' \n' ' ')
[ "$output" = "$want" ] || fail "sent:$output"

# Every row end a terminal receives is CR LF, with the terminal's output processing on and off.
for opost in opost -opost; do
  case_name="row ends, $opost"
  timeout 10 script -qec "stty $opost cols 40 rows 4; '$sepswap' missing.tsv o.txt" \
    /dev/null < /dev/null > sent.bin
  LC_ALL=C grep -q $'\r\r' sent.bin && fail "CR CR: $(od -c sent.bin | head -8)"
  LC_ALL=C grep -qv $'\r$' <(LC_ALL=C sed '$d' sent.bin) &&
    fail "a line feed without its carriage return: $(od -c sent.bin | head -8)"
done

# GNU screen, in UTF-8 (-U) and as an 8-bit terminal in the C locale: each shows the names it
# can, and no name drives it: the rows after the runs are in place, the screen not cleared, the
# cursor shown.
in_screen screen_utf8 C.UTF-8 -U "LC_ALL=C.UTF-8 '$sepswap' Übersicht-日本.tsv o.txt"
expect_screen screen_utf8 "No input file: Übersicht-日本.tsv" "  # Lines:  0"
in_screen screen_8bit C "" \
  "printf 'top\n'; for n in ${c1_names[*]@Q}; do LC_ALL=C '$sepswap' \"\$n\" o.txt; done; echo after"
expect_screen screen_8bit top "No input file: x??25l?1;2r" "  # Lines:  0" \
  "No input file: AB?2J" "  # Lines:  0" "No input file: A?" "  # Lines:  0" \
  "No input file: T?2;pwned?" "  # Lines:  0" "No input file: S?" "  # Lines:  0" after
[ "$(tm display -p -t screen_8bit '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden"
# GNU screen draws some clusters its own way (a ZWJ sequence in part): each name shows as
# echo shows it there.
in_screen screen_clusters C.UTF-8 -U \
  "for n in ${cluster_names[*]@Q}; do echo \"No input file: \$n\"; LC_ALL=C.UTF-8 '$sepswap' \"\$n\" o.txt; done"
mapfile -t got < <(tm capture-pane -p -t screen_clusters | sed 's/ *$//')
for ((i = 0; i < ${#cluster_names[@]}; i++)); do
  [ "${got[3 * i + 1]}" = "${got[3 * i]}" ] && [ "${got[3 * i + 2]}" = "  # Lines:  0" ] ||
    fail "name $i: echo shows \"${got[3 * i]}\", sepswap \"${got[3 * i + 1]}\", then \"${got[3 * i + 2]}\""
done
in_screen screen_utf8_c C.UTF-8 -U "printf 'abc'; LC_ALL=C '$sepswap' Übersicht.tsv o.txt; echo after"
expect_screen screen_utf8_c abc "No input file: ??bersicht.tsv" "  # Lines:  0" after

finish_tests "sepswap display tests"
