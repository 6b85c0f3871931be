// The Win32 ConsoleApi against a real console: under Wine, the one that run-under-wine's
// pseudo-terminal provides. Without a console every test is skipped. Cells are read back with
// ReadConsoleOutputA, never from the terminal, since bytes below 32 reach the terminal raw.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32_console_api.h"
#include "platform/win_types.h"

namespace {

namespace win = sepswap::win;

// Captured here: once <windows.h> is in, its macros take these names.
constexpr win::HANDLE kInvalidHandle = win::INVALID_HANDLE_VALUE;
constexpr win::DWORD kRead = win::GENERIC_READ;
constexpr win::DWORD kShareRead = win::FILE_SHARE_READ;
constexpr win::DWORD kOpenExisting = win::OPEN_EXISTING;
constexpr win::DWORD kStdInput = win::STD_INPUT_HANDLE;
// ModesAndTheConsoleInput writes this pair and compares the whole mode value with it afterwards,
// so an extra bit would fail that test as surely as a missing one.
constexpr win::DWORD kDisplayMode = win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT;

}  // namespace

#include "platform/win32/windows_wrapper.h"
#include "unique_handle.h"

namespace {

using sepswap::win32::UniqueHandle;

// The unsigned parameter keeps bytes from 0x80 up as 128 to 255; as a signed char, 0xFF would
// arrive as -1.
win::CHAR_INFO Cell(unsigned char byte, win::WORD attribute) {
  return {byte, attribute};
}

// Tests write through api_ but read cells back straight from the system, so a mistake in the
// backend's writing cannot be hidden by a matching one in its reading. The buffer is not cleared
// between tests: what one test writes is still there for the next.
class Win32ConsoleApiTest : public testing::Test {
 protected:
  void SetUp() override {
    // CONOUT$ names the console's screen buffer even when standard output is redirected. Read
    // access is needed as well as write, for the queries and for ReadConsoleOutputA.
    console_.Reset(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr));
    // The skip returns from SetUp at once, and the test body does not run either.
    if (!console_.IsValid()) GTEST_SKIP() << "no console (run under tests/win32/run-under-wine)";
    ASSERT_TRUE(api_.GetConsoleScreenBufferInfo(Handle(), &start_));
  }

  // The same handle value in the backend's type. console_ still owns it, so callers must not close
  // it.
  win::HANDLE Handle() const { return reinterpret_cast<win::HANDLE>(console_.Get()); }
  std::int16_t Width() const { return start_.dwSize.X; }
  std::int16_t Height() const { return start_.dwSize.Y; }

  // The cells of one rectangle, read back from the buffer row by row.
  std::vector<::CHAR_INFO> ReadCells(SHORT left, SHORT top, SHORT right, SHORT bottom) {
    // Both edges are inclusive, hence the + 1: columns 2 to 11 make 10 cells. The cell at (x, y)
    // lands at index (y - top) * size.X + (x - left).
    const COORD size{static_cast<SHORT>(right - left + 1), static_cast<SHORT>(bottom - top + 1)};
    std::vector<::CHAR_INFO> cells(static_cast<std::size_t>(size.X) * size.Y);
    SMALL_RECT region{left, top, right, bottom};
    EXPECT_TRUE(ReadConsoleOutputA(console_.Get(), cells.data(), size, COORD{0, 0}, &region));
    return cells;
  }

  // Writes `bytes` as one row of cells at (x, y) through the backend; gives the region written.
  win::SMALL_RECT WriteRow(std::int16_t x, std::int16_t y, const std::string& bytes,
                           win::WORD attribute) {
    std::vector<win::CHAR_INFO> cells;
    for (unsigned char byte : bytes) cells.push_back(Cell(byte, attribute));
    const auto n = static_cast<std::int16_t>(cells.size());
    // Right is inclusive too: 8 bytes from column 3 give 3 + 8 - 1 = 10. The call then overwrites
    // the region with what it really wrote, which is how callers see clipping.
    win::SMALL_RECT region{x, y, static_cast<std::int16_t>(x + n - 1), y};
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(api_.WriteConsoleOutputA(Handle(), cells.data(), win::COORD{n, 1}, win::COORD{0, 0},
                                         &region));
    return region;
  }

  sepswap::Win32ConsoleApi api_;
  UniqueHandle console_;
  // Taken once in SetUp and not refreshed, so Width() and Height() give the size at the start of
  // the test.
  win::CONSOLE_SCREEN_BUFFER_INFO start_{};
};

TEST_F(Win32ConsoleApiTest, ScreenBufferInfoAndModeTellAConsoleFromAFile) {
  EXPECT_GT(Width(), 0);
  EXPECT_GT(Height(), 0);
  EXPECT_LT(start_.dwCursorPosition.X, Width());
  EXPECT_LT(start_.dwCursorPosition.Y, Height());
  win::DWORD mode = 0;
  EXPECT_TRUE(api_.GetConsoleMode(Handle(), &mode));

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string name =
      std::string(temp) + "sepswap-console-" + std::to_string(GetCurrentProcessId()) + ".txt";
  // Deleted by the system when the handle closes, so an assertion that leaves the test early still
  // removes the file.
  UniqueHandle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(file.IsValid());
  const auto fileHandle = reinterpret_cast<win::HANDLE>(file.Get());
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_FALSE(api_.GetConsoleMode(fileHandle, &mode));
  EXPECT_FALSE(api_.GetConsoleScreenBufferInfo(fileHandle, &info));
}

TEST_F(Win32ConsoleApiTest, CellsAreWrittenByteForByte) {
  // Control bytes, a NUL and high bytes each take one cell and are kept as they are.
  const std::string bytes("A\0\a\t\n\r\xB0\xFF", 8);
  const win::SMALL_RECT region = WriteRow(3, 2, bytes, 0x1E);
  EXPECT_EQ(region.Left, 3);
  EXPECT_EQ(region.Right, 10);

  // One column more on each side than was written: cells[0] is column 2, and byte i sits in
  // cells[i + 1].
  const std::vector<::CHAR_INFO> cells = ReadCells(2, 2, 11, 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(cells[i + 1].Char.AsciiChar),
              static_cast<unsigned char>(bytes[i]))
        << "column " << 3 + i;
    EXPECT_EQ(cells[i + 1].Attributes, 0x1E) << "column " << 3 + i;
  }
  EXPECT_EQ(cells.front().Char.AsciiChar, ' ') << "the cell before is untouched";
  EXPECT_EQ(cells.back().Char.AsciiChar, ' ') << "the cell after is untouched";
}

TEST_F(Win32ConsoleApiTest, AWritePastTheRightEdgeIsClippedAndSaysSo) {
  // Room for two of the five bytes. In a buffer 80 wide, x is 78, the region asked for is 78 to
  // 82, and 78 to 79 comes back.
  const auto x = static_cast<std::int16_t>(Width() - 2);
  const win::SMALL_RECT region = WriteRow(x, 0, "abcde", sepswap::kDefaultAttribute);
  EXPECT_EQ(region.Left, x);
  EXPECT_EQ(region.Right, Width() - 1);
  const std::vector<::CHAR_INFO> cells = ReadCells(x, 0, static_cast<SHORT>(Width() - 1), 0);
  EXPECT_EQ(cells[0].Char.AsciiChar, 'a');
  EXPECT_EQ(cells[1].Char.AsciiChar, 'b');
  // Needs column 0 of row 1 to be blank beforehand; the scroll test, which fills that column,
  // comes later.
  EXPECT_EQ(ReadCells(0, 1, 0, 1)[0].Char.AsciiChar, ' ') << "nothing wraps to the next row";
}

TEST_F(Win32ConsoleApiTest, ScrollMovesEveryRowUpAndFillsTheLastOne) {
  // Neighbouring rows get different letters, so a move by one row shows: row 0 has 'a', row 25
  // 'z', row 26 'a' again.
  for (std::int16_t y = 0; y < Height(); ++y) {
    WriteRow(0, y, std::string(1, static_cast<char>('a' + y % 26)), sepswap::kDefaultAttribute);
  }
  const auto right = static_cast<std::int16_t>(Width() - 1);
  const auto bottom = static_cast<std::int16_t>(Height() - 1);
  // Rows 1 to bottom move to row 0, whose old content is lost, and the vacated bottom row gets the
  // fill cell. The null argument sets no clipping rectangle.
  ASSERT_TRUE(api_.ScrollConsoleScreenBufferA(Handle(), win::SMALL_RECT{0, 1, right, bottom},
                                              nullptr, win::COORD{0, 0}, Cell(' ', 0x2F)));

  const std::vector<::CHAR_INFO> column = ReadCells(0, 0, 0, bottom);
  for (std::int16_t y = 0; y < bottom; ++y) {
    EXPECT_EQ(column[y].Char.AsciiChar, 'a' + (y + 1) % 26) << "row " << y;
  }
  EXPECT_EQ(column[bottom].Char.AsciiChar, ' ');
  EXPECT_EQ(column[bottom].Attributes, 0x2F) << "the last row takes the fill cell";
}

TEST_F(Win32ConsoleApiTest, CursorPositionAndShape) {
  ASSERT_TRUE(api_.SetConsoleCursorPosition(Handle(), win::COORD{4, 3}));
  win::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(api_.GetConsoleScreenBufferInfo(Handle(), &info));
  EXPECT_EQ(info.dwCursorPosition.X, 4);
  EXPECT_EQ(info.dwCursorPosition.Y, 3);
  // Columns run from 0 to Width() - 1, so this is the first one outside.
  EXPECT_FALSE(api_.SetConsoleCursorPosition(Handle(), win::COORD{Width(), 0}))
      << "outside the buffer";

  // Kept for the last line of the test, because the cursor's shape belongs to the console and
  // outlasts this handle.
  win::CONSOLE_CURSOR_INFO before{};
  ASSERT_TRUE(api_.GetConsoleCursorInfo(Handle(), &before));
  EXPECT_GT(before.dwSize, 0u);
  ASSERT_TRUE(api_.SetConsoleCursorInfo(Handle(), win::CONSOLE_CURSOR_INFO{10, 1}));
  win::CONSOLE_CURSOR_INFO after{};
  ASSERT_TRUE(api_.GetConsoleCursorInfo(Handle(), &after));
  EXPECT_EQ(after.dwSize, 10u);
  EXPECT_NE(after.bVisible, 0);
  api_.SetConsoleCursorInfo(Handle(), before);
}

TEST_F(Win32ConsoleApiTest, ModesAndTheConsoleInput) {
  win::DWORD mode = 0;
  ASSERT_TRUE(api_.SetConsoleMode(Handle(), kDisplayMode));
  ASSERT_TRUE(api_.GetConsoleMode(Handle(), &mode));
  EXPECT_EQ(mode, kDisplayMode);

  // A plain handle with no owner object, so it has to be closed by hand below.
  const win::HANDLE input = api_.CreateFileA("CONIN$", kRead, kShareRead, kOpenExisting, 0);
  ASSERT_NE(input, kInvalidHandle);
  EXPECT_TRUE(api_.GetConsoleMode(input, &mode));
  EXPECT_TRUE(api_.CloseHandle(input));

  // Input mode 0 goes to standard input, which is the console's input under the runner.
  const win::HANDLE standardInput = api_.GetStdHandle(kStdInput);
  win::DWORD inputMode = 0;
  // Standard input may be a file or a pipe; it then has no console mode, and the test ends here
  // without a failure.
  if (!api_.GetConsoleMode(standardInput, &inputMode)) return;
  EXPECT_TRUE(api_.SetConsoleMode(standardInput, 0));
  ASSERT_TRUE(api_.GetConsoleMode(standardInput, &mode));
  EXPECT_EQ(mode, 0u);
  // Puts back the mode found, since other programs on the same console share it.
  api_.SetConsoleMode(standardInput, inputMode);
}

}  // namespace
