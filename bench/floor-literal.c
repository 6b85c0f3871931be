/* floor-literal infile outfile: the literal pattern of a channel with a 128-byte record length.
 * Every block is a 128-byte read at its absolute offset, and every line is two writes. */
#include "floor.h"

static ssize_t FetchAt(int fd, unsigned char* block, size_t size, off_t* position) {
  ssize_t count = pread(fd, block, size, *position);
  if (count > 0) *position += count;
  return count;
}

int main(int argc, char** argv) {
  return FloorMain(argc, argv, 128, FetchAt, FLOOR_TWO_WRITES);
}
