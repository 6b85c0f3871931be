#include "platform/posix/posix_console_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/posix/cp437_glyphs.h"

namespace sepswap {
namespace {

using namespace std::string_literals;
using posix::AppendGlyph;
using posix::Cp437Glyph;

// A pseudo-terminal of 20 x 5 cells: the backend gets the terminal side as its standard
// input, output and error; the test plays the terminal on the other side, reading what is sent
// and answering cursor queries.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    output_ = ::dup(terminal_);
    termios modes{};
    ::tcgetattr(terminal_, &modes);
    ::cfmakeraw(&modes);  // bytes pass unchanged, so the test sees exactly what was sent
    ::tcsetattr(terminal_, TCSANOW, &modes);
    Resize(20, 5);
  }
  void TearDown() override {
    if (output_ >= 0) ::close(output_);
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }

  void Resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // Everything sent to the terminal so far.
  std::string Received() {
    std::string bytes;
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0) {
      char chunk[4096];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // Answers the next cursor query with `answer`, from another thread.
  std::thread AnswerQuery(std::string answer) {
    return std::thread([this, answer] {
      std::string seen;
      pollfd ready{master_, POLLIN, 0};
      while (seen.find("\x1b[6n") == std::string::npos && ::poll(&ready, 1, 2000) > 0) {
        char chunk[256];
        const ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got <= 0) return;
        seen.append(chunk, static_cast<std::size_t>(got));
      }
      ::write(master_, answer.data(), answer.size());
    });
  }

  // Standard output: the terminal, on a descriptor of its own.
  win::HANDLE Display() const { return static_cast<win::HANDLE>(output_) + 1; }

  int master_ = -1;
  int terminal_ = -1;  // standard input
  int output_ = -1;    // standard output and error
};

TEST_F(PseudoTerminal, CellsAreLaidAtTheirPlaceInOneWriteAndTheCursorIsKept) {
  PosixConsoleApi api(terminal_, output_, output_);
  const win::CHAR_INFO cells[] = {{'A', 0x07}, {0x01, 0x07}, {0x1B, 0x1F}, {0x07, 0x1F}};
  win::SMALL_RECT region{3, 1, 6, 1};
  EXPECT_TRUE(api.WriteConsoleOutputA(Display(), cells, {4, 1}, {0, 0}, &region));
  EXPECT_EQ(Received(),
            "\x1b"
            "7\x1b[2;4H\x1b[0;37;40mA\u263A\x1b[0;97;44m\u2190\u2022\x1b[0m\x1b"
            "8");
}

TEST_F(PseudoTerminal, AttributesBecomeSgrColours) {
  struct {
    win::WORD attribute;
    const char* sgr;
  } const cases[] = {
      {0x07, "0;37;40"},      // light grey on black
      {0x0F, "0;97;40"},      // intensity makes the bright colour
      {0x01, "0;34;40"},      // console blue is ANSI 4
      {0x04, "0;31;40"},      // console red is ANSI 1
      {0x06, "0;33;40"},      // red and green: yellow
      {0x2A, "0;92;42"},      // green background
      {0xC9, "0;94;101"},     // bright red background, bright blue foreground
      {0x4007, "0;7;37;40"},  // reverse video
      {0x8007, "0;4;37;40"},  // underscore
  };
  PosixConsoleApi api(terminal_, output_, output_);
  for (const auto& c : cases) {
    const win::CHAR_INFO cell{'x', c.attribute};
    win::SMALL_RECT region{0, 0, 0, 0};
    api.WriteConsoleOutputA(Display(), &cell, {1, 1}, {0, 0}, &region);
    EXPECT_EQ(Received(),
              "\x1b"
              "7\x1b[1;1H\x1b["s +
                  c.sgr +
                  "mx\x1b[0m\x1b"
                  "8")
        << c.attribute;
  }
}

TEST_F(PseudoTerminal, WritesAreClippedToTheScreen) {
  PosixConsoleApi api(terminal_, output_, output_);
  const win::CHAR_INFO cells[] = {{'a', 7}, {'b', 7}, {'c', 7}};
  win::SMALL_RECT region{18, 4, 20, 4};
  EXPECT_TRUE(api.WriteConsoleOutputA(Display(), cells, {3, 1}, {0, 0}, &region));
  EXPECT_EQ(region.Right, 19);
  EXPECT_EQ(Received(),
            "\x1b"
            "7\x1b[5;19H\x1b[0;37;40mab\x1b[0m\x1b"
            "8");
}

TEST_F(PseudoTerminal, WholeBufferScrollIsALineFeedOnTheLastRowWithTheRowFilled) {
  PosixConsoleApi api(terminal_, output_, output_);
  const win::CHAR_INFO fill{' ', 0x07};
  EXPECT_TRUE(api.ScrollConsoleScreenBufferA(Display(), {0, 1, 19, 4}, nullptr, {0, 0}, fill));
  EXPECT_EQ(Received(),
            "\x1b"
            "7\x1b[5;1H\x1b[0;37;40m\n\x1b[5;1H" +
                std::string(20, ' ') +
                "\x1b[0m\x1b"
                "8");
  // A terminal moves whole rows only: part of a row is refused, and nothing is sent.
  EXPECT_FALSE(api.ScrollConsoleScreenBufferA(Display(), {2, 1, 19, 4}, nullptr, {2, 0}, fill));
  EXPECT_FALSE(api.ScrollConsoleScreenBufferA(Display(), {0, 0, 19, 3}, nullptr, {0, 1}, fill));
  EXPECT_EQ(Received(), "");
}

TEST_F(PseudoTerminal, CursorIsPlacedInsideTheScreenOnly) {
  PosixConsoleApi api(terminal_, output_, output_);
  EXPECT_TRUE(api.SetConsoleCursorPosition(Display(), {4, 2}));
  EXPECT_FALSE(api.SetConsoleCursorPosition(Display(), {20, 2}));
  EXPECT_FALSE(api.SetConsoleCursorPosition(Display(), {0, 5}));
  EXPECT_EQ(Received(), "\x1b[3;5H");
}

TEST_F(PseudoTerminal, QueryReadsTheCursorPositionReport) {
  struct {
    const char* answer;
    const char* rule;
  } const cases[] = {
      {"\x1b[3;7R", "the plain answer"},
      {"xy\x1b[3;7R", "keys typed ahead come first"},
      {"\x1b[A\x1b[3;7R", "an arrow key comes first"},
  };
  for (const auto& c : cases) {
    PosixConsoleApi api(terminal_, output_, output_);
    std::thread terminal = AnswerQuery(c.answer);
    win::CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool answered = api.GetConsoleScreenBufferInfo(Display(), &info);
    terminal.join();
    EXPECT_TRUE(answered) << c.rule;
    EXPECT_EQ(info.dwSize.X, 20) << c.rule;
    EXPECT_EQ(info.dwSize.Y, 5) << c.rule;
    EXPECT_EQ(info.dwCursorPosition.X, 6) << c.rule;
    EXPECT_EQ(info.dwCursorPosition.Y, 2) << c.rule;
    tcflush(terminal_, TCIFLUSH);  // whatever was handed back
  }
}

TEST_F(PseudoTerminal, AnUnansweredQueryIsNotRepeated) {
  PosixConsoleApi api(terminal_, output_, output_);
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_FALSE(api.GetConsoleScreenBufferInfo(Display(), &info));
  EXPECT_EQ(Received(), "\x1b[6n");
  EXPECT_FALSE(api.GetConsoleScreenBufferInfo(Display(), &info));
  EXPECT_EQ(Received(), "") << "a silent terminal is not asked again";
}

TEST_F(PseudoTerminal, AScreenWithoutASizeIsNotAsked) {
  Resize(0, 0);
  PosixConsoleApi api(terminal_, output_, output_);
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_FALSE(api.GetConsoleScreenBufferInfo(Display(), &info));
  const win::CHAR_INFO cell{'x', 7};
  win::SMALL_RECT region{0, 0, 0, 0};
  EXPECT_FALSE(api.WriteConsoleOutputA(Display(), &cell, {1, 1}, {0, 0}, &region));
  EXPECT_EQ(Received(), "");
}

TEST_F(PseudoTerminal, InputModeZeroIsRawAndTheModesComeBack) {
  termios cooked{};
  ::tcgetattr(terminal_, &cooked);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  ::tcsetattr(terminal_, TCSANOW, &cooked);
  {
    PosixConsoleApi api(terminal_, output_, output_);
    const win::HANDLE input = api.GetStdHandle(win::STD_INPUT_HANDLE);
    EXPECT_EQ(input, static_cast<win::HANDLE>(terminal_) + 1);
    win::DWORD mode = 0;
    ASSERT_TRUE(api.GetConsoleMode(input, &mode));
    EXPECT_EQ(mode, win::ENABLE_PROCESSED_INPUT | win::ENABLE_LINE_INPUT | win::ENABLE_ECHO_INPUT);
    ASSERT_TRUE(api.SetConsoleMode(input, 0));
    termios raw{};
    ::tcgetattr(terminal_, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    ASSERT_TRUE(api.GetConsoleMode(input, &mode));
    EXPECT_EQ(mode, 0u);
  }
  termios after{};
  ::tcgetattr(terminal_, &after);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  EXPECT_EQ(after.c_iflag, cooked.c_iflag);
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
  const win::CHAR_INFO cell{'x', 7};
  win::SMALL_RECT region{0, 0, 0, 0};
  EXPECT_FALSE(api.WriteConsoleOutputA(output, &cell, {1, 1}, {0, 0}, &region));
  EXPECT_FALSE(api.GetConsoleMode(0, &mode)) << "the null handle";
  pollfd ready{pipeFds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "nothing was written to the pipe";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(PseudoTerminal, CursorShapeIsRememberedAndVisibilitySent) {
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
  EXPECT_EQ(Received(), "\x1b[?25l");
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
