/* floor-write infile outfile: the cost of two writes per line and nothing else to speak of.
 * The input is read in 64 KiB blocks, so reading is a small share of the system calls. */
#include "floor.h"

static ssize_t FetchNext(int fd, unsigned char* block, size_t size, off_t* position) {
  (void)position;
  return read(fd, block, size);
}

int main(int argc, char** argv) {
  return FloorMain(argc, argv, 64 * 1024, FetchNext, FLOOR_TWO_WRITES);
}
