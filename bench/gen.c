/* gen KIND BYTES [SEED] > file: deterministic benchmark and test inputs.
 *
 *   short  ~70-byte lines of 10 tab-separated fields, CR LF ends
 *   long   ~4 KB lines of 10 tab-separated fields, CR LF ends
 *   lf     the short lines with LF ends only (one single line to sepswap)
 *   mixed  random runs of text, tabs, CR, LF, CR LF and empty lines, some lines longer than
 *          64 KiB, and for every other seed one byte 26 in the second half; for checking the
 *          line rules
 *
 * Output stops after the line that reaches BYTES. Field text holds letters, digits, spaces and
 * a little punctuation, never '~' or quotes, so CSV tools need no quoting. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state;

/* splitmix64: small, fast and the same everywhere. */
static uint64_t Next(void) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static unsigned Below(unsigned n) {
  return (unsigned)(Next() % n);
}

static const char kFieldBytes[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789      .,:;-_/()";

static long long Fields(int minLength, int maxLength, const char* end) {
  long long written = 0;
  for (int f = 0; f < 10; ++f) {
    if (f > 0) {
      putchar('\t');
      ++written;
    }
    int length = minLength + (int)Below((unsigned)(maxLength - minLength + 1));
    for (int k = 0; k < length; ++k) putchar(kFieldBytes[Below(sizeof kFieldBytes - 1)]);
    written += length;
  }
  fputs(end, stdout);
  return written + (long long)strlen(end);
}

static long long Mixed(long long cut, long long written) {
  /* Rare long runs cross the 64 KiB block size of floor-write. */
  unsigned pick = Below(4000);
  int run = pick == 0 ? 70000 + (int)Below(70000) : (int)Below(40);
  for (int k = 0; k < run; ++k) {
    unsigned r = Below(100);
    putchar(r < 8 ? '\t' : r < 10 ? '\n' : kFieldBytes[Below(sizeof kFieldBytes - 1)]);
  }
  written += run;
  unsigned r = Below(100);
  if (cut >= 0 && written >= cut && written - run < cut) {
    putchar(26);
    written += 1;
  } else if (r < 50) {
    fputs("\r\n", stdout);
    written += 2;
  } else if (r < 80) {
    putchar('\r');
    written += 1;
  } else if (r < 90) {
    putchar('\n');
    written += 1;
  }
  return written;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: gen short|long|lf|mixed BYTES [SEED]\n");
    return 2;
  }
  const char* kind = argv[1];
  long long target = atoll(argv[2]);
  state = argc == 4 ? strtoull(argv[3], NULL, 0) : 20240601u;
  static char buffer[1 << 20];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

  long long written = 0;
  long long cut = Below(2) ? target / 2 + (long long)Below((unsigned)(target / 2 + 1)) : -1;
  while (written < target) {
    if (strcmp(kind, "short") == 0) {
      written += Fields(1, 11, "\r\n");
    } else if (strcmp(kind, "long") == 0) {
      written += Fields(300, 516, "\r\n");
    } else if (strcmp(kind, "lf") == 0) {
      written += Fields(1, 11, "\n");
    } else if (strcmp(kind, "mixed") == 0) {
      written = Mixed(cut, written);
    } else {
      fprintf(stderr, "gen: unknown kind %s\n", kind);
      return 2;
    }
  }
  if (fflush(stdout) != 0) {
    perror("gen: write");
    return 1;
  }
  return 0;
}
