#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace sepswap::support {

// The test's side of a pseudo-terminal: it plays the terminal, reading what is sent to the
// other side and answering nothing. The terminal side starts raw, so bytes pass unchanged and
// the test sees exactly what was sent.
class PseudoTerminalPair {
 public:
  // Opens the pair; false when the system has no pseudo-terminal to give.
  bool Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    name_ = ::ptsname(master_);
    return true;
  }
  ~PseudoTerminalPair() {
    if (master_ >= 0) ::close(master_);
  }

  // The terminal side's device name.
  const std::string& Name() const { return name_; }

  // Puts the terminal side, open as `terminal`, in raw mode.
  static void MakeRaw(int terminal) {
    termios modes{};
    ::tcgetattr(terminal, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(terminal, TCSANOW, &modes);
  }

  void Resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // Everything sent to the terminal so far.
  std::string Received() {
    std::string bytes;
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0) {
      char chunk[4096];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int Master() const { return master_; }

 private:
  int master_ = -1;
  std::string name_;
};

}  // namespace sepswap::support
