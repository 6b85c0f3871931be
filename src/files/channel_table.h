#pragma once

#include <cstdint>
#include <optional>

#include "files/system_call_guard.h"
#include "platform/file_api.h"
#include "platform/win_types.h"
#include "runtime/error_slot.h"
#include "runtime/spin_lock.h"
#include "runtime/text_units.h"
#include "runtime/text_value.h"

namespace sepswap {

// A channel's number: 1..32767 as handed out, 0..32767 accepted by OpenChannel.
using FileNumber = std::int16_t;

// The high byte names the kind of channel, the low byte access and sharing.
using OpenMode = std::uint16_t;

// Bits of the kind byte (the high byte of an OpenMode). The record, append and device kinds
// are part of the library's contract (docs/library.md); the program itself opens only input and
// output channels.
inline constexpr std::uint8_t kKindInput = 0x01;
inline constexpr std::uint8_t kKindOutput = 0x02;
inline constexpr std::uint8_t kKindRecord = 0x04;
inline constexpr std::uint8_t kKindAppend = 0x08;
inline constexpr std::uint8_t kKindDevice = 0x10;
inline constexpr std::uint8_t kKindByteRecords = 0x20;

// The questions the kind bits answer, each in one place. Any kind byte is a channel's (the
// library opens any mode word), so two questions may differ on a mix of bits, as said at each.

// The line reader takes an input that is none of output, record, append or byte records; a
// device opened for input is read.
constexpr bool MayRead(std::uint8_t kindBits) {
  constexpr std::uint8_t kNotReadable = kKindOutput | kKindRecord | kKindAppend | kKindByteRecords;
  return (kindBits & kKindInput) != 0 && (kindBits & kNotReadable) == 0;
}

// The writers take output, append or both, and nothing more: no kind bits at all is no writer.
constexpr bool MayWrite(std::uint8_t kindBits) {
  constexpr std::uint8_t kWritable = kKindOutput | kKindAppend;
  return (kindBits & kWritable) != 0 && (kindBits & ~kWritable) == 0;
}

// Close cuts a disk file at its pointer whenever the output bit is set, whatever else is: an
// output record channel, which is placed as a record at open and may not be written, still is.
constexpr bool IsOutputToFinish(std::uint8_t kindBits) {
  return (kindBits & kKindOutput) != 0;
}

// Where the open leaves a channel's file pointer.
enum class OpenPlacement {
  kEmptied,     // the output alone: a disk file is cut to nothing
  kAtEnd,       // append: at the end of a disk file, which it must be
  kRecords,     // record: at the start, before the first record
  kInputStart,  // input: at the start of a disk file, nothing for a stream
  kDeviceOnly,  // device: nothing, and a disk file is refused
  kAtStart,     // anything else: at the start
};

// The placement of a kind, tested in this order. Only the output bit alone empties the file:
// output with any other bit is placed as that other one (so unlike IsOutputToFinish).
constexpr OpenPlacement PlacementOf(std::uint8_t kindBits) {
  if (kindBits == kKindOutput) return OpenPlacement::kEmptied;
  if ((kindBits & kKindAppend) != 0) return OpenPlacement::kAtEnd;
  if ((kindBits & kKindRecord) != 0) return OpenPlacement::kRecords;
  if ((kindBits & kKindInput) != 0) return OpenPlacement::kInputStart;
  if ((kindBits & kKindDevice) != 0) return OpenPlacement::kDeviceOnly;
  return OpenPlacement::kAtStart;
}

// Bits of the access byte (the low byte of an OpenMode).
inline constexpr std::uint8_t kAccessRead = 0x80;
inline constexpr std::uint8_t kAccessWrite = 0x40;
// A failed open for writing is not retried read-only.
inline constexpr std::uint8_t kAccessNoReadOnlyRetry = 0x20;
inline constexpr std::uint8_t kShareCodeBits = 0x07;

// The share codes, in the access byte's kShareCodeBits: what other opens may do with the file
// while the channel holds it.
inline constexpr std::uint8_t kShareNone = 1;
inline constexpr std::uint8_t kShareRead = 2;   // others may read
inline constexpr std::uint8_t kShareWrite = 3;  // others may write
inline constexpr std::uint8_t kShareBoth = 4;   // others may read and write

// The mode of a kind byte and an access byte.
constexpr OpenMode MakeOpenMode(std::uint8_t kindBits, std::uint8_t accessBits) {
  return static_cast<OpenMode>(kindBits << 8 | accessBits);
}
constexpr std::uint8_t KindBitsOf(OpenMode mode) {
  return static_cast<std::uint8_t>(mode >> 8);
}
constexpr std::uint8_t AccessBitsOf(OpenMode mode) {
  return static_cast<std::uint8_t>(mode & 0xFF);
}
constexpr std::uint8_t ShareCodeOf(std::uint8_t accessBits) {
  return accessBits & kShareCodeBits;
}
// Whether other opens may write the file, so that bytes read earlier may be stale.
constexpr bool OthersMayWrite(std::uint8_t shareCode) {
  return shareCode == kShareWrite || shareCode == kShareBoth;
}

// The platform's share mode of a share code: the codes count the share modes 0 (none),
// FILE_SHARE_READ (1), FILE_SHARE_WRITE (2) and both (3) from one.
constexpr win::DWORD ShareModeOfCode(std::uint8_t shareCode) {
  return static_cast<win::DWORD>(shareCode - 1);
}
static_assert(ShareModeOfCode(kShareNone) == 0);
static_assert(ShareModeOfCode(kShareRead) == win::FILE_SHARE_READ);
static_assert(ShareModeOfCode(kShareWrite) == win::FILE_SHARE_WRITE);
static_assert(ShareModeOfCode(kShareBoth) == (win::FILE_SHARE_READ | win::FILE_SHARE_WRITE));

// The platform's desired access of the access bits: kAccessRead and kAccessWrite are the top
// two bits of a byte, as GENERIC_READ and GENERIC_WRITE are of a 32-bit word, so the shift by
// 24 (three bytes) lays the one on the other.
constexpr win::DWORD DesiredAccessOf(std::uint8_t accessBits) {
  return static_cast<win::DWORD>(accessBits & (kAccessRead | kAccessWrite)) << 24;
}
static_assert(DesiredAccessOf(kAccessRead) == win::GENERIC_READ);
static_assert(DesiredAccessOf(kAccessWrite) == win::GENERIC_WRITE);

// The program's two modes. The input: read, no sharing, must exist.
inline constexpr OpenMode kInputMode =
    MakeOpenMode(kKindInput, kAccessRead | kAccessNoReadOnlyRetry | kShareNone);
// The output: write, no sharing, created or emptied.
inline constexpr OpenMode kOutputMode =
    MakeOpenMode(kKindOutput, kAccessWrite | kAccessNoReadOnlyRetry | kShareNone);

inline constexpr std::uint16_t kDiskDevice = 1;
inline constexpr std::uint16_t kOtherDevice = 2;

// The record of one open file. It is allocated as one block: this header, then the data area
// of recordLength bytes that `buffer` points at.
struct Channel {
  Channel* next;  // the channel opened before this one
  FileNumber number;
  win::HANDLE handle;
  std::uint16_t deviceKind;  // kDiskDevice or kOtherDevice
  std::uint8_t kindBits;     // high byte of the OpenMode
  std::uint8_t accessBits;   // low byte, without the write bit after a read-only retry
  TextValue name;            // at most 255 of the platform's units (see FileApi::NameLength)
  // Input: file offset of buffer[0]. Output and append on a disk file: offset of the next write.
  std::uint64_t position;
  std::int32_t recordLength;  // size of the data area
  std::int32_t bufferIndex;   // input: next unread byte in buffer
  std::int32_t bufferCount;   // input: valid bytes in buffer
  bool handleBorrowed;        // supplied by the caller of OpenChannel, not closed by us
  std::uint16_t recordBase;   // the first record's number, 0 or 1 (the record kind only)
  std::uint8_t* buffer;       // the data area, in the same block right after this header
  // Input: the units the lines are read in (ReadTextUnits).
  TextUnits units;
  // Input from a source that is not a disk file: the reader's own area, obtained at its first
  // read. bufferIndex and bufferCount index it, not `buffer`: [bufferIndex, bufferCount) are
  // bytes seen (read, or shown by a peek) that the reader has yet to consume; the source has
  // given up the bytes before takenEnd, and still holds those from takenEnd to bufferCount.
  // The reader consumes what a peek showed line by line and the bytes are taken afterwards,
  // never past what it consumed (TakeConsumed), before the source is looked at again.
  TextValue streamArea;
  std::int32_t takenEnd;
  bool cannotPeek;  // a peek failed: the source is read one byte a call
  // A piece of the current line was delivered without its end (ReadLinePiece).
  bool insideLine;
};

// The process-wide state of the file operations: the platform, the allocator, the channel table
// (newest channel first), the last number handed out, the open and table locks, and the
// system-call guard with its call lock. Lock order: the open lock first; the table lock and the
// call lock are never held together.
class FileChannels {
 public:
  FileChannels(FileApi& api, TextAllocator& allocator)
      : api(api), allocator(allocator), guard(api) {}
  // Frees the records of channels still open; their handles are the process's to close.
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  FileApi& api;
  TextAllocator& allocator;
  Channel* head = nullptr;
  FileNumber lastFileNumber = 0;
  SpinLock openLock;
  SpinLock tableLock;
  SystemCallGuard guard;  // holds the call lock
};

// The next number after the one handed out last that holds no channel, wrapping from 32767 to
// 1. With every number open there is none: gives -1, on which an open fails with
// kBadFileNumber.
FileNumber NextFreeFileNumber(FileChannels& channels);

// Opens `name`, or takes `existingHandle`, on `number` in `mode`. A name longer than 255 of the
// platform's units (bytes on Linux, UTF-16 units on Windows) is refused with kBadFileName, as
// are wildcards (the question mark of a leading \\?\ is none). On failure records the error number
// and leaves no channel and no open file behind. An input opens with no bytes in hand: its first
// block is read at the first line.
void OpenChannel(FileChannels& channels, FileNumber number, TextValue name, OpenMode mode,
                 std::int32_t recordLength, std::optional<win::HANDLE> existingHandle,
                 std::uint16_t recordBase, ErrorSlot& slot);

// Takes from a stream channel's source the bytes seen before `upTo` (an index of its stream
// area) that the source still holds, reading them again over the same bytes of the area: a line
// that a peek showed is consumed and written first, and taken here, so that taking costs a call
// for what a peek showed rather than one a line. False after setting `error` when a read fails;
// a source that holds less than the peek showed (another reader took some) leaves nothing seen
// beyond what it gave.
bool TakeConsumed(FileChannels& channels, Channel& channel, std::int32_t upTo, ErrorNumber& error);

// Closes the channel of `number`; a number without a channel is passed over silently. An
// output channel on a disk file is cut at its file pointer first; of a stream input, what the
// reader consumed is taken first, so the source keeps exactly what was not read. Every step is carried out;
// the first platform failure is recorded.
void CloseChannel(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// The channel open on `number`, or null; the caller records kBadFileNumber where it must. The
// table lock covers the search only: the pointer is good until the channel is closed. Inline
// and forced so: every read and write of a line asks it, and the optimiser, left to itself,
// makes it a call once the program grows.
[[gnu::always_inline]] inline Channel* FindChannel(FileChannels& channels, FileNumber number) {
  SpinLockHolder hold(channels.tableLock);
  for (Channel* channel = channels.head; channel != nullptr; channel = channel->next) {
    if (channel->number == number) return channel;
  }
  return nullptr;
}

// The channel open on `number` if its kind is one `allows` (MayRead, MayWrite); null after
// recording kBadFileNumber (no channel) or kBadFileMode (a kind it does not allow). Inline, so
// that the per-line lookups test their kind without a call.
inline Channel* FindChannelAllowing(FileChannels& channels, FileNumber number,
                                    bool (*allows)(std::uint8_t), ErrorSlot& slot) {
  Channel* channel = FindChannel(channels, number);
  if (channel == nullptr) {
    slot.RecordErrorNumber(errors::kBadFileNumber);
    return nullptr;
  }
  if (!allows(channel->kindBits)) {
    slot.RecordErrorNumber(errors::kBadFileMode);
    return nullptr;
  }
  return channel;
}

}  // namespace sepswap
