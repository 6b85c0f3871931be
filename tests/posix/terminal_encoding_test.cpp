#include "platform/posix/terminal_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sepswap::posix {
namespace {

TEST(TerminalEncodingTest, MovesAreRelativeToWhereTheCursorStands) {
  struct {
    TerminalCursor from;
    int column, row;
    const char* bytes;
    const char* rule;
  } const cases[] = {
      {{5, 3, true}, 5, 3, "", "already there: nothing"},
      {{5, 3, false}, 5, 3, "\r\x1b[5C", "a column not known is taken afresh from column 0"},
      {{0, 3, false}, 0, 3, "\r", "column 0 is a carriage return"},
      {{5, 3, true}, 0, 3, "\r", "back to column 0 by carriage return"},
      {{5, 3, true}, 9, 3, "\x1b[4C", "forward"},
      {{5, 3, true}, 2, 3, "\x1b[3D", "back"},
      {{5, 3, true}, 5, 1, "\x1b[2A", "up, the column kept"},
      {{5, 3, false}, 7, 1, "\x1b[2A\r\x1b[7C", "up, then the column afresh"},
      {{5, 3, true}, 0, 5, "\r\n\r\n", "down by row ends, which scroll at the screen's end"},
      {{5, 3, false}, 4, 4, "\r\n\x1b[4C", "down, then forward from column 0"},
      {{0, 0, true}, 120, 0, "\x1b[120C", "counts of several digits"},
  };
  for (const auto& c : cases) {
    TerminalCursor cursor = c.from;
    std::string out;
    AppendMove(out, cursor, c.column, c.row);
    EXPECT_EQ(out, c.bytes) << c.rule;
    EXPECT_EQ(cursor.column, c.column) << c.rule;
    EXPECT_EQ(cursor.row, c.row) << c.rule;
    EXPECT_TRUE(cursor.columnKnown) << c.rule;
  }
  // Where the terminal adds the carriage return to a line feed, a row end is the line feed.
  TerminalCursor cursor{5, 3, false};
  std::string out;
  AppendMove(out, cursor, 2, 5, RowEnd::kLf);
  EXPECT_EQ(out, "\n\n\x1b[2C");
}

// Where a row was laid up to its last column, terminals differ on where the cursor stands (on
// the last column, owing a wrap, or already on the next row), so any move from there starts
// with a carriage return on the row the model knows.
TEST(TerminalEncodingTest, AMoveAfterTheLastColumnStartsFromAKnownColumn) {
  struct {
    int from, count;
    int column, row;
    const char* bytes;
    const char* rule;
  } const cases[] = {
      {5, 14, 7, 3, "\x1b[12D", "short of the last column the column stays known"},
      {5, 15, 7, 3, "\r\x1b[7C", "up to the last column: a move on the same row"},
      {5, 15, 19, 3, "\r\x1b[19C", "even to the last column itself"},
      {5, 15, 0, 3, "\r", "to column 0"},
      {5, 15, 2, 1, "\x1b[2A\r\x1b[2C", "up"},
      {5, 15, 0, 4, "\r\n", "down"},
  };
  for (const auto& c : cases) {
    TerminalCursor cursor{c.from, 3, true};
    AdvanceCursor(cursor, c.count, 20);
    std::string out;
    AppendMove(out, cursor, c.column, c.row);
    EXPECT_EQ(out, c.bytes) << c.rule;
  }
}

TEST(TerminalEncodingTest, AFreshRowNeverErasesAPartialLineItCannotSee) {
  struct {
    bool widthKnown;
    RowEnd rowEnd;
    const char* bytes;
    const char* rule;
  } const cases[] = {
      {true, RowEnd::kCrLf, "\x1b[0m    \r\x1b[K", "a screen's width of spaces, CR, erase"},
      {false, RowEnd::kCrLf, "\x1b[0m\r\n\x1b[K", "an assumed width: a row end, never spaces"},
      {false, RowEnd::kLf, "\x1b[0m\n\x1b[K", "the terminal adds the carriage return"},
  };
  for (const auto& c : cases) {
    std::string fresh;
    AppendFreshRow(fresh, 4, c.widthKnown, c.rowEnd);
    EXPECT_EQ(fresh, c.bytes) << c.rule;
  }
}

// The segment rule in the two kinds of character set. The widths are the Unicode tables', the
// same in every locale.
class SegmentTest : public ::testing::Test {};

TEST_F(SegmentTest, BytesShowAsTheLocaleAllowsWithTheSegmentOneCellAByte) {
  struct {
    Charset charset;
    std::string bytes;
    const char* shown;
    int cells;  // shown; the rest of the segment is blank
    bool exact;
    const char* rule;
  } const cases[] = {
      {Charset::kAscii, "A\x1b\x9b\xbe\x7f~", "A????~", 6, true, "ASCII: controls, C1, DEL"},
      {Charset::kAscii, "x\xbe?25l", "x??25l", 6, true, "ASCII: the CSI that hid the cursor"},
      {Charset::kAscii, "\xc3\x9c", "??", 2, true, "ASCII: UTF-8 is two unknown bytes"},
      {Charset::kAscii, std::string("a\0", 2), "a?", 2, true, "ASCII: byte 0 is not blank"},
      {Charset::kAscii, "ab  ", "ab", 2, true, "trailing blanks are left to the caller"},
      {Charset::kAscii, "a b", "a b", 3, true, "a blank inside is a space"},
      {Charset::kUtf8, "A\x1b\x07", "A\u2190\u2022", 3, true, "UTF-8: controls as glyphs"},
      {Charset::kUtf8,
       "\xc3\x9c"
       "bersicht",
       "\u00dc"
       "bersicht",
       9, false, "a 2-byte letter, 1 cell"},
      {Charset::kUtf8, "\xe6\x97\xa5\xe6\x9c\xac", "\u65e5\u672c", 4, false,
       "wide characters, 2 cells each"},
      {Charset::kUtf8, "a \xe6\x97\xa5", "a \u65e5", 4, false, "blanks inside are sent"},
      {Charset::kUtf8, "\xf0\x9f\x98\x80", "\U0001f600", 2, false, "4 bytes, 2 cells"},
      {Charset::kUtf8, "\xe6\x97", "\u00b5\u00f9", 2, true, "a sequence split by the end"},
      {Charset::kUtf8, "\xc0\xaf", "\u2514\u00bb", 2, true, "an overlong form"},
      {Charset::kUtf8, "\xed\xa0\x80", "\u03c6\u00e1\u00c7", 3, true, "a surrogate"},
      {Charset::kUtf8, "\xf4\x90\x80\x80", "\u2320\u00c9\u00c7\u00c7", 4, true, "above U+10FFFF"},
      {Charset::kUtf8, "\xc2\x9b", "\u252c\u00a2", 2, true, "U+009B, a C1 control"},
      {Charset::kUtf8, "\xe2\x80\xae", "\u0393\u00c7\u00ab", 3, true, "a bidi override"},
      {Charset::kUtf8, "\xcc\x81", "\u2560\u00fc", 2, true, "a combining, zero-width mark"},
      {Charset::kUtf8, "\xc2\xad", "\u252c\u00a1", 2, true, "the soft hyphen formats"},
      {Charset::kUtf8, "\xe2\x80\x8b", "\u0393\u00c7\u00ef", 3, true, "a zero-width space"},
      {Charset::kUtf8, "\xcd\xb8", "\u2550\u2555", 2, true, "an unassigned code point"},
      {Charset::kUtf8, std::string("a\0b\0", 4), "a b", 3, true, "byte 0 shows blank"},
      {Charset::kUtf8, "Cafe\xcc\x81", "Cafe\u0301", 4, false, "a mark joins its base"},
      {Charset::kUtf8, "a \xcc\x81", "a \u2560\u00fc", 4, true, "a blank is no base"},
      {Charset::kUtf8, "\xff\xcc\x81", "\u00a0\u2560\u00fc", 3, true, "nor is a glyph"},
      {Charset::kUtf8, "\xe2\x9d\xa4\xef\xb8\x8f", "\u2764\ufe0f", 2, false,
       "a variation selector 16 shows an emoji in 2 cells"},
      {Charset::kUtf8, "\xe2\x9d\xa4", "\u2764", 1, false, "the same emoji as text"},
      {Charset::kUtf8, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\U0001f468\u200d\U0001f469",
       2, false, "a ZWJ sequence is as wide as its first emoji"},
      {Charset::kUtf8, "a\xe2\x80\x8d", "a\u200d", 1, false, "a ZWJ joins a letter"},
      {Charset::kUtf8, "\xe2\x80\x8d", "\u0393\u00c7\u00ec", 3, true, "a ZWJ alone is a glyph"},
      {Charset::kUtf8, "a\xe2\x80\x8b", "a\u0393\u00c7\u00ef", 4, true,
       "a zero-width space joins nothing"},
      {Charset::kUtf8, "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", "\U0001f1ef\U0001f1f5", 2, false,
       "a flag: two regional indicators, 2 cells"},
      {Charset::kUtf8, "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", "\u1112\u1161\u11ab", 2, false,
       "Hangul jamo: one syllable, 2 cells"},
      {Charset::kUtf8, "\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
       "\u0938\u094d\u0924\u0947", 2, false, "Devanagari: virama and vowel sign take no cell"},
      {Charset::kUtf8, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "\U0001f44d\U0001f3fd", 2, false,
       "a skin tone takes no cell of its own"},
      {Charset::kUtf8, "x\xf3\xa0\x80\xa1", "x\u2264\u00e1\u00c7\u00ed", 5, true,
       "a tag joins only an emoji"},
  };
  for (const auto& c : cases) {
    std::string out;
    const SegmentText text =
        AppendSegment(out, reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                      static_cast<int>(c.bytes.size()), c.charset);
    EXPECT_EQ(out, c.shown) << c.rule;
    EXPECT_EQ(text.shownCells, c.cells) << c.rule;
    EXPECT_EQ(text.exact, c.exact) << c.rule;
  }
}

// Runs laid one after another are one text: a sequence cut short by the end of a run is
// completed by the next, and a cluster goes on into it.
TEST_F(SegmentTest, ARunGoesOnWhereTheLastEnded) {
  struct {
    std::vector<std::string> runs;
    const char* shown;
    int sent, held;
    const char* rule;
  } const cases[] = {
      {{"ab\xe6\x97", "\xa5x"}, "ab\u65e5x", 5, 0, "a character over two runs"},
      {{"\xf0", "\x9f", "\x98\x80"}, "\U0001f600", 2, 0, "over three"},
      {{"e", "\xcc\x81"}, "e\u0301", 1, 0, "a mark in the next run joins its base"},
      {{"\xe6\x97", "A"}, "\u00b5\u00f9A", 3, 0, "not completed: glyphs, then the byte"},
      {{"a  ", "  b "}, "a    b", 6, 1, "blanks are sent when something follows"},
      {{"\xe6\x97"}, "\u00b5\u00f9", 2, 0, "the end shows what is held as glyphs"},
  };
  for (const auto& c : cases) {
    CellText text(Charset::kUtf8);
    std::string out;
    int laid = 0;
    for (const std::string& run : c.runs) {
      text.Append(out, reinterpret_cast<const std::uint8_t*>(run.data()),
                  static_cast<int>(run.size()));
      laid += static_cast<int>(run.size());
    }
    text.Finish(out);
    EXPECT_EQ(out, c.shown) << c.rule;
    EXPECT_EQ(text.sentCells(), c.sent) << c.rule;
    EXPECT_EQ(text.heldBlanks(), c.held) << c.rule;
    EXPECT_EQ(text.laidCells(), laid) << c.rule;
  }
}

// Whatever the bytes, nothing sent for them is a control character: every byte, and every
// 2- and 3-byte sequence, in both locales.
TEST_F(SegmentTest, NoSequenceOfBytesSendsAControlCharacter) {
  const auto checkUtf8 = [](const std::string& out, const std::string& bytes) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto byte = static_cast<std::uint8_t>(out[i]);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << std::hex << bytes;
      // U+0080 to U+009F are C2 80 to C2 9F.
      ASSERT_FALSE(byte == 0xC2 && i + 1 < out.size() &&
                   static_cast<std::uint8_t>(out[i + 1]) < 0xA0)
          << bytes;
    }
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (int third : {0x80, 0x9B, 0xAE, 0xBF, 0x41}) {
        const std::string bytes{static_cast<char>(first), static_cast<char>(second),
                                static_cast<char>(third)};
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::string out;
        AppendSegment(out, data, 3, Charset::kUtf8);
        checkUtf8(out, bytes);
        // The same bytes over two runs, a sequence carried from one to the next.
        CellText text(Charset::kUtf8);
        out.clear();
        text.Append(out, data, 1);
        text.Append(out, data + 1, 2);
        text.Finish(out);
        checkUtf8(out, bytes);
        out.clear();
        AppendSegment(out, data, 3, Charset::kAscii);
        for (char sent : out) ASSERT_TRUE(sent >= 0x20 && sent < 0x7F) << bytes;
      }
    }
  }
}

TEST_F(SegmentTest, PlainRowsAreTheirTextWithoutTrailingBlanks) {
  const auto row = [](const std::string& bytes, std::vector<int> starts) {
    std::vector<PlainCell> cells;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      cells.push_back(PlainCell{static_cast<std::uint8_t>(bytes[i]), i == 0});
    }
    for (int start : starts) cells[static_cast<std::size_t>(start)].startsSegment = true;
    return cells;
  };
  struct {
    std::vector<PlainCell> cells;
    Charset charset;
    const char* text;
    const char* rule;
  } const cases[] = {
      {row("  # Lines:  3 ", {11}), Charset::kUtf8, "  # Lines:  3", "leading blanks kept"},
      {row("No input file: x\x1b[2J", {15}), Charset::kUtf8, "No input file: x\u2190[2J",
       "a name's bytes as glyphs"},
      {row("ab\xc3\x9c"
           "cd",
           {2}),
       Charset::kUtf8,
       "ab\u00dc"
       "cd",
       "a character with its padding at the row's end"},
      {row("ab\xc3\x9c"
           "cd",
           {2, 4}),
       Charset::kUtf8, "ab\u00dc cd", "padding inside the row, where another segment follows"},
      {row("ab\xc3\x9c"
           "cd",
           {3}),
       Charset::kUtf8, "ab\u251c\u00a3cd",
       "a sequence split between segments keeps the glyph rule"},
      {row("ab\xc3\x9c"
           "cd",
           {}),
       Charset::kAscii, "ab??cd", "ASCII"},
      {row("    ", {}), Charset::kAscii, "", "a blank row is empty"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendPlainRow(out, c.cells, c.charset);
    EXPECT_EQ(out, c.text) << c.rule;
  }
}

TEST(TerminalEncodingTest, AttributesBecomeSgrColours) {
  struct {
    win::WORD attribute;
    const char* sgr;
    bool plain;
  } const cases[] = {
      {kDefaultAttribute, "0", true},  // the normal colours are the terminal's own default ones
      {0x0F, "0;97;40", false},        // intensity makes the bright colour
      {0x70, "0;30;47", false},        // black on light grey is not the default reversed
      {0x17, "0;37;44", false},        // light grey on another background keeps its colours
      {0x01, "0;34;40", false},        // console blue is ANSI 4
      {0x04, "0;31;40", false},        // console red is ANSI 1
      {0x06, "0;33;40", false},        // red and green: yellow
      {0x2A, "0;92;42", false},        // green background
      {0xC9, "0;94;101", false},       // bright red background, bright blue foreground
      {0x4007, "0;7", false},          // reverse video, in the default colours
      {0x8017, "0;4;37;44", false},    // underscore
  };
  for (const auto& c : cases) {
    std::string out;
    AppendAttribute(out, c.attribute);
    EXPECT_EQ(out, std::string("\x1b[") + c.sgr + "m") << c.attribute;
    EXPECT_EQ(IsPlainAttribute(c.attribute), c.plain) << c.attribute;
  }
}

}  // namespace
}  // namespace sepswap::posix
