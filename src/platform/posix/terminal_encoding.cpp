#include "platform/posix/terminal_encoding.h"

#include <wchar.h>
#include <wctype.h>

#include "platform/posix/cp437_glyphs.h"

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

// Formatting characters that a width table may count as printable but that change how the
// text around them shows (bidirectional marks and overrides, invisible operators, the soft
// hyphen, the byte-order mark, tags).
bool IsFormatting(char32_t c) {
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || (c >= 0xE0000 && c <= 0xE007F);
}

// The length of the complete, well-formed UTF-8 sequence at `bytes` (no overlong form, no
// surrogate, nothing above U+10FFFF) and its code point; 0 when there is none within `count`.
int DecodeUtf8(const std::uint8_t* bytes, int count, char32_t* code) {
  const std::uint8_t lead = bytes[0];
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (length == 0 || length > count) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  *code = value;
  return length;
}

// The cells a character takes on the terminal, or 0 when it is not one to show as itself.
int PrintableWidth(char32_t code, int length) {
  if (code < 0xA0 || IsFormatting(code)) return 0;
  const auto wide = static_cast<wchar_t>(code);
  if (::iswprint(static_cast<wint_t>(wide)) == 0) return 0;
  const int width = ::wcwidth(wide);
  if (width < 1 || width > 2 || width > length) return 0;
  return width;
}

}  // namespace

bool IsBlankByte(std::uint8_t byte, Charset charset) {
  return byte == ' ' || (byte == 0 && charset == Charset::kUtf8);
}

void AdvanceCursor(TerminalCursor& cursor, int count, int columns) {
  cursor.column += count;
  if (cursor.column < columns) return;
  cursor.column = columns - 1;
  cursor.columnKnown = false;
}

void AppendRowEnds(std::string& out, int count, RowEnd rowEnd) {
  for (int i = 0; i < count; ++i) out += rowEnd == RowEnd::kCrLf ? "\r\n" : "\n";
}

void AppendFreshRow(std::string& out, int columns, bool widthKnown, RowEnd rowEnd) {
  out += kResetColours;
  if (widthKnown) {
    out.append(static_cast<std::size_t>(columns), ' ');
    out += '\r';
  } else {
    AppendRowEnds(out, 1, rowEnd);
  }
  out += kEraseToEndOfRow;
}

SegmentText AppendSegment(std::string& out, const std::uint8_t* bytes, int count, Charset charset) {
  SegmentText shown;
  int blanks = 0;  // blank cells behind the last shown one, sent only when more follows
  for (int i = 0; i < count;) {
    if (IsBlankByte(bytes[i], charset)) {
      ++blanks;
      ++i;
      continue;
    }
    out.append(static_cast<std::size_t>(blanks), ' ');
    shown.shownCells += blanks;
    blanks = 0;
    char32_t code = 0;
    const int length = charset == Charset::kUtf8 ? DecodeUtf8(bytes + i, count - i, &code) : 0;
    const int width = length > 0 ? PrintableWidth(code, length) : 0;
    if (width > 0) {
      out.append(reinterpret_cast<const char*>(bytes + i), static_cast<std::size_t>(length));
      shown.shownCells += width;
      shown.exact = false;
      i += length;
      continue;
    }
    if (charset == Charset::kUtf8) {
      AppendGlyph(out, bytes[i]);
    } else {
      out.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?');
    }
    ++shown.shownCells;
    ++i;
  }
  return shown;
}

void AppendPlainRow(std::string& out, const std::vector<PlainCell>& cells, Charset charset) {
  std::vector<std::uint8_t> segment;
  int blanks = 0;  // blank cells not yet sent: only those that something follows are
  for (std::size_t start = 0; start < cells.size();) {
    std::size_t end = start + 1;
    while (end < cells.size() && !cells[end].startsSegment) ++end;
    segment.clear();
    for (std::size_t i = start; i < end; ++i) segment.push_back(cells[i].byte);
    std::string text;
    const SegmentText shown =
        AppendSegment(text, segment.data(), static_cast<int>(segment.size()), charset);
    if (shown.shownCells > 0) {
      out.append(static_cast<std::size_t>(blanks), ' ');
      out += text;
      blanks = 0;
    }
    blanks += static_cast<int>(end - start) - shown.shownCells;
    start = end;
  }
}

void AppendMove(std::string& out, TerminalCursor& cursor, int column, int row, RowEnd rowEnd) {
  if (row > cursor.row) {
    // Each row end holds its carriage return, so the column is 0 whatever the terminal adds.
    AppendRowEnds(out, row - cursor.row, rowEnd);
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
  if (colours != kDefaultAttribute) {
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
  return (attribute & (kUnderscore | kReverse | 0xFF)) == kDefaultAttribute;
}

bool ErasesAsBlank(win::WORD attribute) {
  return (attribute & (kUnderscore | kReverse)) == 0;
}

}  // namespace sepswap::posix
