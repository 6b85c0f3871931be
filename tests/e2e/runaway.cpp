// A program that misbehaves as a regression might, for the test of the harness: it never ends.
//
//   runaway PIDFILE spin           loops on the processor
//   runaway PIDFILE write FILE     writes FILE forever
//   runaway PIDFILE wait           waits forever
//   runaway PIDFILE family         starts a child, and both wait forever
//
// It writes its process id (and its child's) to PIDFILE, one a line, once it is under way, and
// ignores the signals that ask a program to end, so that only SIGKILL or a limit ends it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Record(const char* pidFile, const std::string& pids) {
  const std::string part = std::string(pidFile) + ".part";
  FILE* file = std::fopen(part.c_str(), "w");
  if (file == nullptr) _exit(2);
  std::fputs(pids.c_str(), file);
  std::fclose(file);
  // Whole or not at all, for a reader that polls.
  std::rename(part.c_str(), pidFile);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  for (int number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) signal(number, SIG_IGN);
  const std::string mode = argv[2];
  if (mode == "spin") {
    Record(argv[1], std::to_string(getpid()) + "\n");
    volatile unsigned long turns = 0;
    while (true) turns = turns + 1;
  }
  if (mode == "write" && argc == 4) {
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 2;
    Record(argv[1], std::to_string(getpid()) + "\n");
    char block[65536];
    std::memset(block, 'x', sizeof(block));
    while (true) {
      if (write(out, block, sizeof(block)) < 0) usleep(1000);
    }
  }
  if (mode == "wait") {
    Record(argv[1], std::to_string(getpid()) + "\n");
    while (true) pause();
  }
  if (mode == "family") {
    const pid_t child = fork();
    if (child == 0) {
      while (true) pause();
    }
    Record(argv[1], std::to_string(getpid()) + "\n" + std::to_string(child) + "\n");
    while (true) pause();
  }
  return 2;
}
