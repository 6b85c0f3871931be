#include "files/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "files/system_call_guard.h"
#include "runtime/byte_scan.h"

namespace sepswap {
namespace {

constexpr std::uint32_t kCarriageReturn = 13;
constexpr std::uint32_t kLineFeed = 10;
constexpr std::uint32_t kEndOfData = 26;

// The size of the stream area of a source that is not a disk file: the most one peek looks at.
constexpr std::int32_t kStreamAreaSize = 64 * 1024;
// A disk line longer than this is read from then on in reads of its own, straight into the
// line, of up to kStraightRead bytes each (and at least kStraightMin): its bytes are then
// copied once, not block by block through the data area. Shorter lines keep the blocks.
constexpr std::int32_t kStraightAfter = 16 * 1024;
constexpr std::int32_t kStraightRead = 256 * 1024;
constexpr std::int32_t kStraightMin = 4 * 1024;
static_assert(kStraightRead <= kLinePieceSize && kStraightRead % kWidestUnit == 0);

// The reader is one rule over two fetches and a unit width. The rule (ReadStretch): the units
// in hand are scanned for a carriage return and a 26, and each run before them joins the line.
// A carriage return ends the line; on a disk file a line feed right after it belongs to the
// line end. A 26 ends the data: on a disk file it stays unconsumed, so that every later call
// stops at it again; a stream's 26 is taken, ends the line, and a 26 at a line's
// start ends the data, as Ctrl+Z does typed input (what follows stays for the next reader).
// The fetches make at least one whole unit available:
// - a disk file (FetchDisk) by blocks of the data area, each read at its absolute offset, or,
//   inside a long line, by reads straight into the line (ReadStraightIn). Reading ahead of the
//   line end costs nothing there: the next block is read where the line ended.
// - a pipe, a FIFO or a device (FetchStream) into the channel's stream area, never taken past
//   what the reader consumed: what a peek shows is read line by line from the peeked copy and
//   taken afterwards, and a source that cannot be peeked, or has nothing waiting, is read one
//   byte a call.
// The end of the data is a read of nothing; a failed read is a failure, whatever its code,
// except on a stream before anything of a line was taken, where a failure that maps to
// kPastEnd is the end of the data as the platform tells it.
enum class Fetch { kUnits, kEnd, kFailed };

// How a stretch of a line ended: at a line end, at the end of the data (or a 26), with the
// line going on past the most the stretch may hold, or in a failure (recorded).
enum class Stretch { kLineEnd, kDataEnd, kFull, kFailed };

// The unit at `bytes`: for bytes the byte itself, with no look at the order.
template <std::int32_t kWidth>
std::uint32_t UnitOf(const std::uint8_t* bytes, TextUnits units) {
  if constexpr (kWidth == 1) return bytes[0];
  return UnitAt(bytes, units);
}

// The number of units at `from`, of `unitCount`, before the first unit 13 or 26 (all of them
// when there is none); for bytes the plain byte scan.
template <std::int32_t kWidth>
std::size_t RunBeforeStop(const std::uint8_t* from, std::size_t unitCount, TextUnits units) {
  if constexpr (kWidth == 1) return FindRunEnd(from, unitCount, kCarriageReturn, kEndOfData);
  return FindUnitRunEnd(from, unitCount, units, kCarriageReturn, kEndOfData);
}

std::uint8_t* AreaOf(Channel& channel) {
  return channel.deviceKind == kDiskDevice ? channel.buffer : channel.streamArea.MutableBytes();
}

std::int32_t InHand(const Channel& channel) {
  return channel.bufferCount - channel.bufferIndex;
}

// Makes at least one unit of kWidth bytes available at buffer[bufferIndex] of a disk channel.
// A refill reads the block that starts at the next unread byte, seeking to its absolute offset
// first so that nothing depends on where the file pointer was left; so a unit split by a
// block's end is read whole with the next block. Channels that others may write are always
// refilled, so bytes kept from an earlier call are never reused. Fewer than kWidth bytes from
// a refill are the end of the file; they stay in the channel (ReadTrailingBytes).
template <std::int32_t kWidth>
Fetch FetchDisk(FileChannels& channels, Channel& channel, ErrorNumber& error) {
  const bool othersMayWrite = OthersMayWrite(ShareCodeOf(channel.accessBits));
  if (!othersMayWrite && InHand(channel) >= kWidth) return Fetch::kUnits;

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
  return InHand(channel) < kWidth ? Fetch::kEnd : Fetch::kUnits;
}

// Inside a long disk line, with no whole unit in hand: reads the next bytes of the file at
// their offset straight into the room after `into` (at most up to `limit` bytes in all), and
// keeps the run of them before the first stop. The channel is left with nothing in hand at the
// byte after the run, so that FetchDisk reads the stop, or a unit the read split, from there.
// kUnits when the run took every unit read (the line may go on), kEnd when the read gave
// nothing or stopped, so that the block fetch takes over.
template <std::int32_t kWidth>
Fetch ReadStraightIn(FileChannels& channels, Channel& channel, TextValue& into, std::int32_t limit,
                     ErrorSlot& slot, ErrorNumber& error) {
  const std::int32_t want = std::min(kStraightRead, limit - into.Length()) / kWidth * kWidth;
  if (want < kStraightMin) return Fetch::kEnd;
  if (!into.ReserveRoom(channels.allocator, want, slot)) {
    error = slot.ReadErrorNumber();
    return Fetch::kFailed;
  }
  const std::uint64_t offset = channel.position + static_cast<std::uint64_t>(channel.bufferIndex);
  channel.position = offset;
  channel.bufferIndex = 0;
  channel.bufferCount = 0;
  const auto seek = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.SetFilePointer(channel.handle, static_cast<std::int64_t>(offset), win::FILE_BEGIN);
  });
  if (seek.failed) {
    error = seek.error;
    return Fetch::kFailed;
  }
  win::DWORD count = 0;
  const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.ReadFile(channel.handle, into.RoomBytes(), static_cast<win::DWORD>(want), &count);
  });
  if (read.failed) {
    error = read.error;
    return Fetch::kFailed;
  }
  const std::size_t unitCount = count / kWidth;
  const std::size_t run = RunBeforeStop<kWidth>(into.RoomBytes(), unitCount, channel.units);
  const auto runBytes = static_cast<std::int32_t>(run * kWidth);
  into.Extend(runBytes);
  channel.position = offset + static_cast<std::uint64_t>(runBytes);
  return run == unitCount && count == static_cast<win::DWORD>(want) ? Fetch::kUnits : Fetch::kEnd;
}

// Looks at what waits in a stream without taking it, into the area after the bytes in hand,
// which are moved to its start first; they are all taken. A source that cannot be peeked is
// marked so, once.
void Peek(FileChannels& channels, Channel& channel) {
  std::uint8_t* area = AreaOf(channel);
  const std::int32_t have = InHand(channel);
  std::memmove(area, area + channel.bufferIndex, static_cast<std::size_t>(have));
  channel.bufferIndex = 0;
  channel.bufferCount = have;
  channel.takenEnd = have;
  if (channel.cannotPeek) return;
  win::DWORD seen = 0;
  const auto peek = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.PeekNamedPipe(channel.handle, area + have,
                             static_cast<win::DWORD>(kStreamAreaSize - have), &seen);
  });
  if (peek.failed) {
    channel.cannotPeek = true;
    return;
  }
  channel.bufferCount = have + static_cast<std::int32_t>(seen);
}

// The stream area of a channel, obtained at its first read; false after recording
// kOutOfMemory.
bool HaveStreamArea(FileChannels& channels, Channel& channel, ErrorNumber& error) {
  if (channel.streamArea.OwnsStorage()) return true;
  ErrorSlot slot;
  auto area = TextValue::Obtain(channels.allocator, kStreamAreaSize, slot);
  if (!area) {
    error = slot.ReadErrorNumber();
    return false;
  }
  channel.streamArea = std::move(*area);
  return true;
}

// Makes at least one unit of kWidth bytes available in the stream area of a channel that is not
// a disk file. What a peek shows is in hand at once, still in the source: the reader consumes
// it line by line, and it is taken only when the reader needs more than it showed, all of it
// (every byte is then the current line's or an earlier one's), or at a stop that ends the data
// or the channel's close, up to what was consumed. With nothing shown, one byte is read, which
// waits for the source. So nothing past a line's end is ever taken, and whenever the program
// waits for the source, the source has given up what was read and nothing else. Fewer than
// kWidth bytes at the end of the data stay in hand (ReadTrailingBytes).
template <std::int32_t kWidth>
Fetch FetchStream(FileChannels& channels, Channel& channel, ErrorNumber& error) {
  if (!HaveStreamArea(channels, channel, error)) return Fetch::kFailed;
  std::uint8_t* area = AreaOf(channel);
  while (InHand(channel) < kWidth) {
    if (!TakeConsumed(channels, channel, channel.bufferCount, error)) return Fetch::kFailed;
    Peek(channels, channel);
    if (InHand(channel) >= kWidth) break;
    if (channel.bufferCount > channel.takenEnd) continue;  // a part of a unit: take it, look again
    win::DWORD count = 0;
    const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.ReadFile(channel.handle, area + channel.bufferCount, 1, &count);
    });
    if (read.failed) {
      error = read.error;
      return Fetch::kFailed;
    }
    if (count == 0) return Fetch::kEnd;
    channel.takenEnd = ++channel.bufferCount;
  }
  return Fetch::kUnits;
}

// Reads the next stretch of a channel's current line in units of kWidth bytes, appending it to
// `into` until that holds `limit` bytes (a whole number of units). The one reader rule; see the
// comment at the top. A full stretch is kFull only when the line goes on: a line that ends right
// after it ends in it.
template <std::int32_t kWidth>
Stretch ReadStretch(FileChannels& channels, Channel& channel, TextValue& into, std::int32_t limit,
                    ErrorSlot& slot) {
  const bool disk = channel.deviceKind == kDiskDevice;
  const TextUnits units = channel.units;
  ErrorNumber error = errors::kNone;
  // A failed fetch; on a stream with nothing of the line taken, a failure that maps to kPastEnd
  // is the end of the data.
  const auto failed = [&]() {
    const bool lineStarted = !into.IsEmpty() || channel.insideLine || InHand(channel) > 0;
    if (error == errors::kPastEnd) {
      if (!disk && !lineStarted) return Stretch::kDataEnd;
      error = errors::kDeviceIo;
    }
    slot.RecordErrorNumber(error);
    return Stretch::kFailed;
  };
  const auto fetch = [&]() {
    return disk ? FetchDisk<kWidth>(channels, channel, error)
                : FetchStream<kWidth>(channels, channel, error);
  };
  for (;;) {
    if (disk && InHand(channel) < kWidth &&
        (into.Length() >= kStraightAfter || channel.insideLine)) {
      const Fetch straight = ReadStraightIn<kWidth>(channels, channel, into, limit, slot, error);
      if (straight == Fetch::kFailed) return failed();
      if (straight == Fetch::kUnits) continue;
    }
    const Fetch fetched = fetch();
    if (fetched == Fetch::kFailed) return failed();
    if (fetched == Fetch::kEnd) return Stretch::kDataEnd;

    std::uint8_t* start = AreaOf(channel) + channel.bufferIndex;
    const auto unitsInHand = static_cast<std::size_t>(InHand(channel) / kWidth);
    const auto space = static_cast<std::size_t>((limit - into.Length()) / kWidth);
    std::size_t run = 0;
    std::size_t joined = 0;
    if constexpr (kWidth == 1) {
      if (static_cast<std::size_t>(into.Room()) >= unitsInHand && space >= unitsInHand) {
        // The usual case once a line as long has been read: no storage to obtain, so the run
        // is found and copied in one pass.
        run = CopyRun(start, unitsInHand, into.RoomBytes(), kCarriageReturn, kEndOfData);
        into.Extend(static_cast<std::int32_t>(run));
        joined = run;
      } else {
        run = RunBeforeStop<1>(start, unitsInHand, units);
      }
    } else {
      run = RunBeforeStop<kWidth>(start, unitsInHand, units);
    }
    if (joined < run) {
      joined = std::min(run, space);
      const std::string_view bytes(reinterpret_cast<const char*>(start), joined * kWidth);
      if (!into.Append(channels.allocator, bytes, slot)) return Stretch::kFailed;
    }
    channel.bufferIndex += static_cast<std::int32_t>(joined * kWidth);
    if (joined < run) return Stretch::kFull;
    if (run == unitsInHand) continue;

    const std::uint32_t stop = UnitOf<kWidth>(start + run * kWidth, units);
    if (stop == kEndOfData) {
      if (disk) return Stretch::kDataEnd;
      // The stream's 26 is taken, and what follows it stays in the source.
      channel.bufferIndex += kWidth;
      if (!TakeConsumed(channels, channel, channel.bufferIndex, error)) return failed();
      return Stretch::kDataEnd;
    }
    channel.bufferIndex += kWidth;  // the carriage return
    if (!disk) return Stretch::kLineEnd;
    // The unit after it, fetched only when none is in hand: a line feed there is the line end's.
    if (InHand(channel) < kWidth) {
      const Fetch next = FetchDisk<kWidth>(channels, channel, error);
      if (next == Fetch::kFailed) return failed();
      if (next == Fetch::kEnd) return Stretch::kLineEnd;
    }
    if (UnitOf<kWidth>(channel.buffer + channel.bufferIndex, units) == kLineFeed) {
      channel.bufferIndex += kWidth;
    }
    return Stretch::kLineEnd;
  }
}

// ReadStretch in the width of the channel's units: one choice a stretch, so that each width's
// loop is its own and the bytes' test is the plain one.
Stretch ReadStretchOf(FileChannels& channels, Channel& channel, TextValue& into, std::int32_t limit,
                      ErrorSlot& slot) {
  switch (WidthOf(channel.units)) {
    case 2:
      return ReadStretch<2>(channels, channel, into, limit, slot);
    case 4:
      return ReadStretch<4>(channels, channel, into, limit, slot);
    default:
      return ReadStretch<1>(channels, channel, into, limit, slot);
  }
}

// The units of a channel whose first bytes are yet to be read, from those bytes: the widest
// mark among them whose units the data area holds. A disk file's first block is in hand; a
// stream is read one byte a read for as long as its bytes may still grow into a mark, and the
// bytes read stay in the channel for the reader, so a carriage return first is still the end
// of the first line and nothing past it is taken (no mark's byte is a 13 or a 26, nor are the
// bytes after FF FE a unit 13).
TextUnits LookForMark(FileChannels& channels, Channel& channel, ErrorSlot& slot) {
  const auto most = static_cast<std::size_t>(std::min(channel.recordLength, kWidestUnit));
  if (most < 2) return TextUnits::kBytes;
  ErrorNumber error = errors::kNone;
  if (channel.deviceKind == kDiskDevice) {
    const Fetch fetch = FetchDisk<1>(channels, channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return TextUnits::kBytes;
    }
    if (fetch == Fetch::kEnd) return TextUnits::kBytes;
    const auto bytesInHand = std::min(static_cast<std::size_t>(InHand(channel)), most);
    return UnitsOfMark(channel.buffer + channel.bufferIndex, bytesInHand);
  }
  if (!HaveStreamArea(channels, channel, error)) {
    slot.RecordErrorNumber(error);
    return TextUnits::kBytes;
  }
  std::uint8_t* area = AreaOf(channel);
  while (static_cast<std::size_t>(channel.bufferCount) < most &&
         MayGrowIntoMark(area, static_cast<std::size_t>(channel.bufferCount))) {
    win::DWORD count = 0;
    const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.ReadFile(channel.handle, area + channel.bufferCount, 1, &count);
    });
    if (read.failed && read.error != errors::kPastEnd) {
      slot.RecordErrorNumber(read.error);
      return TextUnits::kBytes;
    }
    if (read.failed || count == 0) break;
    ++channel.bufferCount;
  }
  channel.takenEnd = channel.bufferCount;
  return UnitsOfMark(area, static_cast<std::size_t>(channel.bufferCount));
}

// The next stretch of the current line of the input channel `number` into `into`, over what it
// held, at most `limit` bytes: ReadLine's and ReadLinePiece's one reading. kPastEnd is recorded
// at the end of the data before any byte of a line (a piece of it delivered counts). A stretch
// that fills `limit` with the line going on leaves the channel inside the line and gives true
// when `pieces`; otherwise no text holds the line (kInvalidCall). After a failure `into` is
// empty and the line is over.
bool ReadLineStretch(FileChannels& channels, FileNumber number, TextValue& into,
                     std::int32_t limit, bool pieces, ErrorSlot& slot) {
  into.Clear();
  Channel* channel = FindChannelAllowing(channels, number, MayRead, slot);
  if (channel == nullptr) return false;
  // A piece of this line was delivered already: data ending now ends the line, not the input.
  const bool afterPiece = channel->insideLine;
  const Stretch stretch = ReadStretchOf(channels, *channel, into, limit, slot);
  channel->insideLine = false;
  switch (stretch) {
    case Stretch::kLineEnd:
      return false;
    case Stretch::kDataEnd:
      if (into.IsEmpty() && !afterPiece) slot.RecordErrorNumber(errors::kPastEnd);
      return false;
    case Stretch::kFull:
      if (pieces) {
        channel->insideLine = true;
        return true;
      }
      slot.RecordErrorNumber(errors::kInvalidCall);
      break;
    case Stretch::kFailed:
      break;
  }
  // The bytes gathered before a failure are discarded.
  into.Clear();
  return false;
}

}  // namespace

void ReadLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot) {
  const std::int32_t limit = TextValue::kMaxLength / kWidestUnit * kWidestUnit;
  ReadLineStretch(channels, number, line, limit, false, slot);
}

void ReadLinePiece(FileChannels& channels, FileNumber number, TextValue& piece, bool& lineGoesOn,
                   ErrorSlot& slot) {
  lineGoesOn = ReadLineStretch(channels, number, piece, kLinePieceSize, true, slot);
}

TextUnits ReadTextUnits(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindChannelAllowing(channels, number, MayRead, slot);
  if (channel == nullptr) return TextUnits::kBytes;
  channel->units = LookForMark(channels, *channel, slot);
  return channel->units;
}

void ReadTrailingBytes(FileChannels& channels, FileNumber number, TextValue& rest,
                       ErrorSlot& slot) {
  rest.Clear();
  Channel* channel = FindChannelAllowing(channels, number, MayRead, slot);
  if (channel == nullptr || channel->units == TextUnits::kBytes) return;
  const std::int32_t width = WidthOf(channel->units);
  if (channel->deviceKind == kDiskDevice) {
    // Bytes in hand short of a unit are read again with what follows them: only at the end of
    // the file do they stay short.
    ErrorNumber error = errors::kNone;
    const Fetch fetch = width == 2 ? FetchDisk<2>(channels, *channel, error)
                                   : FetchDisk<4>(channels, *channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return;
    }
  }
  // Fewer bytes in hand than a unit, of a disk file's last block or a stream's last read, mean
  // the data ended in the middle of a unit. More (a unit 26 and what follows it) is not past
  // the end.
  // Of a stream, only bytes taken count: after a 26 what a peek showed beyond it is not ours.
  const std::int32_t bytesInHand =
      channel->deviceKind == kDiskDevice
          ? InHand(*channel)
          : std::max(0, std::min(InHand(*channel), channel->takenEnd - channel->bufferIndex));
  if (bytesInHand == 0 || bytesInHand >= width) return;
  const std::string_view bytes(
      reinterpret_cast<const char*>(AreaOf(*channel) + channel->bufferIndex),
      static_cast<std::size_t>(bytesInHand));
  if (rest.Append(channels.allocator, bytes, slot)) channel->bufferIndex += bytesInHand;
}

TextValue ReadLine(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  TextValue line;
  ReadLine(channels, number, line, slot);
  // A failed read gives the empty text, which owns nothing.
  if (line.IsEmpty()) return TextValue();
  return line;
}

}  // namespace sepswap
