#pragma once

#include <chrono>
#include <set>
#include <string>

#include "platform/console_api.h"

namespace sepswap {

// The console on a POSIX terminal driven by control sequences. A handle is a file descriptor
// plus one; standard output or standard error is a console when it is a terminal. The screen
// buffer is the terminal's screen (TIOCGWINSZ); the cursor is asked for with the cursor
// position report; cells are laid with cursor positioning, SGR colours and one code page 437
// glyph per byte; scrolling the whole buffer up is the terminal's own scroll. Input mode 0 is
// raw mode. Because a shell does not reset its terminal, the terminal's modes as they were are
// put back when the process ends (normally or by SIGTERM, SIGHUP, SIGINT or SIGQUIT).
class PosixConsoleApi final : public ConsoleApi {
 public:
  // How long the first cursor query waits for the terminal's answer. A terminal that does not
  // answer in time is taken as one that never answers: no further query is sent in this run.
  static constexpr std::chrono::milliseconds kReplyTimeout{200};
  // Once a terminal has answered, a slow link rather than silence is the likely cause of a late
  // answer, so later queries wait longer (and still stop asking after one goes unanswered).
  static constexpr std::chrono::milliseconds kAnsweredReplyTimeout{1000};

  // The descriptors that stand for standard input, output and error.
  explicit PosixConsoleApi(int inputFd = 0, int outputFd = 1, int errorFd = 2);
  // Puts the terminal's modes back, as the end of the process would.
  ~PosixConsoleApi() override;

  win::HANDLE GetStdHandle(win::DWORD which) override;
  bool GetConsoleMode(win::HANDLE console, win::DWORD* mode) override;
  bool SetConsoleMode(win::HANDLE console, win::DWORD mode) override;
  win::HANDLE CreateFileA(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                          win::DWORD creationDisposition, win::DWORD flagsAndAttributes) override;
  bool GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) override;
  bool SetConsoleCursorInfo(win::HANDLE console, const win::CONSOLE_CURSOR_INFO& info) override;
  bool GetConsoleScreenBufferInfo(win::HANDLE console,
                                  win::CONSOLE_SCREEN_BUFFER_INFO* info) override;
  bool WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells, win::COORD bufferSize,
                           win::COORD bufferCoord, win::SMALL_RECT* writeRegion) override;
  bool ScrollConsoleScreenBufferA(win::HANDLE console, const win::SMALL_RECT& scrollRectangle,
                                  const win::SMALL_RECT* clipRectangle,
                                  win::COORD destinationOrigin,
                                  const win::CHAR_INFO& fill) override;
  bool SetConsoleCursorPosition(win::HANDLE console, win::COORD position) override;
  bool CloseHandle(win::HANDLE handle) override;

 private:
  struct ScreenSize {
    int columns = 0;
    int rows = 0;
  };

  bool IsInput(int fd) const { return fd == inputFd_ || consoleInputs_.count(fd) != 0; }
  // The descriptor of a terminal output handle, or -1.
  int ScreenFd(win::HANDLE console) const;
  bool ReadSize(int fd, ScreenSize* size) const;
  bool ReadCursor(int fd, win::COORD* cursor);
  int ReplyFd(int displayFd);
  bool Send(int fd, const std::string& bytes);

  int inputFd_;
  int outputFd_;
  int errorFd_;
  std::set<int> consoleInputs_;  // descriptors opened for "CONIN$"
  win::DWORD outputMode_ = 3;
  win::CONSOLE_CURSOR_INFO cursorShape_{25, 1};
  bool terminalSilent_ = false;    // a cursor query went unanswered
  bool terminalAnswered_ = false;  // a cursor query was answered
  int replyFd_ = -1;               // where the terminal's answers are read
  int replyFor_ = -1;              // the display descriptor replyFd_ belongs to
  bool replyFdOwned_ = false;
  std::string out_;  // the bytes of one console call, sent in one write
};

}  // namespace sepswap
