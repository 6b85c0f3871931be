#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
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
    bool widthKnown = true;  // the terminal's own, not one the environment or a default gives
  };

  bool IsInput(int fd) const {
    return fd == inputFd_ ||
           std::find(consoleInputs_.begin(), consoleInputs_.end(), fd) != consoleInputs_.end();
  }
  // The descriptor of a terminal output handle, or -1.
  int ScreenFd(win::HANDLE console) const;
  // Reads the screen's size (the environment's, or 24 x 80, where the terminal knows none) and
  // brings the cursor into it.
  void ReadScreen(int fd, ScreenSize* size);
  // Starts an operation on `fd`: the display begins on a fresh row with the first one.
  void Begin(int fd, const ScreenSize& size);
  // The text of the cells last laid, while the terminal's cursor stands right after it: cells
  // laid next where those end (the next column, or column 0 of the next row after the last
  // column) go on with it without a move, so that the terminal receives the characters whole,
  // in one piece, and wraps a row that goes on itself.
  struct Flow {
    int column = 0;   // the cell after the last one laid: the screen's width at the row's end
    int row = 0;      // the row of the last cells laid
    int rowLeft = 0;  // where the text begins on that row
    win::WORD attribute = 0;
    posix::CellText text;
    bool entered = true;       // the terminal's cursor is on that row (a wrap has happened)
    bool rowUnerased = false;  // the row came by the terminal's wrap and may show what it showed
    bool owedScroll = false;   // a scroll that the terminal's wrap is to make (see the scroll)
  };

  // Lays the cells of one row, columns `left` to `right`.
  void LayRow(int row, int left, int right, const win::CHAR_INFO* cells, int columns);
  // Follows the terminal's cursor over `cells` cells of the flow's text just sent.
  void AdvanceOverText(int cells, int columns);
  // Sends what the flow's text holds back of an incomplete sequence.
  void FinishText(int columns);
  // Ends the flow: its blank cells erased or painted, a scroll it owes made.
  void EndFlow(int columns);
  // The same on a plain terminal, where the rows are kept and sent as text at the end.
  void KeepRow(int row, int left, int right, const win::CHAR_INFO* cells, int columns);
  // Appends one cell at the terminal's cursor, with its colours when they change.
  void AppendCell(const win::CHAR_INFO& cell);
  void SetColours(win::WORD attribute);
  // The kept rows as text, each ended by CR LF.
  void AppendPlainRows();

  int inputFd_;
  int outputFd_;
  int errorFd_;
  std::vector<int> consoleInputs_;  // descriptors opened for "CONIN$", a few at most
  win::DWORD outputMode_ = 3;
  std::optional<win::DWORD> inputMode_;  // the console input's, as last set
  win::CONSOLE_CURSOR_INFO cursorShape_{25, 1};
  std::optional<ScreenSize> screen_;  // as last read; none before the first operation
  win::COORD cursor_{};               // the console's cursor
  posix::TerminalCursor terminal_;    // where the terminal's cursor was left
  TerminalType type_;
  bool started_ = false;       // the display has begun its fresh row
  bool plainStarted_ = false;  // a plain terminal has been sent rows
  posix::RowEnd rowEnd_ = posix::RowEnd::kCrLf;
  int displayFd_ = -1;  // where out_ goes
  int sgr_ = -1;        // the attribute last set in out_, -1 for none
  std::string out_;     // the bytes shown so far, sent in one write
  // For each row, the column from which the terminal shows it blank in the normal colours
  // (erased by this run), or -1 where it shows what was there before.
  std::vector<int> blankFrom_;
  std::optional<Flow> flow_;
  std::vector<std::uint8_t> segment_;                     // the bytes of one segment being laid
  std::vector<std::vector<posix::PlainCell>> plainRows_;  // a plain terminal's rows, from plainTop_
  int plainTop_ = 0;
  std::vector<bool> plainGoesOn_;  // for each kept row, whether its text goes on into the next
  struct PlainEnd {
    std::size_t index = 0;  // the kept row of the last cells laid
    int column = -1;        // the cell after them
    win::WORD attribute = 0;
  } plainEnd_;
  posix::TerminalLiveRow live_;
  bool liveEnded_ = false;  // the run shows its own rows now
};

}  // namespace sepswap
