#include "console/console_display.h"

#include <algorithm>

namespace sepswap {

// The display model.
//
// Messages never go to a stream: each byte becomes one character cell in the console's screen
// buffer, so redirecting standard output or standard error never captures them. The buffer is
// W columns by H rows, counted from 0; its size and the cursor belong to the console and are
// asked for afresh by every operation (the user may resize the buffer at any time). Four
// console primitives carry the model: the screen-buffer query (size and cursor), a write of one
// row segment of cells, a scroll of a rectangle, and placing the cursor.
//
// A write starts at the cursor (X, Y) and lays runs of at most min(W - X, 255) cells, one
// console write per run. A run that reaches the right edge moves on to column 0 of the next
// row. Past the last row the buffer must scroll, but only when something actually needs the new
// row: a write that ends exactly at the bottom right corner leaves the cursor at column 0 of the
// last row and sets `pendingScroll`, meaning "the cursor is logically one row further down, and
// one scroll up is owed". The next run of cells pays the owed scroll before it is written, and
// so does a line end on the last row (which then scrolls twice, leaving the written row two rows
// up and one empty row, as a line end after a full row does anywhere else). Placing the cursor
// forgets the owed scroll, so a write restores the flag after its own final placement.
//
// The console's results are never examined, except that a failed query stops the operation:
// nothing is then written, scrolled or placed on values the console did not give.

namespace {

win::WORD Attribute(const ConsoleDisplay& display) {
  const std::uint32_t value = static_cast<std::uint32_t>(display.backgroundColour) * 16u +
                              static_cast<std::uint32_t>(display.foregroundColour);
  return static_cast<win::WORD>(value & 0xFFFFu);
}

// The two queries of an operation are separate, so a buffer that shrank between them can leave
// the cursor outside the size read; it is taken to the nearest cell, as the console itself does
// when it shrinks the buffer under the cursor.
CursorPosition KeepInside(CursorPosition cursor, BufferSize size) {
  cursor.column = std::clamp(cursor.column, 0, size.columns - 1);
  cursor.row = std::clamp(cursor.row, 0, size.rows - 1);
  return cursor;
}

constexpr std::int32_t kRunCapacity = 256;
constexpr std::int32_t kLongestRun = 255;

// The display's console mode while the program runs: processed output, wrapping at the end of
// a row.
constexpr win::DWORD kConsoleOutputMode =
    win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;

// Standard input's mode while the program runs: no line input and no echo, but processed input
// as it was found, so that Ctrl+C ends a run wherever it ended a program before this one.
win::DWORD ConsoleInputMode(std::optional<win::DWORD> found) {
  return found ? *found & win::ENABLE_PROCESSED_INPUT : 0;
}

std::optional<win::DWORD> ReadMode(ConsoleApi& api, win::HANDLE console) {
  win::DWORD mode = 0;
  if (!api.GetConsoleMode(console, &mode)) return std::nullopt;
  return mode;
}

// The modes PrepareConsole found that go back on their consoles, standard input's first: each
// that could be read and differs from the one set. Where the two are equal nothing goes back: a
// run that starts while another holds the same console finds that run's mode, and the other run
// gives back the one the user had. ShutDown gives these back, and so does the control handler
// when Ctrl+C, Ctrl+Break or closing the window ends the run before ShutDown. Gives the count.
int ModesToGiveBack(const ConsoleDisplay& display, ConsoleModeToGiveBack (&modes)[2]) {
  int count = 0;
  const std::optional<win::DWORD> input = display.foundInputMode;
  if (input && *input != ConsoleInputMode(input)) {
    modes[count++] = ConsoleModeToGiveBack{display.standardInput, *input};
  }
  const std::optional<win::DWORD> output = display.foundOutputMode;
  if (output && *output != kConsoleOutputMode) {
    modes[count++] = ConsoleModeToGiveBack{display.displayHandle, *output};
  }
  return count;
}

}  // namespace

void PrepareConsole(ConsoleDisplay& display) {
  ConsoleApi& api = display.api;
  display.standardError = api.GetStdHandle(win::STD_ERROR_HANDLE);
  display.displayHandle = display.standardError;
  display.standardInput = api.GetStdHandle(win::STD_INPUT_HANDLE);
  display.standardOutput = api.GetStdHandle(win::STD_OUTPUT_HANDLE);
  display.consoleInput =
      api.CreateFileA("CONIN$", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING, 0);

  // A mode that can be read tells a console; the modes read are given back at shutdown.
  const std::optional<win::DWORD> outputMode = ReadMode(api, display.standardOutput);
  if (outputMode) display.displayHandle = display.standardOutput;
  display.foundOutputMode = outputMode ? outputMode : ReadMode(api, display.displayHandle);
  display.foundInputMode = ReadMode(api, display.standardInput);
  ConsoleModeToGiveBack modes[2];
  if (const int count = ModesToGiveBack(display, modes); count > 0) {
    api.SetConsoleCtrlHandler(modes, count);
  }
  api.SetConsoleMode(display.displayHandle, kConsoleOutputMode);
  api.SetConsoleMode(display.standardInput, ConsoleInputMode(display.foundInputMode));

  if (api.GetConsoleCursorInfo(display.displayHandle, &display.cursorShape) &&
      display.cursorShape.dwSize != 0) {
    return;
  }
  if (api.GetConsoleCursorInfo(display.standardOutput, &display.cursorShape) &&
      display.cursorShape.dwSize != 0) {
    return;
  }
  display.cursorShape = win::CONSOLE_CURSOR_INFO{10, 1};
  api.SetConsoleCursorInfo(display.displayHandle, display.cursorShape);
}

void RestoreConsoleModes(ConsoleDisplay& display) {
  ConsoleModeToGiveBack modes[2];
  const int count = ModesToGiveBack(display, modes);
  for (int i = 0; i < count; ++i) display.api.SetConsoleMode(modes[i].console, modes[i].mode);
}

void DisplayText(ConsoleDisplay& display, TextValue text) {
  if (text.IsEmpty()) return;
  WriteCells(display, text.Bytes(), text.Length());
}

void WriteCells(ConsoleDisplay& display, const std::uint8_t* bytes, std::int32_t length) {
  if (length <= 0) return;
  const win::WORD attribute = Attribute(display);
  const std::optional<CursorPosition> cursor = ReadCursor(display);
  if (!cursor) return;
  const std::optional<BufferSize> size = ReadBufferSize(display);
  if (!size) return;

  const CursorPosition start = KeepInside(*cursor, *size);
  std::int32_t x = start.column;
  std::int32_t y = start.row;
  win::CHAR_INFO run[kRunCapacity];
  while (length > 0) {
    if (display.pendingScroll) {
      display.pendingScroll = false;
      ScrollUp(display);  // y already is the last row
    }
    const std::int32_t n = std::min({size->columns - x, length, kLongestRun});
    for (std::int32_t i = 0; i < n; ++i) {
      run[i] = win::CHAR_INFO{static_cast<win::WORD>(bytes[i]), attribute};
    }
    win::SMALL_RECT region{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                           static_cast<std::int16_t>(x + n - 1), static_cast<std::int16_t>(y)};
    display.api.WriteConsoleOutputA(display.displayHandle, run,
                                    win::COORD{static_cast<std::int16_t>(n), 1}, win::COORD{0, 0},
                                    &region);
    bytes += n;
    length -= n;
    x += n;
    if (x < size->columns) continue;
    x = 0;
    if (y + 1 == size->rows) {
      display.pendingScroll = true;
    } else {
      ++y;
    }
  }

  const bool owed = display.pendingScroll;
  PlaceCursor(display, x + 1, y + 1);
  display.pendingScroll = owed;
}

void DisplayNewLine(ConsoleDisplay& display) {
  const std::optional<CursorPosition> cursor = ReadCursor(display);
  if (!cursor) return;
  const std::optional<BufferSize> size = ReadBufferSize(display);
  if (!size) return;

  const std::int32_t y = KeepInside(*cursor, *size).row;
  if (y + 1 != size->rows) {
    PlaceCursor(display, 1, y + 2);
    return;
  }
  const bool owed = display.pendingScroll;
  display.pendingScroll = false;
  if (owed) ScrollUp(display);
  ScrollUp(display);
  PlaceCursor(display, 1, size->rows);
}

void ScrollUp(ConsoleDisplay& display) {
  const std::optional<BufferSize> size = ReadBufferSize(display);
  if (!size) return;
  const win::SMALL_RECT below{0, 1, static_cast<std::int16_t>(size->columns - 1),
                              static_cast<std::int16_t>(size->rows - 1)};
  const win::CHAR_INFO fill{static_cast<win::WORD>(' '), Attribute(display)};
  display.api.ScrollConsoleScreenBufferA(display.displayHandle, below, nullptr, win::COORD{0, 0},
                                         fill);
}

void PlaceCursor(ConsoleDisplay& display, std::int32_t column, std::int32_t row) {
  const std::optional<BufferSize> size = ReadBufferSize(display);
  if (!size) return;
  const std::optional<CursorPosition> cursor = ReadCursor(display);
  if (!cursor) return;

  if (column < 1 || column > size->columns) column = cursor->column + 1;
  if (row < 1 || row > size->rows) row = cursor->row + 1;
  display.api.SetConsoleCursorPosition(
      display.displayHandle,
      win::COORD{static_cast<std::int16_t>(column - 1), static_cast<std::int16_t>(row - 1)});
  display.pendingScroll = false;
}

std::optional<BufferSize> ReadBufferSize(ConsoleDisplay& display) {
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!display.api.GetConsoleScreenBufferInfo(display.displayHandle, &info)) return std::nullopt;
  if (info.dwSize.X < 1 || info.dwSize.Y < 1) return std::nullopt;
  return BufferSize{info.dwSize.X, info.dwSize.Y};
}

win::WORD DisplayAttribute(const ConsoleDisplay& display) {
  return Attribute(display);
}

std::optional<CursorPosition> ReadCursor(ConsoleDisplay& display) {
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!display.api.GetConsoleScreenBufferInfo(display.displayHandle, &info)) return std::nullopt;
  return CursorPosition{info.dwCursorPosition.X, info.dwCursorPosition.Y};
}

}  // namespace sepswap
