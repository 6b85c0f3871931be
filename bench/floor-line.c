/* floor-line infile outfile: the cost of one write per line, its text and CR LF together, and
 * nothing else to speak of. The input is read in 64 KiB blocks, as by floor-write, so the two
 * differ only in the write pattern. Built for Windows too (floor-line.exe, bench/wine). */
#include "floor.h"

static ssize_t FetchNext(FloorFile file, unsigned char* block, size_t size, off_t* position) {
  (void)position;
  return FloorRead(file, block, size);
}

int main(int argc, char** argv) {
  return FloorMain(argc, argv, 64 * 1024, FetchNext, FLOOR_ONE_WRITE);
}
