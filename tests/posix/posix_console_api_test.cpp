#include "platform/posix/posix_console_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_display.h"
#include "platform/posix/cp437_glyphs.h"
#include "posix/pseudo_terminal.h"
#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap {
namespace {

using posix::AppendGlyph;
using posix::Cp437Glyph;

// A pseudo-terminal of 20 x 5 cells: the backend gets the terminal side as its standard
// input, output and error; the test plays the terminal on the other side, reading what is sent
// and answering nothing.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair_.Open());
    terminal_ = ::open(pair_.Name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    output_ = ::dup(terminal_);
    support::PseudoTerminalPair::MakeRaw(terminal_);
    Resize(20, 5);
  }
  void TearDown() override {
    if (output_ >= 0) ::close(output_);
    if (terminal_ >= 0) ::close(terminal_);
  }

  void Resize(unsigned short columns, unsigned short rows) { pair_.Resize(columns, rows); }

  // Everything sent to the terminal so far.
  std::string Received() { return pair_.Received(); }

  // Standard output: the terminal, on a descriptor of its own.
  win::HANDLE Display() const { return static_cast<win::HANDLE>(output_) + 1; }

  support::PseudoTerminalPair pair_;
  int terminal_ = -1;  // standard input
  int output_ = -1;    // standard output and error
};

// What a run shows begins with a fresh row on the 20 columns: the spaces, CR, erase the row.
const std::string kFreshRow = "\x1b[0m" + std::string(20, ' ') + "\r\x1b[K";

// A terminal as the tests mean it unless they say otherwise: one that understands control
// sequences, in UTF-8.
constexpr TerminalType kUtf8Terminal{false, posix::Charset::kUtf8};

// A run starts at column 0 of the bottom row (0, 4), after the fresh row: every cell is laid
// after a move relative to the terminal's cursor, and nothing reaches the terminal before the
// run ends, when all of it goes in one write with the cursor put on the console's.
TEST_F(PseudoTerminal, CellsAreLaidRelativeToTheCursorInOneWriteAtTheEnd) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  const win::CHAR_INFO cells[] = {
      {'A', kDefaultAttribute}, {0x01, kDefaultAttribute}, {0x1B, 0x1F}, {0x07, 0x1F}};
  win::SMALL_RECT region{3, 1, 6, 1};
  EXPECT_TRUE(api.WriteConsoleOutputA(Display(), cells, {4, 1}, {0, 0}, &region));
  const win::CHAR_INFO cell{'x', kDefaultAttribute};
  region = win::SMALL_RECT{0, 4, 0, 4};
  EXPECT_TRUE(api.WriteConsoleOutputA(Display(), &cell, {1, 1}, {0, 0}, &region));
  EXPECT_EQ(Received(), "") << "nothing before the end of the run";
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow +
                            "\x1b[3A\x1b[3C"                    // up 3 rows, then column 3
                            "A\u263A\x1b[0;97;44m\u2190\u2022"  // normal, then white on blue
                            "\r\n\r\n\r\n\x1b[0mx"              // down to (0, 4), normal again
                            "\r");                              // back to the console's cursor
  api.Flush();
  EXPECT_EQ(Received(), "") << "sent once";
}

// Cells laid up to the last column leave the terminal's column unknown: the next move on the
// same row starts with a carriage return.
TEST_F(PseudoTerminal, WritesAreClippedToTheScreen) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  const win::CHAR_INFO cells[] = {
      {'a', kDefaultAttribute}, {'b', kDefaultAttribute}, {'c', kDefaultAttribute}};
  win::SMALL_RECT region{18, 4, 20, 4};
  EXPECT_TRUE(api.WriteConsoleOutputA(Display(), cells, {3, 1}, {0, 0}, &region));
  EXPECT_EQ(region.Right, 19);
  ASSERT_TRUE(api.SetConsoleCursorPosition(Display(), {5, 4}));
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow + "\x1b[18Cab\r\x1b[5C");
}

// Blank cells are erased, not painted: a blank row scrolled in, and blanks that end a segment
// where the rest of the row is blank already or the segment reaches the right edge. Elsewhere
// the console's blanks must cover what the terminal shows.
TEST_F(PseudoTerminal, BlankCellsAreErasedWhereTheRestOfTheRowIsBlank) {
  struct {
    int row, left;
    const char* text;
    const char* sent;  // after the fresh row, before the cursor is put back
    const char* rule;
  } const cases[] = {
      {4, 0, "ab  ", "ab", "on the fresh row the blanks are there already"},
      {4, 2, "  x ", "    x", "leading blanks are laid, trailing ones are not"},
      {4, 10, "x", "\x1b[10Cx", "a long way over blank cells is a move"},
      {3, 16, "ab  ", "\x1b[1A\x1b[16Cab\x1b[K", "to the right edge: erased"},
      {3, 0, "ab  ", "\x1b[1Aab  ", "the rest of a row above shows what it showed: painted"},
      {3, 17, "   ", "\x1b[1A\x1b[17C\x1b[K", "all blank to the edge: erased"},
  };
  for (const auto& c : cases) {
    PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
    const std::string text = c.text;
    std::vector<win::CHAR_INFO> cells;
    for (char byte : text)
      cells.push_back(win::CHAR_INFO{static_cast<win::WORD>(byte), kDefaultAttribute});
    const auto right = static_cast<std::int16_t>(c.left + static_cast<int>(text.size()) - 1);
    win::SMALL_RECT region{static_cast<std::int16_t>(c.left), static_cast<std::int16_t>(c.row),
                           right, static_cast<std::int16_t>(c.row)};
    ASSERT_TRUE(api.WriteConsoleOutputA(
        Display(), cells.data(), {static_cast<std::int16_t>(cells.size()), 1}, {0, 0}, &region));
    ASSERT_TRUE(api.SetConsoleCursorPosition(Display(), {0, static_cast<std::int16_t>(c.row)}));
    api.Flush();
    const std::string sent = Received();
    ASSERT_EQ(sent.rfind(kFreshRow, 0), 0u) << c.rule;
    std::string body = sent.substr(kFreshRow.size());
    body = body.substr(0, body.rfind('\r'));
    EXPECT_EQ(body, c.sent) << c.rule;
  }
}

TEST_F(PseudoTerminal, WholeBufferScrollIsLineFeedsFromTheBottomRowWithTheRowsErased) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  const win::CHAR_INFO fill{' ', 0x1F};
  EXPECT_TRUE(api.ScrollConsoleScreenBufferA(Display(), {0, 1, 19, 4}, nullptr, {0, 0}, fill));
  EXPECT_TRUE(api.ScrollConsoleScreenBufferA(Display(), {0, 2, 19, 4}, nullptr, {0, 0}, fill));
  // A fill that is not blank is laid.
  EXPECT_TRUE(api.ScrollConsoleScreenBufferA(Display(), {0, 1, 19, 4}, nullptr, {0, 0},
                                             {'.', kDefaultAttribute}));
  // A terminal moves whole rows only: part of a row is refused, and nothing is kept for it.
  EXPECT_FALSE(api.ScrollConsoleScreenBufferA(Display(), {2, 1, 19, 4}, nullptr, {2, 0}, fill));
  EXPECT_FALSE(api.ScrollConsoleScreenBufferA(Display(), {0, 0, 19, 3}, nullptr, {0, 1}, fill));
  // No rows of the screen in the rectangle: nothing moves (a screen of one row is another case).
  EXPECT_TRUE(api.ScrollConsoleScreenBufferA(Display(), {0, 5, 19, 4}, nullptr, {0, 0}, fill));
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow +
                            "\r\n\x1b[0;97;44m\x1b[K"          // one row, erased in its colours
                            "\r\n\r\n\x1b[1A\x1b[K\r\n\x1b[K"  // two rows
                            "\r\n\x1b[0m" +
                            std::string(20, '.') +  // a row of dots
                            "\r");
}

TEST_F(PseudoTerminal, TheCursorIsPutOnlyWhereItEndsAndInsideTheScreenOnly) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  EXPECT_TRUE(api.SetConsoleCursorPosition(Display(), {4, 2}));
  EXPECT_FALSE(api.SetConsoleCursorPosition(Display(), {20, 2}));
  EXPECT_FALSE(api.SetConsoleCursorPosition(Display(), {0, 5}));
  EXPECT_TRUE(api.SetConsoleCursorPosition(Display(), {6, 3}));
  EXPECT_TRUE(api.SetConsoleCursorPosition(Display(), {2, 3}));
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(api.GetConsoleScreenBufferInfo(Display(), &info));
  EXPECT_EQ(info.dwCursorPosition.X, 2);
  EXPECT_EQ(info.dwCursorPosition.Y, 3);
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow + "\x1b[1A\x1b[2C");
}

// The console's cursor is the backend's own: asking for it sends nothing and waits for nothing,
// keys typed ahead stay in the terminal's input for whoever reads it next, and a whole message
// shows at once with nobody answering.
TEST_F(PseudoTerminal, NothingIsAskedOrReadFromTheTerminal) {
  ASSERT_EQ(::write(pair_.Master(), "ls\r", 3), 3);
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(api.GetConsoleScreenBufferInfo(Display(), &info));
  EXPECT_EQ(info.dwSize.X, 20);
  EXPECT_EQ(info.dwSize.Y, 5);
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 4);
  EXPECT_EQ(Received(), "");

  HeapTextAllocator allocator;
  ErrorSlot slot;
  ConsoleDisplay display(api);
  display.displayHandle = Display();
  DisplayText(display, *TextValue::FromBytes(allocator, "Hello", slot));
  DisplayNewLine(display);
  DisplayText(display, *TextValue::FromBytes(allocator, "World", slot));
  api.Flush();
  const std::string shown = Received();
  EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;
  EXPECT_NE(shown.find("World"), std::string::npos) << shown;

  char typed[8] = {};
  EXPECT_EQ(::read(terminal_, typed, sizeof typed), 3);
  EXPECT_STREQ(typed, "ls\r");
}

// After the terminal was resized the cursor is kept inside it, and the next move takes the
// terminal's column afresh.
TEST_F(PseudoTerminal, AResizeKeepsTheCursorInside) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  ASSERT_TRUE(api.SetConsoleCursorPosition(Display(), {15, 3}));
  Resize(10, 2);
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(api.GetConsoleScreenBufferInfo(Display(), &info));
  EXPECT_EQ(info.dwCursorPosition.X, 9);
  EXPECT_EQ(info.dwCursorPosition.Y, 1);
  EXPECT_TRUE(api.SetConsoleCursorPosition(Display(), {9, 1}));
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow + "\r\x1b[9C");
}

// A terminal that does not know its size (0 x 0, as a new pseudo-terminal is) takes LINES and
// COLUMNS where they are numbers, else 24 x 80, each on its own.
TEST_F(PseudoTerminal, AScreenWithoutASizeTakesOneFromTheEnvironment) {
  struct {
    const char* columns;
    const char* lines;
    int width, height;
  } const cases[] = {
      {nullptr, nullptr, 80, 24}, {"30", "7", 30, 7},      {"abc", "", 80, 24},
      {"0", "-3", 80, 24},        {"99999", "12", 80, 12},
  };
  Resize(0, 0);
  for (const auto& c : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    };
    set("COLUMNS", c.columns);
    set("LINES", c.lines);
    PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
    win::CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(api.GetConsoleScreenBufferInfo(Display(), &info));
    EXPECT_EQ(info.dwSize.X, c.width) << c.columns;
    EXPECT_EQ(info.dwSize.Y, c.height) << c.lines;
    const win::CHAR_INFO cell{'x', kDefaultAttribute};
    win::SMALL_RECT region{0, static_cast<std::int16_t>(c.height - 1), 0,
                           static_cast<std::int16_t>(c.height - 1)};
    EXPECT_TRUE(api.WriteConsoleOutputA(Display(), &cell, {1, 1}, {0, 0}, &region));
    api.Flush();
    // The width is only assumed: the display begins after a row end.
    EXPECT_EQ(Received(), "\x1b[0m\r\n\x1b[Kx\r");
  }
  ::unsetenv("COLUMNS");
  ::unsetenv("LINES");
}

// A plain terminal gets the rows the run laid as text, each ended by CR LF: no colour, no
// cursor move, no fresh row made of spaces.
TEST_F(PseudoTerminal, APlainTerminalGetsTextRows) {
  PosixConsoleApi api(terminal_, output_, output_, {true, posix::Charset::kUtf8});
  HeapTextAllocator allocator;
  ErrorSlot slot;
  ConsoleDisplay display(api);
  display.displayHandle = Display();
  DisplayText(display, *TextValue::FromBytes(allocator, "No input: ", slot));
  DisplayText(display, *TextValue::FromBytes(allocator, "\x1b[2J\xc3\x9c", slot));
  DisplayNewLine(display);
  DisplayText(display, *TextValue::FromBytes(allocator, "  # Lines: ", slot));
  DisplayText(display, *TextValue::FromBytes(allocator, " 0 ", slot));
  DisplayNewLine(display);
  api.Flush();
  // A row end first: a partial line in front stays on a row of its own.
  EXPECT_EQ(Received(), "\r\nNo input: \u2190[2J\u00dc\r\n  # Lines:  0\r\n");
  DisplayText(display, *TextValue::FromBytes(allocator, "More", slot));
  DisplayNewLine(display);
  api.Flush();
  EXPECT_EQ(Received(), "More\r\n") << "only the first rows of a run";
}

// On a plain terminal too a text over several rows is one line, its characters whole.
TEST_F(PseudoTerminal, APlainTerminalGetsATextOverSeveralRowsAsOneLine) {
  PosixConsoleApi api(terminal_, output_, output_, {true, posix::Charset::kUtf8});
  HeapTextAllocator allocator;
  ErrorSlot slot;
  ConsoleDisplay display(api);
  display.displayHandle = Display();
  DisplayText(display, *TextValue::FromBytes(allocator, "No input: ", slot));
  DisplayText(display, *TextValue::FromBytes(
                           allocator, "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5x", slot));
  DisplayNewLine(display);
  DisplayText(display, *TextValue::FromBytes(allocator, "0123456789abcdefghij", slot));
  DisplayNewLine(display);
  api.Flush();
  EXPECT_EQ(Received(), "\r\nNo input: \u65e5\u65e5\u65e5\u65e5x\r\n0123456789abcdefghij\r\n");
}

// A screen of one row scrolls like any other: each row goes into the terminal's history whole,
// on a plain terminal too.
TEST_F(PseudoTerminal, AScreenOfOneRowScrollsItsRowAway) {
  Resize(20, 1);
  const std::string fresh = "\x1b[0m" + std::string(20, ' ') + "\r\x1b[K";
  const struct {
    bool plain;
    const char* name;
    std::string sent;
  } cases[] = {
      {false, "x", fresh + "No input: x\r\n\x1b[K  # Lines:  0\r\n\x1b[K"},
      {true, "x", "\r\nNo input: x\r\n  # Lines:  0\r\n"},
      // A name over two rows: the terminal's wrap scrolls the first away.
      {false, "abcdefghijklmnop",
       fresh + "No input: abcdefghijklmnop\x1b[K\r\n\x1b[K  # Lines:  0\r\n\x1b[K"},
      {true, "abcdefghijklmnop", "\r\nNo input: abcdefghijklmnop\r\n  # Lines:  0\r\n"},
  };
  for (const auto& c : cases) {
    PosixConsoleApi api(terminal_, output_, output_, {c.plain, posix::Charset::kUtf8});
    HeapTextAllocator allocator;
    ErrorSlot slot;
    ConsoleDisplay display(api);
    display.displayHandle = Display();
    DisplayText(display, *TextValue::FromBytes(allocator, "No input: ", slot));
    DisplayText(display, *TextValue::FromBytes(allocator, c.name, slot));
    DisplayNewLine(display);
    DisplayText(display, *TextValue::FromBytes(allocator, "  # Lines:  0", slot));
    DisplayNewLine(display);
    api.Flush();
    EXPECT_EQ(Received(), c.sent) << c.plain << " " << c.name;
  }
}

// In a locale that is not UTF-8 a name's bytes outside printable ASCII are question marks.
TEST_F(PseudoTerminal, AnAsciiTerminalGetsPrintableAsciiOnly) {
  PosixConsoleApi api(terminal_, output_, output_, {false, posix::Charset::kAscii});
  const win::CHAR_INFO cells[] = {{'x', kDefaultAttribute},
                                  {0xBE, kDefaultAttribute},
                                  {0x1B, kDefaultAttribute},
                                  {0x9B, kDefaultAttribute},
                                  {'A', kDefaultAttribute}};
  win::SMALL_RECT region{0, 4, 4, 4};
  ASSERT_TRUE(api.WriteConsoleOutputA(Display(), cells, {5, 1}, {0, 0}, &region));
  ASSERT_TRUE(api.SetConsoleCursorPosition(Display(), {5, 4}));
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow + "x???A");
}

// In UTF-8 a character counts its own cells; the segment's padding is blank, and the next move
// takes the column afresh, since the terminal may count the character otherwise.
TEST_F(PseudoTerminal, AUtf8CharacterIsShownWithTheSegmentPadded) {
  PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
  const win::CHAR_INFO cells[] = {{0xC3, kDefaultAttribute},
                                  {0x9C, kDefaultAttribute},
                                  {0xE6, kDefaultAttribute},
                                  {0x97, kDefaultAttribute},
                                  {0xA5, kDefaultAttribute}};
  win::SMALL_RECT region{0, 3, 4, 3};
  ASSERT_TRUE(api.WriteConsoleOutputA(Display(), cells, {5, 1}, {0, 0}, &region));
  ASSERT_TRUE(api.SetConsoleCursorPosition(Display(), {5, 3}));
  api.Flush();
  EXPECT_EQ(Received(), kFreshRow + "\x1b[1A\u00dc\u65e5  \r\x1b[5C");
}

// A text laid over several rows reaches the terminal in one piece, its characters whole: the
// terminal wraps it itself (so that a copied name is whole), and the scrolls the console made
// for it are the terminal's wraps. A character the row's end cut short in the console is
// completed on the next row.
TEST_F(PseudoTerminal, ATextOverSeveralRowsIsWrappedByTheTerminal) {
  struct {
    const char* name;
    const char* sent;  // after the fresh row and the caption
    const char* rule;
  } const cases[] = {
      {"abcdefghijklmnopqrstuvwxy",
       "abcdefghij"
       "klmnopqrstuvwxy\x1b[K\r\n\x1b[K",
       "ASCII: the rows go on without a move"},
      {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5x",
       "\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5x\x1b[K\r\n\x1b[K",
       "a character split by the console's row end is sent whole"},
      {"abcdefghij", "abcdefghij\r\n\x1b[K\r\n\x1b[K",
       "a text that ends at the row's end: the scroll it owes is a row end"},
  };
  for (const auto& c : cases) {
    PosixConsoleApi api(terminal_, output_, output_, kUtf8Terminal);
    HeapTextAllocator allocator;
    ErrorSlot slot;
    ConsoleDisplay display(api);
    display.displayHandle = Display();
    DisplayText(display, *TextValue::FromBytes(allocator, "No input: ", slot));
    DisplayText(display, *TextValue::FromBytes(allocator, c.name, slot));
    DisplayNewLine(display);
    api.Flush();
    EXPECT_EQ(Received(), kFreshRow + "No input: " + c.sent) << c.rule;
  }
}

// Modes are remembered and never applied: the terminal's settings are the shell's.
TEST_F(PseudoTerminal, ConsoleModesAreRememberedAndTheTerminalsSettingsNeverChange) {
  termios cooked{};
  ::tcgetattr(terminal_, &cooked);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  ::tcsetattr(terminal_, TCSANOW, &cooked);
  ::tcgetattr(terminal_, &cooked);

  PosixConsoleApi api(terminal_, output_, output_);
  const win::HANDLE input = api.GetStdHandle(win::STD_INPUT_HANDLE);
  EXPECT_EQ(input, static_cast<win::HANDLE>(terminal_) + 1);
  win::DWORD mode = 0;
  ASSERT_TRUE(api.GetConsoleMode(input, &mode));
  EXPECT_EQ(mode, win::ENABLE_PROCESSED_INPUT | win::ENABLE_LINE_INPUT | win::ENABLE_ECHO_INPUT)
      << "before any is set, the mode the terminal's settings stand for";
  ASSERT_TRUE(api.SetConsoleMode(input, 0));
  ASSERT_TRUE(api.GetConsoleMode(input, &mode));
  EXPECT_EQ(mode, 0u);
  ASSERT_TRUE(api.SetConsoleMode(Display(), 1));
  ASSERT_TRUE(api.GetConsoleMode(Display(), &mode));
  EXPECT_EQ(mode, 1u);

  termios after{};
  ::tcgetattr(terminal_, &after);
  EXPECT_EQ(after.c_iflag, cooked.c_iflag);
  EXPECT_EQ(after.c_oflag, cooked.c_oflag);
  EXPECT_EQ(after.c_cflag, cooked.c_cflag);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, cooked.c_cc, sizeof after.c_cc), 0);
  EXPECT_EQ(Received(), "");
}

TEST(PosixConsoleApiTest, OnlyATerminalIsAConsole) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  PosixConsoleApi api(pipeFds[0], pipeFds[1], pipeFds[1]);
  win::DWORD mode = 0;
  win::CONSOLE_CURSOR_INFO shape{};
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  const win::HANDLE output = api.GetStdHandle(win::STD_OUTPUT_HANDLE);
  EXPECT_FALSE(api.GetConsoleMode(output, &mode));
  EXPECT_FALSE(api.SetConsoleMode(output, 3));
  EXPECT_FALSE(api.SetConsoleMode(api.GetStdHandle(win::STD_INPUT_HANDLE), 0));
  EXPECT_FALSE(api.GetConsoleCursorInfo(output, &shape));
  EXPECT_FALSE(api.GetConsoleScreenBufferInfo(output, &info));
  EXPECT_FALSE(api.SetConsoleCursorPosition(output, {0, 0}));
  const win::CHAR_INFO cell{'x', kDefaultAttribute};
  win::SMALL_RECT region{0, 0, 0, 0};
  EXPECT_FALSE(api.WriteConsoleOutputA(output, &cell, {1, 1}, {0, 0}, &region));
  EXPECT_FALSE(api.GetConsoleMode(0, &mode)) << "the null handle";
  pollfd ready{pipeFds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "nothing was written to the pipe";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The shape is remembered; the cursor is never hidden, since a run killed while it is hidden
// would leave the terminal so.
TEST_F(PseudoTerminal, CursorShapeIsRememberedAndNothingSent) {
  PosixConsoleApi api(terminal_, output_, output_);
  win::CONSOLE_CURSOR_INFO shape{};
  ASSERT_TRUE(api.GetConsoleCursorInfo(Display(), &shape));
  EXPECT_EQ(shape.dwSize, 25u);
  EXPECT_EQ(shape.bVisible, 1);
  EXPECT_TRUE(api.SetConsoleCursorInfo(Display(), {10, 0}));
  EXPECT_FALSE(api.SetConsoleCursorInfo(Display(), {0, 1})) << "size outside 1..100";
  ASSERT_TRUE(api.GetConsoleCursorInfo(Display(), &shape));
  EXPECT_EQ(shape.dwSize, 10u);
  EXPECT_EQ(shape.bVisible, 0);
  EXPECT_EQ(Received(), "");
}

TEST(Cp437GlyphTest, NoByteIsAControlCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t glyph = Cp437Glyph(static_cast<std::uint8_t>(byte));
    EXPECT_GE(glyph, U' ') << byte;
    EXPECT_NE(glyph, U'\x7f') << byte;
    EXPECT_FALSE(glyph >= 0x80 && glyph < 0xA0) << byte << " is a C1 control";
  }
  EXPECT_EQ(Cp437Glyph('A'), U'A');
  EXPECT_EQ(Cp437Glyph(0x0D), U'\u266A');
  EXPECT_EQ(Cp437Glyph(0x7F), U'\u2302');
  EXPECT_EQ(Cp437Glyph(0xE1), U'\u00DF');
  std::string out;
  AppendGlyph(out, 0x9B);
  AppendGlyph(out, 0xDB);
  EXPECT_EQ(out, "\u00A2\u2588");
}

}  // namespace
}  // namespace sepswap
