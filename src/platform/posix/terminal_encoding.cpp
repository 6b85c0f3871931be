#include "platform/posix/terminal_encoding.h"

#include "platform/posix/cp437_glyphs.h"
#include "runtime/decimal_digits.h"

namespace sepswap::posix {

namespace {

constexpr win::WORD kUnderscore = 0x8000;  // COMMON_LVB_UNDERSCORE
constexpr win::WORD kReverse = 0x4000;     // COMMON_LVB_REVERSE_VIDEO

void AppendNumber(std::string& out, int value) {
  char digits[kMaxDecimalDigits];
  out.append(digits,
             static_cast<std::size_t>(WriteDecimal(digits, static_cast<std::uint32_t>(value))));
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

void CellText::Append(std::string& out, const std::uint8_t* bytes, int count) {
  laid_ += count;
  int i = 0;
  // The rest of a sequence that the last run cut short.
  while (carriedCount_ > 0 && i < count) {
    carried_[carriedCount_++] = bytes[i++];
    const unicode::Utf8Sequence sequence = unicode::DecodeUtf8(carried_, carriedCount_);
    if (sequence.length < 0) continue;
    const int carried = carriedCount_;
    carriedCount_ = 0;
    if (sequence.length > 0) {
      TakeCodePoint(out, carried_, sequence.length, sequence.code);
      break;
    }
    // The byte just taken breaks the sequence: the ones before it are glyphs, and it is taken
    // again on its own.
    for (int k = 0; k + 1 < carried; ++k) SendGlyph(out, carried_[k]);
    --i;
  }
  while (i < count) {
    const std::uint8_t byte = bytes[i];
    if (IsBlankByte(byte, charset_)) {
      ++held_;
      ++i;
      breaks_.Reset();
      clusterShown_ = false;
      continue;
    }
    if (charset_ == Charset::kAscii) {
      SendBlanks(out);
      out.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
      ++sent_;
      ++i;
      continue;
    }
    const unicode::Utf8Sequence sequence = unicode::DecodeUtf8(bytes + i, count - i);
    if (sequence.length < 0) {
      for (; i < count; ++i) carried_[carriedCount_++] = bytes[i];
      return;
    }
    if (sequence.length == 0) {
      SendGlyph(out, byte);
      ++i;
      continue;
    }
    TakeCodePoint(out, bytes + i, sequence.length, sequence.code);
    i += sequence.length;
  }
}

void CellText::Finish(std::string& out) {
  const int carried = carriedCount_;
  carriedCount_ = 0;
  for (int k = 0; k < carried; ++k) SendGlyph(out, carried_[k]);
}

void CellText::SendBlanks(std::string& out) {
  out.append(static_cast<std::size_t>(held_), ' ');
  sent_ += held_;
  held_ = 0;
}

void CellText::SendGlyph(std::string& out, std::uint8_t byte) {
  SendBlanks(out);
  AppendGlyph(out, byte);
  ++sent_;
  // A glyph is no base that a mark after it could join.
  breaks_.Reset();
  clusterShown_ = false;
}

void CellText::TakeCodePoint(std::string& out, const std::uint8_t* bytes, int length,
                             char32_t code) {
  const unicode::Properties properties = unicode::PropertiesOf(code);
  const bool starts = breaks_.StartsCluster(properties);
  const auto send = [&](int width) {
    SendBlanks(out);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    sent_ += width;
    if (length != 1 || width != 1) exact_ = false;
  };
  const bool format = properties.kind == unicode::Kind::kFormat;
  if (!starts && clusterShown_ && properties.kind != unicode::Kind::kNone) {
    // Formatting joins a cluster only as a ZWJ or as the tags of an emoji flag; any other (a
    // zero-width space, a bidirectional control) stays a glyph, since it can disguise a name.
    const bool tag = code >= 0xE0020 && code <= 0xE007F;
    if (!format || code == 0x200D || (tag && clusterPictographic_)) {
      int width = properties.width;
      const unicode::Break b = properties.breakClass;
      if (b == unicode::Break::kExtend || b == unicode::Break::kZwj ||
          b == unicode::Break::kRegionalIndicator || (properties.pictographic && afterZwj_)) {
        width = 0;  // a mark, a modifier, the second of a flag, an emoji joined by ZWJ
      }
      if (code == 0xFE0F && clusterWidenable_) {
        width = 1;
        clusterWidenable_ = false;
      }
      afterZwj_ = code == 0x200D;
      send(width);
      return;
    }
  }
  const bool base = properties.kind == unicode::Kind::kPrintable && properties.width > 0 &&
                    properties.breakClass != unicode::Break::kExtend;
  if (!base) {
    for (int k = 0; k < length; ++k) SendGlyph(out, bytes[k]);
    return;
  }
  clusterShown_ = true;
  clusterPictographic_ = properties.pictographic;
  clusterWidenable_ = properties.widenedByVs16;
  afterZwj_ = false;
  send(properties.width);
}

SegmentText AppendSegment(std::string& out, const std::uint8_t* bytes, int count, Charset charset) {
  CellText text(charset);
  text.Append(out, bytes, count);
  text.Finish(out);
  return SegmentText{text.sentCells(), text.exact()};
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
