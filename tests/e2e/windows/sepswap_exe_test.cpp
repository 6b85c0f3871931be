// sepswap.exe end to end, as a Windows user meets it: started with CreateProcessA in a scratch
// folder, on a console screen buffer of this driver's making (its size, its cells and its
// cursor known beforehand), then the files, the exit code, the cells with their attributes,
// the cursor and the console modes it left are read back.
//
//   sepswap_exe_tests PATH-TO-sepswap.exe [gtest options]
//
// Needs a console: under Wine, run it through tests/win32/run-under-wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/windows/exe_harness.h"
#include "support/conversion_cases.h"

namespace {

using namespace sepswap::exe_testing;

// Each conversion: the output exact, the input unchanged, the count row laid at the cursor,
// the cursor at the start of the row below, exit code 0.
TEST_F(SepswapExeTest, Conversions) {
  for (const auto& c : sepswap::support::ConversionCases()) {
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
