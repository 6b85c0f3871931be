#include "platform/posix/terminal_live_row.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/posix/posix_console_api.h"
#include "posix/pseudo_terminal.h"

namespace sepswap {
namespace {

// A pseudo-terminal of 20 x 5 cells in raw mode, and a child process in a session of its own
// whose controlling terminal it is, as a shell's foreground job has one: the live row needs a
// terminal in the foreground. The test reads what the child sent on the other side.
class SessionTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair_.Open());
    // Held open, so the child's last close does not hang the terminal up before it is read.
    keep_ = ::open(pair_.Name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keep_, 0);
    support::PseudoTerminalPair::MakeRaw(keep_);
    Resize(20, 5);
  }
  void TearDown() override {
    if (keep_ >= 0) ::close(keep_);
  }

  void Resize(unsigned short columns, unsigned short rows) { pair_.Resize(columns, rows); }

  // Runs `body` in a child that has the terminal as its controlling terminal, in the
  // foreground; its exit code is 0 when `body` returned true.
  int InSession(const std::function<bool(PosixConsoleApi&, win::HANDLE)>& body,
                TerminalType type = TerminalType{false, posix::Charset::kUtf8}) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      const int terminal = ::open(pair_.Name().c_str(), O_RDWR);
      if (terminal < 0 || ::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(3);
      const int output = ::dup(terminal);  // standard input is no display
      bool passed = false;
      {
        PosixConsoleApi api(terminal, output, output, type);
        passed = body(api, static_cast<win::HANDLE>(output) + 1);
      }
      ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Received() { return pair_.Received(); }

  support::PseudoTerminalPair pair_;
  int keep_ = -1;
};

// A live row as the display hands it: the text, then blanks to the region's width.
struct Row {
  explicit Row(const std::string& text) {
    for (int i = 0; i < kWidth; ++i) {
      const char byte = i < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(i)] : ' ';
      cells[i] = win::CHAR_INFO{static_cast<win::WORD>(byte), kDefaultAttribute};
    }
  }
  static constexpr int kWidth = 16;
  static constexpr win::SMALL_RECT kRegion{0, 4, kWidth - 1, 4};
  win::CHAR_INFO cells[kWidth];
};

const std::string kFreshRow = "\x1b[0m" + std::string(20, ' ') + "\r\x1b[K";

// The first draw begins the fresh row the one write would begin, each draw lays the text from
// the row's start and goes back there, and the one write at the end begins by erasing the row,
// then shows exactly what it always did.
TEST_F(SessionTerminal, TheRowIsDrawnInPlaceAndTheOneWriteTakesItBack) {
  EXPECT_EQ(
      InSession([](PosixConsoleApi& api, win::HANDLE display) {
        const bool first = api.ShowLiveRow(display, Row("  # Lines:  5 ").cells, Row::kRegion);
        const bool second = api.ShowLiveRow(display, Row("  # Lines:  12 ").cells, Row::kRegion);
        api.EndLiveRow(display);
        const win::CHAR_INFO cell{'x', kDefaultAttribute};
        win::SMALL_RECT region{0, 4, 0, 4};
        api.WriteConsoleOutputA(display, &cell, {1, 1}, {0, 0}, &region);
        return first && second && !api.ShowLiveRow(display, Row("late").cells, Row::kRegion);
      }),
      0);
  EXPECT_EQ(Received(), kFreshRow +
                            "  # Lines:  5\x1b[K\r"     // the first draw
                            "\r  # Lines:  12\x1b[K\r"  // a redraw in place
                            "\r\x1b[K" +                // the one write takes it back
                            kFreshRow +
                            "x\r");  // and shows what it always did
}

// Where the row could not be taken back safely, or another run draws, or the run is not in the
// foreground, nothing is sent before the one write, which is what it always was.
TEST_F(SessionTerminal, NoRowWhereItCannotStandSafely) {
  const struct {
    const char* rule;
    TerminalType type;
    bool unsized;
    bool lockedByAnother;
    bool background;
  } cases[] = {
      {"a dumb terminal", {true, posix::Charset::kUtf8}, false, false, false},
      {"a terminal of unknown size", {false, posix::Charset::kUtf8}, true, false, false},
      {"another run holds the terminal's lock", {false, posix::Charset::kUtf8}, false, true, false},
      {"a run in the background", {false, posix::Charset::kUtf8}, false, false, true},
  };
  for (const auto& c : cases) {
    Resize(c.unsized ? 0 : 20, c.unsized ? 0 : 5);
    const int lock = ::open(pair_.Name().c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(lock, 0);
    if (c.lockedByAnother) {
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    const bool background = c.background;
    EXPECT_EQ(InSession(
                  [background](PosixConsoleApi& api, win::HANDLE display) {
                    pid_t job = 0;
                    if (background) {
                      // Another job of the session takes the foreground.
                      job = ::fork();
                      if (job == 0) {
                        ::setpgid(0, 0);
                        ::pause();
                        ::_exit(0);
                      }
                      ::setpgid(job, job);
                      if (::tcsetpgrp(static_cast<int>(display - 1), job) != 0) return false;
                    }
                    const bool refused =
                        !api.ShowLiveRow(display, Row("  # Lines:  5 ").cells, Row::kRegion);
                    if (job > 0) ::kill(job, SIGKILL);
                    return refused;
                  },
                  c.type),
              0)
        << c.rule;
    ::close(lock);
    EXPECT_EQ(Received(), "") << c.rule;
  }
}

// A terminal that takes nothing for a while, as a full non-blocking one: the bytes wait for
// room and all arrive; one that takes nothing for longer than the patience gets what it took.
TEST(WritePatientlyTest, WaitsForRoomUpToItsPatience) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const std::string fill(1 << 20, 'f');
  const ssize_t filled = ::write(ends[1], fill.data(), fill.size());
  ASSERT_GT(filled, 0);
  EXPECT_FALSE(posix::WritePatiently(ends[1], "late", 4, 100)) << "no room within 100 ms";

  const std::string message = "  # Lines:  3 \r\n";
  std::string drained;
  std::thread reader([&] {
    ::usleep(300000);
    char chunk[65536];
    const std::size_t want = static_cast<std::size_t>(filled) + message.size();
    while (drained.size() < want) {
      const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
      if (got <= 0) break;
      drained.append(chunk, static_cast<std::size_t>(got));
    }
  });
  EXPECT_TRUE(posix::WritePatiently(ends[1], message.data(), message.size(), 5000));
  reader.join();
  EXPECT_EQ(drained.substr(static_cast<std::size_t>(filled)), message);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace sepswap
