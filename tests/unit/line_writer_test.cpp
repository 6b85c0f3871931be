#include "files/line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_allocator.h"
#include "fakes/fake_file_api.h"
#include "support/open_modes.h"

namespace sepswap {
namespace {

using namespace std::literals;
using fakes::FakeFileApi;
using fakes::FakeTextAllocator;
using fakes::MakeText;
using Op = FakeFileApi::Op;
using support::kStatedWrite;

// An output channel on 2 ("out", of `type`) and an input channel on 1 ("in").
class LineWriterTest : public ::testing::Test {
 protected:
  void OpenOutput(win::DWORD type = win::FILE_TYPE_DISK, OpenMode mode = kOutputMode) {
    api.AddFile("in", "input\r\n");
    api.AddFile("out", "", type);
    ErrorSlot slot;
    OpenChannel(channels, 1, MakeText(allocator, "in"), kInputMode, 128, std::nullopt, 1, slot);
    OpenChannel(channels, 2, MakeText(allocator, "out"), mode, 128, std::nullopt, 1, slot);
    ASSERT_EQ(slot.ReadErrorNumber(), errors::kNone);
    api.ClearLog();
  }
  ErrorNumber Text(FileNumber number, std::string_view bytes) {
    ErrorSlot slot;
    WriteText(channels, number, MakeText(allocator, bytes), slot);
    return slot.ReadErrorNumber();
  }
  ErrorNumber LineEnd(FileNumber number) {
    ErrorSlot slot;
    WriteLineEnd(channels, number, slot);
    return slot.ReadErrorNumber();
  }
  ErrorNumber Line(FileNumber number, TextValue& line) {
    ErrorSlot slot;
    WriteLine(channels, number, line, slot);
    return slot.ReadErrorNumber();
  }
  ErrorNumber Line(FileNumber number, std::string_view bytes) {
    TextValue line = MakeText(allocator, bytes);
    return Line(number, line);
  }

  FakeFileApi api;
  FakeTextAllocator allocator;
  FileChannels channels{api, allocator};
};

TEST_F(LineWriterTest, EachTextAndLineEndIsOneWrite) {
  OpenOutput();
  EXPECT_EQ(Text(2, "a"), errors::kNone);
  EXPECT_EQ(LineEnd(2), errors::kNone);
  EXPECT_EQ(api.Contents("out"), "a\r\n");
  EXPECT_EQ(api.CountCalls(Op::kWrite), 2);
  EXPECT_EQ(Text(2, ""), errors::kNone);
  EXPECT_EQ(LineEnd(2), errors::kNone);
  EXPECT_EQ(api.Contents("out"), "a\r\n\r\n");
  EXPECT_EQ(api.calls().size(), 3u) << "an empty text writes nothing";
  EXPECT_EQ(Text(2, "\0\t\n\r\x1a~"s), errors::kNone);
  EXPECT_EQ(api.Contents("out"), "a\r\n\r\n\0\t\n\r\x1a~"s);
  EXPECT_EQ(FindChannel(channels, 2)->position, 11u);
  EXPECT_EQ(allocator.live, 4) << "the texts were released; two channels and names remain";
}

TEST_F(LineWriterTest, RefusesChannelsThatAreNotForOutput) {
  OpenOutput();
  EXPECT_EQ(Text(1, "a"), errors::kBadFileMode);
  EXPECT_EQ(LineEnd(1), errors::kBadFileMode);
  EXPECT_EQ(Text(1, ""), errors::kNone) << "an empty text is not refused";
  EXPECT_EQ(Text(3, "a"), errors::kBadFileNumber);
  EXPECT_EQ(Text(3, ""), errors::kBadFileNumber);
  EXPECT_EQ(LineEnd(3), errors::kBadFileNumber);
  EXPECT_EQ(Line(1, "a"), errors::kBadFileMode);
  EXPECT_EQ(Line(1, ""), errors::kBadFileMode) << "an empty line still writes its line end";
  EXPECT_EQ(Line(3, "a"), errors::kBadFileNumber);
  EXPECT_EQ(api.calls().size(), 0u);
  EXPECT_EQ(api.Contents("in"), "input\r\n");
  EXPECT_EQ(allocator.live, 4) << "refused texts are released too";
}

// The text and its line end go to the platform in one write, from the text's own storage; the
// text is left as it was, and one without room for the line end is given it.
TEST_F(LineWriterTest, EachLineIsOneWriteWithItsLineEnd) {
  OpenOutput();
  ErrorSlot slot;
  TextValue roomy = MakeText(allocator, "a\tb");
  ASSERT_TRUE(roomy.ReserveRoom(allocator, 2, slot));
  const std::uint8_t* storage = roomy.Bytes();
  const int obtained = static_cast<int>(allocator.requests.size());
  EXPECT_EQ(Line(2, roomy), errors::kNone);
  EXPECT_EQ(roomy.View(), "a\tb") << "the text is unchanged";
  EXPECT_EQ(roomy.Bytes(), storage) << "written from where it stands";
  EXPECT_EQ(static_cast<int>(allocator.requests.size()), obtained) << "no storage obtained";

  TextValue exact = MakeText(allocator, "full");  // no room: it owns exactly its bytes
  EXPECT_EQ(Line(2, exact), errors::kNone);
  EXPECT_EQ(exact.View(), "full");
  TextValue borrowed = TextValue::Borrow("lent\r\0"sv);
  EXPECT_EQ(Line(2, borrowed), errors::kNone);
  EXPECT_EQ(Line(2, ""), errors::kNone);
  EXPECT_EQ(api.Writes(),
            (std::vector<std::string>{"a\tb\r\n", "full\r\n", "lent\r\0\r\n"s, "\r\n"}));
  EXPECT_EQ(api.Contents("out"), "a\tb\r\nfull\r\nlent\r\0\r\n\r\n"s);
  EXPECT_EQ(FindChannel(channels, 2)->position, 21u);

  // No storage for the room: nothing is written, the text is unchanged, and the result tells
  // the shortage from a failed write.
  TextValue tight = MakeText(allocator, "abc");
  allocator.FailAllocation(1);
  ErrorSlot shortSlot;
  EXPECT_FALSE(WriteLine(channels, 2, tight, shortSlot));
  EXPECT_EQ(shortSlot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(tight.View(), "abc");
  EXPECT_EQ(api.CountCalls(Op::kWrite), 4);
}

// In 16-bit units the line end is the units 13 and 10 in their order, written with the line.
TEST_F(LineWriterTest, ALineOfUnitsEndsWithTheLineEndInItsOrder) {
  OpenOutput();
  const struct {
    TextUnits units;
    std::string line;
    std::string written;
  } cases[] = {
      {TextUnits::kUtf16LittleEndian, "a\0"s, "a\0\r\0\n\0"s},
      {TextUnits::kUtf16BigEndian, "\0a"s, "\0a\0\r\0\n"s},
      {TextUnits::kUtf16LittleEndian, "", "\r\0\n\0"s},
      {TextUnits::kUtf16BigEndian, "", "\0\r\0\n"s},
      {TextUnits::kUtf32LittleEndian, "a\0\0\0"s, "a\0\0\0\r\0\0\0\n\0\0\0"s},
      {TextUnits::kUtf32BigEndian, "\0\0\0a"s, "\0\0\0a\0\0\0\r\0\0\0\n"s},
      {TextUnits::kBytes, "a", "a\r\n"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    TextValue line = MakeText(allocator, c.line);  // no room: the line end needs storage
    ErrorSlot slot;
    WriteLine(channels, 2, line, c.units, slot);
    EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
    EXPECT_EQ(line.View(), c.line) << "the text is unchanged";
    expected.push_back(c.written);
  }
  EXPECT_EQ(api.Writes(), expected) << "one write a line";
}

TEST_F(LineWriterTest, AppendChannelsAreWritable) {
  api.AddFile("log", "old\r\n");
  ErrorSlot slot;
  OpenChannel(channels, 3, MakeText(allocator, "log"),
              MakeOpenMode(kKindAppend, kStatedWrite | kShareRead), 128, std::nullopt, 1, slot);
  ASSERT_EQ(slot.ReadErrorNumber(), errors::kNone);
  EXPECT_EQ(Text(3, "new"), errors::kNone);
  EXPECT_EQ(LineEnd(3), errors::kNone);
  EXPECT_EQ(api.Contents("log"), "old\r\nnew\r\n");
}

struct WriteFailureCase {
  win::DWORD type;
  const char* fault;  // "fail", "short", "full"
  win::DWORD code;
  ErrorNumber textError;
  ErrorNumber lineEndError;
  const char* contents;  // what the file holds after the two writes
  const char* rule;
};

// Opens "out" (of `type`) on 2 and arms `fault`: "fail" fails the next write with `code`,
// "short" cuts every write after `code` bytes, "full" makes a disk of `code` bytes.
bool OpenOutputWithFault(FakeFileApi& api, FileChannels& channels, win::DWORD type,
                         std::string_view fault, win::DWORD code) {
  api.AddFile("out", "", type);
  ErrorSlot slot;
  OpenChannel(channels, 2, MakeText(channels.allocator, "out"), kOutputMode, 128, std::nullopt, 1,
              slot);
  if (slot.ReadErrorNumber() != errors::kNone) return false;
  if (fault == "fail") api.FailCall(Op::kWrite, code);
  if (fault == "short") api.ShortWriteAfter(code);
  if (fault == "full") api.SetDiskCapacity(code);
  return true;
}

const WriteFailureCase kWriteFailures[] = {
    {win::FILE_TYPE_DISK, "fail", win::ERROR_ACCESS_DENIED, errors::kPermissionDenied,
     errors::kNone, "\r\n", "a failed write"},
    {win::FILE_TYPE_DISK, "fail", win::ERROR_DISK_FULL, errors::kDiskFull, errors::kNone, "\r\n",
     "disk full code"},
    {win::FILE_TYPE_DISK, "short", 2, errors::kDiskFull, errors::kDiskFull, "ab",
     "short write on a disk file"},
    {win::FILE_TYPE_PIPE, "short", 2, errors::kDeviceIo, errors::kDeviceIo, "ab",
     "short write elsewhere"},
    {win::FILE_TYPE_DISK, "short", 5, errors::kNone, errors::kDiskFull, "abcd\r", "short line end"},
    {win::FILE_TYPE_DISK, "full", 1, errors::kDiskFull, errors::kDiskFull, "",
     "the disk fills: the write is refused"},
    {win::FILE_TYPE_DISK, "full", 2, errors::kDiskFull, errors::kNone, "\r\n",
     "a later write that fits"},
    {win::FILE_TYPE_DISK, "full", 6, errors::kNone, errors::kNone, "abcd\r\n", "exactly full"},
};

TEST(LineWriterFailureTest, FailuresAreRecordedAndTheChannelStaysOpen) {
  for (const WriteFailureCase& c : kWriteFailures) {
    FakeFileApi api;
    FakeTextAllocator allocator;
    FileChannels channels{api, allocator};
    ErrorSlot slot;
    ASSERT_TRUE(OpenOutputWithFault(api, channels, c.type, c.fault, c.code));

    WriteText(channels, 2, MakeText(allocator, "abcd"), slot);
    EXPECT_EQ(slot.ReadErrorNumber(), c.textError) << c.rule;
    slot.ClearErrorNumber();
    WriteLineEnd(channels, 2, slot);
    EXPECT_EQ(slot.ReadErrorNumber(), c.lineEndError) << c.rule;
    EXPECT_EQ(api.Contents("out"), c.contents) << c.rule;
    EXPECT_NE(FindChannel(channels, 2), nullptr) << c.rule;
  }
}

// The same faults for a whole line in one write: what the platform took stays in the file, so
// a short write leaves a prefix of the line, and a refused write nothing.
TEST(LineWriterFailureTest, ALineThatFailsLeavesWhatThePlatformTook) {
  const struct {
    win::DWORD type;
    const char* fault;  // "fail", "short", "full"
    win::DWORD code;
    ErrorNumber error;
    const char* contents;
    const char* rule;
  } cases[] = {
      {win::FILE_TYPE_DISK, "fail", win::ERROR_ACCESS_DENIED, errors::kPermissionDenied, "",
       "a failed write"},
      {win::FILE_TYPE_DISK, "fail", win::ERROR_DISK_FULL, errors::kDiskFull, "", "disk full code"},
      {win::FILE_TYPE_DISK, "short", 2, errors::kDiskFull, "ab", "short inside the text"},
      {win::FILE_TYPE_DISK, "short", 5, errors::kDiskFull, "abcd\r", "short inside the line end"},
      {win::FILE_TYPE_PIPE, "short", 4, errors::kDeviceIo, "abcd", "short elsewhere"},
      {win::FILE_TYPE_DISK, "full", 5, errors::kDiskFull, "",
       "the disk fills: the whole line is refused"},
      {win::FILE_TYPE_DISK, "full", 6, errors::kNone, "abcd\r\n", "exactly full"},
  };
  for (const auto& c : cases) {
    FakeFileApi api;
    FakeTextAllocator allocator;
    FileChannels channels{api, allocator};
    ErrorSlot slot;
    ASSERT_TRUE(OpenOutputWithFault(api, channels, c.type, c.fault, c.code));

    TextValue line = MakeText(allocator, "abcd");
    EXPECT_TRUE(WriteLine(channels, 2, line, slot)) << c.rule << ": the line had its room";
    EXPECT_EQ(slot.ReadErrorNumber(), c.error) << c.rule;
    EXPECT_EQ(api.CountCalls(Op::kWrite), 1) << c.rule;
    EXPECT_EQ(api.Contents("out"), c.contents) << c.rule;
    EXPECT_EQ(line.View(), "abcd") << c.rule;
    ASSERT_NE(FindChannel(channels, 2), nullptr) << c.rule;
    if (c.type == win::FILE_TYPE_DISK) {
      EXPECT_EQ(FindChannel(channels, 2)->position, c.error == errors::kNone ? 6u : 0u) << c.rule;
    }
  }
}

}  // namespace
}  // namespace sepswap
