#include "platform/posix/terminal_encoding.h"

namespace sepswap::posix {

namespace {

constexpr win::WORD kUnderscore = 0x8000;  // COMMON_LVB_UNDERSCORE
constexpr win::WORD kReverse = 0x4000;     // COMMON_LVB_REVERSE_VIDEO

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out.push_back(digits[--count]);
}

// ESC [ n final: cursor-up (A), -forward (C) or -back (D) by n.
void AppendControl(std::string& out, int count, char final) {
  out += "\x1b[";
  AppendNumber(out, count);
  out.push_back(final);
}

// Console colours: bit 0 blue, 1 green, 2 red, 3 intensity; ANSI: 1 red, 2 green, 4 blue.
int AnsiColour(int consoleColour) {
  return ((consoleColour & 1) << 2) | (consoleColour & 2) | ((consoleColour & 4) >> 2);
}

}  // namespace

void AppendMove(std::string& out, TerminalCursor& cursor, int column, int row) {
  if (row > cursor.row) {
    // The carriage return first, so the column is 0 whether or not the terminal adds one.
    out.push_back('\r');
    out.append(static_cast<std::size_t>(row - cursor.row), '\n');
    cursor = TerminalCursor{0, row, true};
  }
  if (row < cursor.row) {
    AppendControl(out, cursor.row - row, 'A');
    cursor.row = row;
  }
  if (cursor.columnKnown && cursor.column == column) return;
  if (!cursor.columnKnown || column == 0) {
    out.push_back('\r');
    cursor.column = 0;
  }
  if (column > cursor.column) AppendControl(out, column - cursor.column, 'C');
  if (column < cursor.column) AppendControl(out, cursor.column - column, 'D');
  cursor = TerminalCursor{column, row, true};
}

void AppendAttribute(std::string& out, win::WORD attribute) {
  out += "\x1b[0";
  if ((attribute & kUnderscore) != 0) out += ";4";
  if ((attribute & kReverse) != 0) out += ";7";
  const int colours = attribute & 0xFF;
  if (colours != kNormalAttribute) {
    const int foreground = colours & 0x0F;
    const int background = colours >> 4;
    out.push_back(';');
    AppendNumber(out, ((foreground & 8) != 0 ? 90 : 30) + AnsiColour(foreground));
    out.push_back(';');
    AppendNumber(out, ((background & 8) != 0 ? 100 : 40) + AnsiColour(background));
  }
  out.push_back('m');
}

bool IsPlainAttribute(win::WORD attribute) {
  return (attribute & (kUnderscore | kReverse | 0xFF)) == kNormalAttribute;
}

}  // namespace sepswap::posix
