// A slow link between a terminal and a program, for the terminal tests: runs COMMAND on a
// pseudo-terminal of its own, the size of the terminal it is started on, and carries the bytes
// both ways, each direction DELAY milliseconds late, as a remote login over a slow network
// does. Like such a login it takes its own terminal's keys as they are (raw) while it runs and
// puts the terminal's modes back afterwards.
//
//   pty_relay DELAY COMMAND [ARGUMENT]...
//
// Ends when COMMAND's terminal is closed and every byte has been delivered, with COMMAND's exit
// code (128 + the signal when a signal ended it).

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes on their way, each chunk with the moment it may be delivered.
struct Delayed {
  Clock::time_point due;
  std::string bytes;
};

class Direction {
 public:
  Direction(int to, std::chrono::milliseconds delay) : to_(to), delay_(delay) {}

  void Take(const char* bytes, std::size_t length) {
    queue_.push_back({Clock::now() + delay_, std::string(bytes, length)});
  }

  // Writes what is due; gives the milliseconds until the next chunk is due, or -1.
  int Deliver() {
    while (!queue_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().due - Clock::now());
      if (left.count() > 0) return static_cast<int>(left.count());
      const std::string& bytes = queue_.front().bytes;
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t written = ::write(to_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;  // the other side is gone: the rest is lost with it
        done += static_cast<std::size_t>(written);
      }
      queue_.pop_front();
    }
    return -1;
  }

  bool Empty() const { return queue_.empty(); }

 private:
  int to_;
  std::chrono::milliseconds delay_;
  std::deque<Delayed> queue_;
};

int EarliestOf(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pty_relay DELAY-MS COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const std::chrono::milliseconds delay{std::atoi(argv[1])};

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("pty_relay: pseudo-terminal");
    return 2;
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) ::ioctl(master, TIOCSWINSZ, &size);
  const std::string slaveName = ::ptsname(master);

  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("pty_relay: fork");
    return 2;
  }
  if (child == 0) {
    // A session of its own, with the new terminal as its controlling terminal.
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) ::close(slave);
    ::close(master);
    ::execvp(argv[2], argv + 2);
    _exit(127);
  }

  termios outer{};
  const bool outerIsTerminal = ::tcgetattr(STDIN_FILENO, &outer) == 0;
  if (outerIsTerminal) {
    termios raw = outer;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }

  Direction toTerminal(STDOUT_FILENO, delay);
  Direction toProgram(master, delay);
  bool programOpen = true;
  bool keysOpen = true;
  while (programOpen || !toTerminal.Empty()) {
    const int wait = EarliestOf(toTerminal.Deliver(), toProgram.Deliver());
    pollfd ready[2] = {{master, static_cast<short>(programOpen ? POLLIN : 0), 0},
                       {STDIN_FILENO, static_cast<short>(keysOpen ? POLLIN : 0), 0}};
    const int polled = ::poll(ready, 2, wait);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    char chunk[4096];
    if (programOpen && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(master, chunk, sizeof chunk);
      if (got > 0) toTerminal.Take(chunk, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) programOpen = false;
    }
    if (keysOpen && (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got > 0) toProgram.Take(chunk, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) keysOpen = false;
    }
  }

  if (outerIsTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &outer);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
