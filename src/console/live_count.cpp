#include "console/live_count.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "console/number_format.h"
#include "runtime/extended.h"

namespace sepswap {

// The live count.
//
// A run that converts for longer than a second shows "  # Lines: " and the lines read so far
// where its count row will stand, redrawn a few times a second, and takes it back before it
// shows its own rows, so that its end looks exactly as it always did. A shorter run never
// shows the row at all: its screen is the same byte for byte, cell for cell.
//
// The driver reports the count after every line, which costs a comparison with the count at
// which the clock is to be read next. The step to that count adapts, doubling while the readings
// come closer than kCheckMs apart and halving when they come much further apart, so that the clock
// is read some tens of times a second whatever the lines cost, and never once a line on a fast
// run.
//
// The row is laid at the cursor, where the run's first row will go, as cells of the display's
// attribute, without moving the cursor and without touching the owed scroll: it is no part of
// the display model, only an overlay on it that the console takes back (ShowLiveRow,
// EndLiveRow). Its region is chosen once, wide enough for every count below 10^15, so that the
// cells under it are read once and laid back whole; where the row cannot fit in the rest of the
// cursor's row, nothing is drawn. The console may refuse the row at any call (a terminal in the
// background, one that another run draws on, one that would block); it is offered again at the
// next redraw.

namespace {

// The clock is read about this often.
constexpr std::uint64_t kCheckMs = 20;
// A run of very short lines reads the clock at most once per this many reports.
constexpr std::uint32_t kMostReportsPerCheck = 1u << 16;

constexpr std::string_view kLiveCaption = "  # Lines: ";
// The caption and the display form of any count below 10^15: a sign position, 15 digits and a
// space.
constexpr int kLiveRowWidth = static_cast<int>(kLiveCaption.size()) + 17;

// Follows the pace of the reports: the count at which the clock is read next.
void PaceChecks(LiveCount& live, std::uint64_t now, std::uint64_t count) {
  const std::uint64_t since = now - live.lastCheck;
  live.lastCheck = now;
  if (since < kCheckMs && live.reportsPerCheck < kMostReportsPerCheck) {
    live.reportsPerCheck *= 2;
  } else if (since > 4 * kCheckMs && live.reportsPerCheck > 1) {
    live.reportsPerCheck /= 2;
  }
  live.checkAt = count + live.reportsPerCheck;
}

// Chooses the row's region at the cursor, once. Where the console gives no cursor (the display
// is no console) no row is ever drawn, and the console is not asked again.
bool PlaceRow(LiveCount& live) {
  if (live.placed) return true;
  ConsoleDisplay& display = live.display;
  const std::optional<CursorPosition> cursor = ReadCursor(display);
  const std::optional<BufferSize> size = cursor ? ReadBufferSize(display) : std::nullopt;
  if (!size) {
    live.ended = true;
    return false;
  }
  const std::int32_t column = std::clamp(cursor->column, 0, size->columns - 1);
  const std::int32_t row = std::clamp(cursor->row, 0, size->rows - 1);
  const std::int32_t right = std::min(column + kLiveRowWidth, size->columns) - 1;
  live.region = win::SMALL_RECT{static_cast<std::int16_t>(column), static_cast<std::int16_t>(row),
                                static_cast<std::int16_t>(right), static_cast<std::int16_t>(row)};
  live.placed = true;
  return true;
}

void DrawRow(LiveCount& live, std::uint64_t count) {
  if (!PlaceRow(live)) return;
  const NumberText number = FormatNumber(Extended::FromUnsigned(count), 15);
  const int width = live.region.Right - live.region.Left + 1;
  if (static_cast<int>(kLiveCaption.size()) + number.length > width) return;

  ConsoleDisplay& display = live.display;
  const win::WORD attribute = DisplayAttribute(display);
  win::CHAR_INFO cells[kLiveRowWidth];
  int next = 0;
  for (const char byte : kLiveCaption) {
    cells[next++] = win::CHAR_INFO{static_cast<win::WORD>(byte), attribute};
  }
  for (const char byte : number.View()) {
    cells[next++] = win::CHAR_INFO{static_cast<win::WORD>(byte), attribute};
  }
  while (next < width) cells[next++] = win::CHAR_INFO{static_cast<win::WORD>(' '), attribute};
  if (display.api.ShowLiveRow(display.displayHandle, cells, live.region)) live.shown = true;
}

}  // namespace

void CheckLiveCount(LiveCount& live, std::uint64_t count) {
  if (live.ended) {
    live.checkAt = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  const std::uint64_t now = live.display.api.GetTickCount64();
  if (!live.begun) {
    live.begun = true;
    live.startTime = now;
    live.lastCheck = now;
    live.checkAt = count + live.reportsPerCheck;
    return;
  }
  PaceChecks(live, now, count);
  if (now - live.startTime < kLiveCountDelayMs) return;
  if (live.offered && now - live.lastDraw < kLiveRedrawMs) return;
  live.offered = true;
  live.lastDraw = now;
  DrawRow(live, count);
}

void EndLiveCount(LiveCount& live) {
  live.ended = true;
  live.checkAt = std::numeric_limits<std::uint64_t>::max();
  if (live.shown) live.display.api.EndLiveRow(live.display.displayHandle);
}

}  // namespace sepswap
