#include "files/line_reader.h"

#include <cstring>
#include <string_view>

#include "files/system_call_guard.h"
#include "runtime/byte_scan.h"

namespace sepswap {
namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kEndOfData = 26;

enum class Fetch { kBytes, kEnd, kFailed };

// Makes at least one unit of kWidth bytes available at buffer[bufferIndex] of a disk channel.
// A refill reads the block that starts at the next unread byte, seeking to its absolute offset
// first so that nothing depends on where the file pointer was left; so a 16-bit unit split by
// a block's end is read whole with the next block. Channels that others may write are always
// refilled, so bytes kept from an earlier call are never reused. A block shorter than kWidth
// is the end of the file.
// The width is a constant, so that the byte readers' test is the plain one.
template <std::int32_t kWidth>
Fetch FetchDisk(FileChannels& channels, Channel& channel, ErrorNumber& error) {
  const bool othersMayWrite = OthersMayWrite(ShareCodeOf(channel.accessBits));
  if (!othersMayWrite && channel.bufferCount - channel.bufferIndex >= kWidth) return Fetch::kBytes;

  const std::uint64_t offset = channel.position + static_cast<std::uint64_t>(channel.bufferIndex);
  const auto seek = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.SetFilePointer(channel.handle, static_cast<std::int64_t>(offset), win::FILE_BEGIN);
  });
  if (seek.failed) {
    channel.bufferCount = 0;
    error = seek.error;
    return Fetch::kFailed;
  }
  channel.position = seek.result;
  channel.bufferIndex = 0;
  win::DWORD count = 0;
  const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.ReadFile(channel.handle, channel.buffer,
                        static_cast<win::DWORD>(channel.recordLength), &count);
  });
  if (read.failed) {
    channel.bufferCount = 0;
    error = read.error;
    return Fetch::kFailed;
  }
  channel.bufferCount = static_cast<std::int32_t>(count);
  return count == 0 ? Fetch::kEnd : Fetch::kBytes;
}

// Fetches the next byte from a source that is not a disk file: one ReadTextUnits looked at,
// else a fresh one. Such a source is read one byte per call, so nothing past a line's carriage
// return is ever taken from it.
Fetch FetchByte(FileChannels& channels, Channel& channel, std::uint8_t& byte, ErrorNumber& error) {
  if (channel.bufferIndex < channel.bufferCount) {
    byte = channel.buffer[channel.bufferIndex++];
    return Fetch::kBytes;
  }
  win::DWORD count = 0;
  const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.ReadFile(channel.handle, channel.buffer, 1, &count);
  });
  if (read.failed) {
    if (read.error == errors::kPastEnd) return Fetch::kEnd;
    error = read.error;
    return Fetch::kFailed;
  }
  byte = channel.buffer[0];
  return count == 0 ? Fetch::kEnd : Fetch::kBytes;
}

// Disk files: the bytes in hand are scanned for the carriage return and byte 26 and each run
// before them joins the line at once.
bool ReadDiskLine(FileChannels& channels, Channel& channel, TextValue& line, ErrorSlot& slot) {
  ErrorNumber error = errors::kNone;
  for (;;) {
    const Fetch fetch = FetchDisk<1>(channels, channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return false;
    }
    if (fetch == Fetch::kEnd) break;

    const std::uint8_t* start = channel.buffer + channel.bufferIndex;
    const auto inHand = static_cast<std::size_t>(channel.bufferCount - channel.bufferIndex);
    std::size_t run = 0;
    if (static_cast<std::size_t>(line.Room()) >= inHand) {
      // The usual case once a line as long has been read: no storage to obtain, so the run is
      // found and copied in one pass.
      run = CopyRun(start, inHand, line.RoomBytes(), kCarriageReturn, kEndOfData);
      line.Extend(static_cast<std::int32_t>(run));
    } else {
      run = FindRunEnd(start, inHand, kCarriageReturn, kEndOfData);
      if (!line.Append(channels.allocator,
                       std::string_view(reinterpret_cast<const char*>(start), run), slot)) {
        return false;
      }
    }
    channel.bufferIndex += static_cast<std::int32_t>(run);
    if (run == inHand) continue;
    // Byte 26 stays unconsumed, so every later call stops at it again.
    if (start[run] == kEndOfData) break;

    ++channel.bufferIndex;  // the carriage return
    if (channel.bufferIndex >= channel.bufferCount) {
      const Fetch next = FetchDisk<1>(channels, channel, error);
      if (next == Fetch::kFailed) {
        slot.RecordErrorNumber(error);
        return false;
      }
      if (next == Fetch::kEnd) return true;
    }
    if (channel.buffer[channel.bufferIndex] == kLineFeed) ++channel.bufferIndex;
    return true;
  }
  if (!line.IsEmpty()) return true;
  slot.RecordErrorNumber(errors::kPastEnd);
  return false;
}

// A stream's line as it is fetched: bytes gather in a piece that joins the line when full, so
// the line grows once a piece rather than once a byte.
class LinePieces {
 public:
  LinePieces(TextAllocator& allocator, TextValue& line, ErrorSlot& slot)
      : allocator_(allocator), line_(line), slot_(slot) {}

  // Adds one byte or one unit (the piece's size is a whole number of units); false when the
  // line could not take the full piece.
  bool Add(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) piece_[length_++] = static_cast<char>(bytes[i]);
    if (length_ < kPieceSize) return true;
    return Flush();
  }
  // The line is complete: the rest of the piece joins it.
  bool Finish() { return Flush(); }
  // Nothing was fetched before the end of the data: there is no line, which is kPastEnd.
  bool FinishAtEnd() {
    if (line_.IsEmpty() && length_ == 0) {
      slot_.RecordErrorNumber(errors::kPastEnd);
      return false;
    }
    return Flush();
  }

 private:
  static constexpr std::size_t kPieceSize = 256;
  static_assert(kPieceSize % kUnitWidth == 0, "a full piece ends between two units");

  bool Flush() {
    const bool joined = line_.Append(allocator_, std::string_view(piece_, length_), slot_);
    length_ = 0;
    return joined;
  }

  TextAllocator& allocator_;
  TextValue& line_;
  ErrorSlot& slot_;
  char piece_[kPieceSize];
  std::size_t length_ = 0;
};

// Other sources: one byte per platform call.
bool ReadByteLine(FileChannels& channels, Channel& channel, TextValue& line, ErrorSlot& slot) {
  LinePieces pieces(channels.allocator, line, slot);
  ErrorNumber error = errors::kNone;
  for (;;) {
    std::uint8_t byte = 0;
    const Fetch fetch = FetchByte(channels, channel, byte, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return false;
    }
    if (fetch == Fetch::kEnd) break;
    // The byte 26 was consumed by its fetch; reading goes on after it at the next call.
    if (byte == kEndOfData) break;
    if (byte == kCarriageReturn) return pieces.Finish();
    if (!pieces.Add(&byte, 1)) return false;
  }
  return pieces.FinishAtEnd();
}

// 16-bit units. Every rule of the bytes holds with "unit" for "byte"; the units are found and
// copied as they stand, in the channel's order.

// Disk files of units: the whole units in hand are scanned for the units 13 and 26 and each run
// before them joins the line at once. A single byte in hand is either the first half of a unit
// that the next block completes (FetchDisk reads from it again) or, at the end of the file, the
// byte after the last whole unit, which stays in the channel for ReadTrailingByte.
bool ReadDiskUnitLine(FileChannels& channels, Channel& channel, TextValue& line, ErrorSlot& slot) {
  const TextUnits units = channel.units;
  ErrorNumber error = errors::kNone;
  for (;;) {
    const Fetch fetch = FetchDisk<kUnitWidth>(channels, channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return false;
    }
    const auto inHand =
        static_cast<std::size_t>(channel.bufferCount - channel.bufferIndex) / kUnitWidth;
    if (fetch == Fetch::kEnd || inHand == 0) break;

    const std::uint8_t* start = channel.buffer + channel.bufferIndex;
    const std::size_t run = FindUnitRunEnd(start, inHand, units, kCarriageReturn, kEndOfData);
    const std::string_view runBytes(reinterpret_cast<const char*>(start), run * kUnitWidth);
    if (!line.Append(channels.allocator, runBytes, slot)) return false;
    channel.bufferIndex += static_cast<std::int32_t>(run) * kUnitWidth;
    if (run == inHand) continue;
    // The unit 26 stays unconsumed, so every later call stops at it again.
    if (UnitAt(start + run * kUnitWidth, units) == kEndOfData) break;

    channel.bufferIndex += kUnitWidth;  // the carriage return
    if (channel.bufferCount - channel.bufferIndex < kUnitWidth) {
      const Fetch next = FetchDisk<kUnitWidth>(channels, channel, error);
      if (next == Fetch::kFailed) {
        slot.RecordErrorNumber(error);
        return false;
      }
      if (next == Fetch::kEnd || channel.bufferCount - channel.bufferIndex < kUnitWidth) {
        return true;
      }
    }
    if (UnitAt(channel.buffer + channel.bufferIndex, units) == kLineFeed) {
      channel.bufferIndex += kUnitWidth;
    }
    return true;
  }
  if (!line.IsEmpty()) return true;
  slot.RecordErrorNumber(errors::kPastEnd);
  return false;
}

// Fetches the next unit from a source that is not a disk file into `unit`: the bytes
// ReadTextUnits looked at first, then reads of two bytes, or of one when a read gave only the
// first half. So nothing past a line's unit 13 is ever taken. At the end of the data, or on a
// failure, a first half already taken is kept in the channel.
Fetch FetchUnit(FileChannels& channels, Channel& channel, std::uint8_t (&unit)[kUnitWidth],
                ErrorNumber& error) {
  std::int32_t have = 0;
  while (have < kUnitWidth && channel.bufferIndex < channel.bufferCount) {
    unit[have++] = channel.buffer[channel.bufferIndex++];
  }
  while (have < kUnitWidth) {
    win::DWORD count = 0;
    const auto want = static_cast<win::DWORD>(kUnitWidth - have);
    const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.ReadFile(channel.handle, unit + have, want, &count);
    });
    if (read.failed || count == 0) {
      channel.buffer[0] = unit[0];
      channel.bufferIndex = 0;
      channel.bufferCount = have;
      if (!read.failed || read.error == errors::kPastEnd) return Fetch::kEnd;
      error = read.error;
      return Fetch::kFailed;
    }
    have += static_cast<std::int32_t>(count);
  }
  return Fetch::kBytes;
}

// Other sources of units: one unit at a time.
bool ReadUnitStreamLine(FileChannels& channels, Channel& channel, TextValue& line,
                        ErrorSlot& slot) {
  LinePieces pieces(channels.allocator, line, slot);
  ErrorNumber error = errors::kNone;
  for (;;) {
    std::uint8_t unit[kUnitWidth] = {};
    const Fetch fetch = FetchUnit(channels, channel, unit, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return false;
    }
    if (fetch == Fetch::kEnd) break;
    const std::uint16_t value = UnitAt(unit, channel.units);
    // The unit 26 was consumed by its fetch; reading goes on after it at the next call.
    if (value == kEndOfData) break;
    if (value == kCarriageReturn) return pieces.Finish();
    if (!pieces.Add(unit, sizeof unit)) return false;
  }
  return pieces.FinishAtEnd();
}

// The input channel on `number`, or null after recording kBadFileNumber (no channel) or
// kBadFileMode (not a channel to read).
Channel* FindReadableChannel(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindChannel(channels, number);
  if (channel == nullptr) {
    slot.RecordErrorNumber(errors::kBadFileNumber);
    return nullptr;
  }
  constexpr std::uint8_t kNotReadable = kKindOutput | kKindRecord | kKindAppend | kKindByteRecords;
  if ((channel->kindBits & kKindInput) == 0 || (channel->kindBits & kNotReadable) != 0) {
    slot.RecordErrorNumber(errors::kBadFileMode);
    return nullptr;
  }
  return channel;
}

// The units of a channel whose first bytes are yet to be read, from those bytes. A disk file's
// first block is in hand; a stream is read byte by byte, the second only after an FF or FE,
// and the bytes read stay in the channel for the reader, so a carriage return first is still
// the end of the first line and nothing past it is taken. A data area of one byte cannot hold
// the mark: such a channel is read in bytes.
TextUnits LookForMark(FileChannels& channels, Channel& channel, ErrorSlot& slot) {
  if (channel.recordLength < kUnitWidth) return TextUnits::kBytes;
  ErrorNumber error = errors::kNone;
  if (channel.deviceKind == kDiskDevice) {
    const Fetch fetch = FetchDisk<kUnitWidth>(channels, channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return TextUnits::kBytes;
    }
    if (fetch == Fetch::kEnd || channel.bufferCount - channel.bufferIndex < kUnitWidth) {
      return TextUnits::kBytes;
    }
    const std::uint8_t* first = channel.buffer + channel.bufferIndex;
    return UnitsOfMark(first[0], first[1]);
  }
  while (channel.bufferCount < kUnitWidth) {
    if (channel.bufferCount == 1 && channel.buffer[0] != 0xFF && channel.buffer[0] != 0xFE) break;
    win::DWORD count = 0;
    const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.ReadFile(channel.handle, channel.buffer + channel.bufferCount, 1, &count);
    });
    if (read.failed && read.error != errors::kPastEnd) {
      slot.RecordErrorNumber(read.error);
      return TextUnits::kBytes;
    }
    if (read.failed || count == 0) break;
    ++channel.bufferCount;
  }
  if (channel.bufferCount < kUnitWidth) return TextUnits::kBytes;
  return UnitsOfMark(channel.buffer[0], channel.buffer[1]);
}

}  // namespace

void ReadLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot) {
  line.Clear();
  Channel* channel = FindReadableChannel(channels, number, slot);
  if (channel == nullptr) return;
  const bool disk = channel->deviceKind == kDiskDevice;
  bool read = false;
  // One choice a line: the byte readers know nothing of units.
  if (channel->units == TextUnits::kBytes) {
    read = disk ? ReadDiskLine(channels, *channel, line, slot)
                : ReadByteLine(channels, *channel, line, slot);
  } else {
    read = disk ? ReadDiskUnitLine(channels, *channel, line, slot)
                : ReadUnitStreamLine(channels, *channel, line, slot);
  }
  // The bytes gathered before a failure are discarded.
  if (!read) line.Clear();
}

TextUnits ReadTextUnits(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindReadableChannel(channels, number, slot);
  if (channel == nullptr) return TextUnits::kBytes;
  channel->units = LookForMark(channels, *channel, slot);
  return channel->units;
}

void ReadTrailingByte(FileChannels& channels, FileNumber number, TextValue& rest, ErrorSlot& slot) {
  rest.Clear();
  Channel* channel = FindReadableChannel(channels, number, slot);
  if (channel == nullptr || channel->units == TextUnits::kBytes) return;
  if (channel->deviceKind == kDiskDevice) {
    // A lone byte in hand is read again with what follows it: only at the end of the file does
    // it stay alone.
    ErrorNumber error = errors::kNone;
    if (FetchDisk<kUnitWidth>(channels, *channel, error) == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return;
    }
  }
  // One byte left, of a disk file's last block or a stream's kept half, means the data ended in
  // the middle of a unit. More (a unit 26 and what follows it) is not past the end.
  if (channel->bufferCount - channel->bufferIndex != 1) return;
  const std::string_view byte(reinterpret_cast<const char*>(channel->buffer + channel->bufferIndex),
                              1);
  if (rest.Append(channels.allocator, byte, slot)) ++channel->bufferIndex;
}

TextValue ReadLine(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  TextValue line;
  ReadLine(channels, number, line, slot);
  // A failed read gives the empty text, which owns nothing.
  if (line.IsEmpty()) return TextValue();
  return line;
}

}  // namespace sepswap
