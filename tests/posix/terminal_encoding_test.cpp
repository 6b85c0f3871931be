#include "platform/posix/terminal_encoding.h"

#include <gtest/gtest.h>

#include <string>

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
      {{5, 3, true}, 0, 5, "\r\n\n", "down by line feeds, which scroll at the screen's end"},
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
}

TEST(TerminalEncodingTest, AttributesBecomeSgrColours) {
  struct {
    win::WORD attribute;
    const char* sgr;
    bool plain;
  } const cases[] = {
      {0x07, "0", true},             // the normal colours are the terminal's own default ones
      {0x0F, "0;97;40", false},      // intensity makes the bright colour
      {0x70, "0;30;47", false},      // black on light grey is not the default reversed
      {0x17, "0;37;44", false},      // light grey on another background keeps its colours
      {0x01, "0;34;40", false},      // console blue is ANSI 4
      {0x04, "0;31;40", false},      // console red is ANSI 1
      {0x06, "0;33;40", false},      // red and green: yellow
      {0x2A, "0;92;42", false},      // green background
      {0xC9, "0;94;101", false},     // bright red background, bright blue foreground
      {0x4007, "0;7", false},        // reverse video, in the default colours
      {0x8017, "0;4;37;44", false},  // underscore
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
