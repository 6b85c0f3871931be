#include "files/channel_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "files/system_call_guard.h"

namespace sepswap {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::int32_t kMaxRecordLength = 32768;
constexpr FileNumber kMaxFileNumber = 32767;

// The data area (plain bytes) follows the header in the same block.
constexpr std::size_t kHeaderSize = sizeof(Channel);

// A channel record with its data area, every field zero, or null (with 7 recorded).
Channel* AllocateChannel(TextAllocator& allocator, std::int32_t recordLength, ErrorSlot& slot) {
  if (static_cast<std::uint64_t>(recordLength) > TextValue::kMaxLength - kHeaderSize) {
    slot.RecordErrorNumber(errors::kOutOfMemory);
    return nullptr;
  }
  std::uint8_t* block =
      allocator.Allocate(static_cast<std::int32_t>(kHeaderSize + std::size_t(recordLength)));
  if (block == nullptr) {
    slot.RecordErrorNumber(errors::kOutOfMemory);
    return nullptr;
  }
  Channel* channel = new (block) Channel{};
  channel->buffer = block + kHeaderSize;
  return channel;
}

void FreeChannel(TextAllocator& allocator, Channel* channel) {
  channel->~Channel();
  allocator.Free(reinterpret_cast<std::uint8_t*>(channel));
}

void LinkIn(FileChannels& channels, Channel* channel) {
  SpinLockHolder hold(channels.tableLock);
  channel->next = channels.head;
  channels.head = channel;
}

void Unlink(FileChannels& channels, Channel* channel) {
  SpinLockHolder hold(channels.tableLock);
  for (Channel** link = &channels.head; *link != nullptr; link = &(*link)->next) {
    if (*link == channel) {
      *link = channel->next;
      return;
    }
  }
}

// Opens the file by name, retrying read-only where the mode allows it. Gives the handle, or
// INVALID_HANDLE_VALUE with the error number to record.
win::HANDLE OpenByName(FileChannels& channels, const char* name, std::uint8_t kindBits,
                       std::uint8_t& accessBits, ErrorNumber& error) {
  const win::DWORD shareMode = ShareModeOfCode(ShareCodeOf(accessBits));
  const win::DWORD disposition =
      (kindBits & (kKindInput | kKindDevice)) != 0 ? win::OPEN_EXISTING : win::OPEN_ALWAYS;
  for (;;) {
    const win::DWORD desiredAccess = DesiredAccessOf(accessBits);
    // The handle alone tells whether the open failed: a successful OPEN_ALWAYS of an existing
    // file leaves a non-zero last error behind.
    const auto open = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.CreateFileUtf8(name, desiredAccess, shareMode, disposition,
                                win::FILE_ATTRIBUTE_NORMAL);
    });
    if (open.result != win::INVALID_HANDLE_VALUE) return open.result;
    if ((kindBits & kKindDevice) != 0) {
      error = errors::kDeviceOpen;
      return win::INVALID_HANDLE_VALUE;
    }
    if ((accessBits & kAccessNoReadOnlyRetry) == 0 && (accessBits & kAccessWrite) != 0) {
      accessBits = static_cast<std::uint8_t>(accessBits & ~kAccessWrite);
      continue;
    }
    error = open.error;
    return win::INVALID_HANDLE_VALUE;
  }
}

ErrorNumber SeekTo(FileChannels& channels, win::HANDLE handle, std::int64_t offset,
                   win::DWORD moveMethod, std::uint64_t* newOffset = nullptr) {
  const auto seek = GuardedSystemCall(
      channels.guard, [&](FileApi& api) { return api.SetFilePointer(handle, offset, moveMethod); });
  if (newOffset != nullptr) *newOffset = seek.result;
  return seek.error;
}

// Puts a freshly opened channel where its kind starts (PlacementOf). Gives the error number of
// a failure, or 0.
ErrorNumber PositionByKind(FileChannels& channels, Channel& channel) {
  const bool disk = channel.deviceKind == kDiskDevice;
  switch (PlacementOf(channel.kindBits)) {
    case OpenPlacement::kEmptied:
      if (!disk) return errors::kNone;
      if (const ErrorNumber e = SeekTo(channels, channel.handle, 0, win::FILE_BEGIN)) return e;
      return GuardedSystemCall(channels.guard,
                               [&](FileApi& api) { return api.SetEndOfFile(channel.handle); })
          .error;
    case OpenPlacement::kAtEnd:
      // Checked before seeking: a pipe would fail the seek with a less telling number.
      if (!disk) return errors::kBadFileMode;
      return SeekTo(channels, channel.handle, 0, win::FILE_END, &channel.position);
    case OpenPlacement::kRecords:
      if (channel.recordLength > kMaxRecordLength) return errors::kInvalidCall;
      if ((channel.recordBase & 1) == 0) channel.position = ~std::uint64_t{0};
      return SeekTo(channels, channel.handle, 0, win::FILE_BEGIN);
    case OpenPlacement::kInputStart:
      if (!disk) return errors::kNone;  // the reader fetches their bytes one at a time
      // The reader reads the first block at the first line, as it reads every later one: a file
      // that opened but cannot be read is then a read failure like any other, not a missing
      // file.
      return SeekTo(channels, channel.handle, 0, win::FILE_BEGIN);
    case OpenPlacement::kDeviceOnly:
      return disk ? errors::kDeviceOpen : errors::kNone;
    case OpenPlacement::kAtStart:
      break;
  }
  return SeekTo(channels, channel.handle, 0, win::FILE_BEGIN);
}

// The most bytes a name within the limit can take: each UTF-16 unit of a Windows name comes
// from at most three UTF-8 bytes.
constexpr std::size_t kMaxNameBytes = 3 * kMaxNameLength;

// The name as the platform takes it: at most kMaxNameBytes bytes and a terminator.
struct ZeroTerminatedName {
  char bytes[kMaxNameBytes + 1] = {};
  std::size_t length = 0;

  std::string_view View() const { return {bytes, length}; }
};

// The Win32 file namespace prefix: what follows it goes to the file system as it stands. Its
// question mark is part of the path's form, not a wildcard.
constexpr std::string_view kFileNamespacePrefix = "\\\\?\\";

// Takes the name, which is released, into `out`. A name longer than kMaxNameLength in the
// platform's units (`api.NameLength`: bytes on Linux, UTF-16 units on Windows) is refused, not
// cut: its first bytes may name another file. So is a wildcard anywhere after a leading file
// namespace prefix, and an empty name where no handle is supplied. Gives kBadFileName for a
// refused name, or 0.
ErrorNumber TakeName(const FileApi& api, TextValue name, bool handleSupplied,
                     ZeroTerminatedName& out) {
  const auto length = static_cast<std::size_t>(name.Length());
  if (length > kMaxNameBytes) return errors::kBadFileName;
  if (length > 0) std::memcpy(out.bytes, name.Bytes(), length);
  out.length = length;
  if (api.NameLength(out.View()) > kMaxNameLength) return errors::kBadFileName;
  std::string_view path = out.View();
  if (path.substr(0, kFileNamespacePrefix.size()) == kFileNamespacePrefix) {
    path.remove_prefix(kFileNamespacePrefix.size());
  }
  if (path.find_first_of("*?") != std::string_view::npos) return errors::kBadFileName;
  if (!handleSupplied && length == 0) return errors::kBadFileName;
  return errors::kNone;
}

// Output, append and byte-record channels move one byte at a time unless they are records.
std::int32_t RecordLengthOfKind(std::uint8_t kindBits, std::int32_t recordLength) {
  if ((kindBits & (kKindOutput | kKindAppend | kKindByteRecords)) != 0 &&
      (kindBits & kKindRecord) == 0) {
    return 1;
  }
  return recordLength;
}

// The checks before anything is allocated or opened, in their order: the number, the record
// length, a channel already on the number. Gives the error number of the first that fails, or 0.
ErrorNumber ValidateOpen(FileChannels& channels, FileNumber number, std::int32_t recordLength) {
  if (number < 0) return errors::kBadFileNumber;
  if (recordLength < 1) return errors::kInvalidCall;
  if (FindChannel(channels, number) != nullptr) return errors::kFileAlreadyOpen;
  return errors::kNone;
}

// What an open channel records of its open.
struct ChannelFields {
  win::HANDLE handle;
  bool handleBorrowed;
  std::uint8_t kindBits;
  std::uint8_t accessBits;
  FileNumber number;
  std::int32_t recordLength;
  std::uint16_t recordBase;
};

// Fills the channel and asks the platform what its handle is: only the type returned counts,
// and a failing query is simply not a disk.
void FillChannel(FileChannels& channels, Channel& channel, const ChannelFields& fields) {
  channel.handle = fields.handle;
  channel.handleBorrowed = fields.handleBorrowed;
  channel.kindBits = fields.kindBits;
  channel.accessBits = fields.accessBits;
  channel.number = fields.number;
  channel.recordLength = fields.recordLength;
  channel.recordBase = fields.recordBase;
  const auto type = GuardedSystemCall(channels.guard,
                                      [&](FileApi& api) { return api.GetFileType(fields.handle); });
  channel.deviceKind = type.result == win::FILE_TYPE_DISK ? kDiskDevice : kOtherDevice;
}

// Undoes a failed open: the channel leaves the table and its storage is freed, and the handle
// the open made, if any, is closed.
void RollBack(FileChannels& channels, Channel* channel, std::optional<win::HANDLE> openedHandle) {
  Unlink(channels, channel);
  FreeChannel(channels.allocator, channel);
  if (openedHandle) {
    GuardedSystemCall(channels.guard, [&](FileApi& api) { return api.CloseHandle(*openedHandle); });
  }
}

}  // namespace

FileChannels::~FileChannels() {
  while (head != nullptr) {
    Channel* channel = head;
    head = channel->next;
    FreeChannel(allocator, channel);
  }
}

FileNumber NextFreeFileNumber(FileChannels& channels) {
  SpinLockHolder hold(channels.openLock);
  // One turn through all numbers at most, so a table holding every number cannot loop forever.
  for (int tries = 0; tries < kMaxFileNumber; ++tries) {
    channels.lastFileNumber = channels.lastFileNumber >= kMaxFileNumber
                                  ? 1
                                  : static_cast<FileNumber>(channels.lastFileNumber + 1);
    if (FindChannel(channels, channels.lastFileNumber) == nullptr) return channels.lastFileNumber;
  }
  return -1;
}

void OpenChannel(FileChannels& channels, FileNumber number, TextValue name, OpenMode mode,
                 std::int32_t recordLength, std::optional<win::HANDLE> existingHandle,
                 std::uint16_t recordBase, ErrorSlot& slot) {
  SpinLockHolder hold(channels.openLock);

  ZeroTerminatedName zeroTerminated;
  const ErrorNumber nameError =
      TakeName(channels.api, std::move(name), existingHandle.has_value(), zeroTerminated);
  if (nameError != errors::kNone) {
    slot.RecordErrorNumber(nameError);
    return;
  }
  const std::uint8_t kindBits = KindBitsOf(mode);
  std::uint8_t accessBits = AccessBitsOf(mode);
  recordLength = RecordLengthOfKind(kindBits, recordLength);
  if (const ErrorNumber error = ValidateOpen(channels, number, recordLength)) {
    slot.RecordErrorNumber(error);
    return;
  }

  Channel* channel = AllocateChannel(channels.allocator, recordLength, slot);
  if (channel == nullptr) return;
  LinkIn(channels, channel);

  ErrorNumber error = errors::kNone;
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  bool opened = false;  // we opened the handle, so a failure must close it
  if (existingHandle) {
    handle = *existingHandle;
  } else {
    handle = OpenByName(channels, zeroTerminated.bytes, kindBits, accessBits, error);
    opened = handle != win::INVALID_HANDLE_VALUE;
    // A platform that fails an open without saying why still fails it.
    if (!opened && error == errors::kNone) error = errors::kInternal;
  }
  if (error == errors::kNone) {
    FillChannel(
        channels, *channel,
        ChannelFields{handle, !opened, kindBits, accessBits, number, recordLength, recordBase});
    error = PositionByKind(channels, *channel);
  }
  if (error == errors::kNone) {
    auto copy = TextValue::FromBytes(channels.allocator, zeroTerminated.View(), slot);
    if (copy) {
      channel->name = std::move(*copy);
      return;
    }
    error = errors::kOutOfMemory;  // already recorded by FromBytes
  }
  RollBack(channels, channel, opened ? std::optional<win::HANDLE>(handle) : std::nullopt);
  slot.RecordErrorNumber(error);
}

bool TakeConsumed(FileChannels& channels, Channel& channel, std::int32_t upTo, ErrorNumber& error) {
  std::uint8_t* area = channel.streamArea.MutableBytes();
  while (channel.takenEnd < upTo) {
    win::DWORD count = 0;
    const auto read = GuardedSystemCall(channels.guard, [&](FileApi& api) {
      return api.ReadFile(channel.handle, area + channel.takenEnd,
                          static_cast<win::DWORD>(upTo - channel.takenEnd), &count);
    });
    if (read.failed) {
      error = read.error;
      channel.bufferCount = std::max(channel.takenEnd, channel.bufferIndex);
      return false;
    }
    if (count == 0) {
      channel.bufferCount = std::max(channel.takenEnd, channel.bufferIndex);
      return true;
    }
    channel.takenEnd += static_cast<std::int32_t>(count);
  }
  return true;
}

void CloseChannel(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindChannel(channels, number);
  if (channel == nullptr) return;
  Unlink(channels, channel);

  ErrorNumber firstError = errors::kNone;
  if (channel->deviceKind != kDiskDevice && channel->streamArea.OwnsStorage()) {
    TakeConsumed(channels, *channel, channel->bufferIndex, firstError);
  }
  // The file ends where writing stopped, whatever the file held beyond it.
  if (IsOutputToFinish(channel->kindBits) && channel->deviceKind == kDiskDevice) {
    firstError = GuardedSystemCall(channels.guard, [&](FileApi& api) {
                   return api.SetEndOfFile(channel->handle);
                 }).error;
  }
  if (!channel->handleBorrowed) {
    const auto close = GuardedSystemCall(
        channels.guard, [&](FileApi& api) { return api.CloseHandle(channel->handle); });
    if (firstError == errors::kNone) firstError = close.error;
  }
  FreeChannel(channels.allocator, channel);
  if (firstError != errors::kNone) slot.RecordErrorNumber(firstError);
}

}  // namespace sepswap
