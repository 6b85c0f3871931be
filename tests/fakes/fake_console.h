#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console_api.h"
#include "platform/win_types.h"

namespace sepswap::fakes {

// A simulated console: one W x H screen buffer of (character byte, attribute) cells shared by
// the standard output and standard error handles while they are consoles, a cursor, a mode and
// a cursor shape per handle, and a log of every call. Standard output and standard error can be
// made files (redirected), and the screen-buffer query and the cursor-shape query can be made
// to fail.
class FakeConsole final : public ConsoleApi {
 public:
  static constexpr win::HANDLE kStandardInput = 0x10;
  static constexpr win::HANDLE kStandardOutput = 0x14;
  static constexpr win::HANDLE kStandardError = 0x18;
  static constexpr win::HANDLE kConsoleInput = 0x1C;
  // Cells start in this attribute, so that a test sees which ones were written.
  static constexpr win::WORD kUntouchedAttribute = 0x1E;

  struct Cell {
    std::uint8_t character = ' ';
    win::WORD attribute = kUntouchedAttribute;
  };

  enum class Op {
    GetStdHandle,
    GetConsoleMode,
    SetConsoleMode,
    SetConsoleCtrlHandler,
    CreateFileA,
    GetConsoleCursorInfo,
    SetConsoleCursorInfo,
    GetConsoleScreenBufferInfo,
    WriteConsoleOutputA,
    ScrollConsoleScreenBufferA,
    SetConsoleCursorPosition,
    CloseHandle,
    ShowLiveRow,
    EndLiveRow,
  };

  // One logged call: the operation, its handle, and what it carried (the mode, the std-handle
  // code, the region written, the rectangle scrolled, the cursor placed, the cursor shape).
  struct Call {
    Op op;
    win::HANDLE handle = 0;
    win::DWORD value = 0;
    win::SMALL_RECT rectangle{};
    win::COORD position{};
    win::CONSOLE_CURSOR_INFO cursorInfo{};
    win::CHAR_INFO fill{};
    bool succeeded = false;
  };

  FakeConsole(int columns, int rows);

  // Makes a standard handle a file instead of the console.
  void RedirectStandardOutput() { consoles.erase(kStandardOutput); }
  void RedirectStandardError() { consoles.erase(kStandardError); }
  void RedirectStandardInput() { consoles.erase(kStandardInput); }

  // The n-th screen-buffer query from now (1: the next one) fails; 0 cancels.
  void FailScreenBufferQuery(int n) { failQueryAt_ = n == 0 ? 0 : queries_ + n; }

  Cell& At(int column, int row) {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  const Cell& At(int column, int row) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // The characters of one row, as bytes.
  std::string RowText(int row) const;

  // Reading the log.
  int Count(Op op) const;
  std::vector<const Call*> CallsOf(Op op) const;
  // The width of each write, in order.
  std::vector<int> WriteWidths() const;

  // ConsoleApi
  win::HANDLE GetStdHandle(win::DWORD which) override;
  bool GetConsoleMode(win::HANDLE console, win::DWORD* mode) override;
  bool SetConsoleMode(win::HANDLE console, win::DWORD mode) override;
  // Logs the call with the number of modes as its value, and keeps the modes for
  // RaiseCtrlEvent.
  bool SetConsoleCtrlHandler(const ConsoleModeToGiveBack* modes, int count) override;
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
  // The clock: `now`, which then moves on by `tickPerRead`. Counted in clockReads, not logged,
  // since it asks the console nothing.
  std::uint64_t GetTickCount64() override;
  // Logged with the region; lays the cells unless liveRowRefused, keeping what the first call
  // covered for EndLiveRow and RaiseCtrlEvent.
  bool ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                   const win::SMALL_RECT& region) override;
  void EndLiveRow(win::HANDLE console) override;

  // What the installed control handler does on Ctrl+C: the modes it holds go back on their
  // consoles and a live row is taken back (not logged as calls of the program).
  void RaiseCtrlEvent();

  // The live row's counts as shown, in order: the text of each row laid.
  std::vector<std::string> liveRows;

  // State a test may set or inspect directly.
  win::COORD cursor{0, 0};
  std::set<win::HANDLE> consoles{kStandardInput, kStandardOutput, kStandardError};
  std::map<win::HANDLE, win::DWORD> modes;
  std::map<win::HANDLE, win::CONSOLE_CURSOR_INFO> cursorShapes;
  std::set<win::HANDLE> cursorQueryFails;  // GetConsoleCursorInfo fails on these
  std::set<win::HANDLE> modeQueryFails;    // GetConsoleMode fails on these
  bool consoleInputOpens = true;
  std::vector<Call> log;
  std::vector<ConsoleModeToGiveBack> ctrlHandlerModes;  // as the handler was given them
  std::uint64_t now = 0;
  std::uint64_t tickPerRead = 0;
  long clockReads = 0;
  bool liveRowRefused = false;

 private:
  bool IsScreen(win::HANDLE handle) const {
    return handle != kStandardInput && handle != kConsoleInput && consoles.count(handle) != 0;
  }
  bool Inside(int column, int row) const {
    return column >= 0 && column < columns_ && row >= 0 && row < rows_;
  }
  Call& Log(Op op, win::HANDLE handle);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  void LayBackLiveRow();

  long queries_ = 0;
  long failQueryAt_ = 0;
  bool liveRowShown_ = false;
  win::SMALL_RECT liveRegion_{};
  std::vector<Cell> underLiveRow_;
};

}  // namespace sepswap::fakes
