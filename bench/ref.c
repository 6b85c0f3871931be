/* ref [-t | -l] < input > output: the expected output of each kind of tool, byte by byte.
 *
 *   (none)  sepswap's lines: a line ends at CR, an LF right after the CR belongs to it, a lone
 *           LF is data, byte 26 ends the data; tabs become '~'; every line is followed by CR LF,
 *           the last one too, and an empty rest after the last line end is no line.
 *   -t      tabs become '~' and every other byte stays (tr, sed, awk on well-formed input).
 *   -l      line feed model: tabs become '~', CR LF becomes LF, and a last line without a line
 *           end gets an LF (Miller, csvkit).
 *
 * Written as a plain character loop, on purpose unlike the floors, so that it checks them. */
#include <stdio.h>
#include <string.h>

static int Sepswap(FILE* in, FILE* out) {
  int open = 0; /* bytes of the current line have been written */
  for (;;) {
    int c = getc(in);
    if (c == EOF || c == 26) break;
    if (c == 13) {
      fputs("\r\n", out);
      open = 0;
      int next = getc(in);
      if (next != 10 && next != EOF) ungetc(next, in);
      continue;
    }
    putc(c == 9 ? '~' : c, out);
    open = 1;
  }
  if (open) fputs("\r\n", out);
  return 0;
}

static int TabsOnly(FILE* in, FILE* out) {
  for (int c; (c = getc(in)) != EOF;) putc(c == 9 ? '~' : c, out);
  return 0;
}

static int LineFeeds(FILE* in, FILE* out) {
  int last = 10;
  for (int c; (c = getc(in)) != EOF;) {
    if (c == 13) {
      int next = getc(in);
      if (next == 10) {
        c = 10;
      } else if (next != EOF) {
        ungetc(next, in);
      }
    }
    putc(c == 9 ? '~' : c, out);
    last = c;
  }
  if (last != 10) putc(10, out);
  return 0;
}

int main(int argc, char** argv) {
  int result = 2;
  if (argc == 1) {
    result = Sepswap(stdin, stdout);
  } else if (argc == 2 && strcmp(argv[1], "-t") == 0) {
    result = TabsOnly(stdin, stdout);
  } else if (argc == 2 && strcmp(argv[1], "-l") == 0) {
    result = LineFeeds(stdin, stdout);
  } else {
    fprintf(stderr, "usage: ref [-t | -l] < input > output\n");
    return 2;
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("ref: write");
    return 1;
  }
  return result;
}
