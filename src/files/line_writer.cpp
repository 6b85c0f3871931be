#include "files/line_writer.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "files/system_call_guard.h"

namespace sepswap {
namespace {

// One platform write of all of `bytes` (not empty) to a writable channel.
void WriteBytes(FileChannels& channels, Channel& channel, std::string_view bytes, ErrorSlot& slot) {
  win::DWORD written = 0;
  const auto count = static_cast<win::DWORD>(bytes.size());
  const auto write = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.WriteFile(channel.handle, bytes.data(), count, &written);
  });
  if (write.failed) {
    slot.RecordErrorNumber(write.error);
    return;
  }
  const bool disk = channel.deviceKind == kDiskDevice;
  if (written != count) {
    slot.RecordErrorNumber(disk ? errors::kDiskFull : errors::kDeviceIo);
    return;
  }
  if (disk) channel.position += written;
}

// WriteLine with `lineEnd`, the line end of the line's units. Inline, so that the bytes' constant
// line end is laid by two stores.
inline bool WriteLineEndedBy(FileChannels& channels, FileNumber number, TextValue& line,
                             std::string_view lineEnd, ErrorSlot& slot) {
  Channel* channel = FindChannelAllowing(channels, number, MayWrite, slot);
  if (channel == nullptr) return true;
  if (line.IsEmpty()) {
    WriteBytes(channels, *channel, lineEnd, slot);
    return true;
  }
  if (!line.ReserveRoom(channels.allocator, static_cast<std::int32_t>(lineEnd.size()), slot)) {
    return false;
  }
  std::memcpy(line.RoomBytes(), lineEnd.data(), lineEnd.size());
  const std::size_t length = static_cast<std::size_t>(line.Length()) + lineEnd.size();
  WriteBytes(channels, *channel, std::string_view(line.View().data(), length), slot);
  return true;
}

}  // namespace

void WriteText(FileChannels& channels, FileNumber number, TextValue text, ErrorSlot& slot) {
  // An empty text is refused only when no channel has the number.
  if (text.IsEmpty()) {
    if (FindChannel(channels, number) == nullptr) slot.RecordErrorNumber(errors::kBadFileNumber);
    return;
  }
  Channel* channel = FindChannelAllowing(channels, number, MayWrite, slot);
  if (channel == nullptr) return;
  WriteBytes(channels, *channel, text.View(), slot);
}

void WriteLineEnd(FileChannels& channels, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindChannelAllowing(channels, number, MayWrite, slot);
  if (channel == nullptr) return;
  WriteBytes(channels, *channel, LineEndOf(TextUnits::kBytes), slot);
}

bool WriteLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot) {
  return WriteLineEndedBy(channels, number, line, LineEndOf(TextUnits::kBytes), slot);
}

bool WriteLine(FileChannels& channels, FileNumber number, TextValue& line, TextUnits units,
               ErrorSlot& slot) {
  // Bytes take the call whose line end is a constant: two stores instead of a copy.
  if (units == TextUnits::kBytes) return WriteLine(channels, number, line, slot);
  return WriteLineEndedBy(channels, number, line, LineEndOf(units), slot);
}

std::optional<std::uint64_t> OutputOffset(FileChannels& channels, FileNumber number) {
  const Channel* channel = FindChannel(channels, number);
  if (channel == nullptr || !MayWrite(channel->kindBits) || channel->deviceKind != kDiskDevice) {
    return std::nullopt;
  }
  return channel->position;
}

void CutOutputBack(FileChannels& channels, FileNumber number, std::uint64_t offset,
                   ErrorSlot& slot) {
  Channel* channel = FindChannelAllowing(channels, number, MayWrite, slot);
  if (channel == nullptr) return;
  const auto seek = GuardedSystemCall(channels.guard, [&](FileApi& api) {
    return api.SetFilePointer(channel->handle, static_cast<std::int64_t>(offset), win::FILE_BEGIN);
  });
  if (seek.failed) {
    slot.RecordErrorNumber(seek.error);
    return;
  }
  channel->position = seek.result;
  const auto cut = GuardedSystemCall(
      channels.guard, [&](FileApi& api) { return api.SetEndOfFile(channel->handle); });
  if (cut.failed) slot.RecordErrorNumber(cut.error);
}

}  // namespace sepswap
