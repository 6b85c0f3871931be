#pragma once

#include "console/console_display.h"
#include "console/live_count.h"
#include "files/channel_table.h"
#include "platform/platform.h"

namespace sepswap {

// The process-wide state of one run: built by StartUp on the platform it is given (the real
// one, or fakes in a test), so that nothing depends on a global.
struct RunState {
  explicit RunState(Platform& platform)
      : platform(platform),
        channels(platform.files, platform.allocator),
        display(platform.console),
        liveCount(display) {}

  Platform& platform;
  const char* tailStart = "";  // the command tail within the process command line
  FileChannels channels;       // the channel table, lastFileNumber and the file locks
  ConsoleDisplay display;
  LiveCount liveCount;  // the count shown while a long run works
  win::DWORD threadSlot = win::TLS_OUT_OF_INDEXES;
};

}  // namespace sepswap
