#include "platform/console_cells.h"

#include "platform/unicode_text.h"

namespace sepswap {

namespace {

bool LaidAsCharacter(char32_t code, int length) {
  if (length < 2) return false;  // ASCII stays the byte it is
  const unicode::Kind kind = unicode::PropertiesOf(code).kind;
  return kind == unicode::Kind::kPrintable || code == 0x200D;
}

}  // namespace

LaidCells LayCharacters(const std::uint8_t* bytes, int count, ConsoleCell* cells) {
  bool any = false;
  int next = 0;  // the next cell to lay
  for (int i = 0; i < count;) {
    const unicode::Utf8Sequence sequence = unicode::DecodeUtf8(bytes + i, count - i);
    if (sequence.length < 1 || !LaidAsCharacter(sequence.code, sequence.length)) {
      cells[next++] = ConsoleCell{true, bytes[i], 0};
      ++i;
      continue;
    }
    any = true;
    const char32_t code = sequence.code;
    i += sequence.length;
    if (code > 0xFFFF) {
      const bool wide = unicode::PropertiesOf(code).width == 2;
      cells[next++] = ConsoleCell{false, unicode::HighSurrogateOf(code),
                                  wide ? kLeadingCell : std::uint16_t{0}};
      cells[next++] = ConsoleCell{false, unicode::LowSurrogateOf(code),
                                  wide ? kTrailingCell : std::uint16_t{0}};
      continue;
    }
    const auto unit = static_cast<std::uint16_t>(code);
    if (unicode::PropertiesOf(code).width == 2) {
      cells[next++] = ConsoleCell{false, unit, kLeadingCell};
      cells[next++] = ConsoleCell{false, unit, kTrailingCell};
      continue;
    }
    cells[next++] = ConsoleCell{false, unit, 0};
  }
  const int used = next;
  while (next < count) cells[next++] = ConsoleCell{false, ' ', 0};
  return LaidCells{any, used};
}

int CutSequenceLength(const std::uint8_t* bytes, int count) {
  for (int length = 1; length <= 3 && length <= count; ++length) {
    if (unicode::DecodeUtf8(bytes + count - length, length).length < 0) return length;
  }
  return 0;
}

}  // namespace sepswap
