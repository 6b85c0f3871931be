#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/console_api.h"
#include "platform/posix/terminal_encoding.h"

namespace sepswap {

// The console on a POSIX terminal driven by control sequences. A handle is a file descriptor
// plus one; standard output or standard error is a console when it is a terminal. The screen
// buffer is the terminal's screen (TIOCGWINSZ). Nothing is ever read from the terminal and its
// settings are never changed: the backend keeps the console's cursor itself and carries every
// operation out relative to where it left the terminal's cursor, and console modes are only
// remembered. So there is nothing to wait for and nothing to put back when the process ends.
class PosixConsoleApi final : public ConsoleApi {
 public:
  // The descriptors that stand for standard input, output and error.
  explicit PosixConsoleApi(int inputFd = 0, int outputFd = 1, int errorFd = 2);

  win::HANDLE GetStdHandle(win::DWORD which) override;
  bool GetConsoleMode(win::HANDLE console, win::DWORD* mode) override;
  bool SetConsoleMode(win::HANDLE console, win::DWORD mode) override;
  // Nothing to install: the modes never reach the terminal, and Ctrl+C ends the process as the
  // terminal's own settings say, with nothing to put back.
  bool SetConsoleCtrlHandler(const ConsoleModeToGiveBack* /*modes*/, int /*count*/) override {
    return true;
  }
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
  // Reads the screen's size and brings the cursor into it; false when the screen has no size.
  bool ReadScreen(int fd, ScreenSize* size);
  // Starts the bytes of an operation, with no colours set yet.
  void Begin();
  // Appends one cell at the terminal's cursor, with its colours when they change.
  void AppendCell(const win::CHAR_INFO& cell);
  // Follows the terminal's cursor over `count` cells just laid on a screen `columns` wide.
  void Advance(int count, int columns);
  // Ends an operation: the colours reset, the terminal's cursor put back on the console's, and
  // the bytes sent in one write.
  bool Finish(int fd);

  int inputFd_;
  int outputFd_;
  int errorFd_;
  std::set<int> consoleInputs_;  // descriptors opened for "CONIN$"
  win::DWORD outputMode_ = 3;
  std::optional<win::DWORD> inputMode_;  // the console input's, as last set
  win::CONSOLE_CURSOR_INFO cursorShape_{25, 1};
  std::optional<ScreenSize> screen_;  // as last read; none before the first operation
  win::COORD cursor_{};               // the console's cursor
  posix::TerminalCursor terminal_;    // where the terminal's cursor was left
  int sgr_ = -1;                      // the attribute last set in out_, -1 for none
  std::string out_;                   // the bytes of one console call, sent in one write
};

}  // namespace sepswap
