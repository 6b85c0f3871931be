#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console_api.h"
#include "platform/posix/terminal_encoding.h"
#include "platform/posix/terminal_live_row.h"

namespace sepswap {

// What the terminal can be sent.
struct TerminalType {
  bool plain = false;  // text rows only: no colour, no cursor move (TERM unset, empty or dumb)
  posix::Charset charset = posix::Charset::kUtf8;

  // From TERM and the character set of LC_CTYPE as the program has set it.
  static TerminalType FromEnvironment();
};

// The console on a POSIX terminal driven by control sequences. A handle is a file descriptor
// plus one; standard output or standard error is a console when it is a terminal. The screen
// buffer is the terminal's screen (TIOCGWINSZ; LINES and COLUMNS, else 24 x 80, where it has
// no size). Nothing is ever read from the terminal and its settings are never changed: the
// backend keeps the console's cursor itself and carries every operation out relative to where
// it left the terminal's cursor, and console modes are only remembered. What the operations
// show is kept and sent in one write when the object goes, that is when the process ends, so
// there is nothing to put back. The one thing sent before is a long run's live row, which that
// write takes back (see terminal_live_row.cpp).
class PosixConsoleApi final : public ConsoleApi {
 public:
  // The descriptors that stand for standard input, output and error.
  explicit PosixConsoleApi(int inputFd = 0, int outputFd = 1, int errorFd = 2,
                           TerminalType type = TerminalType::FromEnvironment());
  ~PosixConsoleApi() override;
  PosixConsoleApi(const PosixConsoleApi&) = delete;
  PosixConsoleApi& operator=(const PosixConsoleApi&) = delete;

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
  std::uint64_t GetTickCount64() override;
  bool ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                   const win::SMALL_RECT& region) override;
  void EndLiveRow(win::HANDLE console) override;

  // Sends what the operations so far have shown, in one write, with the terminal's cursor put
  // on the console's, behind the bytes that take a live row back; nothing when they showed
  // nothing and no live row shows.
  void Flush();

 private:
  struct ScreenSize {
    int columns = 0;
    int rows = 0;
  };

  bool IsInput(int fd) const { return fd == inputFd_ || consoleInputs_.count(fd) != 0; }
  // The descriptor of a terminal output handle, or -1.
  int ScreenFd(win::HANDLE console) const;
  // Reads the screen's size (the environment's, or 24 x 80, where the terminal knows none) and
  // brings the cursor into it.
  void ReadScreen(int fd, ScreenSize* size);
  // Starts an operation on `fd`: the display begins on a fresh row with the first one.
  void Begin(int fd, const ScreenSize& size);
  // Lays the cells of one row, columns `left` to `right`.
  void LayRow(int row, int left, int right, const win::CHAR_INFO* cells, int columns);
  // The same on a plain terminal, where the rows are kept and sent as text at the end.
  void KeepRow(int row, int left, int right, const win::CHAR_INFO* cells);
  // Appends one cell at the terminal's cursor, with its colours when they change.
  void AppendCell(const win::CHAR_INFO& cell);
  void SetColours(win::WORD attribute);
  // The kept rows as text, each ended by CR LF.
  void AppendPlainRows();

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
  TerminalType type_;
  bool started_ = false;  // the display has begun its fresh row
  int displayFd_ = -1;    // where out_ goes
  int sgr_ = -1;          // the attribute last set in out_, -1 for none
  std::string out_;       // the bytes shown so far, sent in one write
  // For each row, the column from which the terminal shows it blank in the normal colours
  // (erased by this run), or -1 where it shows what was there before.
  std::vector<int> blankFrom_;
  std::vector<std::uint8_t> segment_;                     // the bytes of one segment being laid
  std::vector<std::vector<posix::PlainCell>> plainRows_;  // a plain terminal's rows, from plainTop_
  int plainTop_ = 0;
  posix::TerminalLiveRow live_;
  bool liveEnded_ = false;  // the run shows its own rows now
};

}  // namespace sepswap
