#include "files/line_reader.h"

#include <cstring>
#include <string_view>

#include "files/system_call_guard.h"
#include "runtime/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if SEPSWAP_AVX2_DISPATCH
#include <immintrin.h>
#endif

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
  const auto read = GuardedSystemCall(
      files.guard, [&](FileApi& api) { return api.ReadFile(channel.handle, channel.buffer, 1, &count); });
  if (read.failed) {
    if (read.error == errors::kPastEnd) return Fetch::kEnd;
    error = read.error;
    return Fetch::kFailed;
  }
  return count == 0 ? Fetch::kEnd : Fetch::kBytes;
}

// The length of the run of `count` bytes at `bytes` before the first carriage return or byte
// 26: `count` when there is neither.
std::size_t FindRunEnd(const std::uint8_t* bytes, std::size_t count) {
  // memchr compares a vector of bytes at a time; the second search covers only the bytes before
  // the carriage return.
  const auto* lineEnd =
      static_cast<const std::uint8_t*>(std::memchr(bytes, kCarriageReturn, count));
  const std::size_t scanned = lineEnd != nullptr ? std::size_t(lineEnd - bytes) : count;
  const auto* endOfData = static_cast<const std::uint8_t*>(std::memchr(bytes, kEndOfData, scanned));
  return endOfData != nullptr ? std::size_t(endOfData - bytes) : scanned;
}

#if SEPSWAP_AVX2_DISPATCH
// CopyRun 32 bytes at a time, for 32 bytes or more.
SEPSWAP_TARGET_AVX2 std::size_t CopyRunAvx2(const std::uint8_t* from, std::size_t count,
                                            std::uint8_t* to) {
  const __m256i carriageReturns = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i endsOfData = _mm256_set1_epi8(static_cast<char>(kEndOfData));
  const auto copyBlock = [&](std::size_t at) SEPSWAP_TARGET_AVX2 {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), block);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(block, carriageReturns), _mm256_cmpeq_epi8(block, endsOfData))));
  };
  std::size_t at = 0;
  for (; at + 32 <= count; at += 32) {
    const unsigned stops = copyBlock(at);
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at == count) return count;
  // The last block ends with the bytes: those it shares with the one before hold no stop.
  const unsigned stops = copyBlock(count - 32);
  return stops != 0 ? count - 32 + static_cast<std::size_t>(__builtin_ctz(stops)) : count;
}
#endif

// FindRunEnd, and the run copied to `to`, which has room for `count` bytes; bytes of that room
// past the run may be written too. The reader copies every byte of the input once, so finding
// and copying in one pass over 16 bytes at a time saves a third of the work of two searches and
// a copy.
std::size_t CopyRun(const std::uint8_t* from, std::size_t count, std::uint8_t* to) {
#if SEPSWAP_AVX2_DISPATCH
  if (count >= 32 && HasAvx2()) return CopyRunAvx2(from, count, to);
#endif
#if defined(__SSE2__)
  const __m128i carriageReturns = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i endsOfData = _mm_set1_epi8(static_cast<char>(kEndOfData));
  // Copies the 16 bytes at `at` and gives a bit for each of them that stops the run.
  const auto copyBlock = [&](std::size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, carriageReturns), _mm_cmpeq_epi8(block, endsOfData))));
  };
  if (count < 16) {
    for (std::size_t at = 0; at < count; ++at) {
      const std::uint8_t byte = from[at];
      if (byte == kCarriageReturn || byte == kEndOfData) return at;
      to[at] = byte;
    }
    return count;
  }
  std::size_t at = 0;
  // Two blocks a round: their loads and compares overlap.
  for (; at + 32 <= count; at += 32) {
    const unsigned stops = copyBlock(at) | copyBlock(at + 16) << 16;
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at + 16 <= count) {
    const unsigned stops = copyBlock(at);
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
    at += 16;
  }
  if (at == count) return count;
  // The last block ends with the bytes: those it shares with the one before hold no stop.
  const unsigned stops = copyBlock(count - 16);
  return stops != 0 ? count - 16 + static_cast<std::size_t>(__builtin_ctz(stops)) : count;
#else
  const std::size_t run = FindRunEnd(from, count);
  std::memcpy(to, from, run);
  return run;
#endif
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
      run = CopyRun(start, inHand, line.RoomBytes());
      line.Extend(static_cast<std::int32_t>(run));
    } else {
      run = FindRunEnd(start, inHand);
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
