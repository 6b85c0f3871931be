#pragma once

#include <cstdint>

#include "console/console_display.h"
#include "platform/win_types.h"

namespace sepswap {

// The count of a long run, shown while it works (see the model in live_count.cpp). The driver
// reports how many lines it has read; the display decides when and where that shows.
struct LiveCount {
  explicit LiveCount(ConsoleDisplay& consoleDisplay) : display(consoleDisplay) {}

  ConsoleDisplay& display;
  std::uint64_t checkAt = 0;          // the count at which the clock is read again
  std::uint32_t reportsPerCheck = 1;  // how many reports go between two readings of the clock
  bool begun = false;                 // the clock has been read once, at the first report
  bool offered = false;               // the row has been offered to the console
  bool placed = false;                // the row's region is chosen
  bool shown = false;                 // the console has shown the row at least once
  bool ended = false;                 // the run shows its own rows now; nothing more is drawn
  std::uint64_t startTime = 0;        // the clock at the first report
  std::uint64_t lastCheck = 0;        // the clock at the last reading
  std::uint64_t lastDraw = 0;         // the clock when the row was last offered to the console
  win::SMALL_RECT region{};
};

// The run must have worked this long before its count shows, so that a short run shows exactly
// what it always did; then the row is offered again at most this often.
inline constexpr std::uint64_t kLiveCountDelayMs = 1000;
inline constexpr std::uint64_t kLiveRedrawMs = 100;

// Reads the clock, and shows the count when it is due; what ReportLineCount calls every so many
// reports. Kept out of the driver (as EndLiveCount is): inlined there, it would cost the loop
// the inlining of what it calls once a line.
[[gnu::noinline]] void CheckLiveCount(LiveCount& live, std::uint64_t count);

// Tells the display how many lines the run has read so far: 0 before the first line, then the
// count after each one. Costs a comparison and a branch; the clock is read only every so many
// reports, about every few milliseconds of work.
inline void ReportLineCount(LiveCount& live, std::uint64_t count) {
  if (count < live.checkAt) [[likely]] {
    return;
  }
  CheckLiveCount(live, count);
}

// Takes the live row back, if one was shown, before the run shows its own rows; no more is
// drawn after it.
[[gnu::noinline]] void EndLiveCount(LiveCount& live);

}  // namespace sepswap
