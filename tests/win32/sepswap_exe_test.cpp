// sepswap.exe end to end, as a Windows user meets it: started with CreateProcessA in a scratch
// folder, on a console screen buffer of this driver's making (its size, its cells and its
// cursor known beforehand), then the files, the exit code, the cells with their attributes,
// the cursor and the console modes it left are read back.
//
//   sepswap_exe_tests PATH-TO-sepswap.exe [gtest options]
//
// Needs a console: under Wine, run it through tests/win32/run-under-wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/windows_wrapper.h"

namespace {

std::string programPath;

constexpr DWORD kHangCheckMilliseconds = 60000;
// What the driver lays into a buffer before a run, so that every cell the program writes
// stands out: yellow on blue, never the program's light grey on black (7).
constexpr WORD kPrefillAttribute = 0x1E;
constexpr WORD kProgramAttribute = 7;
constexpr DWORD kInputModeBefore = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

SECURITY_ATTRIBUTES Inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (IsValid()) CloseHandle(handle_);
  }
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A scratch folder under the temporary folder, removed with everything in it at the end.
class Folder {
 public:
  Folder() {
    static int serial = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + "sepswap-exe-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++serial);
    created_ = CreateDirectoryA(path_.c_str(), nullptr) != FALSE;
  }
  ~Folder() { RemoveTree(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool Created() const { return created_; }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  // The names in the folder (not below it), each with its contents; a folder as "<folder>".
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                          ? "<folder>"
                          : ReadBytes(*this / name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
  }

  static std::string ReadBytes(const std::string& path) {
    const Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string bytes;
    char block[65536];
    DWORD count = 0;
    while (ReadFile(file.Get(), block, sizeof(block), &count, nullptr) && count > 0) {
      bytes.append(block, count);
    }
    return bytes;
  }

  static bool WriteBytes(const std::string& path, const std::string& bytes) {
    const Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD count = 0;
    return file.IsValid() &&
           WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
           count == bytes.size();
  }

 private:
  static void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string inner = path + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(inner);
        } else {
          SetFileAttributesA(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(inner.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }

  std::string path_;
  bool created_ = false;
};

// A screen buffer of a given size, every cell '.' in the prefill attribute, and the cursor
// where the test puts it. Inheritable, so that it can be the child's standard output.
class ScreenBuffer {
 public:
  ScreenBuffer(SHORT width, SHORT height) : width_(width), height_(height) {
    SECURITY_ATTRIBUTES inherit = Inheritable();
    buffer_ = Handle(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                               CONSOLE_TEXTMODE_BUFFER, nullptr));
    if (!buffer_.IsValid()) {
      problem_ = "CreateConsoleScreenBuffer failed with " + std::to_string(GetLastError());
      return;
    }
    // The window must fit the buffer at every step: the window shrinks first, then the buffer
    // takes its size (the other order fails with ERROR_INVALID_PARAMETER), then the window
    // grows to the whole buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    const SMALL_RECT small{0, 0, static_cast<SHORT>(std::min<SHORT>(info.dwSize.X, width) - 1),
                           static_cast<SHORT>(std::min<SHORT>(info.dwSize.Y, height) - 1)};
    if (!SetConsoleWindowInfo(buffer_.Get(), TRUE, &small)) {
      problem_ = "SetConsoleWindowInfo failed with " + std::to_string(GetLastError());
      return;
    }
    if (!SetConsoleScreenBufferSize(buffer_.Get(), COORD{width, height})) {
      problem_ = "SetConsoleScreenBufferSize failed with " + std::to_string(GetLastError());
      return;
    }
    const SMALL_RECT whole{0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    SetConsoleWindowInfo(buffer_.Get(), TRUE, &whole);
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    if (info.dwSize.X != width || info.dwSize.Y != height) {
      problem_ =
          "the buffer is " + std::to_string(info.dwSize.X) + " x " + std::to_string(info.dwSize.Y);
      return;
    }
    std::vector<std::string> rows(height, std::string(width, '.'));
    Fill(rows);
    SetConsoleMode(buffer_.Get(), 0);
  }

  // Empty when the buffer is ready; else what went wrong.
  const std::string& Problem() const { return problem_; }
  HANDLE Get() const { return buffer_.Get(); }
  SHORT Width() const { return width_; }
  SHORT Height() const { return height_; }

  // Lays the rows into the buffer in the prefill attribute.
  void Fill(const std::vector<std::string>& rows) {
    std::vector<CHAR_INFO> cells;
    for (const std::string& row : rows) {
      for (unsigned char byte : row) {
        CHAR_INFO cell{};
        cell.Char.AsciiChar = static_cast<CHAR>(byte);
        cell.Attributes = kPrefillAttribute;
        cells.push_back(cell);
      }
    }
    SMALL_RECT region{0, 0, static_cast<SHORT>(width_ - 1), static_cast<SHORT>(height_ - 1)};
    WriteConsoleOutputA(buffer_.Get(), cells.data(), COORD{width_, height_}, COORD{0, 0}, &region);
  }

  void PlaceCursor(SHORT x, SHORT y) { SetConsoleCursorPosition(buffer_.Get(), COORD{x, y}); }

  COORD Cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    return info.dwCursorPosition;
  }

  DWORD Mode() const {
    DWORD mode = 0xFFFFFFFF;
    GetConsoleMode(buffer_.Get(), &mode);
    return mode;
  }

  std::vector<CHAR_INFO> Cells() const {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width_) * height_);
    SMALL_RECT region{0, 0, static_cast<SHORT>(width_ - 1), static_cast<SHORT>(height_ - 1)};
    ReadConsoleOutputA(buffer_.Get(), cells.data(), COORD{width_, height_}, COORD{0, 0}, &region);
    return cells;
  }

 private:
  Handle buffer_;
  SHORT width_;
  SHORT height_;
  std::string problem_;
};

// One expected row: its characters, and for each an attribute mark: 'p' the prefill
// attribute, 's' the program's (7).
struct Row {
  std::string text;
  std::string marks;
};

// A row the program wrote `written` into from column `from`, the rest as it was
// (`before`, in the prefill attribute).
Row Wrote(const std::string& before, std::size_t from, const std::string& written) {
  Row row{before, std::string(before.size(), 'p')};
  row.text.replace(from, written.size(), written);
  row.marks.replace(from, written.size(), std::string(written.size(), 's'));
  return row;
}

Row Untouched(const std::string& text) {
  return Row{text, std::string(text.size(), 'p')};
}

// A row that a scroll blanked, with the program's attribute, and `written` laid over it.
Row Blanked(std::size_t width, const std::string& written = "") {
  Row row{std::string(width, ' '), std::string(width, 's')};
  row.text.replace(0, written.size(), written);
  return row;
}

std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char byte : text) {
    if (byte < 32 || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      shown += hex;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

// The whole buffer against the rows expected, row by row: characters, then attributes.
void ExpectScreen(const ScreenBuffer& buffer, const std::vector<Row>& rows, const char* what) {
  const std::vector<CHAR_INFO> cells = buffer.Cells();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(buffer.Height())) << what;
  for (SHORT y = 0; y < buffer.Height(); ++y) {
    std::string text;
    std::string marks;
    for (SHORT x = 0; x < buffer.Width(); ++x) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(y) * buffer.Width() + x];
      text += static_cast<char>(cell.Char.AsciiChar);
      marks += cell.Attributes == kPrefillAttribute   ? 'p'
               : cell.Attributes == kProgramAttribute ? 's'
                                                      : '?';
    }
    EXPECT_EQ(Printable(text), Printable(rows[y].text)) << what << ": characters of row " << y;
    EXPECT_EQ(marks, rows[y].marks)
        << what << ": attributes of row " << y << " (p prefill, s the program's 7)";
  }
}

void ExpectCursor(const ScreenBuffer& buffer, SHORT x, SHORT y, const char* what) {
  const COORD cursor = buffer.Cursor();
  EXPECT_EQ(cursor.X, x) << what << ": cursor column";
  EXPECT_EQ(cursor.Y, y) << what << ": cursor row";
}

// The count row as the program lays it: the caption, a sign place, the digits, a space.
std::string CountRow(unsigned count) {
  return "  # Lines:  " + std::to_string(count) + " ";
}

struct Outcome {
  bool finished = false;
  DWORD exitCode = 0;
  std::string problem;
};

// The console input, opened for reading and writing: Wine refuses SetConsoleMode on a
// "CONIN$" handle with read access alone, and the program sets the mode of its standard input.
Handle OpenConsoleInput() {
  SECURITY_ATTRIBUTES inherit = Inheritable();
  return Handle(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
}

// An inheritable handle to a file that takes a redirected stream.
Handle OpenStreamFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = Inheritable();
  return Handle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs sepswap.exe with `tail` after its name, in `folder`, with the three standard handles
// given, and waits for it to end.
Outcome RunSepswap(const std::string& tail, const Folder& folder, HANDLE input, HANDLE output,
                   HANDLE error) {
  Outcome outcome;
  std::string line = "\"" + programPath + "\"";
  if (!tail.empty()) line += " " + tail;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.Path().c_str(), &startup, &child)) {
    outcome.problem = "CreateProcessA failed with " + std::to_string(GetLastError());
    return outcome;
  }
  const Handle process(child.hProcess);
  const Handle thread(child.hThread);
  if (WaitForSingleObject(process.Get(), kHangCheckMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 99);
    WaitForSingleObject(process.Get(), kHangCheckMilliseconds);
    outcome.problem = "still running after " + std::to_string(kHangCheckMilliseconds) + " ms";
    return outcome;
  }
  GetExitCodeProcess(process.Get(), &outcome.exitCode);
  outcome.finished = true;
  return outcome;
}

class SepswapExeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(programPath.empty()) << "usage: sepswap_exe_tests PATH-TO-sepswap.exe";
    ASSERT_TRUE(folder_.Created()) << folder_.Path() << ": " << GetLastError();
    consoleInput_ = OpenConsoleInput();
    if (!consoleInput_.IsValid()) GTEST_SKIP() << "no console (run under run-under-wine)";
    // A mode the program changes while it runs (to 0) and must give back.
    ASSERT_TRUE(SetConsoleMode(consoleInput_.Get(), kInputModeBefore)) << GetLastError();
  }

  void TearDown() override {
    if (consoleInput_.IsValid()) SetConsoleMode(consoleInput_.Get(), kInputModeBefore);
  }

  // A run on `buffer` as standard output and standard error.
  Outcome Run(const std::string& tail, const ScreenBuffer& buffer) {
    return RunSepswap(tail, folder_, consoleInput_.Get(), buffer.Get(), buffer.Get());
  }

  DWORD InputMode() const {
    DWORD mode = 0xFFFFFFFF;
    GetConsoleMode(consoleInput_.Get(), &mode);
    return mode;
  }

  Folder folder_;
  Handle consoleInput_;
};

#define ASSERT_READY(buffer) ASSERT_EQ((buffer).Problem(), "")

#define ASSERT_EXITED_WITH(outcome, code, what)                           \
  do {                                                                    \
    ASSERT_TRUE((outcome).finished) << what << ": " << (outcome).problem; \
    EXPECT_EQ((outcome).exitCode, static_cast<DWORD>(code)) << what;      \
  } while (0)

std::string AllBytesButLineBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != '\t' && b != '\r' && b != '\n' && b != 26) bytes += static_cast<char>(b);
  }
  return bytes;
}

// Each conversion: the output exact, the input unchanged, the count row laid at the cursor,
// the cursor at the start of the row below, exit code 0.
TEST_F(SepswapExeTest, Conversions) {
  const std::string long1000(1000, 'x');
  const struct {
    std::string input, output;
    unsigned lines;
    const char* rule;
  } cases[] = {
      {"a\tb\t\tc\r\n", "a~b~~c\r\n", 1, "tabs become tildes"},
      {"a\r\nb", "a\r\nb\r\n", 2, "a last line without line end gets one"},
      {"a\nb\n", "a\nb\n\r\n", 1, "line feeds alone are data: one line"},
      {"a\x1a"
       "b\r\nc\r\n",
       "a\r\n", 1, "byte 26 ends the data"},
      {"a\rb\r", "a\r\nb\r\n", 2, "a carriage return alone ends a line"},
      {"a\r\r\nb", "a\r\n\r\nb\r\n", 3, "CR CR LF is a line and an empty line"},
      {"", "", 0, "an empty input empties an existing output"},
      {AllBytesButLineBytes() + "\r\n", AllBytesButLineBytes() + "\r\n", 1,
       "bytes 0 to 255 pass exactly"},
      {long1000 + "\t\r\n" + long1000, long1000 + "~\r\n" + long1000 + "\r\n", 2, "long lines"},
      {std::string(127, 'a') + "\r\nb", std::string(127, 'a') + "\r\nb\r\n", 2,
       "a line end across the first block's edge"},
      {"a\r\n" + std::string(64, 'f') + "\r\n\r\n", "a\r\n" + std::string(64, 'f') + "\r\n\r\n", 3,
       "a line that fills the storage it is read into, then an empty line"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", c.input));
    ASSERT_TRUE(
        Folder::WriteBytes(folder_ / "out.txt", "old contents\r\n" + std::string(5000, 'z')));
    ScreenBuffer buffer(30, 6);
    ASSERT_READY(buffer);
    buffer.PlaceCursor(4, 2);

    const Outcome outcome = Run("in.tsv out.txt", buffer);
    ASSERT_EXITED_WITH(outcome, 0, c.rule);
    EXPECT_EQ(Printable(Folder::ReadBytes(folder_ / "out.txt")), Printable(c.output)) << c.rule;
    EXPECT_EQ(Folder::ReadBytes(folder_ / "in.tsv"), c.input) << c.rule << ": input unchanged";
    const std::string dots(30, '.');
    ExpectScreen(buffer,
                 {Untouched(dots), Untouched(dots), Wrote(dots, 4, CountRow(c.lines)),
                  Untouched(dots), Untouched(dots), Untouched(dots)},
                 c.rule);
    ExpectCursor(buffer, 0, 3, c.rule);
  }
}

// Each refusal: its message at the cursor, the count row with 0 below it, exit code 0, and
// the folder exactly as before.
TEST_F(SepswapExeTest, Refusals) {
  const std::string input = "a\tb\r\nc\td\r\n";
  const struct {
    std::string tail;
    std::string message;
    const char* rule;
  } cases[] = {
      {"", "No input file: ", "no names"},
      {"missing.tsv out.txt", "No input file: missing.tsv", "a missing input creates nothing"},
      {"in.tsv", "Cannot create output file: ", "an input name alone"},
      {"in.tsv in.tsv", "Cannot create output file: in.tsv", "the same name twice"},
      {"in.tsv .\\in.tsv", "Cannot create output file: .\\in.tsv", "the same file by a path"},
      {"in.tsv no\\such\\out.txt", "Cannot create output file: no\\such\\out.txt",
       "an output in a missing folder"},
      {"in.tsv sub", "Cannot create output file: sub", "a folder as output"},
      {"sub out.txt", "No input file: sub", "a folder as input"},
      {"in.tsv  out.txt", "Cannot create output file: ", "two spaces make an empty name"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", input));
    CreateDirectoryA((folder_ / "sub").c_str(), nullptr);
    const auto before = folder_.Entries();
    ScreenBuffer buffer(60, 6);
    ASSERT_READY(buffer);
    buffer.PlaceCursor(5, 1);

    const Outcome outcome = Run(c.tail, buffer);
    ASSERT_EXITED_WITH(outcome, 0, c.rule);
    EXPECT_EQ(folder_.Entries(), before) << c.rule << ": nothing created or changed";
    const std::string dots(60, '.');
    ExpectScreen(buffer,
                 {Untouched(dots), Wrote(dots, 5, c.message), Wrote(dots, 0, CountRow(0)),
                  Untouched(dots), Untouched(dots), Untouched(dots)},
                 c.rule);
    ExpectCursor(buffer, 0, 3, c.rule);
  }
}

// A name longer than 255 bytes is refused whole, never cut to the file its first 255 bytes
// name; the message shows the whole name.
TEST_F(SepswapExeTest, ANameLongerThan255BytesIsRefused) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\tb\r\n"));
  const std::string name(256, 'n');
  const auto before = folder_.Entries();
  ScreenBuffer buffer(300, 4);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(5, 1);
  const Outcome outcome = Run("in.tsv " + name, buffer);
  ASSERT_EXITED_WITH(outcome, 0, "256 bytes");
  EXPECT_EQ(folder_.Entries(), before) << "nothing created";
  const std::string dots(300, '.');
  ExpectScreen(buffer,
               {Untouched(dots), Wrote(dots, 5, "Cannot create output file: " + name),
                Wrote(dots, 0, CountRow(0)), Untouched(dots)},
               "256 bytes");
}

// A read-only output file is refused like any output that cannot be opened, and kept.
TEST_F(SepswapExeTest, AReadOnlyOutputIsRefused) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\tb\r\n"));
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "ro.txt", "kept\r\n"));
  ASSERT_TRUE(SetFileAttributesA((folder_ / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_NE(GetFileAttributesA((folder_ / "ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Wine keeps the attribute as the Unix write permissions, which do not stop root: there the
  // system itself opens the file for writing, and the case says nothing about the program.
  const Handle probe(CreateFileA((folder_ / "ro.txt").c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
  if (probe.IsValid()) {
    GTEST_SKIP() << "this system lets the user write a read-only file (Wine run by root); "
                    "sepswap_exe_compare refuses an immutable output instead";
  }
  const auto before = folder_.Entries();
  ScreenBuffer buffer(60, 4);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(5, 1);
  const Outcome outcome = Run("in.tsv ro.txt", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "read-only");
  EXPECT_EQ(folder_.Entries(), before);
  const std::string dots(60, '.');
  ExpectScreen(buffer,
               {Untouched(dots), Wrote(dots, 5, "Cannot create output file: ro.txt"),
                Wrote(dots, 0, CountRow(0)), Untouched(dots)},
               "read-only");
}

// A message longer than the row wraps at the right edge; one that ends exactly there leaves
// the cursor at the start of the row below, and the line end then skips that row.
TEST_F(SepswapExeTest, MessagesWrapAtTheRightEdge) {
  ScreenBuffer buffer(20, 6);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(8, 0);
  // "No input file: " is 15 bytes; with the 17 of the name the message fills the first row
  // from column 8 and the whole second row.
  const Outcome outcome = Run("missing-input.tsv out.txt", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "wrapped");
  const std::string dots(20, '.');
  ExpectScreen(buffer,
               {Wrote(dots, 8, "No input fil"), Wrote(dots, 0, "e: missing-input.tsv"),
                Untouched(dots), Wrote(dots, 0, CountRow(0)), Untouched(dots), Untouched(dots)},
               "wrapped");
  ExpectCursor(buffer, 0, 4, "wrapped");
  EXPECT_EQ(folder_.Entries().size(), 0u);
}

// On the bottom row the line end scrolls the whole buffer up; the row that comes in is blank
// in the program's attribute.
TEST_F(SepswapExeTest, TheCountRowOnTheBottomRowScrollsUp) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\r\nb\r\nc\r\n"));
  ScreenBuffer buffer(20, 5);
  ASSERT_READY(buffer);
  buffer.Fill({std::string(20, 'A'), std::string(20, 'B'), std::string(20, 'C'),
               std::string(20, 'D'), std::string(20, 'E')});
  buffer.PlaceCursor(0, 4);
  const Outcome outcome = Run("in.tsv out.txt", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "bottom row");
  ExpectScreen(
      buffer,
      {Untouched(std::string(20, 'B')), Untouched(std::string(20, 'C')),
       Untouched(std::string(20, 'D')), Wrote(std::string(20, 'E'), 0, CountRow(3)), Blanked(20)},
      "bottom row");
  ExpectCursor(buffer, 0, 4, "bottom row");
  EXPECT_EQ(Folder::ReadBytes(folder_ / "out.txt"), "a\r\nb\r\nc\r\n");
}

// A message that ends exactly at the right edge of the bottom row owes a scroll; the line end
// makes it and its own, so one blank row stands between the message and the count row.
TEST_F(SepswapExeTest, AMessageEndingAtTheBottomRightCornerScrollsTwice) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "abcdefghijklm", "x\r\n"));
  ScreenBuffer buffer(20, 5);
  ASSERT_READY(buffer);
  buffer.Fill({std::string(20, 'A'), std::string(20, 'B'), std::string(20, 'C'),
               std::string(20, 'D'), std::string(20, 'E')});
  buffer.PlaceCursor(0, 3);
  // 27 bytes of message and 13 of name: two whole rows.
  const Outcome outcome = Run("abcdefghijklm abcdefghijklm", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "corner");
  ExpectScreen(buffer,
               {Wrote(std::string(20, 'D'), 0, "Cannot create output"),
                Wrote(std::string(20, 'E'), 0, " file: abcdefghijklm"), Blanked(20),
                Blanked(20, CountRow(0)), Blanked(20)},
               "corner");
  ExpectCursor(buffer, 0, 4, "corner");
  EXPECT_EQ(Folder::ReadBytes(folder_ / "abcdefghijklm"), "x\r\n");
}

// The console gets back the modes it had before the run, standard input's and the display's,
// after a conversion and after a refusal alike (under Wine's cmd, a later `set /p` echoes and
// ends its line at Enter again). Neither mode is one the program sets (0 and 3).
TEST_F(SepswapExeTest, ConsoleModesAreGivenBackAfterTheRun) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\r\n"));
  const struct {
    const char* tail;
    DWORD input;
    DWORD display;
  } cases[] = {
      {"in.tsv out.txt", 0x1F7,
       ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING},
      {"missing.tsv out.txt", kInputModeBefore, ENABLE_PROCESSED_OUTPUT},
  };
  for (const auto& c : cases) {
    ScreenBuffer buffer(40, 5);
    ASSERT_READY(buffer);
    ASSERT_TRUE(SetConsoleMode(consoleInput_.Get(), c.input)) << GetLastError();
    ASSERT_TRUE(SetConsoleMode(buffer.Get(), c.display)) << GetLastError();
    ASSERT_EQ(InputMode(), c.input) << "the console keeps the mode as set";
    ASSERT_EQ(buffer.Mode(), c.display) << "the console keeps the mode as set";
    const Outcome outcome = Run(c.tail, buffer);
    ASSERT_EXITED_WITH(outcome, 0, c.tail);
    EXPECT_EQ(InputMode(), c.input) << c.tail;
    EXPECT_EQ(buffer.Mode(), c.display) << c.tail;
  }
}

// With standard output a file, the messages go to the console of standard error and the file
// stays empty; that console's mode comes back as it was.
TEST_F(SepswapExeTest, StandardOutputRedirected) {
  ScreenBuffer buffer(40, 5);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(2, 0);
  {
    const Handle output = OpenStreamFile(folder_ / "stdout.txt");
    ASSERT_TRUE(output.IsValid());
    const Outcome outcome =
        RunSepswap("missing.tsv out.txt", folder_, consoleInput_.Get(), output.Get(), buffer.Get());
    ASSERT_EXITED_WITH(outcome, 0, "standard output redirected");
  }
  EXPECT_EQ(Folder::ReadBytes(folder_ / "stdout.txt"), "");
  const std::string dots(40, '.');
  ExpectScreen(buffer,
               {Wrote(dots, 2, "No input file: missing.tsv"), Wrote(dots, 0, CountRow(0)),
                Untouched(dots), Untouched(dots), Untouched(dots)},
               "standard output redirected");
  ExpectCursor(buffer, 0, 2, "standard output redirected");
  EXPECT_EQ(buffer.Mode(), 0u);
  EXPECT_EQ(InputMode(), kInputModeBefore);
}

// With both streams files, nothing is shown anywhere, neither file receives anything, and the
// conversion is done all the same.
TEST_F(SepswapExeTest, BothStreamsRedirected) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\tb\r\n"));
  // The console's own active buffer must not change either.
  const Handle active(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(active.IsValid());
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(active.Get(), &before));
  const auto Snapshot = [&] {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(before.dwSize.X) * before.dwSize.Y);
    SMALL_RECT region{0, 0, static_cast<SHORT>(before.dwSize.X - 1),
                      static_cast<SHORT>(before.dwSize.Y - 1)};
    ReadConsoleOutputA(active.Get(), cells.data(), before.dwSize, COORD{0, 0}, &region);
    std::string flat;
    for (const CHAR_INFO& cell : cells) {
      flat += static_cast<char>(cell.Char.AsciiChar);
      flat += static_cast<char>(cell.Attributes);
    }
    return flat;
  };
  const std::string cellsBefore = Snapshot();
  for (const char* tail : {"in.tsv out.txt", "missing.tsv other.txt"}) {
    {
      const Handle output = OpenStreamFile(folder_ / "stdout.txt");
      const Handle error = OpenStreamFile(folder_ / "stderr.txt");
      ASSERT_TRUE(output.IsValid() && error.IsValid());
      const Outcome outcome =
          RunSepswap(tail, folder_, consoleInput_.Get(), output.Get(), error.Get());
      ASSERT_EXITED_WITH(outcome, 0, tail);
    }
    EXPECT_EQ(Folder::ReadBytes(folder_ / "stdout.txt"), "") << tail;
    EXPECT_EQ(Folder::ReadBytes(folder_ / "stderr.txt"), "") << tail;
    EXPECT_TRUE(Snapshot() == cellsBefore) << tail << ": the console's cells changed";
    CONSOLE_SCREEN_BUFFER_INFO after{};
    GetConsoleScreenBufferInfo(active.Get(), &after);
    EXPECT_EQ(after.dwCursorPosition.X, before.dwCursorPosition.X) << tail;
    EXPECT_EQ(after.dwCursorPosition.Y, before.dwCursorPosition.Y) << tail;
  }
  EXPECT_EQ(Folder::ReadBytes(folder_ / "out.txt"), "a~b\r\n");
  EXPECT_EQ(folder_.Entries().count("other.txt"), 0u);
}

// A write that fails part-way (the host's full device, which Wine shows on drive Z:) is
// reported with its own message and exit code 1, after the count of the lines read.
TEST_F(SepswapExeTest, AWriteFailurePartWayIsReported) {
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "in.tsv", "a\tb\r\nc\r\n"));
  ScreenBuffer buffer(40, 5);
  ASSERT_READY(buffer);
  const Outcome outcome = Run("in.tsv Z:\\dev\\full", buffer);
  ASSERT_EXITED_WITH(outcome, 1, "a full device");
  const std::string dots(40, '.');
  ExpectScreen(buffer,
               {Wrote(dots, 0, "Cannot write output file: Z:\\dev\\full"),
                Wrote(dots, 0, CountRow(1)), Untouched(dots), Untouched(dots), Untouched(dots)},
               "a full device");
  EXPECT_EQ(Folder::ReadBytes(folder_ / "in.tsv"), "a\tb\r\nc\r\n");
}

// With a message-mode pipe as the output, every WriteFile arrives as one message: each line is
// one write that holds its line end, and an empty line is the line end alone.
TEST_F(SepswapExeTest, EachLineIsOneWrite) {
  ASSERT_TRUE(
      Folder::WriteBytes(folder_ / "in.tsv", "a\tb\r\n\r\n" + std::string(300, 'c') + "\rlast"));
  const std::string name = "\\\\.\\pipe\\sepswap-exe-test-" + std::to_string(GetCurrentProcessId());
  const Handle pipe(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                     1 << 16, 0, nullptr));
  ASSERT_TRUE(pipe.IsValid()) << GetLastError();
  ScreenBuffer buffer(40, 3);
  ASSERT_READY(buffer);
  const Outcome outcome = Run("in.tsv " + name, buffer);
  ASSERT_EXITED_WITH(outcome, 0, "a pipe as the output");
  std::vector<std::string> messages;
  char message[1024];
  DWORD count = 0;
  while (ReadFile(pipe.Get(), message, sizeof(message), &count, nullptr)) {
    messages.emplace_back(message, count);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE))
      << "ERROR_MORE_DATA would be a message longer than the line";
  EXPECT_EQ(messages, (std::vector<std::string>{"a~b\r\n", "\r\n", std::string(300, 'c') + "\r\n",
                                                "last\r\n"}));
  const std::string dots(40, '.');
  ExpectScreen(buffer, {Wrote(dots, 0, CountRow(4)), Untouched(dots), Untouched(dots)},
               "a pipe as the output");
}

// The rules, written out plainly: a carriage return ends a line and a line feed right after
// it belongs to the line end, byte 26 ends the data, every tab becomes "~", and every line is
// written with a carriage return and a line feed.
std::string Reference(const std::string& input, unsigned* lines) {
  std::string output;
  std::string line;
  bool lineOpen = false;
  *lines = 0;
  for (std::size_t i = 0; i < input.size() && input[i] != 26; ++i) {
    const char byte = input[i];
    if (byte == '\r') {
      output += line + "\r\n";
      ++*lines;
      line.clear();
      lineOpen = false;
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
      continue;
    }
    line += byte == '\t' ? '~' : byte;
    lineOpen = true;
  }
  if (lineOpen) {
    output += line + "\r\n";
    ++*lines;
  }
  return output;
}

// A megabyte of random bytes, every value present; byte 26 only near the end, so that most of
// the file is converted and the bytes after it are not.
std::string RandomBytes() {
  std::string bytes(1 << 20, '\0');
  std::uint32_t state = 20260101;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    const auto value = static_cast<unsigned char>(state >> 24);
    byte = static_cast<char>(value == 26 ? 27 : value);
  }
  bytes[bytes.size() - 1000] = 26;
  return bytes;
}

TEST_F(SepswapExeTest, RandomBytesConvertByTheRules) {
  const std::string input = RandomBytes();
  ASSERT_TRUE(Folder::WriteBytes(folder_ / "random.bin", input));
  unsigned lines = 0;
  const std::string expected = Reference(input, &lines);
  ScreenBuffer buffer(40, 3);
  ASSERT_READY(buffer);
  const Outcome outcome = Run("random.bin out.bin", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "random bytes");
  const std::string output = Folder::ReadBytes(folder_ / "out.bin");
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected) << "the output differs from the rules";
  EXPECT_EQ(Folder::ReadBytes(folder_ / "random.bin"), input);
  const std::string dots(40, '.');
  ExpectScreen(buffer, {Wrote(dots, 0, CountRow(lines)), Untouched(dots), Untouched(dots)},
               "random bytes");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) programPath = argv[1];
  // CMake names the program with forward slashes; the command line shows it as Windows does.
  for (char& c : programPath) c = c == '/' ? '\\' : c;
  return RUN_ALL_TESTS();
}
