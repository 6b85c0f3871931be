#pragma once

#include <cstdint>
#include <optional>

#include "platform/console_api.h"
#include "platform/win_types.h"
#include "runtime/text_value.h"

namespace sepswap {

// The one process-wide console display state: the handles captured at preparation, the display
// handle every display operation uses, the console modes found there, the colours, the scroll
// owed by a write that ended at the bottom right corner, and the cursor shape read or set at
// preparation.
struct ConsoleDisplay {
  explicit ConsoleDisplay(ConsoleApi& consoleApi) : api(consoleApi) {}

  ConsoleApi& api;
  win::HANDLE standardInput = 0;
  win::HANDLE standardOutput = 0;
  win::HANDLE standardError = 0;
  win::HANDLE consoleInput = 0;
  win::HANDLE displayHandle = 0;
  // The modes standard input and the display had before preparation set their own, given back
  // at shutdown; empty where the mode could not be read (not a console), which leaves it alone.
  std::optional<win::DWORD> foundInputMode;
  std::optional<win::DWORD> foundOutputMode;
  std::int32_t foregroundColour = kDefaultAttribute & 0x0F;
  std::int32_t backgroundColour = kDefaultAttribute >> 4;
  bool pendingScroll = false;  // a scroll is owed (see the display model)
  win::CONSOLE_CURSOR_INFO cursorShape{};
};

// The screen buffer's size in cells.
struct BufferSize {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

// A cell position, counted from 0.
struct CursorPosition {
  std::int32_t column = 0;
  std::int32_t row = 0;
};

// Captures the standard handles and "CONIN$", makes standard output the display when it is a
// console (standard error otherwise), remembers the modes of the display and of standard input,
// installs a console control handler that gives them back when Ctrl+C, Ctrl+Break or closing
// the console ends the run, sets output mode 3 on the display and on standard input a mode with
// only processed input, as it was found, and reads the cursor shape (setting 10 percent,
// visible, when none is read).
void PrepareConsole(ConsoleDisplay& display);

// Gives standard input and the display back the modes PrepareConsole found, each where it was
// read and differs from the mode PrepareConsole set.
void RestoreConsoleModes(ConsoleDisplay& display);

// Lays the text's bytes into cells at the cursor (WriteCells); an empty text makes no console
// call at all. The text is released afterwards.
void DisplayText(ConsoleDisplay& display, TextValue text);

// Moves the cursor to column 0 of the next row, scrolling the buffer on the last row (twice
// when a scroll is still owed). Writes no character.
void DisplayNewLine(ConsoleDisplay& display);

// Lays `length` bytes, each uninterpreted, into one cell each at the cursor in the attribute of
// the colours, wrapping at the right edge and scrolling past the last row; leaves the cursor
// behind the last cell. Nothing is written when the screen-buffer query fails.
void WriteCells(ConsoleDisplay& display, const std::uint8_t* bytes, std::int32_t length);

// Moves the whole buffer up one row; the last row becomes spaces in the attribute. The cursor
// stays.
void ScrollUp(ConsoleDisplay& display);

// Sets the cursor from a column and a row counted from 1; a value outside the buffer keeps the
// cursor's own. Clears the owed scroll.
void PlaceCursor(ConsoleDisplay& display, std::int32_t column, std::int32_t row);

// One screen-buffer query each; nothing when the query fails (a size without cells counts as a
// failed query).
std::optional<BufferSize> ReadBufferSize(ConsoleDisplay& display);
std::optional<CursorPosition> ReadCursor(ConsoleDisplay& display);

// The attribute every cell is written in: the low 16 bits of background x 16 + foreground.
win::WORD DisplayAttribute(const ConsoleDisplay& display);

}  // namespace sepswap
