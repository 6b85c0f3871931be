#include "files/line_writer.h"

#include <string_view>

#include "files/system_call_guard.h"

namespace sepswap {
namespace {

bool IsWritable(const Channel& channel) {
  constexpr std::uint8_t kWritable = kKindOutput | kKindAppend;
  return (channel.kindBits & kWritable) != 0 && (channel.kindBits & ~kWritable) == 0;
}

// One platform write of all of `bytes` (not empty) to a writable channel.
void WriteBytes(FileChannels& files, Channel& channel, std::string_view bytes, ErrorSlot& slot) {
  win::DWORD written = 0;
  const auto count = static_cast<win::DWORD>(bytes.size());
  const auto write = GuardedSystemCall(files.guard, [&](FileApi& api) {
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

}  // namespace

void WriteText(FileChannels& files, FileNumber number, TextValue text, ErrorSlot& slot) {
  Channel* channel = FindChannel(files, number);
  if (channel == nullptr) {
    slot.RecordErrorNumber(errors::kBadFileNumber);
    return;
  }
  if (text.IsEmpty()) return;
  if (!IsWritable(*channel)) {
    slot.RecordErrorNumber(errors::kBadFileMode);
    return;
  }
  WriteBytes(files, *channel, text.View(), slot);
}

void WriteLineEnd(FileChannels& files, FileNumber number, ErrorSlot& slot) {
  Channel* channel = FindChannel(files, number);
  if (channel == nullptr) {
    slot.RecordErrorNumber(errors::kBadFileNumber);
    return;
  }
  if (!IsWritable(*channel)) {
    slot.RecordErrorNumber(errors::kBadFileMode);
    return;
  }
  WriteBytes(files, *channel, "\r\n", slot);
}

}  // namespace sepswap
