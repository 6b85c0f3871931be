// nonblocking COMMAND [ARG...]: makes the open file description of standard output
// non-blocking, as a program sharing a terminal sometimes leaves it, and runs COMMAND on it.
// The description is the terminal's own, shared with every process writing there.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nonblocking COMMAND [ARG...]\n");
    return 2;
  }
  const int flags = fcntl(1, F_GETFL);
  if (flags == -1 || fcntl(1, F_SETFL, flags | O_NONBLOCK) == -1) {
    std::perror("fcntl");
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
