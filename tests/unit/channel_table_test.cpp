#include "files/channel_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_allocator.h"
#include "fakes/fake_file_api.h"
#include "files/line_reader.h"
#include "files/line_writer.h"
#include "support/open_modes.h"

namespace sepswap {
namespace {

using fakes::FakeFileApi;
using fakes::FakeTextAllocator;
using fakes::MakeText;
using Op = FakeFileApi::Op;
using support::kStatedRead;
using support::kStatedReadWrite;
using support::kStatedWrite;

constexpr win::DWORD kNoFault = 0;
// Any error mode of the caller's own (SEM_NOGPFAULTERRORBOX), and the one a guarded call runs in.
constexpr win::DWORD kCallersErrorMode = 0x0004;
constexpr win::DWORD kNoErrorPopUps = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

// One process's file state on the fakes: "in" (300 bytes), "out" (old contents), the folder
// "dir", a character device "con" and a pipe "pipe".
struct World {
  World() {
    api.AddFile("in", std::string(300, 'i'));
    api.AddFile("out", "old contents");
    api.AddDirectory("dir");
    api.AddFile("con", "", win::FILE_TYPE_CHAR);
    api.AddFile("pipe", "", win::FILE_TYPE_PIPE);
  }

  ErrorNumber Open(FileNumber number, std::string_view name, OpenMode mode,
                   std::int32_t recordLength = 128,
                   std::optional<win::HANDLE> handle = std::nullopt, std::uint16_t base = 1) {
    ErrorSlot slot;
    OpenChannel(channels, number, MakeText(allocator, name), mode, recordLength, handle, base,
                slot);
    return slot.ReadErrorNumber();
  }
  ErrorNumber Close(FileNumber number) {
    ErrorSlot slot;
    CloseChannel(channels, number, slot);
    return slot.ReadErrorNumber();
  }
  bool LocksFree() const {
    return channels.openLock.IsFree() && channels.tableLock.IsFree() && channels.guard.IsFree();
  }
  // The platform calls made, from the `from`-th on, as words: "create type seek-begin read".
  std::string Ops(std::size_t from = 0) const {
    std::string ops;
    for (std::size_t i = from; i < api.calls().size(); ++i) {
      const FakeFileApi::Call& call = api.calls()[i];
      if (!ops.empty()) ops += ' ';
      switch (call.op) {
        case Op::kCreateFile:
          ops += "create";
          break;
        case Op::kGetFileType:
          ops += "type";
          break;
        case Op::kSetFilePointer:
          ops += call.moveMethod == win::FILE_END ? "seek-end" : "seek-begin";
          if (call.distance != 0) ops.append("@").append(std::to_string(call.distance));
          break;
        case Op::kSetEndOfFile:
          ops += "setend";
          break;
        case Op::kRead:
          ops.append("read").append(std::to_string(call.count));
          break;
        case Op::kPeek:
          ops.append("peek").append(std::to_string(call.count));
          break;
        case Op::kWrite:
          ops.append("write").append(std::to_string(call.count));
          break;
        case Op::kClose:
          ops += "close";
          break;
      }
    }
    return ops;
  }

  FakeFileApi api;
  FakeTextAllocator allocator;
  FileChannels channels{api, allocator};
};

class ChannelTableTest : public ::testing::Test {
 protected:
  World w;
};

TEST_F(ChannelTableTest, NextFreeFileNumberCountsOnFromTheLastOneAndSkipsOpenNumbers) {
  EXPECT_EQ(NextFreeFileNumber(w.channels), 1);
  EXPECT_EQ(NextFreeFileNumber(w.channels), 2);  // 1 was never opened, yet not handed out again
  ASSERT_EQ(w.Open(4, "in", kInputMode), errors::kNone);
  EXPECT_EQ(NextFreeFileNumber(w.channels), 3);
  EXPECT_EQ(NextFreeFileNumber(w.channels), 5);  // 4 is open
  EXPECT_EQ(w.Close(4), errors::kNone);
  EXPECT_EQ(NextFreeFileNumber(w.channels), 6);  // a freed number waits for the wrap
  w.channels.lastFileNumber = 32766;
  EXPECT_EQ(NextFreeFileNumber(w.channels), 32767);
  EXPECT_EQ(NextFreeFileNumber(w.channels), 1);
  EXPECT_TRUE(w.LocksFree());
  EXPECT_EQ(w.api.calls().size(), 4u) << w.Ops();  // only the open and close of 4
}

TEST_F(ChannelTableTest, NextFreeFileNumberEndsWithMinusOneWhenEveryNumberIsOpen) {
  std::vector<Channel> all(32767);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].number = static_cast<FileNumber>(i + 1);
    all[i].next = i + 1 < all.size() ? &all[i + 1] : nullptr;
  }
  w.channels.head = all.data();
  const FileNumber number = NextFreeFileNumber(w.channels);
  w.channels.head = nullptr;  // the records are the vector's
  EXPECT_EQ(number, -1);
  EXPECT_EQ(w.Open(number, "in", kInputMode), errors::kBadFileNumber);
}

// The input starts at offset 0 with nothing in hand; the first line reads the first block.
TEST_F(ChannelTableTest, InputOpenStartsAtOffsetZeroWithNothingReadYet) {
  ASSERT_EQ(w.Open(1, "in", kInputMode, 128, std::nullopt, 1), errors::kNone);
  EXPECT_EQ(w.Ops(), "create type seek-begin");
  const FakeFileApi::Call& create = w.api.calls()[0];
  EXPECT_EQ(create.name, "in");
  EXPECT_EQ(create.access, win::GENERIC_READ);
  EXPECT_EQ(create.shareMode, 0u);
  EXPECT_EQ(create.disposition, win::OPEN_EXISTING);

  const Channel* channel = FindChannel(w.channels, 1);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->number, 1);
  EXPECT_EQ(channel->deviceKind, kDiskDevice);
  EXPECT_EQ(channel->kindBits, kKindInput);
  EXPECT_EQ(channel->accessBits, kStatedRead | kShareNone);
  EXPECT_EQ(channel->name.View(), "in");
  EXPECT_EQ(channel->position, 0u);
  EXPECT_EQ(channel->recordLength, 128);
  EXPECT_EQ(channel->bufferIndex, 0);
  EXPECT_EQ(channel->bufferCount, 0);
  EXPECT_FALSE(channel->handleBorrowed);
  EXPECT_EQ(channel->recordBase, 1);
  EXPECT_TRUE(w.LocksFree());
}

TEST_F(ChannelTableTest, OutputOpenEmptiesAnExistingFileAndCreatesAMissingOne) {
  ASSERT_EQ(w.Open(2, "out", kOutputMode),
            errors::kNone);  // OPEN_ALWAYS left ERROR_ALREADY_EXISTS behind
  EXPECT_EQ(w.Ops(), "create type seek-begin setend");
  EXPECT_EQ(w.api.calls()[0].access, win::GENERIC_WRITE);
  EXPECT_EQ(w.api.calls()[0].disposition, win::OPEN_ALWAYS);
  EXPECT_EQ(w.api.Contents("out"), "");
  EXPECT_EQ(FindChannel(w.channels, 2)->recordLength, 1);

  ASSERT_EQ(w.Open(3, "new", kOutputMode), errors::kNone);
  EXPECT_TRUE(w.api.Exists("new"));
  EXPECT_EQ(w.api.Contents("new"), "");
}

struct DecodeCase {
  OpenMode mode;
  std::int32_t recordLength;
  const char* name;
  win::DWORD access;
  win::DWORD shareMode;
  win::DWORD disposition;
  std::int32_t channelRecordLength;
  const char* rule;
};

constexpr win::DWORD kR = win::GENERIC_READ;
constexpr win::DWORD kW = win::GENERIC_WRITE;
constexpr win::DWORD kShareModeBoth = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;

const DecodeCase kDecodeCases[] = {
    {kInputMode, 128, "in", kR, 0, win::OPEN_EXISTING, 128, "input: read, no sharing, must exist"},
    {kOutputMode, 128, "out", kW, 0, win::OPEN_ALWAYS, 1, "output: write, created, length 1"},
    {MakeOpenMode(kKindInput, kStatedRead | kShareRead), 128, "in", kR, win::FILE_SHARE_READ,
     win::OPEN_EXISTING, 128, "others may read"},
    {MakeOpenMode(kKindInput, kStatedRead | kShareWrite), 128, "in", kR, win::FILE_SHARE_WRITE,
     win::OPEN_EXISTING, 128, "others may write"},
    {MakeOpenMode(kKindInput, kStatedRead | kShareBoth), 128, "in", kR, kShareModeBoth,
     win::OPEN_EXISTING, 128, "others may read and write"},
    {MakeOpenMode(kKindInput, kStatedReadWrite | kShareNone), 16, "in", kR | kW, 0,
     win::OPEN_EXISTING, 16, "both access bits"},
    {MakeOpenMode(0, kAccessNoReadOnlyRetry | kShareNone), 16, "in", 0, 0, win::OPEN_ALWAYS, 16,
     "no access bits, no kind"},
    {MakeOpenMode(kKindRecord, kStatedReadWrite | kShareNone), 64, "in", kR | kW, 0,
     win::OPEN_ALWAYS, 64, "record keeps its length"},
    {MakeOpenMode(kKindOutput | kKindRecord, kStatedWrite | kShareNone), 64, "in", kW, 0,
     win::OPEN_ALWAYS, 64, "output with record keeps its length"},
    {MakeOpenMode(kKindAppend, kStatedWrite | kShareNone), 64, "in", kW, 0, win::OPEN_ALWAYS, 1,
     "append: length 1"},
    {MakeOpenMode(kKindByteRecords, kStatedRead | kShareNone), 64, "in", kR, 0, win::OPEN_ALWAYS, 1,
     "byte records: length 1"},
    {MakeOpenMode(kKindDevice, kStatedRead | kShareNone), 64, "con", kR, 0, win::OPEN_EXISTING, 64,
     "device must exist"},
    {kOutputMode, 0, "out", kW, 0, win::OPEN_ALWAYS, 1, "forced length precedes its check"},
};

TEST(OpenModeTest, ModeWordDecodesToOpenParameters) {
  for (const DecodeCase& c : kDecodeCases) {
    World w;
    ASSERT_EQ(w.Open(1, c.name, c.mode, c.recordLength), errors::kNone) << c.rule;
    const FakeFileApi::Call& create = w.api.calls().at(0);
    EXPECT_EQ(create.access, c.access) << c.rule;
    EXPECT_EQ(create.shareMode, c.shareMode) << c.rule;
    EXPECT_EQ(create.disposition, c.disposition) << c.rule;
    const Channel* channel = FindChannel(w.channels, 1);
    ASSERT_NE(channel, nullptr) << c.rule;
    EXPECT_EQ(channel->recordLength, c.channelRecordLength) << c.rule;
    // The mode's high byte and low byte, as they stand.
    EXPECT_EQ(channel->kindBits, c.mode >> 8) << c.rule;
    EXPECT_EQ(channel->accessBits, c.mode & 0xFF) << c.rule;
  }
}

struct PositionCase {
  OpenMode mode;
  const char* name;
  std::uint16_t recordBase;
  std::int32_t recordLength;
  const char* ops;  // the calls after the file-type query
  ErrorNumber error;
  std::uint64_t position;
  const char* rule;
};

const PositionCase kPositionCases[] = {
    {kOutputMode, "out", 1, 128, "seek-begin setend", errors::kNone, 0,
     "output on disk is emptied"},
    {kOutputMode, "con", 1, 128, "", errors::kNone, 0, "output elsewhere: no seek, no truncation"},
    {MakeOpenMode(kKindAppend, kStatedWrite | kShareRead), "in", 1, 128, "seek-end", errors::kNone,
     300, "append starts at the end"},
    {MakeOpenMode(kKindAppend, kStatedWrite | kShareRead), "con", 1, 128, "close",
     errors::kBadFileMode, 0, "append needs a disk file"},
    {MakeOpenMode(kKindRecord, kStatedReadWrite | kShareRead), "in", 0, 128, "seek-begin",
     errors::kNone, ~std::uint64_t{0}, "record base 0: before offset 0"},
    {MakeOpenMode(kKindRecord, kStatedReadWrite | kShareRead), "in", 1, 128, "seek-begin",
     errors::kNone, 0, "record base 1"},
    {MakeOpenMode(kKindRecord, kStatedReadWrite | kShareRead), "in", 1, 32768, "seek-begin",
     errors::kNone, 0, "record length 32768 allowed"},
    {MakeOpenMode(kKindRecord, kStatedReadWrite | kShareRead), "in", 1, 32769, "close",
     errors::kInvalidCall, 0, "record length above 32768"},
    {kInputMode, "in", 1, 128, "seek-begin", errors::kNone, 0, "input starts at offset 0"},
    {kInputMode, "con", 1, 128, "", errors::kNone, 0, "input elsewhere reads nothing yet"},
    {MakeOpenMode(kKindInput | kKindOutput, kStatedRead | kShareNone), "in", 1, 128, "seek-begin",
     errors::kNone, 0, "input with output: input's positioning"},
    {MakeOpenMode(kKindDevice, kStatedRead | kShareNone), "in", 1, 128, "close",
     errors::kDeviceOpen, 0, "device kind refuses a disk file"},
    {MakeOpenMode(kKindDevice, kStatedRead | kShareNone), "con", 1, 128, "", errors::kNone, 0,
     "device kind on a device"},
    {MakeOpenMode(0, kStatedRead | kShareRead), "in", 1, 128, "seek-begin", errors::kNone, 0,
     "no kind: offset 0"},
    {MakeOpenMode(kKindByteRecords, kStatedRead | kShareRead), "in", 1, 128, "seek-begin",
     errors::kNone, 0, "byte records: offset 0"},
};

TEST(OpenPositionTest, EachKindIsPositionedAfterOpening) {
  for (const PositionCase& c : kPositionCases) {
    World w;
    EXPECT_EQ(w.Open(1, c.name, c.mode, c.recordLength, std::nullopt, c.recordBase), c.error)
        << c.rule;
    EXPECT_EQ(w.Ops(2), c.ops) << c.rule;
    if (c.error != errors::kNone) {
      EXPECT_EQ(FindChannel(w.channels, 1), nullptr) << c.rule;
      EXPECT_EQ(w.api.OpenHandles(), 0) << c.rule;
      continue;
    }
    EXPECT_EQ(FindChannel(w.channels, 1)->position, c.position) << c.rule;
  }
}

struct FailureCase {
  std::string_view name;
  OpenMode mode;
  FileNumber number;
  std::int32_t recordLength;
  Op faultOp;
  win::DWORD faultCode;  // kNoFault: none injected
  ErrorNumber error;
  bool noPlatformCall;
  const char* rule;
};

const FailureCase kFailureCases[] = {
    {"a*b", kInputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kBadFileName, true,
     "star in the name"},
    {"a?b", kOutputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kBadFileName, true,
     "question mark"},
    {"", kInputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kBadFileName, true,
     "empty name, no handle"},
    {"*", kInputMode, -1, 0, Op::kCreateFile, kNoFault, errors::kBadFileName, true,
     "name before number"},
    {"in", kInputMode, -1, 0, Op::kCreateFile, kNoFault, errors::kBadFileNumber, true,
     "number before length"},
    {"in", kInputMode, -32768, 128, Op::kCreateFile, kNoFault, errors::kBadFileNumber, true,
     "smallest number"},
    {"in", kInputMode, 1, 0, Op::kCreateFile, kNoFault, errors::kInvalidCall, true,
     "record length 0"},
    {"in", kInputMode, 1, -5, Op::kCreateFile, kNoFault, errors::kInvalidCall, true,
     "negative record length"},
    {"missing", kInputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kFileNotFound, false,
     "missing file"},
    {"nodir/in", kInputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kPathNotFound, false,
     "missing folder"},
    {"nodir/out", kOutputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kPathNotFound, false,
     "output folder"},
    {"dir", kInputMode, 1, 128, Op::kCreateFile, kNoFault, errors::kPermissionDenied, false,
     "a folder"},
    {"in", kInputMode, 1, 128, Op::kCreateFile, win::ERROR_ACCESS_DENIED, errors::kPermissionDenied,
     false, "access denied"},
    {"in", kInputMode, 1, 128, Op::kCreateFile, win::ERROR_TOO_MANY_OPEN_FILES,
     errors::kTooManyFiles, false, "too many open files"},
    {"in", MakeOpenMode(kKindDevice, kStatedRead | kShareNone), 1, 128, Op::kCreateFile,
     win::ERROR_FILE_NOT_FOUND, errors::kDeviceOpen, false, "device open failed"},
    {"in", kInputMode, 1, 128, Op::kSetFilePointer, win::ERROR_SEEK, errors::kMediaError, false,
     "input seek"},
    {"out", kOutputMode, 1, 128, Op::kSetFilePointer, win::ERROR_SEEK, errors::kMediaError, false,
     "output seek"},
    {"out", kOutputMode, 1, 128, Op::kSetEndOfFile, win::ERROR_WRITE_PROTECT,
     errors::kPermissionDenied, false, "truncation"},
    {"in", MakeOpenMode(kKindAppend, kStatedWrite | kShareRead), 1, 128, Op::kSetFilePointer,
     win::ERROR_INVALID_PARAMETER, errors::kInvalidCall, false, "append seek"},
    {"in", MakeOpenMode(kKindRecord, kStatedReadWrite | kShareRead), 1, 128, Op::kSetFilePointer,
     win::ERROR_INVALID_FUNCTION, errors::kPathFileAccess, false, "record seek"},
    {"in", MakeOpenMode(0, kStatedRead | kShareRead), 1, 128, Op::kSetFilePointer,
     win::ERROR_DISK_FULL, errors::kDiskFull, false, "other kind's seek"},
};

// The answers of the kind questions for the mixes where they part: a kind byte is whatever the
// mode word's high byte is, so every mix is one an open can give a channel.
TEST(KindQuestionsTest, EachMixOfKindBitsHasItsAnswers) {
  using P = OpenPlacement;
  struct Case {
    std::uint8_t kindBits;
    bool mayRead;
    bool mayWrite;
    bool finishes;
    OpenPlacement placement;
  };
  const Case cases[] = {
      {0, false, false, false, P::kAtStart},
      {kKindInput, true, false, false, P::kInputStart},
      {kKindOutput, false, true, true, P::kEmptied},
      {kKindAppend, false, true, false, P::kAtEnd},
      {kKindRecord, false, false, false, P::kRecords},
      {kKindDevice, false, false, false, P::kDeviceOnly},
      {kKindByteRecords, false, false, false, P::kAtStart},
      {kKindInput | kKindDevice, true, false, false, P::kInputStart},
      {kKindInput | kKindOutput, false, false, true, P::kInputStart},
      {kKindInput | kKindByteRecords, false, false, false, P::kInputStart},
      {kKindOutput | kKindAppend, false, true, true, P::kAtEnd},
      {kKindOutput | kKindRecord, false, false, true, P::kRecords},
      {kKindOutput | kKindDevice, false, false, true, P::kDeviceOnly},
      {kKindOutput | kKindByteRecords, false, false, true, P::kAtStart},
      {kKindAppend | kKindRecord, false, false, false, P::kAtEnd},
      {0xFF, false, false, true, P::kAtEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kindBits));
    EXPECT_EQ(MayRead(c.kindBits), c.mayRead);
    EXPECT_EQ(MayWrite(c.kindBits), c.mayWrite);
    EXPECT_EQ(IsOutputToFinish(c.kindBits), c.finishes);
    EXPECT_EQ(PlacementOf(c.kindBits), c.placement);
  }
  // Over every kind byte: no channel is both read and written, and an output is emptied at open
  // only when the output bit stands alone, though close finishes every output.
  for (int bits = 0; bits < 256; ++bits) {
    const auto kind = static_cast<std::uint8_t>(bits);
    SCOPED_TRACE(bits);
    EXPECT_FALSE(MayRead(kind) && MayWrite(kind));
    EXPECT_EQ(PlacementOf(kind) == P::kEmptied, kind == kKindOutput);
    EXPECT_TRUE(PlacementOf(kind) != P::kEmptied || IsOutputToFinish(kind));
  }
}

TEST(OpenFailureTest, EveryFailureLeavesNoChannelAndNoOpenFile) {
  for (const FailureCase& c : kFailureCases) {
    World w;
    const bool existed = w.api.Exists(std::string(c.name));
    if (c.faultCode != kNoFault) w.api.FailCall(c.faultOp, c.faultCode);
    EXPECT_EQ(w.Open(c.number, c.name, c.mode, c.recordLength), c.error) << c.rule;
    EXPECT_EQ(w.channels.head, nullptr) << c.rule;
    EXPECT_EQ(w.api.OpenHandles(), 0) << c.rule << ": " << w.Ops();
    EXPECT_EQ(w.allocator.live, 0) << c.rule;
    EXPECT_TRUE(w.LocksFree()) << c.rule;
    if (c.noPlatformCall) {
      EXPECT_EQ(w.Ops(), "") << c.rule;
    }
    EXPECT_EQ(w.api.Contents("in"), std::string(300, 'i')) << c.rule;
    EXPECT_EQ(w.api.Exists(std::string(c.name)), existed) << c.rule << ": nothing created";
  }
}

TEST_F(ChannelTableTest, TheSameFileForInputAndOutputIsASharingViolation) {
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  EXPECT_EQ(w.Open(2, "in", kOutputMode), errors::kPermissionDenied);
  EXPECT_EQ(w.api.Contents("in"), std::string(300, 'i'));
  EXPECT_EQ(w.api.OpenHandles(), 1);
  EXPECT_EQ(FindChannel(w.channels, 2), nullptr);
  ErrorSlot slot;
  EXPECT_EQ(ReadLine(w.channels, 1, slot).Length(), 300);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

// An input that opens but whose first block cannot be read is open: the first line meets the
// failure, as a read failure, not the open.
TEST_F(ChannelTableTest, AFirstBlockThatCannotBeReadFailsTheFirstLineNotTheOpen) {
  w.api.FailReadAt("in", 0, win::ERROR_GEN_FAILURE);
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  ASSERT_NE(FindChannel(w.channels, 1), nullptr);
  ErrorSlot slot;
  EXPECT_TRUE(ReadLine(w.channels, 1, slot).IsEmpty());
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kMediaError) << "the mapped read failure";
  EXPECT_EQ(w.Ops(3), "seek-begin read128");
  EXPECT_EQ(w.Close(1), errors::kNone);
}

TEST_F(ChannelTableTest, AnOpenNumberIsRefusedAsAlreadyOpenWithoutAPlatformCall) {
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  const std::size_t before = w.api.calls().size();
  EXPECT_EQ(w.Open(1, "out", kOutputMode), errors::kFileAlreadyOpen);
  EXPECT_EQ(w.Ops(before), "");
  EXPECT_EQ(FindChannel(w.channels, 1)->name.View(), "in");
  EXPECT_EQ(w.api.Contents("out"), "old contents");
}

TEST_F(ChannelTableTest, NoMemoryForTheChannelOrItsNameIsOutOfMemory) {
  ErrorSlot slot;
  TextValue name = MakeText(w.allocator, "in");
  w.allocator.FailAllocation(1);  // the channel
  OpenChannel(w.channels, 1, std::move(name), kInputMode, 128, std::nullopt, 1, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(w.Ops(), "");

  slot.ClearErrorNumber();
  name = MakeText(w.allocator, "in");
  w.allocator.FailAllocation(2);  // the name copy, after the file was opened and read
  OpenChannel(w.channels, 1, std::move(name), kInputMode, 128, std::nullopt, 1, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(w.channels.head, nullptr);
  EXPECT_EQ(w.api.OpenHandles(), 0);
  EXPECT_EQ(w.allocator.live, 0);

  slot.ClearErrorNumber();
  OpenChannel(w.channels, 1, MakeText(w.allocator, "in"), kInputMode, 0x7FFFFFFF, std::nullopt, 1,
              slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory) << "a data area past the largest block";
}

TEST_F(ChannelTableTest, ReadWriteOpenIsRetriedReadOnlyUnlessAccessIsStated) {
  w.api.FailCall(Op::kCreateFile, win::ERROR_ACCESS_DENIED);
  ASSERT_EQ(w.Open(1, "in", MakeOpenMode(kKindInput, kAccessRead | kAccessWrite | kShareNone)),
            errors::kNone);
  EXPECT_EQ(w.Ops(), "create create type seek-begin");
  EXPECT_EQ(w.api.calls()[0].access, kR | kW);
  EXPECT_EQ(w.api.calls()[1].access, kR);
  EXPECT_EQ(FindChannel(w.channels, 1)->accessBits, kAccessRead | kShareNone);

  World stated;
  stated.api.FailCall(Op::kCreateFile, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(stated.Open(1, "in", MakeOpenMode(kKindInput, kStatedReadWrite | kShareNone)),
            errors::kPermissionDenied);
  EXPECT_EQ(stated.Ops(), "create");

  World both;
  both.api.FailCall(Op::kCreateFile, win::ERROR_ACCESS_DENIED);
  both.api.FailCall(Op::kCreateFile, win::ERROR_FILE_NOT_FOUND, 1);
  EXPECT_EQ(both.Open(1, "in", MakeOpenMode(kKindInput, kAccessRead | kAccessWrite | kShareNone)),
            errors::kFileNotFound)
      << "the retry's own failure is recorded";
  EXPECT_EQ(both.Ops(), "create create");
}

TEST_F(ChannelTableTest, AFailingFileTypeQueryMeansNotADisk) {
  w.api.FailCall(Op::kGetFileType, win::ERROR_INVALID_HANDLE);
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  EXPECT_EQ(w.Ops(), "create type");
  EXPECT_EQ(FindChannel(w.channels, 1)->deviceKind, kOtherDevice);
}

TEST_F(ChannelTableTest, ASuppliedHandleIsUsedAndNeverClosed) {
  const win::HANDLE handle = w.api.CreateFileUtf8("in", kR, 0, win::OPEN_EXISTING, 0);
  w.api.ClearLog();
  ASSERT_EQ(w.Open(1, "", kInputMode, 128, handle), errors::kNone)
      << "an empty name is fine with a handle";
  EXPECT_EQ(w.Ops(), "type seek-begin");
  EXPECT_TRUE(FindChannel(w.channels, 1)->handleBorrowed);
  EXPECT_EQ(w.Close(1), errors::kNone);
  EXPECT_EQ(w.Ops(3), "");
  EXPECT_EQ(w.api.OpenHandles(), 1);

  w.api.FailCall(Op::kSetFilePointer, win::ERROR_SEEK);
  EXPECT_EQ(w.Open(1, "", kInputMode, 128, handle), errors::kMediaError);
  EXPECT_EQ(w.api.OpenHandles(), 1) << "a failed open leaves a supplied handle open";
}

// 255 bytes is the longest name. A longer one is refused whole, never cut: its first 255 bytes
// may well name another file, which must stay as it was.
TEST_F(ChannelTableTest, ANameOf255BytesOpensAndALongerOneIsABadFileName) {
  const std::string n255(255, 'n');
  w.api.AddFile(n255, "kept");
  ASSERT_EQ(w.Open(1, n255, kInputMode), errors::kNone);
  EXPECT_EQ(w.api.calls()[0].name, n255);
  EXPECT_EQ(FindChannel(w.channels, 1)->name.View(), n255);
  ASSERT_EQ(w.Close(1), errors::kNone);

  const std::size_t before = w.api.calls().size();
  for (const std::string& name :
       {n255 + "x", n255 + std::string(45, 'x'), std::string(4096, 'y')}) {
    EXPECT_EQ(w.Open(2, name, kOutputMode), errors::kBadFileName) << name.size() << " bytes";
    EXPECT_EQ(w.Open(3, name, kInputMode), errors::kBadFileName) << name.size() << " bytes";
  }
  EXPECT_EQ(w.Ops(before), "") << "no platform call";
  EXPECT_EQ(w.api.Contents(n255), "kept");
  EXPECT_EQ(w.channels.head, nullptr);
  EXPECT_EQ(w.allocator.live, 0);

  std::string wild = n255;
  wild[254] = '?';
  EXPECT_EQ(w.Open(2, wild, kOutputMode), errors::kBadFileName) << "the last byte is checked";
}

// The limit counts what the platform's names are made of: on Windows UTF-16 units, so a name
// NTFS takes is not refused for its UTF-8 bytes, and 255 units of three bytes each still fit.
// A leading \\?\ is a path form, not a wildcard; a question mark or star anywhere else is.
TEST_F(ChannelTableTest, TheLimitCountsThePlatformsUnitsAndAFileNamespacePrefixIsNoWildcard) {
  std::string sun90;
  for (int i = 0; i < 90; ++i) sun90 += "\xE6\x97\xA5";
  std::string sun255;
  for (int i = 0; i < 255; ++i) sun255 += "\xE6\x97\xA5";
  const struct {
    std::string name;
    bool inUtf16Units;
    ErrorNumber expected;
    const char* rule;
  } cases[] = {
      {sun90 + ".txt", true, errors::kNone, "94 units, 274 bytes: a name on Windows"},
      {sun255, true, errors::kNone, "255 units of 3 bytes each"},
      {sun255 + "x", true, errors::kBadFileName, "256 units"},
      {std::string(256, 'a'), true, errors::kBadFileName, "256 units of one byte"},
      {sun90 + ".txt", false, errors::kBadFileName, "274 bytes: too long on Linux"},
      {"\\\\?\\C:\\dir\\in.tsv", true, errors::kNone, "a file namespace prefix"},
      {"\\\\?\\C:\\dir\\in?.tsv", true, errors::kBadFileName, "a wildcard after it"},
      {"\\\\?\\C:\\dir\\*", true, errors::kBadFileName, "a star after it"},
      {"C:\\\\?\\in.tsv", true, errors::kBadFileName, "the prefix counts only at the start"},
      {"\\\\.\\?\\in.tsv", true, errors::kBadFileName, "the device prefix is no such form"},
  };
  for (const auto& c : cases) {
    World world;
    if (c.inUtf16Units) world.api.CountNamesInUtf16Units();
    world.api.AddFile(c.name, "a\tb\r\n");
    EXPECT_EQ(world.Open(1, c.name, kInputMode), c.expected) << c.rule;
    if (c.expected == errors::kNone) {
      EXPECT_EQ(world.api.calls()[0].name, c.name) << c.rule << ": handed over whole";
      EXPECT_EQ(FindChannel(world.channels, 1)->name.View(), c.name) << c.rule;
      EXPECT_EQ(world.Close(1), errors::kNone) << c.rule;
    } else {
      EXPECT_EQ(world.api.CountCalls(Op::kCreateFile), 0) << c.rule;
    }
    EXPECT_EQ(world.allocator.live, 0) << c.rule;
  }
}

TEST_F(ChannelTableTest, CloseIgnoresNumbersWithoutAChannel) {
  EXPECT_EQ(w.Close(1), errors::kNone);
  EXPECT_EQ(w.Close(0), errors::kNone);
  ASSERT_EQ(w.Open(1, "missing", kInputMode), errors::kFileNotFound);
  EXPECT_EQ(w.Close(1), errors::kNone);
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  EXPECT_EQ(w.Close(1), errors::kNone);
  const std::size_t before = w.api.calls().size();
  EXPECT_EQ(w.Close(1), errors::kNone);
  EXPECT_EQ(w.Ops(before), "");
  EXPECT_EQ(w.allocator.live, 0);
}

struct CloseCase {
  OpenMode mode;
  const char* name;
  win::DWORD setEndFault;  // kNoFault: none
  win::DWORD closeFault;
  const char* ops;  // the calls of the close
  ErrorNumber error;
  const char* rule;
};

const CloseCase kCloseCases[] = {
    {kOutputMode, "out", kNoFault, kNoFault, "setend close", errors::kNone,
     "output on disk is cut"},
    {kInputMode, "in", kNoFault, kNoFault, "close", errors::kNone, "input is only closed"},
    {kOutputMode, "con", kNoFault, kNoFault, "close", errors::kNone,
     "output elsewhere is only closed"},
    {MakeOpenMode(kKindAppend, kStatedWrite | kShareRead), "out", kNoFault, kNoFault, "close",
     errors::kNone, "append is not cut"},
    {kOutputMode, "out", win::ERROR_WRITE_PROTECT, kNoFault, "setend close",
     errors::kPermissionDenied, "truncation fails, still closed"},
    {kOutputMode, "out", kNoFault, win::ERROR_INVALID_HANDLE, "setend close", errors::kInternal,
     "close fails"},
    {kOutputMode, "out", win::ERROR_WRITE_PROTECT, win::ERROR_INVALID_HANDLE, "setend close",
     errors::kPermissionDenied, "the first failure is recorded"},
};

TEST(CloseChannelTest, EveryStepIsCarriedOutAndTheFirstFailureRecorded) {
  for (const CloseCase& c : kCloseCases) {
    World w;
    ASSERT_EQ(w.Open(1, c.name, c.mode), errors::kNone) << c.rule;
    const std::size_t before = w.api.calls().size();
    if (c.setEndFault != kNoFault) w.api.FailCall(Op::kSetEndOfFile, c.setEndFault);
    if (c.closeFault != kNoFault) w.api.FailCall(Op::kClose, c.closeFault);
    EXPECT_EQ(w.Close(1), c.error) << c.rule;
    EXPECT_EQ(w.Ops(before), c.ops) << c.rule;
    EXPECT_EQ(w.channels.head, nullptr) << c.rule;
    EXPECT_EQ(w.api.OpenHandles(), 0) << c.rule;
    EXPECT_EQ(w.allocator.live, 0) << c.rule;
    EXPECT_TRUE(w.LocksFree()) << c.rule;
  }
}

TEST_F(ChannelTableTest, EveryPlatformCallRunsGuarded) {
  w.api.SetErrorMode(kCallersErrorMode);
  const int modeSetsBefore = w.api.setErrorModeCalls();
  ErrorSlot slot;
  ASSERT_EQ(w.Open(1, "in", kInputMode), errors::kNone);
  ASSERT_EQ(w.Open(2, "out", kOutputMode), errors::kNone);
  ReadLine(w.channels, 1, slot);
  WriteText(w.channels, 2, MakeText(w.allocator, "x"), slot);
  WriteLineEnd(w.channels, 2, slot);
  w.api.FailCall(Op::kClose, win::ERROR_INVALID_HANDLE);
  w.Close(1);
  w.Close(2);
  for (const FakeFileApi::Call& call : w.api.calls()) {
    EXPECT_EQ(call.errorMode, kNoErrorPopUps);
    EXPECT_EQ(call.lastError, win::ERROR_SUCCESS);
  }
  EXPECT_EQ(w.api.setErrorModeCalls() - modeSetsBefore, 2 * static_cast<int>(w.api.calls().size()));
  EXPECT_EQ(w.api.errorMode(), kCallersErrorMode);
}

}  // namespace
}  // namespace sepswap
