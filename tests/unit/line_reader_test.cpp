#include "files/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_allocator.h"
#include "fakes/fake_file_api.h"
#include "support/open_modes.h"
#include "support/read_result.h"

namespace sepswap {
namespace {

using namespace std::string_literals;
using fakes::FakeFileApi;
using fakes::FakeTextAllocator;
using fakes::MakeText;
using Op = FakeFileApi::Op;
using support::FailedWith;
using support::kStatedRead;
using support::kStatedReadWrite;

const std::string kPastEnd = FailedWith(errors::kPastEnd);  // a read past the end of the data

// An input channel on 1 over the fakes.
struct Reader {
  Reader(std::string bytes, win::DWORD type = win::FILE_TYPE_DISK, std::int32_t recordLength = 128,
         OpenMode mode = kInputMode) {
    api.AddFile("in", std::move(bytes), type);
    api.AddFile("out", "");
    ErrorSlot slot;
    OpenChannel(channels, 1, MakeText(allocator, "in"), mode, recordLength, std::nullopt, 1, slot);
    openError = slot.ReadErrorNumber();
  }

  // The line, or kPastEnd at the end of the data; any other failure as FailedWith its number. With
  // `reuse` every line is read into the same text, `held`.
  std::string Next() {
    ErrorSlot slot;
    TextValue fresh;
    if (reuse) {
      ReadLine(channels, 1, held, slot);
    } else {
      fresh = ReadLine(channels, 1, slot);
    }
    const TextValue& line = reuse ? held : fresh;
    if (slot.ReadErrorNumber() != errors::kNone) {
      EXPECT_TRUE(line.IsEmpty());
    }
    return support::ReadResult(line, slot);
  }
  // The units ReadTextUnits decides, or FailedWith its number when it fails.
  std::string Decide() {
    ErrorSlot slot;
    const TextUnits units = ReadTextUnits(channels, 1, slot);
    if (slot.ReadErrorNumber() != errors::kNone) return support::ReadResult(TextValue(), slot);
    return units == TextUnits::kBytes               ? "bytes"
           : units == TextUnits::kUtf16LittleEndian ? "LE"
                                                    : "BE";
  }
  // What ReadTrailingByte gives, or FailedWith its number.
  std::string Trailing() {
    ErrorSlot slot;
    TextValue rest;
    ReadTrailingByte(channels, 1, rest, slot);
    return support::ReadResult(rest, slot);
  }
  std::vector<std::string> Next(std::size_t count) {
    std::vector<std::string> results;
    for (std::size_t i = 0; i < count; ++i) results.push_back(Next());
    return results;
  }

  FakeFileApi api;
  FakeTextAllocator allocator;
  FileChannels channels{api, allocator};
  ErrorNumber openError = errors::kNone;
  bool reuse = false;
  TextValue held;
};

// Both ways of reading: a new text per line, and every line into the same text.
constexpr bool kBothWays[] = {false, true};
const char* Way(bool reuse) {
  return reuse ? ", read into one text" : ", read as new texts";
}

struct LineCase {
  std::string input;
  std::vector<std::string> disk;    // the results on a disk file, before kPastEnd for good
  std::vector<std::string> stream;  // the results on a pipe
  const char* rule;
};

std::vector<LineCase> LineCases() {
  const std::string k1000(1000, 'x');
  const std::string k256(256, 'z');
  const std::string k127(127, 'q');
  const std::string k300(300, 'w');
  return {
      {"a\r\nb\r\n", {"a", "b"}, {"a", "\nb", "\n"}, "CR LF ends a line; not on a pipe"},
      {"a\r\nb", {"a", "b"}, {"a", "\nb"}, "the last line needs no line end"},
      {"a\nb\n", {"a\nb\n"}, {"a\nb\n"}, "a lone line feed is data"},
      {"a\rb", {"a", "b"}, {"a", "b"}, "a carriage return alone ends a line"},
      {"a\r\r\nb", {"a", "", "b"}, {"a", "", "\nb"}, "an empty line between"},
      {"\r\n\r\n", {"", ""}, {"", "\n", "\n"}, "empty lines are no failure"},
      {"\r", {""}, {""}, "one carriage return"},
      {"", {}, {}, "an empty file"},
      {"a\x1a"
       "b\r\n",
       {"a"},
       {"a", "b", "\n"},
       "byte 26 ends the data on disk only"},
      {"\x1a"
       "abc\r",
       {},
       {kPastEnd, "abc"},
       "byte 26 first; a pipe goes on after it"},
      {"a\r\n\x1a", {"a"}, {"a", "\n"}, "byte 26 after the last line end"},
      {k300 + "\x1a"
              "rest",
       {k300},
       {k300, "rest"},
       "byte 26 inside a long line"},
      {"a\0b\tc\x7f\xff\r"s, {"a\0b\tc\x7f\xff"s}, {"a\0b\tc\x7f\xff"s}, "bytes as they are"},
      {k1000 + "\r\ny", {k1000, "y"}, {k1000, "\ny"}, "a line of 1000 bytes"},
      {k256, {k256}, {k256}, "exactly 256 bytes, then the end"},
      {k256 + "z\r", {k256 + "z"}, {k256 + "z"}, "257 bytes"},
      {k127 + "\r\nr", {k127, "r"}, {k127, "\nr"}, "CR ends a 128-byte block, LF starts the next"},
  };
}

TEST(ReadLineTest, LinesFromADiskFileWhereverTheBlocksEnd) {
  for (const bool reuse : kBothWays) {
    for (const LineCase& c : LineCases()) {
      for (const std::int32_t recordLength : {1, 2, 3, 128}) {
        Reader reader(c.input, win::FILE_TYPE_DISK, recordLength);
        ASSERT_EQ(reader.openError, errors::kNone);
        reader.reuse = reuse;
        std::vector<std::string> expected = c.disk;
        expected.insert(expected.end(), {kPastEnd, kPastEnd});
        EXPECT_EQ(reader.Next(expected.size()), expected)
            << c.rule << ", record length " << recordLength << Way(reuse);
      }
    }
  }
}

// Read into one text, lines after a longer one are found and copied in one pass. The stop (a
// carriage return or byte 26) is put at every place in a block and after every count of bytes
// in hand, so that the pass meets it in every position of its blocks of 16 and in its tail.
TEST(ReadLineTest, ARunEndsAtTheStopWhereverItStandsInTheBytesInHand) {
  for (const std::size_t lead : {200, 207}) {
    for (std::size_t before = 0; before <= 300; ++before) {
      const std::string first(lead, 'w');
      const std::string run(before, static_cast<char>('a' + before % 26));
      Reader ended(first + "\r" + run + "\r\ntail\r");
      ended.reuse = true;
      EXPECT_EQ(ended.Next(4), (std::vector<std::string>{first, run, "tail", kPastEnd}))
          << "a carriage return after " << before << " bytes, lead " << lead;
      Reader stopped(first + "\r" + run + "\x1a" + "tail\r");
      stopped.reuse = true;
      // With no byte before it, byte 26 leaves no line.
      const std::vector<std::string> expected =
          before == 0 ? std::vector<std::string>{first, kPastEnd, kPastEnd}
                      : std::vector<std::string>{first, run, kPastEnd};
      EXPECT_EQ(stopped.Next(3), expected) << "byte 26 after " << before << " bytes, lead " << lead;
    }
  }
}

TEST(ReadLineTest, LinesFromAPipe) {
  for (const bool reuse : kBothWays) {
    for (const LineCase& c : LineCases()) {
      Reader reader(c.input, win::FILE_TYPE_PIPE);
      ASSERT_EQ(reader.openError, errors::kNone);
      reader.reuse = reuse;
      std::vector<std::string> expected = c.stream;
      expected.insert(expected.end(), {kPastEnd, kPastEnd});
      EXPECT_EQ(reader.Next(expected.size()), expected) << c.rule << Way(reuse);
    }
  }
}

TEST(ReadLineTest, ReadingIntoOneTextObtainsStorageOnlyForALongerLine) {
  const std::string longer(300, 'w');
  Reader reader("abc\r" + longer + "\r\nxy\r\r" + longer + "\r");
  reader.reuse = true;
  const std::vector<std::string> expected = {"abc", longer, "xy", "", longer, kPastEnd};
  std::vector<std::size_t> requests;
  for (const std::string& line : expected) {
    EXPECT_EQ(reader.Next(), line);
    requests.push_back(reader.allocator.requests.size());
  }
  EXPECT_LT(requests[0], requests[1]) << "the 300-byte line needs more storage";
  EXPECT_EQ(requests[1], requests.back()) << "every later line fits in what the text holds";
  EXPECT_EQ(reader.allocator.live, 3) << "the channel, its name and the one line";

  // A text that owns nothing (here a literal) is left alone and given storage of its own.
  Reader literal("abc\r");
  literal.reuse = true;
  literal.held = TextValue::Literal("old");
  EXPECT_EQ(literal.Next(), "abc");
  EXPECT_TRUE(literal.held.OwnsStorage());
}

TEST(ReadLineTest, AFailedReadIntoOneTextLeavesItEmpty) {
  Reader reader("first line\r" + std::string(300, 'r') + "\rnext", win::FILE_TYPE_DISK, 128);
  reader.reuse = true;
  ASSERT_EQ(reader.Next(), "first line");
  reader.api.FailReadAt("in", 200, win::ERROR_READ_FAULT);
  EXPECT_EQ(reader.Next(), FailedWith(errors::kMediaError));
  EXPECT_EQ(reader.held.Length(), 0) << "the bytes gathered before the failure are discarded";

  Reader memory("ab\r" + std::string(600, 'm') + "\r", win::FILE_TYPE_DISK);
  memory.reuse = true;
  ASSERT_EQ(memory.Next(), "ab");
  memory.allocator.FailAllAllocationsFrom(1);
  EXPECT_EQ(memory.Next(), FailedWith(errors::kOutOfMemory));
  EXPECT_EQ(memory.held.Length(), 0);
  ErrorSlot slot;
  ReadLine(memory.channels, 9, memory.held, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kBadFileNumber);
}

TEST(ReadLineTest, APipeIsReadOneByteAtATimeAndNeverPastTheCarriageReturn) {
  Reader reader("ab\rcd", win::FILE_TYPE_CHAR);
  EXPECT_EQ(reader.Next(), "ab");
  EXPECT_EQ(reader.api.CountCalls(Op::kRead), 3);
  for (const FakeFileApi::Call& call : reader.api.calls()) {
    if (call.op == Op::kRead) {
      EXPECT_EQ(call.count, 1u);
    }
  }
  EXPECT_EQ(reader.api.CountCalls(Op::kSetFilePointer), 0);
}

TEST(ReadLineTest, EachBlockIsReadAtItsOwnOffsetWhateverThePointer) {
  Reader reader("abcdef\rgh", win::FILE_TYPE_DISK, 2);
  reader.api.ClearLog();
  EXPECT_EQ(reader.Next(), "abcdef");
  std::vector<std::int64_t> seeks;
  for (const FakeFileApi::Call& call : reader.api.calls()) {
    if (call.op == Op::kSetFilePointer) seeks.push_back(call.distance);
  }
  EXPECT_EQ(seeks, (std::vector<std::int64_t>{0, 2, 4, 6}));
  // Someone moves the file pointer; the next refill still reads the right block.
  reader.api.SetFilePointer(FindChannel(reader.channels, 1)->handle, 0, win::FILE_BEGIN);
  EXPECT_EQ(reader.Next(), "gh");
}

TEST(ReadLineTest, ChannelsOthersMayWriteAreRefilledForEveryLine) {
  struct ShareCase {
    OpenMode mode;
    const char* second;
  };
  const ShareCase cases[] = {{kInputMode, "b"},
                             {MakeOpenMode(kKindInput, kStatedRead | kShareRead), "b"},
                             {MakeOpenMode(kKindInput, kStatedRead | kShareWrite), "X"},
                             {MakeOpenMode(kKindInput, kStatedRead | kShareBoth), "X"}};
  for (const ShareCase& c : cases) {
    Reader reader("a\rb\r", win::FILE_TYPE_DISK, 128, c.mode);
    ASSERT_EQ(reader.Next(), "a");
    reader.api.AddFile("in", "a\rX\r");  // another process writes the file
    EXPECT_EQ(reader.Next(), c.second) << "mode " << c.mode;
  }
}

TEST(ReadLineTest, RefusesChannelsThatAreNotForInput) {
  struct KindCase {
    OpenMode mode;
    const char* name;
    ErrorNumber error;
  };
  const KindCase cases[] = {
      {kOutputMode, "out", errors::kBadFileMode},
      {MakeOpenMode(kKindInput | kKindOutput, kStatedRead | kShareNone), "out",
       errors::kBadFileMode},
      {MakeOpenMode(kKindInput | kKindRecord, kStatedReadWrite | kShareRead), "out",
       errors::kBadFileMode},
      {MakeOpenMode(kKindInput | kKindAppend, kStatedRead | kShareRead), "out",
       errors::kBadFileMode},
      {MakeOpenMode(kKindInput | kKindByteRecords, kStatedRead | kShareNone), "out",
       errors::kBadFileMode},
      {MakeOpenMode(kKindInput | kKindDevice, kStatedRead | kShareNone), "in", errors::kNone},
  };
  for (const KindCase& c : cases) {
    Reader reader("x\r", win::FILE_TYPE_CHAR);
    ErrorSlot slot;
    CloseChannel(reader.channels, 1, slot);
    OpenChannel(reader.channels, 1, MakeText(reader.allocator, c.name), c.mode, 128, std::nullopt,
                1, slot);
    ASSERT_EQ(slot.ReadErrorNumber(), errors::kNone);
    reader.api.ClearLog();
    const TextValue line = ReadLine(reader.channels, 1, slot);
    EXPECT_EQ(slot.ReadErrorNumber(), c.error) << "mode " << c.mode;
    if (c.error != errors::kNone) {
      EXPECT_EQ(reader.api.calls().size(), 0u) << "mode " << c.mode;
    }
  }
  Reader none("");
  EXPECT_EQ(none.Next(), kPastEnd);
  ErrorSlot slot;
  EXPECT_TRUE(ReadLine(none.channels, 9, slot).IsEmpty());
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kBadFileNumber);
}

TEST(ReadLineTest, AFailedSeekOrReadDiscardsTheLine) {
  Reader seek("abc\rd", win::FILE_TYPE_DISK, 2);
  seek.api.FailCall(Op::kSetFilePointer, win::ERROR_SEEK, 2);  // the seek for the second block
  EXPECT_EQ(seek.Next(), FailedWith(errors::kMediaError));
  EXPECT_EQ(FindChannel(seek.channels, 1)->bufferCount, 0);
  EXPECT_EQ(seek.Next(), "c") << "the bytes taken by the failed call are lost";

  Reader read(std::string(300, 'r') + "\rnext", win::FILE_TYPE_DISK, 128);
  read.api.FailReadAt("in", 200, win::ERROR_READ_FAULT);
  EXPECT_EQ(read.Next(), FailedWith(errors::kMediaError));

  // The block ends with the carriage return; the fetch for a line feed fails.
  Reader afterReturn(std::string(127, 'q') + "\r\n", win::FILE_TYPE_DISK, 128);
  afterReturn.api.FailCall(Op::kRead, win::ERROR_CRC);
  EXPECT_EQ(afterReturn.Next(), FailedWith(errors::kMediaError));

  Reader pipeEnd("ab", win::FILE_TYPE_PIPE);
  pipeEnd.api.FailCall(Op::kRead, win::ERROR_HANDLE_EOF, 3);
  EXPECT_EQ(pipeEnd.Next(), "ab") << "a failure that maps to kPastEnd is the end of the data";

  Reader pipeFault("ab", win::FILE_TYPE_PIPE);
  pipeFault.api.FailCall(Op::kRead, win::ERROR_GEN_FAILURE, 2);
  EXPECT_EQ(pipeFault.Next(), FailedWith(errors::kMediaError));
}

TEST(ReadLineTest, NoMemoryForTheLineIsOutOfMemory) {
  for (const win::DWORD type : {win::FILE_TYPE_DISK, win::FILE_TYPE_PIPE}) {
    Reader reader(std::string(600, 'm') + "\r", type);
    reader.allocator.FailAllAllocationsFrom(1);
    EXPECT_EQ(reader.Next(), FailedWith(errors::kOutOfMemory)) << "type " << type;
    EXPECT_EQ(reader.allocator.live, 2) << "only the channel and its name are held";
  }
}

TEST(ReadLineTest, ALongLineGrowsInFewAllocations) {
  const std::string line(100000, 'g');
  Reader reader(line + "\r\n");
  const std::size_t before = reader.allocator.requests.size();
  EXPECT_EQ(reader.Next(), line);
  EXPECT_LE(reader.allocator.requests.size() - before, 20u);
}

// 16-bit units. The byte cases again, each byte made a unit of the order and the mark put
// first: the rules hold with "unit" for "byte", and the mark is the first unit of the first line
// (a line of its own when nothing follows it before the end or a unit 26).
struct Order {
  TextUnits units;
  const char* name;
};
constexpr Order kOrders[] = {{TextUnits::kUtf16LittleEndian, "LE"},
                             {TextUnits::kUtf16BigEndian, "BE"}};

std::string MarkOf(TextUnits units) {
  return units == TextUnits::kUtf16LittleEndian ? "\xff\xfe" : "\xfe\xff";
}

// Each byte of `bytes` as a unit of that value, in the order of `units`.
std::string Widened(const std::string& bytes, TextUnits units) {
  std::string wide;
  for (const char c : bytes) {
    if (units == TextUnits::kUtf16BigEndian) wide += '\0';
    wide += c;
    if (units == TextUnits::kUtf16LittleEndian) wide += '\0';
  }
  return wide;
}

std::vector<std::string> WidenedResults(const std::vector<std::string>& results, TextUnits units) {
  std::vector<std::string> wide;
  for (const std::string& r : results) wide.push_back(r == kPastEnd ? r : Widened(r, units));
  if (wide.empty() || wide[0] == kPastEnd) {
    if (!wide.empty()) wide.erase(wide.begin());
    wide.insert(wide.begin(), MarkOf(units));
  } else {
    wide[0] = MarkOf(units) + wide[0];
  }
  return wide;
}

TEST(ReadLineUnitsTest, TheByteCasesInUnitsFromADiskFileWhereverTheBlocksEnd) {
  for (const Order& order : kOrders) {
    for (const LineCase& c : LineCases()) {
      // Record lengths 3 and 5 split units between blocks.
      for (const std::int32_t recordLength : {2, 3, 4, 5, 128}) {
        Reader reader(MarkOf(order.units) + Widened(c.input, order.units), win::FILE_TYPE_DISK,
                      recordLength);
        ASSERT_EQ(reader.Decide(), order.name);
        std::vector<std::string> expected = WidenedResults(c.disk, order.units);
        expected.insert(expected.end(), {kPastEnd, kPastEnd});
        EXPECT_EQ(reader.Next(expected.size()), expected)
            << c.rule << ", " << order.name << ", record length " << recordLength;
        EXPECT_EQ(reader.Trailing(), "") << c.rule << ": an even length leaves no byte";
      }
    }
  }
}

TEST(ReadLineUnitsTest, TheByteCasesInUnitsFromAPipe) {
  for (const Order& order : kOrders) {
    for (const LineCase& c : LineCases()) {
      // A pipe gives what it holds: one byte a read (every unit in two reads) or more.
      for (const std::size_t chunk : {1, 2, 7}) {
        Reader reader(MarkOf(order.units) + Widened(c.input, order.units), win::FILE_TYPE_PIPE);
        reader.api.SetStreamChunk("in", chunk);
        ASSERT_EQ(reader.Decide(), order.name);
        std::vector<std::string> expected = WidenedResults(c.stream, order.units);
        expected.insert(expected.end(), {kPastEnd, kPastEnd});
        EXPECT_EQ(reader.Next(expected.size()), expected)
            << c.rule << ", " << order.name << ", chunk " << chunk;
        EXPECT_EQ(reader.Trailing(), "") << c.rule;
      }
    }
  }
}

// Only whole units count, and nothing is decoded: units whose bytes hold 13, 10, 9 or 26 are
// data, and so are surrogates, paired or not.
TEST(ReadLineUnitsTest, OnlyWholeUnitsEndLinesAndEveryOtherUnitPassesAsItStands) {
  const std::string le = "\xff\xfe";
  const std::string be = "\xfe\xff";
  const struct {
    std::string input;
    std::vector<std::string> lines;
    std::string trailing;
    const char* rule;
  } cases[] = {
      {le + "\x0d\x0a\x0a\x0d\x1a\x0d\x0d\x1a\x0d\x00"s,
       {le + "\x0d\x0a\x0a\x0d\x1a\x0d\x0d\x1a"},
       "",
       "LE: 0A0D, 0D0A, 0D1A and 1A0D are data"},
      {be + "\x0d\x00\x0a\x00\x1a\x00\x00\x0d"s,
       {be + "\x0d\x00\x0a\x00\x1a\x00"s},
       "",
       "BE: 0D00, 0A00 and 1A00 are data"},
      {le + "\x3d\xd8\x00\xde\x00\xdc\x3d\xd8\x0d\x00"s,
       {le + "\x3d\xd8\x00\xde\x00\xdc\x3d\xd8"s},
       "",
       "surrogates, paired or not, pass"},
      {le, {le}, "", "a mark alone is a line"},
      {be + "\x00\x0d\x00\x0a"s, {be}, "", "a mark and a line end"},
      {le + "a\x00"s + "X", {le + "a\x00"s}, "X", "an odd last byte after a line without end"},
      {le + "a\x00\x0d\x00\x0a\x00"s + "X",
       {le + "a\x00"s},
       "X",
       "an odd last byte after a line end"},
      {le + "\x0d\x00"s + "\x0d", {le}, "\x0d", "an odd last byte 13 is no line end"},
      {le + "X", {le}, "X", "a mark and one byte"},
      {le + "a\0\r\0b\0\r\0c\0"s + "X",
       {le + "a\0"s, "b\0"s, "c\0"s},
       "X",
       "an odd last byte after three lines"},
      {le + "a\x00\x1a\x00"s + "X", {le + "a\x00"s}, "", "nothing after a unit 26 is read"},
      {be + std::string(124, 'x') + "\x00\x0d\x00\x0a\x00y"s,
       {be + std::string(124, 'x'), "\x00y"s},
       "",
       "CR ends the first block, LF starts the next"},
  };
  for (const auto& c : cases) {
    for (const std::int32_t recordLength : {2, 3, 128}) {
      Reader reader(c.input, win::FILE_TYPE_DISK, recordLength);
      ASSERT_NE(reader.Decide(), "bytes") << c.rule;
      for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
        EXPECT_EQ(reader.Next(), c.lines[i]) << c.rule << ", record length " << recordLength;
        EXPECT_EQ(reader.Trailing(), "") << c.rule << ": nothing before the end of the data";
      }
      const std::vector<std::string> expected = {c.lines.back(), kPastEnd, kPastEnd};
      EXPECT_EQ(reader.Next(expected.size()), expected)
          << c.rule << ", record length " << recordLength;
      EXPECT_EQ(reader.Trailing(), c.trailing) << c.rule << ", record length " << recordLength;
      EXPECT_EQ(reader.Trailing(), "") << c.rule << ": the byte is taken once";
    }
  }
}

// The mark is FF FE or FE FF as the first two bytes; anything else, a UTF-8 mark and inputs of
// fewer than two bytes among them, is read in bytes exactly as without this check.
TEST(ReadLineUnitsTest, OnlyAUtf16MarkFirstMakesUnits) {
  const struct {
    std::string input;
    const char* units;
    const char* rule;
  } cases[] = {
      {"\xff\xfe", "LE", "FF FE"},
      {"\xfe\xff", "BE", "FE FF"},
      {"\xef\xbb\xbf\x61\r", "bytes", "a UTF-8 mark"},
      {"\xff", "bytes", "one byte FF"},
      {"\xfe", "bytes", "one byte FE"},
      {"", "bytes", "an empty input"},
      {"\xff\xff\r", "bytes", "FF FF"},
      {"\xfe\xfe", "bytes", "FE FE"},
      {"\xfe\r\n", "bytes", "FE, then a line end"},
      {"a\xff\xfe", "bytes", "a mark after the first byte"},
  };
  for (const auto& c : cases) {
    for (const win::DWORD type : {win::FILE_TYPE_DISK, win::FILE_TYPE_PIPE}) {
      Reader plain(c.input, type);
      std::vector<std::string> expected;
      for (std::string line = plain.Next(); line != kPastEnd; line = plain.Next()) {
        expected.push_back(line);
      }
      Reader reader(c.input, type);
      EXPECT_EQ(reader.Decide(), c.units) << c.rule << ", type " << type;
      if (std::string(c.units) != "bytes") continue;
      std::vector<std::string> lines;
      for (std::string line = reader.Next(); line != kPastEnd; line = reader.Next()) {
        lines.push_back(line);
      }
      EXPECT_EQ(lines, expected) << c.rule << ", type " << type << ": as bytes";
      EXPECT_EQ(reader.Trailing(), "") << c.rule;
    }
  }
  // A data area of one byte cannot hold the mark.
  Reader narrow(
      "\xff\xfe"
      "a\0\r\0"s,
      win::FILE_TYPE_DISK, 1);
  EXPECT_EQ(narrow.Decide(), "bytes");
}

// From a stream the mark is looked for one byte at a time, so a carriage return first still
// ends the first line with nothing taken past it; units are then read two bytes a read at most,
// and never past the unit 13.
TEST(ReadLineUnitsTest, AStreamIsNeverReadPastTheLineEnd) {
  Reader first("\rrest", win::FILE_TYPE_PIPE);
  first.api.SetStreamChunk("in", 64);
  EXPECT_EQ(first.Decide(), "bytes");
  EXPECT_EQ(first.Next(), "");
  EXPECT_EQ(first.Next(), "rest");

  const std::string input =
      "\xff\xfe"
      "a\0\t\0\r\0\n\0b\0"s;
  Reader units(input, win::FILE_TYPE_PIPE);
  units.api.SetStreamChunk("in", 64);
  ASSERT_EQ(units.Decide(), "LE");
  EXPECT_EQ(units.Next(),
            "\xff\xfe"
            "a\0\t\0"s);
  win::DWORD taken = 0;
  for (const FakeFileApi::Call& call : units.api.calls()) {
    if (call.op != Op::kRead) continue;
    EXPECT_LE(call.count, 2u);
    taken += call.count;
  }
  EXPECT_EQ(taken, 8u) << "the mark, two units and the unit 13";
  EXPECT_EQ(units.Next(), "\n\0b\0"s) << "the unit 10 after the unit 13 starts the next line";

  // A stream that ends in the middle of a unit keeps the byte for ReadTrailingByte.
  Reader odd(
      "\xfe\xff"
      "\0a\0"s,
      win::FILE_TYPE_PIPE);
  ASSERT_EQ(odd.Decide(), "BE");
  EXPECT_EQ(odd.Next(3), (std::vector<std::string>{"\xfe\xff\0a"s, kPastEnd, kPastEnd}));
  EXPECT_EQ(odd.Trailing(), "\0"s);
  EXPECT_EQ(odd.Trailing(), "");
}

TEST(ReadLineUnitsTest, FailuresAsInBytes) {
  // The first read of a stream fails: the mark cannot be looked for.
  Reader pipe("\xff\xfe", win::FILE_TYPE_PIPE);
  pipe.api.FailCall(Op::kRead, win::ERROR_GEN_FAILURE, 1);
  EXPECT_EQ(pipe.Decide(), FailedWith(errors::kMediaError));

  // A read fails in the second block; the line is discarded.
  Reader disk("\xff\xfe" +
              Widened(std::string(100, 'r') + "\rnext", TextUnits::kUtf16LittleEndian));
  ASSERT_EQ(disk.Decide(), "LE");
  disk.api.FailReadAt("in", 150, win::ERROR_READ_FAULT);
  EXPECT_EQ(disk.Next(), FailedWith(errors::kMediaError));

  Reader memory("\xfe\xff" + Widened(std::string(600, 'm') + "\r", TextUnits::kUtf16BigEndian),
                win::FILE_TYPE_PIPE);
  ASSERT_EQ(memory.Decide(), "BE");
  memory.allocator.FailAllAllocationsFrom(1);
  EXPECT_EQ(memory.Next(), FailedWith(errors::kOutOfMemory));

  Reader none("");
  ErrorSlot slot;
  EXPECT_EQ(ReadTextUnits(none.channels, 9, slot), TextUnits::kBytes);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kBadFileNumber);
}

}  // namespace
}  // namespace sepswap
