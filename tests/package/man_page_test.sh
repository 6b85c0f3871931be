#!/usr/bin/env bash
# Runs what the man page tells a reader to type, and checks that the program does what the page
# says of it: every command of its EXAMPLES, as the page prints it, in a folder of sample files,
# and the rules it states for empty arguments before the first name and for a pipe.
#
#   man_page_test.sh SEPSWAP PAGE SAMPLE_TSV
set -euo pipefail
program=$(realpath "$1")
page=$(realpath "$2")
sample=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
Fail() {
  echo "$*" >&2
  status=1
}

# Reference DISK|STREAM FILE: the conversion by the page's rules. On disk an LF after a CR
# belongs to the line end and byte 26 ends the data; on a stream the LF starts the next line and
# byte 26 ends the current one (only inputs whose 26 stands inside a line are given to it).
Reference() {
  perl -e '
    my $stream = shift eq "STREAM";
    local $/; binmode STDIN; binmode STDOUT;
    my $data = <STDIN>;
    $data =~ s/\x1a.*//s unless $stream;
    my @lines = $stream ? split(/[\r\x1a]/, $data, -1) : split(/\r\n?/, $data, -1);
    pop @lines if @lines && $lines[-1] eq "";
    print map { (my $l = $_) =~ tr/\t/~/; "$l\r\n" } @lines;
  ' "$1" <"$2"
}

mkdir "$work/bin" "$work/run"
ln -s "$program" "$work/bin/sepswap"
cd "$work/run"
cp "$sample" people.tsv
printf 'id\tname\n1\tAda\n2\tLinus\n' >unix.tsv
cp people.tsv people.orig
cp unix.tsv unix.orig

# The commands of EXAMPLES: the rows after "$ " in the .EX blocks, unescaped as groff prints
# them. They run one after the other, as a reader would type them.
examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^\.EX/,/^\.EE/{s/^\$ //p}}' "$page" |
  sed 's/\\(aq/'"'"'/g; s/\\(dq/"/g; s/\\e/\\/g; s/\\-/-/g')
[ "$(wc -l <<<"$examples")" -ge 3 ] || Fail "the page has fewer examples than this test knows"
while IFS= read -r command; do
  PATH=$work/bin:$PATH bash -c "$command" </dev/null >/dev/null 2>&1 || Fail "the example failed: $command"
done <<<"$examples"

Check() {  # Check OUTPUT EXPECTED-FILE WHAT
  cmp -s "$1" "$2" || Fail "$3: $1 is not the conversion the page describes"
}
Check people.txt <(Reference DISK people.orig) "sepswap people.tsv people.txt"
printf 'id~name\r\n1~Ada\r\n2~Linus\r\n' >dos.expected
Check dos.txt dos.expected "the line feeds given carriage returns first"
for f in people unix dos; do
  Check "$f.txt" <(Reference DISK "$f.tsv") "the loop over *.tsv"
done

# "sepswap "" in out" converts in to out: empty arguments before the first name are skipped.
rm -f out
"$program" "" people.tsv out </dev/null >/dev/null 2>&1 || Fail "sepswap \"\" people.tsv out failed"
Check out <(Reference DISK people.orig) "sepswap \"\" people.tsv out"

# On a pipe a CR LF at the end gives one line more, and byte 26 inside a line ends only its line.
printf 'a\tb\r\nc\r\n\x1ad\r\n' >stream.in
cat stream.in | "$program" /dev/stdin piped >/dev/null 2>&1 || Fail "sepswap /dev/stdin failed"
Check piped <(Reference STREAM stream.in) "the input through a pipe"
[ "$(od -An -c piped | tr -d ' \n')" = 'a~b\r\n\nc\r\n\n\r\nd\r\n\n\r\n' ] ||
  Fail "the pipe's lines are not: a~b, LF c, LF, d, LF"
# At the very start of a line byte 26 ends the data on a pipe too.
printf 'a\tb\r\x1arest\r' | "$program" /dev/stdin stopped >/dev/null 2>&1 || Fail "sepswap /dev/stdin failed"
[ "$(od -An -c stopped | tr -d ' \n')" = 'a~b\r\n' ] ||
  Fail "byte 26 at a line's start on a pipe does not end the data"
exit "$status"
