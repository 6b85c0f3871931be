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

// Makes bytes available at buffer[bufferIndex] of a disk channel. A refill reads the block that
// starts at the next unread byte, seeking to its absolute offset first so that nothing depends
// on where the file pointer was left. Channels that others may write are always refilled, so
// bytes kept from an earlier call are never reused.
Fetch FetchDisk(FileChannels& files, Channel& channel, ErrorNumber& error) {
  const std::uint8_t shareCode = channel.accessBits & kShareCodeBits;
  const bool othersMayWrite = shareCode == 3 || shareCode == 4;
  if (!othersMayWrite && channel.bufferIndex < channel.bufferCount) return Fetch::kBytes;

  const std::uint64_t offset = channel.position + static_cast<std::uint64_t>(channel.bufferIndex);
  const auto seek = GuardedSystemCall(files.guard, [&](FileApi& api) {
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
  const auto read = GuardedSystemCall(files.guard, [&](FileApi& api) {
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

// Fetches one fresh byte from a source that is not a disk file into buffer[0]. Such a source
// is read one byte per call, so nothing past a line's carriage return is ever taken from it.
Fetch FetchByte(FileChannels& files, Channel& channel, ErrorNumber& error) {
  win::DWORD count = 0;
  const auto read = GuardedSystemCall(files.guard, [&](FileApi& api) {
    return api.ReadFile(channel.handle, channel.buffer, 1, &count);
  });
  if (read.failed) {
    if (read.error == errors::kPastEnd) return Fetch::kEnd;
    error = read.error;
    return Fetch::kFailed;
  }
  return count == 0 ? Fetch::kEnd : Fetch::kBytes;
}

// Disk files: the bytes in hand are scanned for the carriage return and byte 26 and each run
// before them joins the line at once.
bool ReadDiskLine(FileChannels& files, Channel& channel, TextValue& line, ErrorSlot& slot) {
  ErrorNumber error = errors::kNone;
  for (;;) {
    const Fetch fetch = FetchDisk(files, channel, error);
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
      if (!line.Append(files.allocator, std::string_view(reinterpret_cast<const char*>(start), run),
                       slot)) {
        return false;
      }
    }
    channel.bufferIndex += static_cast<std::int32_t>(run);
    if (run == inHand) continue;
    // Byte 26 stays unconsumed, so every later call stops at it again.
    if (start[run] == kEndOfData) break;

    ++channel.bufferIndex;  // the carriage return
    if (channel.bufferIndex >= channel.bufferCount) {
      const Fetch next = FetchDisk(files, channel, error);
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

// Other sources: one byte per platform call, gathered in a piece that joins the line when full.
bool ReadByteLine(FileChannels& files, Channel& channel, TextValue& line, ErrorSlot& slot) {
  constexpr std::size_t kPieceSize = 256;
  char piece[kPieceSize];
  std::size_t pieceLength = 0;
  ErrorNumber error = errors::kNone;
  for (;;) {
    const Fetch fetch = FetchByte(files, channel, error);
    if (fetch == Fetch::kFailed) {
      slot.RecordErrorNumber(error);
      return false;
    }
    if (fetch == Fetch::kEnd) break;
    const std::uint8_t byte = channel.buffer[0];
    // The byte 26 was consumed by its fetch; reading goes on after it at the next call.
    if (byte == kEndOfData) break;
    if (byte == kCarriageReturn) {
      return line.Append(files.allocator, std::string_view(piece, pieceLength), slot);
    }
    piece[pieceLength++] = static_cast<char>(byte);
    if (pieceLength == kPieceSize) {
      if (!line.Append(files.allocator, std::string_view(piece, pieceLength), slot)) {
        return false;
      }
      pieceLength = 0;
    }
  }
  if (line.IsEmpty() && pieceLength == 0) {
    slot.RecordErrorNumber(errors::kPastEnd);
    return false;
  }
  return line.Append(files.allocator, std::string_view(piece, pieceLength), slot);
}

}  // namespace

void ReadLine(FileChannels& files, FileNumber number, TextValue& line, ErrorSlot& slot) {
  line.Clear();
  Channel* channel = FindChannel(files, number);
  if (channel == nullptr) {
    slot.RecordErrorNumber(errors::kBadFileNumber);
    return;
  }
  constexpr std::uint8_t kNotReadable = kKindOutput | kKindRecord | kKindAppend | kKindByteRecords;
  if ((channel->kindBits & kKindInput) == 0 || (channel->kindBits & kNotReadable) != 0) {
    slot.RecordErrorNumber(errors::kBadFileMode);
    return;
  }
  const bool read = channel->deviceKind == kDiskDevice ? ReadDiskLine(files, *channel, line, slot)
                                                       : ReadByteLine(files, *channel, line, slot);
  // The bytes gathered before a failure are discarded.
  if (!read) line.Clear();
}

TextValue ReadLine(FileChannels& files, FileNumber number, ErrorSlot& slot) {
  TextValue line;
  ReadLine(files, number, line, slot);
  // A failed read gives the empty text, which owns nothing.
  if (line.IsEmpty()) return TextValue();
  return line;
}

}  // namespace sepswap
