/*
 * Checks how text, line ends, scrolls and cursor moves reach a console, using a fake that keeps a
 * cell buffer, a cursor, modes and a log of calls. The first half gives a ConsoleDisplay its
 * handle directly and compares the buffer with pictures of the expected screen. Much of it turns
 * on the owed scroll: text that ends in the bottom right corner only sets pendingScroll, and a
 * later operation pays or drops it. The second half runs PrepareConsole, which chooses the display
 * handle, sets the modes and settles the cursor shape, and then RestoreConsoleModes, which relies
 * on the modes noted during preparation.
 */
#include "console/console_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_allocator.h"
#include "fakes/fake_console.h"

namespace sepswap {
namespace {

using fakes::FakeConsole;
using fakes::FakeTextAllocator;
using fakes::MakeText;
using Op = FakeConsole::Op;
using namespace std::string_literals;

// Compares the buffer with a picture of it, one string per row (shorter rows are padded with
// spaces). In the optional attribute picture 'w' is a cell in the default attribute and '.' an
// untouched cell. Names the first cell that differs.
::testing::AssertionResult ScreenIs(const FakeConsole& console,
                                    const std::vector<std::string>& rows,
                                    const std::vector<std::string>& attributes = {}) {
  for (int row = 0; row < console.Rows(); ++row) {
    // A row missing from the picture counts as blank, so a picture may stop after its last row
    // with text and still check the whole buffer.
    const std::string want =
        row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : "";
    for (int column = 0; column < console.Columns(); ++column) {
      const char expected =
          column < static_cast<int>(want.size()) ? want[static_cast<std::size_t>(column)] : ' ';
      // Narrowed to char like the picture's own bytes, so bytes above 127 compare equal whether or
      // not char is signed.
      const auto actual = static_cast<char>(console.At(column, row).character);
      if (actual != expected) {
        return ::testing::AssertionFailure()
               << "row " << row << ", column " << column << ": character "
               << static_cast<int>(static_cast<unsigned char>(actual)) << ", expected "
               << static_cast<int>(static_cast<unsigned char>(expected)) << "\n  row is \""
               << console.RowText(row) << "\"\n  want   \"" << want << "\"";
      }
    }
  }
  // Only the rows given here are checked, so leaving the attribute picture empty skips the check
  // altogether.
  for (int row = 0; row < static_cast<int>(attributes.size()); ++row) {
    const std::string& want = attributes[static_cast<std::size_t>(row)];
    for (int column = 0; column < console.Columns(); ++column) {
      // Cells past the end of a row count as '.', so "ww" also asserts that the rest of that row
      // was never written.
      const char mark =
          column < static_cast<int>(want.size()) ? want[static_cast<std::size_t>(column)] : '.';
      const win::WORD expected = mark == 'w' ? kDefaultAttribute : FakeConsole::kUntouchedAttribute;
      const win::WORD actual = console.At(column, row).attribute;
      if (actual != expected) {
        return ::testing::AssertionFailure()
               << "row " << row << ", column " << column << ": attribute " << actual
               << ", expected " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Lays a picture into the buffer as if earlier output had left it there.
void Paint(FakeConsole& console, const std::vector<std::string>& rows) {
  // Changes characters only. The attributes keep the fake's untouched value, which lets a test
  // tell painted cells from those the display wrote.
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      // Goes through an unsigned byte so that a value above 127 isn't sign-extended when it is
      // stored.
      console.At(static_cast<int>(column), static_cast<int>(row)).character =
          static_cast<std::uint8_t>(rows[row][column]);
    }
  }
}

// The writes ('W') and scrolls ('S') in the order made.
std::string WritesAndScrolls(const FakeConsole& console) {
  // Queries and cursor moves are left out, so the string shows just how writes and scrolls
  // alternate: "WSW" is a write, a scroll and a write.
  std::string order{};
  for (const FakeConsole::Call& call : console.log) {
    if (call.op == Op::WriteConsoleOutputA) order += 'W';
    if (call.op == Op::ScrollConsoleScreenBufferA) order += 'S';
  }
  return order;
}

// A display step: a text, or a line end when `newLine` is set.
struct Step {
  std::string text;
  bool newLine = false;
};
Step Text(std::string text) {
  return Step{std::move(text), false};
}
Step NewLine() {
  return Step{"", true};
}

// One row sets up a buffer, runs its steps and states everything visible afterwards. Fields left
// out of a row take the defaults here, so an omitted writeWidths or order asserts that no write or
// scroll was made.
struct DisplayCase {
  const char* rule;
  int columns = 0;
  int rows = 0;
  win::COORD cursor{};
  bool pendingBefore = false;         // a scroll is owed before the steps
  std::vector<std::string> before{};  // what the buffer shows at first
  std::vector<Step> steps{};
  std::vector<std::string> after{};
  std::vector<std::string> attributes{};  // empty: not checked
  win::COORD cursorAfter{};
  bool pendingAfter = false;
  std::vector<int> writeWidths{};  // the width of each console write, in order
  std::string order;               // the writes (W) and scrolls (S) made
};

// The letters repeat every 26 cells and 255 is no multiple of 26, so a second run that began again
// from the start of the text would show: cell 255 must hold 'v', not 'a'. It must stay above the
// table, which copies it during initialisation.
const std::string kThreeHundred = [] {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}();

// The 5 x 3 row shows the whole mechanism. "ab" fills row 1 and "cdefg" fills the last row, which
// leaves a scroll owed. The scroll is paid before "hijkl", that text owes another, and it is paid
// before "m". What remains is "cdefg", "hijkl", "m". A line end on the last row pays an owed
// scroll and then makes its own, hence "WSS", while one higher up drops the debt and just moves
// down.
const std::vector<DisplayCase> kDisplayCases = {
    {.rule = "a short text is one write and leaves the cursor behind it",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 0},
     .steps = {Text("abcde")},
     .after = {"abcde"},
     .attributes = {"wwwww"},
     .cursorAfter = {5, 0},
     .writeWidths = {5},
     .order = "W"},
    {.rule = "a text that passes the right edge is cut into one write per row",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 0},
     .steps = {Text("abcde"), Text("fghijkl")},
     .after = {"abcdefghij", "kl"},
     .attributes = {"wwwwwwwwww", "ww"},
     .cursorAfter = {2, 1},
     .writeWidths = {5, 5, 2},
     .order = "WWW"},
    {.rule = "ending at the right edge of a middle row moves to the next row, no scroll owed",
     .columns = 10,
     .rows = 4,
     .cursor = {4, 1},
     .steps = {Text("abcdef")},
     .after = {"", "    abcdef"},
     .cursorAfter = {0, 2},
     .writeWidths = {6},
     .order = "W"},
    {.rule = "a line end after a full middle row leaves one empty row",
     .columns = 10,
     .rows = 4,
     .cursor = {4, 1},
     .steps = {Text("abcdef"), NewLine()},
     .after = {"", "    abcdef"},
     .cursorAfter = {0, 3},
     .writeWidths = {6},
     .order = "W"},
    {.rule = "ending at the bottom right corner owes a scroll but makes none yet",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 3},
     .before = {"row0", "row1", "row2"},
     .steps = {Text("abcdefghij")},
     .after = {"row0", "row1", "row2", "abcdefghij"},
     .cursorAfter = {0, 3},
     .pendingAfter = true,
     .writeWidths = {10},
     .order = "W"},
    {.rule = "the next text pays the owed scroll and writes on the last row",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 3},
     .before = {"row0", "row1", "row2"},
     .steps = {Text("abcdefghij"), Text("X")},
     .after = {"row1", "row2", "abcdefghij", "X"},
     .attributes = {"", "", "wwwwwwwwww", "wwwwwwwwww"},
     .cursorAfter = {1, 3},
     .writeWidths = {10, 1},
     .order = "WSW"},
    {.rule = "a line end after the bottom right corner scrolls twice",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 3},
     .before = {"row0", "row1", "row2"},
     .steps = {Text("abcdefghij"), NewLine()},
     .after = {"row2", "abcdefghij"},
     .attributes = {"", "wwwwwwwwww", "wwwwwwwwww", "wwwwwwwwww"},
     .cursorAfter = {0, 3},
     .writeWidths = {10},
     .order = "WSS"},
    {.rule = "a line end on the last row scrolls once",
     .columns = 10,
     .rows = 4,
     .cursor = {3, 3},
     .before = {"row0", "row1", "row2", "row3"},
     .steps = {NewLine()},
     .after = {"row1", "row2", "row3"},
     .attributes = {"", "", "", "wwwwwwwwww"},
     .cursorAfter = {0, 3},
     .order = "S"},
    {.rule =
         "thirteen bytes from (3, 1) of 5 x 3: writes of 2, 5, 5, 1, scrolls before the last two",
     .columns = 5,
     .rows = 3,
     .cursor = {3, 1},
     .before = {"AAAAA", "BBBBB", "CCCCC"},
     .steps = {Text("abcdefghijklm")},
     .after = {"cdefg", "hijkl", "m"},
     .attributes = {"wwwww", "wwwww", "wwwww"},
     .cursorAfter = {1, 2},
     .writeWidths = {2, 5, 5, 1},
     .order = "WWSWSW"},
    {.rule = "bytes 9, 13, 10 and 7 are one cell each and move nothing",
     .columns = 10,
     .rows = 4,
     .cursor = {2, 1},
     .steps = {Text("a\t\r\n\ab")},
     .after = {"", "  a\t\r\n\ab"},
     .attributes = {"", "..wwwwww.."},
     .cursorAfter = {8, 1},
     .writeWidths = {6},
     .order = "W"},
    {.rule = "byte 0 and bytes above 127 are one cell each",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 0},
     .steps = {Text("\0\x80\xff"s)},
     .after = {"\0\x80\xff"s},
     .attributes = {"www"},
     .cursorAfter = {3, 0},
     .writeWidths = {3},
     .order = "W"},
    {.rule = "a row of 300 cells is written in runs of at most 255",
     .columns = 300,
     .rows = 2,
     .cursor = {0, 0},
     .steps = {Text(kThreeHundred)},
     .after = {kThreeHundred},
     .cursorAfter = {0, 1},
     .writeWidths = {255, 45},
     .order = "WW"},
    {.rule = "an owed scroll is paid on whatever row the cursor stands",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 1},
     .pendingBefore = true,
     .before = {"row0", "row1"},
     .steps = {Text("X")},
     .after = {"row1", "X"},
     .cursorAfter = {1, 1},
     .writeWidths = {1},
     .order = "SW"},
    {.rule = "a line end off the last row drops an owed scroll",
     .columns = 10,
     .rows = 4,
     .cursor = {0, 1},
     .pendingBefore = true,
     .before = {"row0", "row1"},
     .steps = {NewLine()},
     .after = {"row0", "row1"},
     .cursorAfter = {0, 2},
     .order = ""},
};

TEST(WriteCellsTest, WrapAndScrollTable) {
  FakeTextAllocator allocator;
  for (const DisplayCase& c : kDisplayCases) {
    SCOPED_TRACE(c.rule);
    FakeConsole console(c.columns, c.rows);
    Paint(console, c.before);
    console.cursor = c.cursor;
    ConsoleDisplay display(console);
    // The handle is set directly instead of through PrepareConsole, so the log holds nothing but
    // the calls of the steps.
    display.displayHandle = FakeConsole::kStandardOutput;
    display.pendingScroll = c.pendingBefore;
    for (const Step& step : c.steps) {
      if (step.newLine) {
        DisplayNewLine(display);
      } else {
        DisplayText(display, MakeText(allocator, step.text));
      }
    }
    EXPECT_TRUE(ScreenIs(console, c.after, c.attributes));
    EXPECT_EQ(console.cursor.X, c.cursorAfter.X);
    EXPECT_EQ(console.cursor.Y, c.cursorAfter.Y);
    // The flag is part of the result: a full last row looks the same on the screen whether or not
    // the scroll is still owed.
    EXPECT_EQ(display.pendingScroll, c.pendingAfter);
    EXPECT_EQ(console.WriteWidths(), c.writeWidths);
    EXPECT_EQ(WritesAndScrolls(console), c.order);
  }
  // Counted once for the whole table: the display must not have kept any of the texts it was
  // handed.
  EXPECT_EQ(allocator.live, 0);
}

TEST(WriteCellsTest, EachOperationAsksTheConsoleAfreshAndPlacesTheCursorOnce) {
  FakeConsole console(10, 4);
  ConsoleDisplay display(console);
  display.displayHandle = FakeConsole::kStandardOutput;
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  // Twelve bytes on ten columns take two writes, yet the cursor is placed once, after the last of
  // them, and not once per row.
  WriteCells(display, bytes, 12);
  EXPECT_EQ(console.Count(Op::SetConsoleCursorPosition), 1);
  // Cursor and size for the write, size and cursor again for the placement.
  EXPECT_EQ(console.Count(Op::GetConsoleScreenBufferInfo), 4);

  // Something else moved the cursor meanwhile: the next write starts where the console says.
  console.cursor = win::COORD{0, 3};
  // Nothing about the cursor is remembered from the write before. A remembered position would have
  // put this byte at column 2 of row 1.
  WriteCells(display, bytes, 1);
  EXPECT_TRUE(ScreenIs(console, {"abcdefghij", "kl", "", "a"}));
}

// The attribute is background * 16 + foreground: 0x02 and 0x0C give 0x20 + 0x0C = 0x2C. A
// background of 0x1000 gives 0x10007, of which a 16-bit attribute keeps 0x0007.
TEST(WriteCellsTest, AttributeComesFromTheColoursAlone) {
  struct {
    std::int32_t foreground, background;
    win::WORD attribute;
  } const cases[] = {
      {7, 0, 0x07},
      {0x0C, 0x02, 0x2C},
      {7, 0x1000, 0x07},  // only the low 16 bits of background * 16 + foreground count
  };
  for (const auto& c : cases) {
    FakeConsole console(4, 2);
    console.cursor = win::COORD{0, 1};
    ConsoleDisplay display(console);
    display.displayHandle = FakeConsole::kStandardOutput;
    display.foregroundColour = c.foreground;
    display.backgroundColour = c.background;
    const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
    // Four bytes fill row 1 and the scroll lifts them to row 0, so cell (0, 0) now holds the 'a',
    // cell (0, 1) the 'e', and the cells to the right of the 'e' come from the scroll's fill.
    WriteCells(display, bytes, 5);  // fills the last row and scrolls once for the fifth byte
    EXPECT_EQ(console.At(0, 0).attribute, c.attribute);
    EXPECT_EQ(console.At(0, 1).attribute, c.attribute);
    EXPECT_EQ(console.At(1, 1).attribute, c.attribute) << "blanked by the scroll";
    EXPECT_EQ(console.At(1, 1).character, ' ');
  }
}

// With nothing to write there is nothing to make room for, so the owed scroll waits for the next
// text that has bytes.
TEST(DisplayTextTest, EmptyTextMakesNoConsoleCallAndKeepsAnOwedScroll) {
  FakeConsole console(10, 4);
  ConsoleDisplay display(console);
  display.displayHandle = FakeConsole::kStandardOutput;
  display.pendingScroll = true;
  DisplayText(display, TextValue());
  EXPECT_TRUE(console.log.empty());
  EXPECT_TRUE(display.pendingScroll);
}

TEST(WriteCellsTest, ACursorOutsideAShrunkBufferIsTakenToTheNearestCell) {
  FakeConsole console(10, 4);
  // Column 12 and row 5 are each brought back to the last valid value, giving (9, 3). The 'a'
  // fills that corner and owes a scroll; the 'b' pays it, which lifts the 'a' to row 2, and starts
  // the last row.
  console.cursor = win::COORD{12, 5};  // left over from a larger buffer
  ConsoleDisplay display(console);
  display.displayHandle = FakeConsole::kStandardOutput;
  const std::uint8_t bytes[] = {'a', 'b'};
  WriteCells(display, bytes, 2);
  EXPECT_TRUE(ScreenIs(console, {"", "", "         a", "b"}));
  EXPECT_EQ(console.cursor.X, 1);
  EXPECT_EQ(console.cursor.Y, 3);
}

// A failed screen-buffer query stops the operation before it writes, scrolls or places.
TEST(DisplayFailureTest, FailedQueryActsOnNothing) {
  enum class Operation { Text, NewLine, Scroll, Place };
  struct {
    Operation operation;
    // Counted from 1 within the operation. The two orders differ: a write and a line end ask for
    // the cursor first, a placement for the size first.
    int failingQuery;
    const char* rule;
  } const cases[] = {
      {Operation::Text, 1, "the cursor query of a write"},
      {Operation::Text, 2, "the size query of a write"},
      {Operation::NewLine, 1, "the cursor query of a line end"},
      {Operation::NewLine, 2, "the size query of a line end"},
      {Operation::Scroll, 1, "the size query of a scroll"},
      {Operation::Place, 1, "the size query of a placement"},
      {Operation::Place, 2, "the cursor query of a placement"},
  };
  FakeTextAllocator allocator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    FakeConsole console(10, 4);
    Paint(console, {"row0", "row1", "row2", "row3"});
    // On the last row with a scroll owed, text or a line end would have to scroll if it went on,
    // so an operation that didn't stop would leave a trace.
    console.cursor = win::COORD{3, 3};
    ConsoleDisplay display(console);
    display.displayHandle = FakeConsole::kStandardOutput;
    display.pendingScroll = true;
    console.FailScreenBufferQuery(c.failingQuery);
    switch (c.operation) {
      case Operation::Text:
        DisplayText(display, MakeText(allocator, "Hello"));
        break;
      case Operation::NewLine:
        DisplayNewLine(display);
        break;
      case Operation::Scroll:
        ScrollUp(display);
        break;
      case Operation::Place:
        PlaceCursor(display, 1, 1);
        break;
    }
    EXPECT_EQ(console.Count(Op::WriteConsoleOutputA), 0);
    EXPECT_EQ(console.Count(Op::ScrollConsoleScreenBufferA), 0);
    EXPECT_EQ(console.Count(Op::SetConsoleCursorPosition), 0);
    EXPECT_TRUE(ScreenIs(console, {"row0", "row1", "row2", "row3"}));
    // The debt stays, so a later operation that does get its answers can still pay it.
    EXPECT_TRUE(display.pendingScroll);
  }
}

// Column and row are checked separately: (11, 2) on a 10 x 4 buffer keeps the cursor's column 6
// but takes row 2, which is index 1.
TEST(PlaceCursorTest, OutOfRangeValuesKeepTheCursorsOwn) {
  struct {
    std::int32_t column, row;
    win::COORD expected;
  } const cases[] = {
      {1, 1, {0, 0}},    // counted from 1
      {10, 4, {9, 3}},   // the last cell
      {0, 2, {6, 1}},    // column below 1: the cursor's column
      {11, 2, {6, 1}},   // column above W
      {3, 0, {2, 2}},    // row below 1: the cursor's row
      {3, 5, {2, 2}},    // row above H
      {-1, 99, {6, 2}},  // both
  };
  for (const auto& c : cases) {
    FakeConsole console(10, 4);
    console.cursor = win::COORD{6, 2};
    ConsoleDisplay display(console);
    display.displayHandle = FakeConsole::kStandardOutput;
    // An explicit placement cancels the owed scroll, even when both values are out of range and
    // the cursor stays where it was.
    display.pendingScroll = true;
    PlaceCursor(display, c.column, c.row);
    EXPECT_EQ(console.cursor.X, c.expected.X) << c.column << "," << c.row;
    EXPECT_EQ(console.cursor.Y, c.expected.Y) << c.column << "," << c.row;
    EXPECT_FALSE(display.pendingScroll);
  }
}

TEST(ScrollUpTest, MovesTheWholeBufferUpAndBlanksTheLastRow) {
  FakeConsole console(4, 3);
  Paint(console, {"abcd", "efgh", "ijkl"});
  console.cursor = win::COORD{2, 1};
  ConsoleDisplay display(console);
  display.displayHandle = FakeConsole::kStandardOutput;
  ScrollUp(display);
  // The dots in the upper rows show that the moved cells keep the attributes they had. Only the
  // row blanked at the bottom gets the display's own attribute.
  EXPECT_TRUE(ScreenIs(console, {"efgh", "ijkl", "    "}, {"....", "....", "wwww"}));
  EXPECT_EQ(console.cursor.X, 2) << "the cursor stays";
  EXPECT_EQ(console.cursor.Y, 1);
  const auto scrolls = console.CallsOf(Op::ScrollConsoleScreenBufferA);
  ASSERT_EQ(scrolls.size(), 1u);
  // The rectangle is what moves: rows 1 to 2, bounds included, of a buffer of 3. Row 0 isn't part
  // of it and is overwritten.
  EXPECT_EQ(scrolls[0]->rectangle.Top, 1);
  EXPECT_EQ(scrolls[0]->rectangle.Bottom, 2);
  EXPECT_EQ(scrolls[0]->rectangle.Right, 3);
  EXPECT_EQ(scrolls[0]->fill.Char, ' ');
}

// Standard output and standard error each a console or a file: which handle shows the
// messages, and that nothing breaks when neither is a console.
TEST(PrepareConsoleTest, DisplayHandleFollowsRedirection) {
  struct {
    bool outputIsConsole, errorIsConsole;
    // Standard output is preferred, and standard error is taken whenever standard output is no
    // console, even if it is a file itself.
    win::HANDLE display;
    bool shown;
  } const cases[] = {
      {true, true, FakeConsole::kStandardOutput, true},
      {false, true, FakeConsole::kStandardError, true},
      {true, false, FakeConsole::kStandardOutput, true},
      {false, false, FakeConsole::kStandardError, false},
  };
  FakeTextAllocator allocator;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stdout console " << c.outputIsConsole
                                      << ", stderr console " << c.errorIsConsole);
    FakeConsole console(10, 4);
    if (!c.outputIsConsole) console.RedirectStandardOutput();
    if (!c.errorIsConsole) console.RedirectStandardError();
    ConsoleDisplay display(console);
    PrepareConsole(display);
    EXPECT_EQ(display.displayHandle, c.display);
    EXPECT_EQ(display.standardInput, FakeConsole::kStandardInput);
    EXPECT_EQ(display.standardOutput, FakeConsole::kStandardOutput);
    EXPECT_EQ(display.standardError, FakeConsole::kStandardError);
    EXPECT_EQ(display.consoleInput, FakeConsole::kConsoleInput);

    // Run in the last case too, where the display is a file: both calls must return without a
    // change to the screen or the cursor.
    DisplayText(display, MakeText(allocator, "Hi"));
    DisplayNewLine(display);
    EXPECT_TRUE(ScreenIs(console, {c.shown ? "Hi" : ""}));
    EXPECT_EQ(console.cursor.Y, c.shown ? 1 : 0);
  }
}

TEST(PrepareConsoleTest, AsksForTheHandlesInOrderAndSetsBothModes) {
  FakeConsole console(10, 4);
  ConsoleDisplay display(console);
  PrepareConsole(display);

  std::vector<win::DWORD> asked;
  for (const auto* call : console.CallsOf(Op::GetStdHandle)) asked.push_back(call->value);
  // Standard error is asked for first and standard output last.
  EXPECT_EQ(asked, (std::vector<win::DWORD>{win::STD_ERROR_HANDLE, win::STD_INPUT_HANDLE,
                                            win::STD_OUTPUT_HANDLE}));
  const auto modes = console.CallsOf(Op::SetConsoleMode);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0]->handle, FakeConsole::kStandardOutput);
  EXPECT_EQ(modes[0]->value, 3u);
  EXPECT_EQ(modes[1]->handle, FakeConsole::kStandardInput);
  EXPECT_EQ(modes[1]->value, win::ENABLE_PROCESSED_INPUT) << "of 0x1F7, processed input alone";
  EXPECT_EQ(console.modes[FakeConsole::kStandardInput], win::ENABLE_PROCESSED_INPUT);
  std::vector<win::HANDLE> read;
  for (const auto* call : console.CallsOf(Op::GetConsoleMode)) read.push_back(call->handle);
  // Two reads and no more: the read that decides whether standard output is a console also
  // supplies the mode to restore, so the display isn't asked twice.
  EXPECT_EQ(read,
            (std::vector<win::HANDLE>{FakeConsole::kStandardOutput, FakeConsole::kStandardInput}))
      << "the display's mode is the one read to choose it";
  EXPECT_EQ(display.foundOutputMode, std::optional<win::DWORD>(3u));
  // Holds the full value found, not the reduced one that was set. Read after the change, it would
  // be useless for restoring.
  EXPECT_EQ(display.foundInputMode, std::optional<win::DWORD>(0x1F7u)) << "read before it is set";
}

// Standard input keeps processed input as it was found, so Ctrl+C ends a run where it ended a
// program before; the control handler is given the modes found before any mode is changed,
// and on Ctrl+C puts them back.
TEST(PrepareConsoleTest, CtrlCEndsARunWhereItDidAndTheModesFoundComeBack) {
  const win::HANDLE in = FakeConsole::kStandardInput;
  const win::HANDLE out = FakeConsole::kStandardOutput;
  struct {
    const char* rule;
    bool inputRedirected;
    win::DWORD inputBefore, outputBefore;
    // Only the processed-input bit of the mode found is kept: 0x1F7 has it and gives 1, 0x1F6
    // lacks it and gives 0.
    win::DWORD inputSet;
    // Lists just the handles whose mode the preparation changes. With 0x07 and 3 found, the input
    // goes from 7 to 1 and is listed, while the display is at 3 already and isn't.
    std::vector<win::HANDLE> handlerGivesBack;
  } const cases[] = {
      {"a fresh console: processed input stays on", false, 0x1F7, 7, 1, {in, out}},
      {"processed input off stays off: Ctrl+C stays a key", false, 0x1F6, 7, 0, {in, out}},
      {"line input and echo go, processed input alone stays", false, 0x07, 3, 1, {in}},
      {"the modes a run sets already: nothing for the handler", false, 0x01, 3, 1, {}},
      {"standard input a file: the display's mode alone", true, 0x1F7, 7, 0, {out}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    FakeConsole console(10, 4);
    if (c.inputRedirected) console.RedirectStandardInput();
    console.modes[in] = c.inputBefore;
    console.modes[out] = c.outputBefore;
    ConsoleDisplay display(console);
    PrepareConsole(display);

    // When standard input is a file no console mode applies to it, so the row's input values
    // aren't checked.
    if (!c.inputRedirected) {
      EXPECT_EQ(console.modes[in], c.inputSet);
    }
    EXPECT_EQ(console.modes[out], 3u);
    std::vector<win::HANDLE> handled;
    for (const ConsoleModeToGiveBack& given : console.ctrlHandlerModes) {
      handled.push_back(given.console);
    }
    EXPECT_EQ(handled, c.handlerGivesBack);
    const auto installs = console.CallsOf(Op::SetConsoleCtrlHandler);
    // With no mode to give back no handler is installed at all; otherwise one installation covers
    // both handles.
    ASSERT_EQ(installs.size(), c.handlerGivesBack.empty() ? 0u : 1u);
    if (!installs.empty()) {
      const auto firstSet =
          std::find_if(console.log.begin(), console.log.end(),
                       [](const auto& call) { return call.op == Op::SetConsoleMode; });
      // Both pointers lead into the same log, so the lower address is the earlier call. Were the
      // handler installed later, a Ctrl+C in between would leave the console with changed modes.
      EXPECT_LT(installs[0], &*firstSet) << "installed before any mode changes";
    }

    // Comes after all the preparation, so the handler must undo every change made. In the row
    // without a handler the modes already equal those found.
    console.RaiseCtrlEvent();
    if (!c.inputRedirected) {
      EXPECT_EQ(console.modes[in], c.inputBefore);
    }
    EXPECT_EQ(console.modes[out], c.outputBefore);
  }
}

TEST(PrepareConsoleTest, AnUnopenableConsoleInputIsKeptAsTheFailureValue) {
  FakeConsole console(10, 4);
  console.consoleInputOpens = false;
  ConsoleDisplay display(console);
  PrepareConsole(display);
  // The failure value is stored as it is and the preparation carries on, so the display can be
  // used without the console's input.
  EXPECT_EQ(display.consoleInput, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(display.displayHandle, FakeConsole::kStandardOutput);
}

// The display is asked first, and a failed read or a size of 0 sends the question on to standard
// output. If that fails or gives 0 as well, the shape becomes 10 percent and visible. Where the
// display is standard output itself, the same handle is asked twice.
TEST(PrepareConsoleTest, CursorShapeFallsBackToStandardOutputThenToTenPercent) {
  const win::HANDLE out = FakeConsole::kStandardOutput;
  const win::HANDLE err = FakeConsole::kStandardError;
  struct {
    const char* rule;
    bool outputRedirected, outputModeFails;  // either makes standard error the display
    win::CONSOLE_CURSOR_INFO outputShape, errorShape;
    bool errorQueryFails;
    // The handles asked for their cursor shape, in order. A single entry means that the first
    // answer was good enough.
    std::vector<win::HANDLE> asked;
    win::CONSOLE_CURSOR_INFO expected;
    // Only the 10 percent fallback is written to the console. A shape taken over from standard
    // output is just remembered in the display.
    bool set;
  } const cases[] = {
      {"the display's shape is kept", false, false, {40, 0}, {25, 1}, false, {out}, {40, 0}, false},
      {"size 0 on the display, and on standard output, sets 10 percent",
       false,
       false,
       {0, 1},
       {25, 1},
       false,
       {out, out},
       {10, 1},
       true},
      {"a failed read on the display falls back to standard output",
       false,
       true,
       {50, 0},
       {25, 1},
       true,
       {err, out},
       {50, 0},
       false},
      {"size 0 on the display falls back to standard output",
       false,
       true,
       {60, 1},
       {0, 1},
       false,
       {err, out},
       {60, 1},
       false},
      {"standard output redirected: its read fails too, 10 percent is set",
       true,
       false,
       {50, 0},
       {0, 0},
       false,
       {err, out},
       {10, 1},
       true},
      {"standard error's own shape when it is the display",
       true,
       false,
       {50, 0},
       {30, 1},
       false,
       {err},
       {30, 1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    FakeConsole console(10, 4);
    if (c.outputRedirected) console.RedirectStandardOutput();
    // Makes standard error the display without redirecting standard output, whose cursor shape can
    // then still be read. That is the only way to reach a fallback that succeeds.
    if (c.outputModeFails) console.modeQueryFails.insert(out);
    console.cursorShapes[out] = c.outputShape;
    console.cursorShapes[err] = c.errorShape;
    if (c.errorQueryFails) console.cursorQueryFails.insert(err);
    ConsoleDisplay display(console);
    PrepareConsole(display);

    std::vector<win::HANDLE> asked;
    for (const auto* call : console.CallsOf(Op::GetConsoleCursorInfo)) {
      asked.push_back(call->handle);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(display.cursorShape.dwSize, c.expected.dwSize);
    EXPECT_EQ(display.cursorShape.bVisible, c.expected.bVisible);
    const auto sets = console.CallsOf(Op::SetConsoleCursorInfo);
    ASSERT_EQ(sets.size(), c.set ? 1u : 0u);
    if (c.set) {
      // The shape goes to the display chosen, which is standard error in the redirected row, and
      // not to standard output.
      EXPECT_EQ(sets[0]->handle, display.displayHandle);
      EXPECT_EQ(sets[0]->cursorInfo.dwSize, 10u);
      EXPECT_EQ(sets[0]->cursorInfo.bVisible, 1);
    }
  }
}

// The modes found at preparation come back, standard input's first; a handle whose mode could
// not be read, or that already had the mode set, gets no call.
TEST(RestoreConsoleModesTest, GivesBackTheModesFoundWhereTheyWereRead) {
  const win::HANDLE in = FakeConsole::kStandardInput;
  const win::HANDLE out = FakeConsole::kStandardOutput;
  const win::HANDLE err = FakeConsole::kStandardError;
  struct {
    const char* rule;
    bool inputRedirected, outputRedirected;
    // Handles that are consoles but whose mode can't be read. Without a known earlier mode there
    // is nothing to give back.
    std::set<win::HANDLE> queryFails;
    win::DWORD inputBefore, outputBefore, errorBefore;
    // The handles that must get a SetConsoleMode call during the restore, in order.
    std::vector<win::HANDLE> givenBack;
  } const cases[] = {
      {"both come back", false, false, {}, 0x1F7, 7, 3, {in, out}},
      {"standard output a file: standard error's mode comes back",
       false,
       true,
       {},
       0x87,
       7,
       0x1F,
       {in, err}},
      {"standard input a file is left alone", true, false, {}, 0x1F7, 7, 3, {out}},
      {"a console whose mode cannot be read is left alone", false, false, {in}, 0x1F7, 7, 3, {out}},
      {"modes 0 and 3 found, as a run leaves them while it runs: nothing to give back",
       false,
       false,
       {},
       0,
       3,
       3,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    FakeConsole console(10, 4);
    if (c.inputRedirected) console.RedirectStandardInput();
    if (c.outputRedirected) console.RedirectStandardOutput();
    console.modeQueryFails = c.queryFails;
    console.modes[in] = c.inputBefore;
    console.modes[out] = c.outputBefore;
    console.modes[err] = c.errorBefore;
    // Taken before the preparation, this is the state that the restored handles must return to.
    const std::map<win::HANDLE, win::DWORD> before = console.modes;
    ConsoleDisplay display(console);
    PrepareConsole(display);
    // Taken between preparation and restore. Handles that are not given back must still match this
    // copy, so an unwanted change shows even on a handle that isn't listed.
    const std::map<win::HANDLE, win::DWORD> prepared = console.modes;
    // The preparation sets modes too; clearing the log leaves only the calls of the restore to be
    // counted.
    console.log.clear();

    RestoreConsoleModes(display);
    std::vector<win::HANDLE> givenBack;
    for (const auto* call : console.CallsOf(Op::SetConsoleMode)) givenBack.push_back(call->handle);
    EXPECT_EQ(givenBack, c.givenBack);
    // Checks all three handles in every row, so the standard stream that isn't the display is
    // covered as well.
    for (const win::HANDLE handle : {in, out, err}) {
      const bool back =
          std::find(c.givenBack.begin(), c.givenBack.end(), handle) != c.givenBack.end();
      EXPECT_EQ(console.modes.at(handle), back ? before.at(handle) : prepared.at(handle))
          << "handle " << handle;
    }
  }
}

}  // namespace
}  // namespace sepswap
