// ReadLine over the in-memory file system against a reference splitter that walks the bytes
// once, and a check that the lines with the line ends they lost give the input back. The
// number of calls is bounded, so a reader that stops consuming is caught as a wrong answer.
//
// Input: a control byte, two bytes of record length, two bytes of fault position, a repeat
// byte, then the file's contents.
//   control bits 0-1  the file's kind: 0 and 3 a disk file, 1 a character device, 2 a pipe
//   control bit 2     contents folded onto a few letters (CR, LF, byte 26, tab, 0 among them)
//   control bit 3     storage runs out from the allocation named by the fault position
//   control bit 4     a read that takes the byte at the fault position fails
//   control bit 5     the channel lets others write the file (always refilled)
//   control bit 6     the contents are repeated 1 to 8 times (long lines, many blocks)
//   control bit 7     wide units: a UTF-16 or UTF-32 mark goes first and ReadTextUnits is
//                     asked; folded contents are then folded onto whole units
//   repeat bit 7      the mark's order: big-endian when set
//   repeat bit 6      one byte more at the end, so the length may not be a whole number of units
//   repeat bit 5      32-bit units (UTF-32) rather than 16-bit ones
//   record length     1 to 300

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_file_api.h"
#include "files/channel_table.h"
#include "files/line_reader.h"
#include "fuzz_support.h"
#include "runtime/text_units.h"

namespace sepswap::fuzz {
namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kEnd = 26;

namespace reference {

// One result of a call: a line, or the end of the data (62).
struct Result {
  bool pastEnd;
  std::string line;
  std::size_t consumedTo;  // offset just after the line's end in the input
};

// A disk file: the data is everything before the first byte 26; a line ends at CR, and an LF
// right after it belongs to the line end. A final line needs no end; nothing follows the data.
std::vector<Result> DiskLines(const std::string& input) {
  const std::string data = input.substr(0, input.find(kEnd));
  std::vector<Result> results;
  std::string line;
  std::size_t p = 0;
  while (p < data.size()) {
    const char c = data[p++];
    if (c != kCr) {
      line += c;
      continue;
    }
    if (p < data.size() && data[p] == kLf) ++p;
    results.push_back({false, line, p});
    line.clear();
  }
  if (!line.empty()) results.push_back({false, line, p});
  return results;
}

// Any other source is read byte by byte: CR ends a line and nothing after it is taken, so an
// LF after it starts the next line; byte 26 is consumed and ends the line, or gives 62 when the
// line is empty, and reading goes on after it.
std::vector<Result> StreamLines(const std::string& input) {
  std::vector<Result> results;
  std::string line;
  std::size_t p = 0;
  while (p < input.size()) {
    const char c = input[p++];
    if (c == kCr) {
      results.push_back({false, line, p});
      line.clear();
    } else if (c == kEnd) {
      results.push_back({line.empty(), line, p});
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) results.push_back({false, line, p});
  return results;
}

// Wide units, walked apart from the channel's blocks: the input is cut into units of `width`
// bytes (2 or 4) in the order, and the bytes after the last whole unit are no unit.
struct Unit {
  std::uint32_t value;
  std::size_t at;  // offset of its first byte
};

std::vector<Unit> UnitsOf(const std::string& input, bool bigEndian, std::size_t width) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at + width <= input.size(); at += width) {
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < width; ++b) {
      const auto byte = static_cast<std::uint8_t>(input[at + (bigEndian ? b : width - 1 - b)]);
      value = value << 8 | byte;
    }
    units.push_back({value, at});
  }
  return units;
}

// The bytes after the last whole unit, when the data reaches them.
std::string Rest(const std::string& input, std::size_t width) {
  return input.substr(input.size() - input.size() % width);
}

// A disk file of units: the data ends at the first unit 26; a unit 10 right after a unit 13
// belongs to the line end. The odd last byte, if the data reaches it, is left over.
std::vector<Result> DiskUnitLines(const std::string& input, bool bigEndian, std::size_t width,
                                  std::string& trailing) {
  const std::vector<Unit> all = UnitsOf(input, bigEndian, width);
  std::vector<Result> results;
  std::string line;
  std::size_t i = 0;
  bool ended = false;
  while (i < all.size()) {
    const Unit u = all[i++];
    if (u.value == kEnd) {
      ended = true;
      break;
    }
    if (u.value != kCr) {
      line += input.substr(u.at, width);
      continue;
    }
    if (i < all.size() && all[i].value == kLf) ++i;
    results.push_back({false, line, 0});
    line.clear();
  }
  if (!line.empty()) results.push_back({false, line, 0});
  trailing = ended ? "" : Rest(input, width);
  return results;
}

// A stream of units: unit 13 ends a line and nothing after it is taken; a unit 26 is consumed
// and ends the line, or gives 62 when the line is empty. The odd last byte is left over.
std::vector<Result> StreamUnitLines(const std::string& input, bool bigEndian, std::size_t width,
                                    std::string& trailing) {
  std::vector<Result> results;
  std::string line;
  for (const Unit& u : UnitsOf(input, bigEndian, width)) {
    if (u.value == kCr) {
      results.push_back({false, line, 0});
      line.clear();
    } else if (u.value == kEnd) {
      results.push_back({line.empty(), line, 0});
      line.clear();
    } else {
      line += input.substr(u.at, width);
    }
  }
  if (!line.empty()) results.push_back({false, line, 0});
  trailing = Rest(input, width);
  return results;
}

}  // namespace reference

// The delivered lines, each followed by the line end it lost, rebuild the input from its start
// up to the end of the data (the first byte 26 on a disk file). A 62 stands for the end, or on
// a stream for the one byte 26 it consumed. `complete`: no failure cut the reading short.
void RequireRebuilds(const std::string& input, const std::vector<reference::Result>& got, bool disk,
                     bool complete) {
  const std::size_t dataEnd = disk ? std::min(input.find(kEnd), input.size()) : input.size();
  std::size_t p = 0;
  for (const reference::Result& r : got) {
    if (r.pastEnd) {
      if (disk || p == input.size()) {
        Require(p == dataEnd, "62 only at the end of the data");
        continue;
      }
      Require(input[p] == kEnd, "62 mid-stream stands for byte 26");
      ++p;
      continue;
    }
    RequireEqual(input.substr(p, r.line.size()), r.line, "a line is the input's next bytes");
    p += r.line.size();
    if (p == input.size()) continue;
    Require(input[p] == kCr || input[p] == kEnd, "a line ends at CR, byte 26 or the end");
    if (disk && input[p] == kEnd) continue;  // never consumed on a disk file
    ++p;
    if (disk && input[p - 1] == kCr && p < input.size() && input[p] == kLf) ++p;
  }
  if (complete) Require(p == dataEnd, "the lines cover the whole data");
}

// Reads the open channel 1 to its end, or to the first failure, and checks every call.
void ReadAll(FileChannels& channels, fakes::FakeFileApi& api, fakes::FakeTextAllocator& allocator,
             const std::string& contents, const std::vector<reference::Result>& expected, bool disk,
             std::uint32_t faultAt, bool storageFails, bool readFails, bool units,
             const std::string& trailing, bool peeked) {
  if (storageFails) allocator.FailAllAllocationsFrom(static_cast<int>(faultAt % 32) + 1);

  // Every successful call consumes at least one byte, so the whole input takes at most one
  // call per byte; two more must both give 62.
  const std::size_t callBound = contents.size() + 2;
  std::vector<reference::Result> got;
  ErrorNumber failure = errors::kNone;
  for (std::size_t call = 0; call < callBound; ++call) {
    ErrorSlot slot;
    const TextValue line = ReadLine(channels, 1, slot);
    const ErrorNumber error = slot.ReadErrorNumber();
    if (error != errors::kNone && error != errors::kPastEnd) {
      RequireEqual(line.View(), "", "a failed read gives the empty text");
      failure = error;
      break;
    }
    if (error == errors::kPastEnd) RequireEqual(line.View(), "", "62 gives the empty text");
    got.push_back({error == errors::kPastEnd, std::string(line.View()), 0});
  }

  if (failure != errors::kNone) {
    Require((storageFails && failure == errors::kOutOfMemory) ||
                (readFails && failure == errors::kMediaError),
            "only an injected fault fails a read");
  }
  // What came before a failure, or everything, agrees with the reference call by call; after
  // the reference's results every call gives 62.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i < expected.size()) {
      Require(got[i].pastEnd == expected[i].pastEnd, "62 exactly where the reference has it");
      RequireEqual(got[i].line, expected[i].line, "the line the reference delivers");
      // A peeked pipe's lines come from the peeked copy and are taken afterwards: a take that
      // fails fails a later call, after the lines the peek showed.
      if (readFails && !units && !peeked) {
        Require(expected[i].consumedTo <= faultAt, "no line takes the byte whose read failed");
      }
    } else {
      Require(got[i].pastEnd, "after the last line every call gives 62");
    }
  }
  if (failure == errors::kNone) {
    Require(got.size() == callBound, "no call fails without a fault");
    Require(got.size() >= expected.size() + 2, "the input ends within the bound");
  }
  if (!units) RequireRebuilds(contents, got, disk, failure == errors::kNone);
  if (units && failure == errors::kNone) {
    ErrorSlot slot;
    TextValue rest;
    ReadTrailingBytes(channels, 1, rest, slot);
    if (slot.ReadErrorNumber() == errors::kNone) {
      RequireEqual(rest.View(), trailing, "the byte after the last whole unit");
      ReadTrailingBytes(channels, 1, rest, slot);
      RequireEqual(rest.View(), "", "the byte is taken once");
    } else {
      Require(storageFails && slot.ReadErrorNumber() == errors::kOutOfMemory,
              "only an injected fault fails the trailing byte");
    }
  }

  // No byte is read twice from a stream; a disk file costs one read per block and call.
  const auto reads = static_cast<std::size_t>(api.CountCalls(fakes::FakeFileApi::Op::kRead));
  if (!disk) {
    // Looking for the mark reads up to four bytes, one at a time.
    Require(reads <= contents.size() + got.size() + 3, "a stream's bytes are read once each");
  } else {
    Require(reads <= 2 * (contents.size() + 1) + 2 * (got.size() + 1), "reads are bounded");
  }

  allocator.Reset();
  ErrorSlot closeSlot;
  CloseChannel(channels, 1, closeSlot);
}

void Run(FuzzInput input) {
  const std::uint8_t control = input.TakeByte();
  const std::uint32_t lengthBits = input.TakeByte() | std::uint32_t{input.TakeByte()} << 8;
  const std::uint32_t faultAt = input.TakeByte() | std::uint32_t{input.TakeByte()} << 8;
  const std::uint8_t repeat = input.TakeByte();
  const std::int32_t recordLength = static_cast<std::int32_t>(lengthBits % 300) + 1;
  const win::DWORD kind = (control & 3) == 1   ? win::FILE_TYPE_CHAR
                          : (control & 3) == 2 ? win::FILE_TYPE_PIPE
                                               : win::FILE_TYPE_DISK;
  const bool disk = kind == win::FILE_TYPE_DISK;
  const bool storageFails = (control & 0x08) != 0;
  const bool readFails = (control & 0x10) != 0;
  const OpenMode mode =
      (control & 0x20) != 0
          ? MakeOpenMode(kKindInput, kAccessRead | kAccessNoReadOnlyRetry | kShareWrite)
          : kInputMode;
  const bool units = (control & 0x80) != 0;
  const bool bigEndian = (repeat & 0x80) != 0;
  const std::size_t width = (repeat & 0x20) != 0 ? 4 : 2;
  std::string piece(input.TakeRest());
  if ((control & 0x04) != 0) piece = FoldOnto(piece, std::string_view("a\r\n\x1a\t\0", 6));
  if (units && (control & 0x04) != 0) {
    std::string wide;
    for (const char c : piece) {
      std::string unit(width, '\0');
      unit[bigEndian ? width - 1 : 0] = c;
      wide += unit;
    }
    piece = wide;
  }
  std::string contents = piece;
  if ((control & 0x40) != 0) {
    for (int i = repeat % 8; i > 0; --i) contents += piece;
  }
  if (units) {
    const std::string le16("\xff\xfe", 2), be16("\xfe\xff", 2);
    const std::string le32("\xff\xfe\0\0", 4), be32("\0\0\xfe\xff", 4);
    contents.insert(0, width == 4 ? (bigEndian ? be32 : le32) : (bigEndian ? be16 : le16));
    if ((repeat & 0x40) != 0) contents += std::string(1 + repeat % (width - 1), 'Z');
  }
  // The reference's own reading of the mark: the first four bytes FF FE 00 00 or 00 00 FE FF
  // on a data area that holds four, else the first two FF FE or FE FF on one that holds two.
  // Without ReadTextUnits a channel is bytes whatever it starts with.
  const auto starts = [&](const char* mark, std::size_t length) {
    return contents.size() >= length && contents.compare(0, length, mark, length) == 0;
  };
  std::size_t markWidth = 0;
  bool markBigEndian = false;
  if (units && recordLength >= 4 && (starts("\xff\xfe\0\0", 4) || starts("\0\0\xfe\xff", 4))) {
    markWidth = 4;
    markBigEndian = contents[0] == '\0';
  } else if (units && recordLength >= 2 && (starts("\xff\xfe", 2) || starts("\xfe\xff", 2))) {
    markWidth = 2;
    markBigEndian = contents[0] == '\xfe';
  }
  const bool readAsUnits = markWidth != 0;
  std::string trailing;
  const std::vector<reference::Result> expected =
      !readAsUnits ? (disk ? reference::DiskLines(contents) : reference::StreamLines(contents))
      : disk       ? reference::DiskUnitLines(contents, markBigEndian, markWidth, trailing)
                   : reference::StreamUnitLines(contents, markBigEndian, markWidth, trailing);

  fakes::FakeFileApi api;
  fakes::FakeTextAllocator allocator;
  api.AddFile("in", contents, kind);
  {
    FileChannels channels(api, allocator);
    // Armed before the open: should the open read, the fault must meet that read too.
    if (readFails) api.FailReadAt("in", faultAt, win::ERROR_GEN_FAILURE);
    ErrorSlot openSlot;
    OpenChannel(channels, 1, fakes::MakeText(allocator, "in"), mode, recordLength, std::nullopt, 1,
                openSlot);
    // The first block is read at the first line (or at the look for the mark), so a read fault
    // fails a read, never the open.
    Require(openSlot.ReadErrorNumber() == errors::kNone, "the input opens");
    bool decided = true;
    if (units) {
      ErrorSlot unitsSlot;
      const TextUnits got = ReadTextUnits(channels, 1, unitsSlot);
      if (unitsSlot.ReadErrorNumber() != errors::kNone) {
        Require(readFails, "only an injected fault fails the look for the mark");
        decided = false;
      } else {
        const TextUnits want = !readAsUnits     ? TextUnits::kBytes
                               : markWidth == 4 ? (markBigEndian ? TextUnits::kUtf32BigEndian
                                                                 : TextUnits::kUtf32LittleEndian)
                               : markBigEndian  ? TextUnits::kUtf16BigEndian
                                                : TextUnits::kUtf16LittleEndian;
        Require(got == want, "the units the first bytes say");
      }
    }
    if (decided) {
      ReadAll(channels, api, allocator, contents, expected, disk, faultAt, storageFails, readFails,
              readAsUnits, trailing, kind == win::FILE_TYPE_PIPE);
    } else {
      ErrorSlot closeSlot;
      CloseChannel(channels, 1, closeSlot);
    }
  }
  Require(allocator.live == 0, "every text and channel is released");
  Require(api.OpenHandles() == 0, "the file is closed");
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sepswap::fuzz::Run(sepswap::fuzz::FuzzInput(data, size));
  return 0;
}
