#include "app/main_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/startup.h"
#include "fakes/fake_allocator.h"
#include "fakes/fake_console.h"
#include "fakes/fake_file_api.h"
#include "fakes/fake_process_api.h"
#include "files/line_reader.h"

namespace sepswap {
namespace {

using fakes::FakeConsole;
using fakes::FakeFileApi;
using fakes::FakeProcessApi;
using fakes::FakeTextAllocator;
using fakes::ProcessExit;
using Op = FakeFileApi::Op;

constexpr int kColumns = 60;

// A whole run of the program on fakes: start-up, the main procedure and shutdown.
class MainProcedureTest : public ::testing::Test {
 protected:
  win::DWORD Run(const std::string& commandLine) {
    process = std::make_unique<FakeProcessApi>(commandLine);
    Platform platform{files, console, *process, allocator};
    try {
      StartUp(platform);
    } catch (const ProcessExit& exit) {
      return exit.exitCode;
    }
    ADD_FAILURE() << "StartUp came back";
    return 999;
  }

  // The first rows of the screen, each padded to the width as the console shows it.
  std::vector<std::string> Rows(int count) const {
    std::vector<std::string> rows;
    for (int row = 0; row < count; ++row) rows.push_back(console.RowText(row));
    return rows;
  }
  static std::vector<std::string> Screen(std::vector<std::string> rows) {
    for (std::string& row : rows) row.resize(kColumns, ' ');
    return rows;
  }

  FakeFileApi files;
  FakeConsole console{kColumns, 10};
  FakeTextAllocator allocator;
  std::unique_ptr<FakeProcessApi> process;
};

TEST_F(MainProcedureTest, ConvertsAndShowsTheCount) {
  files.AddFile("in.tsv", "a\tb\t\tc\r\nx\r\n");
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u);
  EXPECT_EQ(files.Contents("out.txt"), "a~b~~c\r\nx\r\n");
  EXPECT_EQ(files.Contents("in.tsv"), "a\tb\t\tc\r\nx\r\n");
  EXPECT_EQ(Rows(2), Screen({"  # Lines:  2 ", ""}));
  EXPECT_EQ(console.cursor.X, 0);
  EXPECT_EQ(console.cursor.Y, 1);
  EXPECT_EQ(files.OpenHandles(), 0) << "both files are closed";
  EXPECT_EQ(allocator.live, 0);
}

// The command tail decides the names; every refusal shows its message, then the count of 0,
// and ends with exit code 0 without creating or changing a file.
TEST_F(MainProcedureTest, RefusalsShowTheirMessageAndTheCount) {
  const struct {
    const char* commandLine;
    std::vector<std::string> screen;
    const char* rule;
  } cases[] = {
      {"sepswap", {"No input file: ", "  # Lines:  0 "}, "no arguments: an empty name"},
      {"sepswap in.tsv", {"Cannot create output file: ", "  # Lines:  0 "}, "input name alone"},
      {"sepswap in.tsv  out.txt",
       {"Cannot create output file: ", "  # Lines:  0 "},
       "two spaces make the second name empty"},
      {"sepswap \"my file.tsv\" out.txt",
       {"No input file: \"my", "  # Lines:  0 "},
       "quotes stay in the names and do not group"},
      {"sepswap in.tsv in.tsv",
       {"Cannot create output file: in.tsv", "  # Lines:  0 "},
       "the same name twice"},
      {"sepswap missing.tsv out.txt",
       {"No input file: missing.tsv", "  # Lines:  0 "},
       "a missing input"},
      {"sepswap dir out.txt", {"No input file: dir", "  # Lines:  0 "}, "a folder as input"},
      {"sepswap in*.tsv out.txt", {"No input file: in*.tsv", "  # Lines:  0 "}, "a wildcard"},
  };
  for (const auto& c : cases) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    files.AddFile("in.tsv", "a\tb\r\n");
    files.AddDirectory("dir");
    EXPECT_EQ(Run(c.commandLine), 0u) << c.rule;
    std::vector<std::string> expected = c.screen;
    expected.push_back("");
    EXPECT_EQ(Rows(3), Screen(expected)) << c.rule;
    EXPECT_EQ(files.Contents("in.tsv"), "a\tb\r\n") << c.rule;
    EXPECT_FALSE(files.Exists("out.txt")) << c.rule;
    EXPECT_EQ(files.OpenHandles(), 0) << c.rule;
  }
}

// Storage fails at each allocation in turn while a run takes its names and opens its files:
// the splitter then hands back the whole tail, "in.tsv out.txt", which names a file of its
// own here. No run ever opens that file or shows it: a name that could not be formed refuses
// the run with its message and no name, and a run that shows its count converted in.tsv into
// out.txt whole.
TEST_F(MainProcedureTest, ANameWithoutStorageRefusesTheRun) {
  const std::string tail = "in.tsv out.txt";
  int refusedForAName = 0;
  for (int n = 1; n <= 8; ++n) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    allocator.Reset();
    files.AddFile("in.tsv", "a\tb\r\n");
    files.AddFile(tail, "the tail as a name\r\n");
    allocator.FailAllocation(n);
    const win::DWORD exitCode = Run("sepswap " + tail);
    EXPECT_EQ(files.Contents(tail), "the tail as a name\r\n") << n;
    EXPECT_EQ(files.Contents("in.tsv"), "a\tb\r\n") << n;
    const std::vector<std::string> rows = Rows(2);
    EXPECT_EQ(rows[0].find(tail), std::string::npos) << n << ": " << rows[0];
    if (rows[0] == Screen({"No input file: "})[0] ||
        rows[0] == Screen({"Cannot create output file: "})[0]) {
      EXPECT_EQ(rows[1], Screen({"  # Lines:  0 "})[0]) << n;
      EXPECT_EQ(exitCode, 0u) << n;
      EXPECT_FALSE(files.Exists("out.txt")) << n;
      ++refusedForAName;
    } else if (rows[0] == Screen({"  # Lines:  1 "})[0]) {
      EXPECT_EQ(exitCode, 0u) << n;
      EXPECT_EQ(files.Contents("out.txt"), "a~b\r\n") << n;
    }
    EXPECT_EQ(files.OpenHandles(), 0) << n;
  }
  EXPECT_GE(refusedForAName, 2) << "each name's storage failed in one of the runs";
}

TEST_F(MainProcedureTest, AnEmptyNameMakesNoPlatformCall) {
  EXPECT_EQ(Run("sepswap"), 0u);
  EXPECT_EQ(files.CountCalls(Op::kCreateFile), 0);
}

TEST_F(MainProcedureTest, ExtraFieldsAreIgnoredAndAnExistingOutputIsEmptied) {
  files.AddFile("in.tsv", "");
  files.AddFile("out.txt", "old contents\r\n");
  EXPECT_EQ(Run("sepswap in.tsv out.txt extra"), 0u);
  EXPECT_EQ(files.Contents("out.txt"), "");
  EXPECT_FALSE(files.Exists("extra"));
  EXPECT_EQ(Rows(1), Screen({"  # Lines:  0 "}));
}

// A failure part-way is reported with the name of the file concerned and exit code 1, after
// the lines before it were written whole.
TEST_F(MainProcedureTest, AFailurePartWayIsReported) {
  // The fourth line lies in the second 128-byte block, so a read can fail after three lines.
  const std::string input = "a\tb\r\nccccc\tdd\r\ne\r\n" + std::string(400, 'f') + "\r\n";
  const std::string fourth = std::string(400, 'f') + "\r\n";
  const struct {
    std::function<void(FakeFileApi&, FakeTextAllocator&)> inject;
    const char* message;
    const char* lines;
    std::string output;
    const char* rule;
  } cases[] = {
      {[&](FakeFileApi& f, FakeTextAllocator&) { f.SetDiskCapacity(input.size() + 5 + 10); },
       "Cannot write output file: out.txt", "  # Lines:  3 ", "a~b\r\nccccc~dd\r\n",
       "the disk fills on line 3"},
      {[](FakeFileApi& f, FakeTextAllocator&) { f.ShortWriteAfter(5 + 4); },
       "Cannot write output file: out.txt", "  # Lines:  2 ", "a~b\r\ncccc",
       "a short write keeps what the platform took"},
      {[](FakeFileApi& f, FakeTextAllocator&) { f.FailReadAt("in.tsv", 150, win::ERROR_CRC); },
       "Cannot read input file: in.tsv", "  # Lines:  3 ", "a~b\r\nccccc~dd\r\ne\r\n",
       "a read fails in the second block"},
      {[](FakeFileApi& f, FakeTextAllocator&) {
         f.FailReadAt("in.tsv", 0, win::ERROR_GEN_FAILURE);
       },
       "Cannot read input file: in.tsv", "  # Lines:  0 ", "",
       "the first block cannot be read: the input opened, so it is not missing"},
      // The tabs are replaced in the line as read, which needs no storage; the line read into
      // the same text grows from 128 to 256 and then 512 bytes for the fourth line.
      {[](FakeFileApi&, FakeTextAllocator& a) { a.FailNextRequestOfLength(512); },
       "Cannot read input file: in.tsv", "  # Lines:  3 ", "a~b\r\nccccc~dd\r\ne\r\n",
       "no storage for line 4 as it grows: it is not written"},
      {[](FakeFileApi& f, FakeTextAllocator&) {
         f.FailCall(Op::kSetEndOfFile, win::ERROR_GEN_FAILURE, 2);
       },
       "Cannot write output file: out.txt", "  # Lines:  4 ", "a~b\r\nccccc~dd\r\ne\r\n" + fourth,
       "the output cannot be finished at close"},
  };
  for (const auto& c : cases) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    allocator.Reset();
    files.AddFile("in.tsv", input);
    c.inject(files, allocator);
    EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u) << c.rule;
    EXPECT_EQ(Rows(3), Screen({c.message, c.lines, ""})) << c.rule;
    EXPECT_EQ(files.Contents("out.txt"), c.output) << c.rule;
    EXPECT_EQ(files.Contents("in.tsv"), input) << c.rule;
    EXPECT_EQ(files.OpenHandles(), 0) << c.rule;
  }
}

// Each line reaches the platform in one write that holds its line end; an empty line is the
// line end alone.
TEST_F(MainProcedureTest, EachLineIsOneWriteWithItsLineEnd) {
  const std::string full(64, 'c');     // fills the storage it is read into: no room is left
  const std::string across(300, 'd');  // spans three blocks
  files.AddFile("in.tsv", "a\tb\r\n\r\n" + full + "\r\n" + across + "\t\r\nlast");
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u);
  const std::vector<std::string> lines = {"a~b\r\n", "\r\n", full + "\r\n", across + "~\r\n",
                                          "last\r\n"};
  EXPECT_EQ(files.Writes(), lines);
  EXPECT_EQ(Rows(1), Screen({"  # Lines:  5 "}));
}

// UTF-16 is converted in its units: each line is still one write, its line end the units 13
// and 10 in the input's order, and an odd last byte is written as it stands after the last line.
TEST_F(MainProcedureTest, Utf16IsConvertedInItsUnitsOneWriteALine) {
  using namespace std::string_literals;
  const struct {
    std::string input;
    win::DWORD type;
    std::vector<std::string> writes;
    const char* lines;
    const char* rule;
  } cases[] = {
      {"\xff\xfe"
       "a\0\t\0b\0\r\0\n\0\r\0\n\0c\0X"s,
       win::FILE_TYPE_DISK,
       {"\xff\xfe"
        "a\0~\0b\0\r\0\n\0"s,
        "\r\0\n\0"s, "c\0\r\0\n\0"s, "X"},
       "  # Lines:  3 ",
       "LE from a disk file, an odd last byte"},
      {"\xfe\xff\0a\0\t\0\r\0\n\0b"s,
       win::FILE_TYPE_PIPE,
       {"\xfe\xff\0a\0~\0\r\0\n"s, "\0\n\0b\0\r\0\n"s},
       "  # Lines:  2 ",
       "BE from a pipe: the unit 10 after 13 starts the next line"},
  };
  for (const auto& c : cases) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    files.AddFile("in.tsv", c.input, c.type);
    files.SetStreamChunk("in.tsv", 2);
    EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u) << c.rule;
    EXPECT_EQ(files.Writes(), c.writes) << c.rule;
    EXPECT_EQ(Rows(1), Screen({c.lines})) << c.rule;
    EXPECT_EQ(files.OpenHandles(), 0) << c.rule;
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
}

TEST_F(MainProcedureTest, Utf16FailuresAreReported) {
  using namespace std::string_literals;
  // The first read of a pipe looks for the mark.
  files.AddFile("in.tsv",
                "\xff\xfe"
                "a\0"s,
                win::FILE_TYPE_PIPE);
  files.FailCall(Op::kRead, win::ERROR_GEN_FAILURE, 1);
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u);
  EXPECT_EQ(Rows(3), Screen({"Cannot read input file: in.tsv", "  # Lines:  0 ", ""}));

  // The odd last byte cannot be written: the line before it is whole in the output.
  files = FakeFileApi();
  console = FakeConsole(kColumns, 10);
  files.AddFile("in.tsv",
                "\xff\xfe"
                "a\0\r\0\n\0X"s);
  files.FailCall(Op::kWrite, win::ERROR_DISK_FULL, 2);
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u);
  EXPECT_EQ(files.Contents("out.txt"),
            "\xff\xfe"
            "a\0\r\0\n\0"s);
  EXPECT_EQ(Rows(3), Screen({"Cannot write output file: out.txt", "  # Lines:  1 ", ""}));
}

// A line longer than a piece is replaced and written piece by piece, the line end with its last
// piece; a line of one piece is one write with its line end. The output and the count are those
// of whole lines, and the storage obtained stays bounded by the piece, not the line.
TEST_F(MainProcedureTest, LongLinesAreWrittenPieceByPiece) {
  const std::size_t n = kLinePieceSize;
  const std::string longLine =
      std::string(n - 1, 'a') + "\t" + std::string(n - 1, 'b') + "\t" + std::string(5 * n, 'c');
  const std::string exact(n, 'e');
  for (const win::DWORD type : {win::FILE_TYPE_DISK, win::FILE_TYPE_PIPE}) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    allocator.requests.clear();
    files.AddFile("in.tsv", "s\r" + longLine + "\r" + exact + "\r", type);
    files.SetStreamChunk("in.tsv", 65536);
    EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u) << "type " << type;
    std::string converted = longLine;
    for (char& c : converted) c = c == '\t' ? '~' : c;
    EXPECT_TRUE(files.Contents("out.txt") == "s\r\n" + converted + "\r\n" + exact + "\r\n");
    const std::vector<std::string> writes = files.Writes();
    ASSERT_EQ(writes.size(), 1u + 7u + 1u) << "type " << type;
    EXPECT_EQ(writes[1].size(), n) << "a full piece without a line end";
    EXPECT_EQ(writes[1].back(), '~') << "the tab at the piece's last byte is replaced";
    EXPECT_EQ(writes[2].substr(n - 1), "~") << "and the one at the next piece's end";
    EXPECT_EQ(writes[7], std::string(n, 'c') + "\r\n") << "the last piece with the line end";
    EXPECT_EQ(writes[8], exact + "\r\n") << "a line of exactly a piece is one write";
    EXPECT_EQ(Rows(1), Screen({"  # Lines:  3 "}));
    std::int32_t largest = 0;
    for (const std::int32_t request : allocator.requests) largest = std::max(largest, request);
    EXPECT_LE(largest, 2 * kLinePieceSize + 64) << "type " << type;
  }
}

// A read that fails inside a long line: a disk output is cut back to where the line began, so
// that it holds the lines before it whole; a pipe's reader has had the pieces written before.
// A failure that maps to the end of the data is no end inside a line.
TEST_F(MainProcedureTest, AReadFailureInsideALongLineCutsADiskOutputBack) {
  const std::size_t n = kLinePieceSize;
  const std::string input = "a\tb\r\n" + std::string(3 * n, 'l') + "\r\nafter\r\n";
  const struct {
    win::DWORD outputType;
    win::DWORD code;
    std::string output;
    const char* rule;
  } cases[] = {
      {win::FILE_TYPE_DISK, win::ERROR_READ_FAULT, "a~b\r\n", "a disk output is cut back"},
      {win::FILE_TYPE_DISK, win::ERROR_HANDLE_EOF, "a~b\r\n", "an end-of-file failure too"},
      {win::FILE_TYPE_PIPE, win::ERROR_READ_FAULT, "a~b\r\n" + std::string(2 * n, 'l'),
       "a pipe keeps what its reader was given"},
  };
  for (const auto& c : cases) {
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    files.AddFile("in.tsv", input);
    files.AddFile("out.txt", "old contents", c.outputType);
    files.FailReadAt("in.tsv", 5 + 2 * n + 1000, c.code);
    EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u) << c.rule;
    EXPECT_EQ(Rows(3), Screen({"Cannot read input file: in.tsv", "  # Lines:  1 ", ""})) << c.rule;
    const std::string output = files.Contents("out.txt");
    const std::string expected =
        c.outputType == win::FILE_TYPE_PIPE ? "old contents" + c.output : c.output;
    EXPECT_TRUE(output == expected) << c.rule << ": " << output.size() << " bytes";
    EXPECT_EQ(files.OpenHandles(), 0) << c.rule;
  }
}

// A write that fails inside a long line is reported as any write failure; the count holds that
// line, and the output what the platform took.
TEST_F(MainProcedureTest, AWriteFailureInsideALongLineIsReported) {
  const std::size_t n = kLinePieceSize;
  files.AddFile("in.tsv", "a\r\n" + std::string(3 * n, 'w') + "\r\nb\r\n");
  files.ShortWriteAfter(3 + n + 10);
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u);
  EXPECT_EQ(Rows(3), Screen({"Cannot write output file: out.txt", "  # Lines:  2 ", ""}));
  EXPECT_TRUE(files.Contents("out.txt") == "a\r\n" + std::string(n + 10, 'w'));
}

// 32-bit units in either order: the rules of the bytes in units, the mark kept, a unit 9 made
// 126, the line ends written as units, the bytes after the last whole unit kept.
TEST_F(MainProcedureTest, Utf32IsConvertedInItsUnits) {
  using namespace std::string_literals;
  const struct {
    std::string input;
    std::string output;
    const char* lines;
    const char* rule;
  } cases[] = {
      {"\xff\xfe\0\0"
       "a\0\0\0\t\0\0\0\r\0\0\0\t\0\0\x01XY"s,
       "\xff\xfe\0\0"
       "a\0\0\0~\0\0\0\r\0\0\0\n\0\0\0\t\0\0\x01\r\0\0\0\n\0\0\0XY"s,
       "  # Lines:  2 ", "LE; 0100 0009 is no tab; two last bytes"},
      {"\0\0\xfe\xff\0\0\0\t\0\0\0\r\0\0\0\x1a\0\0\0b"s, "\0\0\xfe\xff\0\0\0~\0\0\0\r\0\0\0\n"s,
       "  # Lines:  1 ", "BE; a unit 26 ends it"},
  };
  for (const auto& c : cases) {
    for (const win::DWORD type : {win::FILE_TYPE_DISK, win::FILE_TYPE_PIPE}) {
      files = FakeFileApi();
      console = FakeConsole(kColumns, 10);
      files.AddFile("in.tsv", c.input, type);
      files.SetStreamChunk("in.tsv", 3);
      EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u) << c.rule;
      EXPECT_EQ(files.Contents("out.txt"), c.output) << c.rule << ", type " << type;
      EXPECT_EQ(Rows(1), Screen({c.lines})) << c.rule;
    }
  }
}

// The room for the line end belongs to the line's storage: when it cannot be had, the read
// has failed, and the line is neither counted nor written.
TEST_F(MainProcedureTest, NoStorageForTheLineEndIsAReadFailure) {
  // The second line is 64 bytes: it fills the 64 bytes the first one obtained, and its line end
  // needs storage of 128.
  const std::string input = "a\r\n" + std::string(64, 'b') + "\r\nc\r\n";
  files.AddFile("in.tsv", input);
  allocator.FailNextRequestOfLength(128);
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 1u);
  EXPECT_EQ(files.Contents("out.txt"), "a\r\n");
  EXPECT_EQ(Rows(3), Screen({"Cannot read input file: in.tsv", "  # Lines:  1 ", ""}));
  EXPECT_EQ(files.Contents("in.tsv"), input);
  EXPECT_EQ(files.OpenHandles(), 0);
  EXPECT_EQ(allocator.live, 0);
}

// The count is 64 bits from the counter to the display: counts past 32 bits are shown whole
// (a 32-bit counter would show 5 for 4,294,967,301 lines).
TEST(LineCountTest, CountsPast32BitsAreShownWhole) {
  static_assert(std::is_same_v<LineCount, std::uint64_t>, "the counter has 64 bits");
  const struct {
    LineCount count;
    const char* shown;
  } cases[] = {
      {0, "  # Lines:  0 "},
      {4294967295u, "  # Lines:  4294967295 "},            // the largest 32-bit count
      {4294967296u, "  # Lines:  4294967296 "},            // one more wraps 32 bits to 0
      {4294967301u, "  # Lines:  4294967301 "},            // a 300 GB export of 70-byte lines
      {999999999999999u, "  # Lines:  999999999999999 "},  // the last of 15 digits
  };
  for (const auto& c : cases) {
    FakeConsole console(kColumns, 3);
    ConsoleDisplay display(console);
    display.displayHandle = FakeConsole::kStandardOutput;
    ShowLineCount(display, c.count);
    std::string expected = c.shown;
    expected.resize(kColumns, ' ');
    EXPECT_EQ(console.RowText(0), expected) << c.count;
    EXPECT_EQ(console.cursor.Y, 1) << c.count << ": the next row";
  }
}

TEST_F(MainProcedureTest, AFailedStartEndsWith255BeforeAnythingIsShownOrOpened) {
  for (bool failSlot : {true, false}) {
    files.AddFile("in.tsv", "a\r\n");
    console = FakeConsole(kColumns, 10);
    console.modes[FakeConsole::kStandardOutput] = 7;
    FakeProcessApi failing("sepswap in.tsv out.txt");
    failing.failSlot = failSlot;
    failing.failBlock = !failSlot;
    Platform platform{files, console, failing, allocator};
    win::DWORD code = 0;
    try {
      StartUp(platform);
    } catch (const ProcessExit& exit) {
      code = exit.exitCode;
    }
    EXPECT_EQ(code, 255u);
    EXPECT_EQ(console.Count(FakeConsole::Op::WriteConsoleOutputA), 0);
    EXPECT_TRUE(files.calls().empty()) << "no file is touched";
    EXPECT_FALSE(files.Exists("out.txt"));
    EXPECT_EQ(failing.log.back(), "ExitProcess(255)");
    EXPECT_EQ(failing.log[failing.log.size() - 2], "CoUninitialize");
    // The console was prepared before the start failed; it is left as it was found.
    EXPECT_EQ(console.modes[FakeConsole::kStandardInput], 0x1F7u);
    EXPECT_EQ(console.modes[FakeConsole::kStandardOutput], 7u);
  }
}

TEST_F(MainProcedureTest, StartUpAndShutDownAcquireAndReleaseInOrder) {
  files.AddFile("in.tsv", "a\r\n");
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u);
  EXPECT_EQ(process->log, (std::vector<std::string>{
                              "CoInitialize", "GetCommandLineUtf8", "TlsAlloc", "GlobalAlloc",
                              "TlsSetValue", "SetFloatingPointControl", "TlsGetValue", "GlobalFree",
                              "TlsSetValue(null)", "TlsFree", "CoUninitialize", "ExitProcess(0)"}));
  EXPECT_FALSE(process->BlockHeld());
  EXPECT_EQ(process->blockFlags, win::GPTR);
  EXPECT_EQ(console.Count(FakeConsole::Op::CloseHandle), 1) << "the console input is closed";
}

// Without a console input to open, shutdown closes nothing: the failure value is no handle.
TEST_F(MainProcedureTest, AFailedConsoleInputOpenIsNeverClosed) {
  files.AddFile("in.tsv", "a\r\n");
  console.consoleInputOpens = false;
  EXPECT_EQ(Run("sepswap in.tsv out.txt"), 0u);
  EXPECT_EQ(files.Contents("out.txt"), "a\r\n");
  EXPECT_EQ(console.Count(FakeConsole::Op::CloseHandle), 0) << "INVALID_HANDLE_VALUE is not closed";
}

// Whatever the outcome, the console gets back the modes it had, standard input's first, while
// the console input is still open.
TEST_F(MainProcedureTest, EveryOutcomeGivesTheConsoleModesBack) {
  const struct {
    const char* commandLine;
    bool diskFull;
    win::DWORD exitCode;
  } cases[] = {
      {"sepswap in.tsv out.txt", false, 0},
      {"sepswap missing.tsv out.txt", false, 0},
      {"sepswap in.tsv in.tsv", false, 0},
      {"sepswap in.tsv out.txt", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    files = FakeFileApi();
    console = FakeConsole(kColumns, 10);
    files.AddFile("in.tsv", "a\tb\r\n");
    if (c.diskFull) files.SetDiskCapacity(5);  // no room beside the input
    console.modes[FakeConsole::kStandardInput] = 0x87;
    console.modes[FakeConsole::kStandardOutput] = 7;
    EXPECT_EQ(Run(c.commandLine), c.exitCode);
    EXPECT_EQ(console.modes[FakeConsole::kStandardInput], 0x87u);
    EXPECT_EQ(console.modes[FakeConsole::kStandardOutput], 7u);
    ASSERT_GE(console.log.size(), 3u);
    const auto last = console.log.end() - 3;
    EXPECT_EQ(last[0].op, FakeConsole::Op::SetConsoleMode);
    EXPECT_EQ(last[0].handle, FakeConsole::kStandardInput);
    EXPECT_EQ(last[1].op, FakeConsole::Op::SetConsoleMode);
    EXPECT_EQ(last[1].handle, FakeConsole::kStandardOutput);
    EXPECT_EQ(last[2].op, FakeConsole::Op::CloseHandle);
  }
}

}  // namespace
}  // namespace sepswap
