#include "fakes/fake_console.h"

#include <algorithm>
#include <cstring>

namespace sepswap::fakes {

FakeConsole::FakeConsole(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {
  modes[kStandardInput] = 0x01F7;  // a fresh console's input mode
  modes[kStandardOutput] = win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;
  modes[kStandardError] = win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;
  cursorShapes[kStandardOutput] = win::CONSOLE_CURSOR_INFO{25, 1};
  cursorShapes[kStandardError] = win::CONSOLE_CURSOR_INFO{25, 1};
}

std::string FakeConsole::RowText(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    text.push_back(static_cast<char>(At(column, row).character));
  }
  return text;
}

int FakeConsole::Count(Op op) const {
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [op](const Call& call) { return call.op == op; }));
}

std::vector<const FakeConsole::Call*> FakeConsole::CallsOf(Op op) const {
  std::vector<const Call*> calls;
  for (const Call& call : log) {
    if (call.op == op) calls.push_back(&call);
  }
  return calls;
}

std::vector<int> FakeConsole::WriteWidths() const {
  std::vector<int> widths;
  for (const Call* call : CallsOf(Op::WriteConsoleOutputA)) {
    widths.push_back(call->rectangle.Right - call->rectangle.Left + 1);
  }
  return widths;
}

FakeConsole::Call& FakeConsole::Log(Op op, win::HANDLE handle) {
  log.push_back(Call{op, handle});
  return log.back();
}

win::HANDLE FakeConsole::GetStdHandle(win::DWORD which) {
  Call& call = Log(Op::GetStdHandle, 0);
  call.value = which;
  call.succeeded = true;
  if (which == win::STD_INPUT_HANDLE) return call.handle = kStandardInput;
  if (which == win::STD_OUTPUT_HANDLE) return call.handle = kStandardOutput;
  if (which == win::STD_ERROR_HANDLE) return call.handle = kStandardError;
  call.succeeded = false;
  return win::INVALID_HANDLE_VALUE;
}

bool FakeConsole::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  Call& call = Log(Op::GetConsoleMode, console);
  if (consoles.count(console) == 0 || modeQueryFails.count(console) != 0) return false;
  *mode = modes[console];
  return call.succeeded = true;
}

bool FakeConsole::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  Call& call = Log(Op::SetConsoleMode, console);
  call.value = mode;
  if (consoles.count(console) == 0) return false;
  modes[console] = mode;
  return call.succeeded = true;
}

bool FakeConsole::SetConsoleCtrlHandler(const ConsoleModeToGiveBack* modes, int count) {
  Call& call = Log(Op::SetConsoleCtrlHandler, 0);
  call.value = static_cast<win::DWORD>(count);
  ctrlHandlerModes.assign(modes, modes + count);
  return call.succeeded = true;
}

void FakeConsole::RaiseCtrlEvent() {
  for (const ConsoleModeToGiveBack& given : ctrlHandlerModes) {
    if (consoles.count(given.console) != 0) modes[given.console] = given.mode;
  }
  LayBackLiveRow();
}

std::uint64_t FakeConsole::GetTickCount64() {
  ++clockReads;
  const std::uint64_t read = now;
  now += tickPerRead;
  return read;
}

bool FakeConsole::ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                              const win::SMALL_RECT& region) {
  Call& call = Log(Op::ShowLiveRow, console);
  call.rectangle = region;
  if (!IsScreen(console) || liveRowRefused || region.Top != region.Bottom ||
      !Inside(region.Left, region.Top) || !Inside(region.Right, region.Bottom)) {
    return false;
  }
  if (!liveRowShown_) {
    liveRowShown_ = true;
    liveRegion_ = region;
    underLiveRow_.clear();
    for (int column = region.Left; column <= region.Right; ++column) {
      underLiveRow_.push_back(At(column, region.Top));
    }
  }
  std::string text;
  for (int column = region.Left; column <= region.Right; ++column) {
    const win::CHAR_INFO& cell = cells[column - region.Left];
    At(column, region.Top) = Cell{static_cast<std::uint8_t>(cell.Char & 0xFF), cell.Attributes};
    text.push_back(static_cast<char>(cell.Char & 0xFF));
  }
  liveRows.push_back(text);
  return call.succeeded = true;
}

void FakeConsole::EndLiveRow(win::HANDLE console) {
  Call& call = Log(Op::EndLiveRow, console);
  call.succeeded = liveRowShown_;
  LayBackLiveRow();
}

void FakeConsole::LayBackLiveRow() {
  if (!liveRowShown_) return;
  liveRowShown_ = false;
  for (int column = liveRegion_.Left; column <= liveRegion_.Right; ++column) {
    At(column, liveRegion_.Top) =
        underLiveRow_[static_cast<std::size_t>(column - liveRegion_.Left)];
  }
}

win::HANDLE FakeConsole::CreateFileA(const char* name, win::DWORD desiredAccess,
                                     win::DWORD shareMode, win::DWORD creationDisposition,
                                     win::DWORD flagsAndAttributes) {
  Call& call = Log(Op::CreateFileA, 0);
  const bool asked = std::strcmp(name, "CONIN$") == 0 && desiredAccess == win::GENERIC_READ &&
                     shareMode == win::FILE_SHARE_READ &&
                     creationDisposition == win::OPEN_EXISTING && flagsAndAttributes == 0;
  if (!asked || !consoleInputOpens) return call.handle = win::INVALID_HANDLE_VALUE;
  consoles.insert(kConsoleInput);
  modes[kConsoleInput] = modes[kStandardInput];
  call.succeeded = true;
  return call.handle = kConsoleInput;
}

bool FakeConsole::GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) {
  Call& call = Log(Op::GetConsoleCursorInfo, console);
  if (!IsScreen(console) || cursorQueryFails.count(console) != 0) return false;
  *info = cursorShapes[console];
  return call.succeeded = true;
}

bool FakeConsole::SetConsoleCursorInfo(win::HANDLE console, const win::CONSOLE_CURSOR_INFO& info) {
  Call& call = Log(Op::SetConsoleCursorInfo, console);
  call.cursorInfo = info;
  if (!IsScreen(console) || info.dwSize < 1 || info.dwSize > 100) return false;
  cursorShapes[console] = info;
  return call.succeeded = true;
}

bool FakeConsole::GetConsoleScreenBufferInfo(win::HANDLE console,
                                             win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  Call& call = Log(Op::GetConsoleScreenBufferInfo, console);
  ++queries_;
  if (queries_ == failQueryAt_) return false;
  if (!IsScreen(console)) return false;
  const auto columns = static_cast<std::int16_t>(columns_);
  const auto rows = static_cast<std::int16_t>(rows_);
  info->dwSize = win::COORD{columns, rows};
  info->dwCursorPosition = cursor;
  info->wAttributes = kUntouchedAttribute;
  info->srWindow = win::SMALL_RECT{0, 0, static_cast<std::int16_t>(columns - 1),
                                   static_cast<std::int16_t>(rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return call.succeeded = true;
}

bool FakeConsole::WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells,
                                      win::COORD bufferSize, win::COORD bufferCoord,
                                      win::SMALL_RECT* writeRegion) {
  Call& call = Log(Op::WriteConsoleOutputA, console);
  call.rectangle = *writeRegion;
  call.position = bufferSize;
  if (!IsScreen(console)) return false;
  if (bufferCoord.X < 0 || bufferCoord.Y < 0 || bufferCoord.X >= bufferSize.X ||
      bufferCoord.Y >= bufferSize.Y) {
    return false;
  }
  // The region is clipped to the screen buffer and to what the block holds from bufferCoord;
  // the region actually written is handed back.
  const win::SMALL_RECT asked = *writeRegion;
  const int left = std::max<int>(asked.Left, 0);
  const int top = std::max<int>(asked.Top, 0);
  const int right = std::min(
      {static_cast<int>(asked.Right), columns_ - 1, asked.Left + bufferSize.X - bufferCoord.X - 1});
  const int bottom = std::min(
      {static_cast<int>(asked.Bottom), rows_ - 1, asked.Top + bufferSize.Y - bufferCoord.Y - 1});
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const int sourceRow = bufferCoord.Y + row - asked.Top;
      const int sourceColumn = bufferCoord.X + column - asked.Left;
      const win::CHAR_INFO& source = cells[sourceRow * bufferSize.X + sourceColumn];
      At(column, row) = Cell{static_cast<std::uint8_t>(source.Char & 0xFF), source.Attributes};
    }
  }
  *writeRegion =
      win::SMALL_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                      static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom)};
  return call.succeeded = true;
}

bool FakeConsole::ScrollConsoleScreenBufferA(win::HANDLE console,
                                             const win::SMALL_RECT& scrollRectangle,
                                             const win::SMALL_RECT* clipRectangle,
                                             win::COORD destinationOrigin,
                                             const win::CHAR_INFO& fill) {
  Call& call = Log(Op::ScrollConsoleScreenBufferA, console);
  call.rectangle = scrollRectangle;
  call.position = destinationOrigin;
  call.fill = fill;
  if (!IsScreen(console)) return false;

  // The source is clipped to the buffer (the destination moves with it); cells land only inside
  // the clip rectangle, and the source cells that no moved cell covers get the fill.
  const int left = std::max<int>(scrollRectangle.Left, 0);
  const int top = std::max<int>(scrollRectangle.Top, 0);
  const int right = std::min<int>(scrollRectangle.Right, columns_ - 1);
  const int bottom = std::min<int>(scrollRectangle.Bottom, rows_ - 1);
  if (left > right || top > bottom) return false;
  int clipLeft = 0, clipTop = 0, clipRight = columns_ - 1, clipBottom = rows_ - 1;
  if (clipRectangle != nullptr) {
    clipLeft = std::max<int>(clipLeft, clipRectangle->Left);
    clipTop = std::max<int>(clipTop, clipRectangle->Top);
    clipRight = std::min<int>(clipRight, clipRectangle->Right);
    clipBottom = std::min<int>(clipBottom, clipRectangle->Bottom);
  }
  const auto inClip = [&](int column, int row) {
    return column >= clipLeft && column <= clipRight && row >= clipTop && row <= clipBottom;
  };
  const int destinationLeft = destinationOrigin.X + (left - scrollRectangle.Left);
  const int destinationTop = destinationOrigin.Y + (top - scrollRectangle.Top);
  const int destinationRight = destinationLeft + (right - left);
  const int destinationBottom = destinationTop + (bottom - top);

  const std::vector<Cell> before = cells_;
  const auto old = [&](int column, int row) {
    return before[static_cast<std::size_t>(row * columns_ + column)];
  };
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const bool covered = column >= destinationLeft && column <= destinationRight &&
                           row >= destinationTop && row <= destinationBottom;
      if (!covered && inClip(column, row)) {
        At(column, row) = Cell{static_cast<std::uint8_t>(fill.Char & 0xFF), fill.Attributes};
      }
    }
  }
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const int toColumn = destinationLeft + (column - left);
      const int toRow = destinationTop + (row - top);
      if (Inside(toColumn, toRow) && inClip(toColumn, toRow)) {
        At(toColumn, toRow) = old(column, row);
      }
    }
  }
  return call.succeeded = true;
}

bool FakeConsole::SetConsoleCursorPosition(win::HANDLE console, win::COORD position) {
  Call& call = Log(Op::SetConsoleCursorPosition, console);
  call.position = position;
  if (!IsScreen(console) || !Inside(position.X, position.Y)) return false;
  cursor = position;
  return call.succeeded = true;
}

bool FakeConsole::CloseHandle(win::HANDLE handle) {
  Call& call = Log(Op::CloseHandle, handle);
  if (handle != kConsoleInput || consoles.count(kConsoleInput) == 0) return false;
  consoles.erase(kConsoleInput);
  return call.succeeded = true;
}

}  // namespace sepswap::fakes
