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
    switch (units) {
      case TextUnits::kUtf16LittleEndian:
        return "LE";
      case TextUnits::kUtf16BigEndian:
        return "BE";
      case TextUnits::kUtf32LittleEndian:
        return "32LE";
      case TextUnits::kUtf32BigEndian:
        return "32BE";
      case TextUnits::kBytes:
        break;
    }
    return "bytes";
  }
  // What ReadTrailingBytes gives, or FailedWith its number.
  std::string Trailing() {
    ErrorSlot slot;
    TextValue rest;
    ReadTrailingBytes(channels, 1, rest, slot);
    return support::ReadResult(rest, slot);
  }
  // Closes the input; true when the close recorded nothing.
  bool Close() {
    ErrorSlot slot;
    CloseChannel(channels, 1, slot);
    return slot.ReadErrorNumber() == errors::kNone;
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

// The streams: a terminal or device, which cannot be peeked and is read one byte a call, and
// pipes that hold one byte at a time, a few, or 64 KiB, which are peeked.
struct StreamKind {
  win::DWORD type;
  std::size_t chunk;
  const char* name;
};
constexpr StreamKind kStreams[] = {{win::FILE_TYPE_CHAR, 1, "a device"},
                                   {win::FILE_TYPE_PIPE, 1, "a pipe of one byte at a time"},
                                   {win::FILE_TYPE_PIPE, 7, "a pipe of 7 bytes at a time"},
                                   {win::FILE_TYPE_PIPE, 65536, "a pipe of 64 KiB at a time"}};

// Reads every result, and after each checks that nothing past the stop that ended it (a
// carriage return or a 26, of `width` bytes) was taken from the stream: what is taken holds no
// more stops than there are results. (What a peek showed is taken after its lines are read, so
// the taken bytes may end at an earlier line's stop or inside the line.)
std::vector<std::string> StreamResults(Reader& reader, const std::string& input, std::size_t count,
                                       std::int32_t width, std::uint32_t carriageReturn,
                                       std::uint32_t endOfData, TextUnits units, const char* what) {
  std::vector<std::string> results;
  const auto unitWidth = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < count; ++i) {
    results.push_back(reader.Next());
    const std::size_t taken = reader.api.StreamTaken("in");
    std::size_t stops = 0;
    for (std::size_t at = 0; at + unitWidth <= taken; at += unitWidth) {
      const std::uint32_t unit =
          units == TextUnits::kBytes
              ? static_cast<std::uint8_t>(input[at])
              : UnitAt(reinterpret_cast<const std::uint8_t*>(&input[at]), units);
      if (unit == carriageReturn || unit == endOfData) ++stops;
    }
    EXPECT_LE(stops, i + 1) << what << ": result " << i << " took " << taken
                            << " bytes, past its stop";
  }
  return results;
}

TEST(ReadLineTest, LinesFromAStreamAndNothingPastTheirEnd) {
  for (const bool reuse : kBothWays) {
    for (const StreamKind& kind : kStreams) {
      for (const LineCase& c : LineCases()) {
        Reader reader(c.input, kind.type);
        reader.api.SetStreamChunk("in", kind.chunk);
        ASSERT_EQ(reader.openError, errors::kNone);
        reader.reuse = reuse;
        std::vector<std::string> expected = c.stream;
        expected.insert(expected.end(), {kPastEnd, kPastEnd});
        const std::string what = std::string(c.rule) + ", " + kind.name + Way(reuse);
        EXPECT_EQ(StreamResults(reader, c.input, expected.size(), 1, 13, 26, TextUnits::kBytes,
                                what.c_str()),
                  expected)
            << what;
      }
    }
  }
}

// A 26 at a line's start ends the data; what follows it stays in the pipe for the next reader.
TEST(ReadLineTest, DataAfterA26AtALineStartStaysForTheNextReader) {
  for (const StreamKind& kind : kStreams) {
    Reader reader(
        "a\r\x1a"
        "rest\r",
        kind.type);
    reader.api.SetStreamChunk("in", kind.chunk);
    EXPECT_EQ(reader.Next(2), (std::vector<std::string>{"a", kPastEnd})) << kind.name;
    EXPECT_EQ(reader.api.StreamTaken("in"), 3u) << kind.name;
  }
}

// What a peek shows is read line by line and taken in one read: a few calls for what a pipe
// holds, not a read a line, nor a read a byte.
TEST(ReadLineTest, APeekedPipeIsTakenAPeekAtATime) {
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "line\t" + std::to_string(i) + "\r";
  Reader reader(input, win::FILE_TYPE_PIPE);
  reader.api.SetStreamChunk("in", 65536);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reader.Next(), "line\t" + std::to_string(i));
  EXPECT_EQ(reader.Next(), kPastEnd);
  EXPECT_LE(reader.api.CountCalls(Op::kRead), 3);
  EXPECT_LE(reader.api.CountCalls(Op::kPeek), 3);
}

// Lines read from a stream and not yet taken are taken when the input closes: the source has
// then given up exactly the lines read, up to and including the last one's stop, in bytes and in
// units, whatever the source holds at a time.
TEST(ReadLineTest, AClosedStreamHasGivenUpExactlyTheLinesRead) {
  const std::string wide = "\xff\xfe"
                           "a\0\t\0\r\0b\0\r\0c\0"s;
  const struct {
    std::string input;
    bool units;
    std::size_t lines;
    std::size_t taken;
    const char* what;
  } cases[] = {
      {"a\tb\rcd\ref\r", false, 1, 4, "one line of three"},
      {"a\tb\rcd\ref\r", false, 2, 7, "two lines of three"},
      {"a\r\nb\r", false, 1, 2, "a line feed after the stop stays"},
      {"\r\r\rrest", false, 3, 3, "empty lines"},
      {wide, true, 1, 8, "units: the mark, two units and the unit 13"},
      {wide, true, 2, 12, "units: two lines"},
  };
  for (const StreamKind& kind : kStreams) {
    for (const auto& c : cases) {
      Reader reader(c.input, kind.type);
      reader.api.SetStreamChunk("in", kind.chunk);
      if (c.units) {
        ASSERT_EQ(reader.Decide(), "LE");
      }
      for (std::size_t i = 0; i < c.lines; ++i) ASSERT_NE(reader.Next(), kPastEnd) << c.what;
      EXPECT_TRUE(reader.Close()) << c.what << ", " << kind.name;
      EXPECT_EQ(reader.api.StreamTaken("in"), c.taken) << c.what << ", " << kind.name;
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

TEST(ReadLineTest, ADeviceIsReadOneByteAtATimeAndNeverPastTheCarriageReturn) {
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

  // The end of the data is a read of nothing. A failure that maps to kPastEnd ends the data
  // only on a stream with nothing of a line taken; inside a line, or anywhere on a disk file,
  // it is a failure like any other, which loses no line unseen.
  const struct {
    std::string input;
    win::DWORD type;
    int nthRead;
    std::vector<std::string> results;
    const char* rule;
  } eofCases[] = {
      {"ab", win::FILE_TYPE_PIPE, 2, {FailedWith(errors::kDeviceIo)}, "a pipe, inside a line"},
      {"ab\r", win::FILE_TYPE_PIPE, 4, {"ab", kPastEnd}, "a pipe, at a line's start"},
      {"ab\rcd", win::FILE_TYPE_DISK, 1, {FailedWith(errors::kDeviceIo)}, "a disk, inside"},
      {"ab\rcd",
       win::FILE_TYPE_DISK,
       2,
       {FailedWith(errors::kDeviceIo), "cd"},
       "a disk, looking for the line feed"},
      {"ab\rcd",
       win::FILE_TYPE_DISK,
       3,
       {"ab", FailedWith(errors::kDeviceIo)},
       "a disk, at the end of the file"},
  };
  for (const auto& c : eofCases) {
    Reader reader(c.input, c.type, 3);
    if (c.type == win::FILE_TYPE_PIPE) reader.api.SetStreamChunk("in", 1);
    reader.api.FailCall(Op::kRead, win::ERROR_HANDLE_EOF, c.nthRead);
    EXPECT_EQ(reader.Next(c.results.size()), c.results) << c.rule;
  }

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
                             {TextUnits::kUtf16BigEndian, "BE"},
                             {TextUnits::kUtf32LittleEndian, "32LE"},
                             {TextUnits::kUtf32BigEndian, "32BE"}};

std::string MarkOf(TextUnits units) {
  switch (units) {
    case TextUnits::kUtf16LittleEndian:
      return "\xff\xfe";
    case TextUnits::kUtf16BigEndian:
      return "\xfe\xff";
    case TextUnits::kUtf32LittleEndian:
      return "\xff\xfe\0\0"s;
    case TextUnits::kUtf32BigEndian:
      return "\0\0\xfe\xff"s;
    case TextUnits::kBytes:
      break;
  }
  return "";
}

// Each byte of `bytes` as a unit of that value, in the order and width of `units`.
std::string Widened(const std::string& bytes, TextUnits units) {
  const auto zeros = static_cast<std::size_t>(WidthOf(units) - 1);
  std::string wide;
  for (const char c : bytes) {
    if (IsBigEndian(units)) wide.append(zeros, '\0');
    wide += c;
    if (!IsBigEndian(units)) wide.append(zeros, '\0');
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
      // Record lengths 3, 5 and 6 split units between blocks; 2 and 3 cannot hold a 32-bit one.
      for (const std::int32_t recordLength : {2, 3, 4, 5, 6, 128}) {
        if (recordLength < WidthOf(order.units)) continue;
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
      // A stream gives what it holds: one byte a read (every unit in several reads) or more.
      for (const StreamKind& kind : kStreams) {
        const std::string input = MarkOf(order.units) + Widened(c.input, order.units);
        Reader reader(input, kind.type);
        reader.api.SetStreamChunk("in", kind.chunk);
        ASSERT_EQ(reader.Decide(), order.name);
        std::vector<std::string> expected = WidenedResults(c.stream, order.units);
        expected.insert(expected.end(), {kPastEnd, kPastEnd});
        const std::string what = std::string(c.rule) + ", " + order.name + ", " + kind.name;
        EXPECT_EQ(StreamResults(reader, input, expected.size(), WidthOf(order.units), 13, 26,
                                order.units, what.c_str()),
                  expected)
            << what;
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
  const std::string le32 = "\xff\xfe\0\0"s;
  const std::string be32 = "\0\0\xfe\xff"s;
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
      {le32 + "\x0d\0\0\x01\0\x0d\0\0\x0d\0\0\0"s,
       {le32 + "\x0d\0\0\x01\0\x0d\0\0"s},
       "",
       "32LE: 0100000D and 00000D00 are data"},
      {be32 + "\0\0\x0d\0\x1a\0\0\0\0\0\0\x0d"s,
       {be32 + "\0\0\x0d\0\x1a\0\0\0"s},
       "",
       "32BE: 00000D00 and 1A000000 are data"},
      {le32 + "a\0\0\0"s + "XYZ", {le32 + "a\0\0\0"s}, "XYZ", "three last bytes are no unit"},
      {be32 + "\0\0\0a\0\0\0\r"s + "X", {be32 + "\0\0\0a"s}, "X", "one last byte"},
      {le32 + "a\0\0\0\x1a\0\0\0"s + "XY", {le32 + "a\0\0\0"s}, "", "a unit 26 ends it"},
      {le32 + std::string(120, 'x') + "\r\0\0\0\n\0\0\0y\0\0\0"s,
       {le32 + std::string(120, 'x'), "y\0\0\0"s},
       "",
       "32-bit CR ends the first block, LF starts the next"},
      {"\xff\xfe\0"s, {"\xff\xfe"}, "\0"s, "FF FE 00: UTF-16LE and one last byte"},
  };
  for (const auto& c : cases) {
    for (const std::int32_t recordLength : {4, 5, 6, 128}) {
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

// The mark is FF FE 00 00 or 00 00 FE FF as the first four bytes, else FF FE or FE FF as the
// first two; anything else, a UTF-8 mark and inputs too short among them, is read in bytes
// exactly as without this check.
TEST(ReadLineUnitsTest, OnlyAMarkFirstMakesUnits) {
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
      {"\xff\xfe\0\0"s, "32LE", "FF FE 00 00, also where UTF-16LE would start with U+0000"},
      {"\0\0\xfe\xff"s, "32BE", "00 00 FE FF"},
      {"\xff\xfe\0\x01"s, "LE", "FF FE 00 01"},
      {"\0\0\xfe"s, "bytes", "00 00 FE"},
      {"\0\0\xff\xfe"s, "bytes", "00 00 FF FE"},
      {"\0\r\n"s, "bytes", "00, then a line end"},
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
  // One of three bytes cannot hold a 32-bit unit: the 16-bit mark it holds counts.
  for (const win::DWORD type : {win::FILE_TYPE_DISK, win::FILE_TYPE_PIPE}) {
    Reader three("\xff\xfe\0\0"s, type, 3);
    EXPECT_EQ(three.Decide(), "LE") << "type " << type;
  }
}

// From a stream the mark is looked for one byte at a time, so a carriage return first still
// ends the first line with nothing taken past it; units are then never taken past the unit 13.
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
  EXPECT_LE(units.api.StreamTaken("in"), 8u) << "the mark, two units and the unit 13";
  EXPECT_EQ(units.Next(), "\n\0b\0"s) << "the unit 10 after the unit 13 starts the next line";

  // A stream that ends in the middle of a unit keeps the byte for ReadTrailingBytes.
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

// Pieces. A line is read in pieces of at most kLinePieceSize bytes; a piece is marked when its
// line goes on. The cases are written in units of `w` for one unit of the width at hand, `n`
// the units of a piece; each is read from a disk file and from streams, in bytes and in both
// orders of both widths, after a first line that holds the mark (an empty one for bytes).
namespace pieces {

// A run-length form of units given as one char each, so that a failure prints "x*65536 t".
std::string Runs(const std::string& narrow) {
  std::string out;
  for (std::size_t i = 0; i < narrow.size();) {
    std::size_t j = i;
    while (j < narrow.size() && narrow[j] == narrow[i]) ++j;
    if (!out.empty()) out += ' ';
    const char c = narrow[i];
    out += c == '\r' ? "CR" : c == '\n' ? "LF" : c == '\t' ? "TAB" : std::string(1, c);
    if (j - i > 1) out += "*" + std::to_string(j - i);
    i = j;
  }
  return out;
}

// The units of a piece as one char each (their low byte), then "+" when the line goes on.
std::string Narrowed(const TextValue& piece, TextUnits units, bool goesOn) {
  const std::int32_t width = WidthOf(units);
  std::string narrow;
  for (std::int32_t i = 0; i + width <= piece.Length(); i += width) {
    narrow += static_cast<char>(UnitAt(piece.Bytes() + i, units) & 0xFF);
  }
  return Runs(narrow) + (goesOn ? " +" : "");
}

struct Results {
  std::vector<std::string> pieces;
  std::string first;  // the first piece's bytes, the mark's line
};

Results ReadPieces(Reader& reader, TextUnits units, std::size_t count) {
  Results results;
  TextValue piece;
  for (std::size_t i = 0; i < count; ++i) {
    ErrorSlot slot;
    bool goesOn = false;
    ReadLinePiece(reader.channels, 1, piece, goesOn, slot);
    if (i == 0) results.first = std::string(piece.View());
    if (slot.ReadErrorNumber() != errors::kNone) {
      EXPECT_TRUE(piece.IsEmpty());
      results.pieces.push_back(support::ReadResult(piece, slot));
      continue;
    }
    results.pieces.push_back(i == 0 ? "mark" : Narrowed(piece, units, goesOn));
  }
  return results;
}

struct PieceCase {
  std::string input;  // one char a unit
  std::vector<std::string> disk;
  std::vector<std::string> stream;
  const char* rule;
};

std::vector<PieceCase> PieceCases(std::size_t n) {
  const auto x = [](std::size_t count) { return std::string(count, 'x'); };
  const auto runs = [](std::size_t count) { return "x*" + std::to_string(count); };
  return {
      {x(n) + "\r\ny\r", {runs(n), "y"}, {runs(n), "LF y"}, "exactly a piece, then CR LF"},
      {x(n + 1) + "\r", {runs(n) + " +", "x"}, {runs(n) + " +", "x"}, "one unit more"},
      {x(n - 1) + "\r\ny",
       {runs(n - 1), "y"},
       {runs(n - 1), "LF y"},
       "the CR is the piece's last unit, the LF past it"},
      {x(n) + "\x1a" + "y\r", {runs(n), kPastEnd}, {runs(n), "y"}, "a 26 right after a piece"},
      {x(n) + "\x1a", {runs(n), kPastEnd}, {runs(n), kPastEnd}, "a 26 after a piece, then the end"},
      {x(n) + "\tz\r",
       {runs(n) + " +", "TAB z"},
       {runs(n) + " +", "TAB z"},
       "a tab first in the second piece"},
      {x(n - 1) + "\tz\r",
       {runs(n - 1) + " TAB +", "z"},
       {runs(n - 1) + " TAB +", "z"},
       "a tab last in the first piece"},
      {x(2 * n) + "\r",
       {runs(n) + " +", runs(n)},
       {runs(n) + " +", runs(n)},
       "two full pieces, the line ends with the second"},
      {x(n), {runs(n)}, {runs(n)}, "a piece, then the end of the data"},
      {x(n + 1), {runs(n) + " +", "x"}, {runs(n) + " +", "x"}, "one more, then the end"},
      {x(n) + "\r", {runs(n)}, {runs(n)}, "a piece and a CR at the very end"},
  };
}

struct Width {
  TextUnits units;
  const char* name;
};
constexpr Width kWidths[] = {{TextUnits::kBytes, "bytes"},
                             {TextUnits::kUtf16LittleEndian, "LE"},
                             {TextUnits::kUtf16BigEndian, "BE"},
                             {TextUnits::kUtf32LittleEndian, "32LE"},
                             {TextUnits::kUtf32BigEndian, "32BE"}};

struct Source {
  win::DWORD type;
  std::size_t chunk;
  const char* name;
};
// A device of one byte a read is left to the smaller tests: a piece of it costs as many calls.
constexpr Source kSources[] = {{win::FILE_TYPE_DISK, 0, "a disk file"},
                               {win::FILE_TYPE_PIPE, 4093, "a pipe of 4093 bytes at a time"},
                               {win::FILE_TYPE_PIPE, 65536, "a pipe of 64 KiB at a time"}};

TEST(ReadLinePieceTest, EachRuleAtAPiecesEdge) {
  for (const Width& width : kWidths) {
    const std::size_t n = static_cast<std::size_t>(kLinePieceSize / WidthOf(width.units));
    for (const PieceCase& c : PieceCases(n)) {
      const std::string input = width.units == TextUnits::kBytes
                                    ? "\r" + c.input
                                    : MarkOf(width.units) + Widened("\r" + c.input, width.units);
      for (const Source& source : kSources) {
        Reader reader(input, source.type);
        if (source.chunk != 0) reader.api.SetStreamChunk("in", source.chunk);
        ASSERT_EQ(reader.Decide(), width.name);
        std::vector<std::string> expected = {"mark"};
        const std::vector<std::string>& rest =
            source.type == win::FILE_TYPE_DISK ? c.disk : c.stream;
        expected.insert(expected.end(), rest.begin(), rest.end());
        if (expected.back() != kPastEnd) expected.push_back(kPastEnd);
        const Results results = ReadPieces(reader, width.units, expected.size());
        EXPECT_EQ(results.pieces, expected) << c.rule << ", " << width.name << ", " << source.name;
        EXPECT_EQ(results.first, MarkOf(width.units)) << c.rule;
        EXPECT_EQ(reader.Trailing(), "") << c.rule;
      }
    }
  }
}

// Pieces joined are ReadLine's lines, and the results after them ReadLine's results.
TEST(ReadLinePieceTest, PiecesJoinedAreTheLinesReadLineGives) {
  for (const Width& width : kWidths) {
    const std::size_t n = static_cast<std::size_t>(kLinePieceSize / WidthOf(width.units));
    for (const PieceCase& c : PieceCases(n)) {
      const std::string input = width.units == TextUnits::kBytes
                                    ? c.input
                                    : MarkOf(width.units) + Widened(c.input, width.units);
      for (const Source& source : kSources) {
        Reader whole(input, source.type);
        Reader pieces(input, source.type);
        for (Reader* reader : {&whole, &pieces}) {
          if (source.chunk != 0) reader->api.SetStreamChunk("in", source.chunk);
          reader->Decide();
        }
        for (int line = 0; line < 4; ++line) {
          std::string joined;
          ErrorSlot slot;
          TextValue piece;
          bool goesOn = true;
          while (goesOn && slot.ReadErrorNumber() == errors::kNone) {
            ReadLinePiece(pieces.channels, 1, piece, goesOn, slot);
            joined += piece.View();
          }
          const std::string got =
              slot.ReadErrorNumber() != errors::kNone ? support::ReadResult(piece, slot) : joined;
          EXPECT_TRUE(got == whole.Next())
              << c.rule << ", " << width.name << ", " << source.name << ", line " << line;
        }
      }
    }
  }
}

// The library's ReadLine reads the same lines whole, whatever their length.
TEST(ReadLinePieceTest, ReadLineDeliversLongLinesWhole) {
  const std::size_t n = kLinePieceSize;
  const std::string line = std::string(3 * n + 5, 'y') + "\t";
  for (const Source& source : kSources) {
    Reader reader(line + "\r\n" + line, source.type);
    if (source.chunk != 0) reader.api.SetStreamChunk("in", source.chunk);
    const std::string second = source.type == win::FILE_TYPE_DISK ? line : "\n" + line;
    EXPECT_EQ(reader.Next(3), (std::vector<std::string>{line, second, kPastEnd})) << source.name;
  }
}

// A long disk line is read in reads of its own straight into the piece, not block by block.
TEST(ReadLinePieceTest, ALongDiskLineIsReadInLargeReads) {
  Reader reader(std::string(4 * kLinePieceSize, 'r') + "\r");
  const Results results = ReadPieces(reader, TextUnits::kBytes, 5);  // the first unchecked
  const std::string full = "r*" + std::to_string(kLinePieceSize);
  EXPECT_EQ(results.pieces,
            (std::vector<std::string>{"mark", full + " +", full + " +", full, kPastEnd}));
  EXPECT_LE(reader.api.CountCalls(Op::kRead), 4 * (1 + kLinePieceSize / (16 * 1024)) + 200);
}

// A failure inside a long line ends it: the next piece starts a new line.
TEST(ReadLinePieceTest, AFailureInsideALongLineEndsIt) {
  for (const Source& source : kSources) {
    const std::string first(2 * kLinePieceSize + 10, 'f');
    Reader reader(first + "\rnext\r", source.type);
    if (source.chunk != 0) reader.api.SetStreamChunk("in", source.chunk);
    reader.api.FailReadAt("in", kLinePieceSize + 100, win::ERROR_READ_FAULT);
    const Results results = ReadPieces(reader, TextUnits::kBytes, 2);
    EXPECT_EQ(results.pieces[1], FailedWith(errors::kMediaError)) << source.name;
  }
}

}  // namespace pieces

}  // namespace
}  // namespace sepswap
