#include "console/live_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "fakes/fake_allocator.h"
#include "fakes/fake_console.h"
#include "fakes/fake_file_api.h"
#include "fakes/fake_process_api.h"

namespace sepswap {
namespace {

using fakes::FakeConsole;
using fakes::FakeFileApi;
using fakes::FakeProcessApi;
using fakes::FakeTextAllocator;
using fakes::ProcessExit;
using Op = FakeConsole::Op;

// A display on the fake console's standard output, as PrepareConsole leaves it, and a count
// reported to it the way the driver reports one.
struct LiveFixture {
  explicit LiveFixture(int columns = 60, int rows = 10) : console(columns, rows) {
    display.displayHandle = FakeConsole::kStandardOutput;
  }

  // Reports `lines` more lines, spread evenly over `milliseconds` of the fake clock.
  void Work(std::uint64_t lines, std::uint64_t milliseconds) {
    const std::uint64_t from = console.now;
    for (std::uint64_t i = 1; i <= lines; ++i) {
      console.now = from + milliseconds * i / lines;
      ReportLineCount(live, ++count);
    }
  }

  FakeConsole console;
  ConsoleDisplay display{console};
  LiveCount live{display};
  std::uint64_t count = 0;
};

// The count shown in a live row: the number after the caption.
std::uint64_t CountIn(const std::string& row) {
  EXPECT_EQ(row.substr(0, 11), "  # Lines: ") << row;
  return std::stoull(row.substr(11));
}

TEST(LiveCountTest, ARunShorterThanTheDelayAsksTheConsoleNothing) {
  LiveFixture f;
  ReportLineCount(f.live, 0);
  f.Work(2'000'000, kLiveCountDelayMs - 1);
  EndLiveCount(f.live);
  EXPECT_TRUE(f.console.log.empty()) << "first call: " << static_cast<int>(f.console.log[0].op);
  // The countdown grows while the lines come fast: a few dozen readings for two million lines.
  EXPECT_LT(f.console.clockReads, 80);
}

// After the delay the row stands at the cursor, its count growing, redrawn at most ten times a
// second, with the cursor and the owed scroll untouched; its end lays back what it covered.
TEST(LiveCountTest, TheRowAppearsAfterTheDelayGrowsAndGoesAtTheEnd) {
  LiveFixture f;
  f.console.cursor = win::COORD{0, 9};
  f.display.pendingScroll = true;
  for (int column = 0; column < 60; ++column) f.console.At(column, 9).character = '=';
  ReportLineCount(f.live, 0);
  f.Work(100'000, 900);
  EXPECT_TRUE(f.console.liveRows.empty());
  f.Work(300'000, 2100);

  const std::vector<std::string>& rows = f.console.liveRows;
  ASSERT_FALSE(rows.empty());
  // The first row comes within a few readings of the clock after the delay: 1000 ms is line
  // 114,286, and 30 ms more is 4,300 lines.
  EXPECT_GE(CountIn(rows.front()), 114'286u);
  EXPECT_LE(CountIn(rows.front()), 118'600u);
  EXPECT_GE(rows.size(), 15u) << "a few times a second";
  EXPECT_LE(rows.size(), 21u) << "at most ten times a second over 2.1 s";
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(CountIn(rows[i - 1]), CountIn(rows[i])) << i;
  }
  const std::string last = rows.back();
  EXPECT_EQ(last.size(), 28u) << "the region is wide enough for counts below 10^15";
  EXPECT_EQ(f.console.RowText(9).substr(0, 28), last);
  EXPECT_EQ(f.console.RowText(9).substr(28), std::string(32, '='));
  for (const FakeConsole::Call* call : f.console.CallsOf(Op::ShowLiveRow)) {
    EXPECT_EQ(call->rectangle.Left, 0);
    EXPECT_EQ(call->rectangle.Top, 9);
    EXPECT_EQ(call->rectangle.Right, 27);
  }
  EXPECT_EQ(f.console.Count(Op::SetConsoleCursorPosition), 0);
  EXPECT_EQ(f.console.Count(Op::WriteConsoleOutputA), 0);
  EXPECT_EQ(f.console.Count(Op::ScrollConsoleScreenBufferA), 0);
  EXPECT_TRUE(f.display.pendingScroll);

  EndLiveCount(f.live);
  EXPECT_EQ(f.console.RowText(9), std::string(60, '='));
  EXPECT_EQ(f.console.At(0, 9).attribute, FakeConsole::kUntouchedAttribute);
  const std::size_t shown = rows.size();
  f.Work(100'000, 1000);
  EXPECT_EQ(rows.size(), shown) << "nothing is drawn after the end";
}

// However long a line takes, the row shows soon after the delay; however short, the clock is
// read rarely.
TEST(LiveCountTest, TheClockIsReadAtThePaceOfTheLines) {
  const struct {
    std::uint64_t lines;
    std::uint64_t milliseconds;
    long mostReads;
    std::uint64_t shownBy;  // the row stands by this many lines
    const char* rule;
  } cases[] = {
      {40, 2000, 41, 22, "a line every 50 ms: a reading each line"},
      {2000, 2000, 200, 1100, "a line a millisecond"},
      {5'000'000, 2000, 400, 2'700'000, "2500 lines a millisecond"},
  };
  for (const auto& c : cases) {
    LiveFixture f;
    ReportLineCount(f.live, 0);
    f.Work(c.lines, c.milliseconds);
    EXPECT_LE(f.console.clockReads, c.mostReads) << c.rule;
    ASSERT_FALSE(f.console.liveRows.empty()) << c.rule;
    EXPECT_LE(CountIn(f.console.liveRows.front()), c.shownBy) << c.rule;
  }
}

TEST(LiveCountTest, WhereTheRowCannotStandNothingIsDrawn) {
  const struct {
    int columns;
    int cursorColumn;
    bool redirected;
    const char* rule;
  } cases[] = {
      {14, 0, false, "a row too narrow for the caption and the count"},
      {60, 47, false, "the rest of the cursor's row is too short"},
      {60, 0, true, "no console: the cursor cannot be read"},
  };
  for (const auto& c : cases) {
    LiveFixture f(c.columns, 5);
    f.console.cursor = win::COORD{static_cast<std::int16_t>(c.cursorColumn), 2};
    if (c.redirected) f.console.RedirectStandardOutput();
    ReportLineCount(f.live, 0);
    f.Work(1000, 3000);
    EndLiveCount(f.live);
    EXPECT_EQ(f.console.Count(Op::ShowLiveRow), 0) << c.rule;
    EXPECT_EQ(f.console.Count(Op::EndLiveRow), 0) << c.rule;
    EXPECT_EQ(f.console.Count(Op::WriteConsoleOutputA), 0) << c.rule;
    EXPECT_LE(f.console.Count(Op::GetConsoleScreenBufferInfo), 2) << c.rule << ": asked once";
  }
}

// A console that refuses the row (another run draws on it, the run is in the background) is
// asked again at the redraw pace; a row never shown is never taken back.
TEST(LiveCountTest, ARefusedRowIsOfferedAgainAtTheRedrawPace) {
  LiveFixture f;
  f.console.liveRowRefused = true;
  ReportLineCount(f.live, 0);
  f.Work(3000, 2000);
  const int offers = f.console.Count(Op::ShowLiveRow);
  EXPECT_GE(offers, 5);
  EXPECT_LE(offers, 11);
  EXPECT_TRUE(f.console.liveRows.empty());
  f.console.liveRowRefused = false;
  f.Work(300, 200);
  EXPECT_FALSE(f.console.liveRows.empty()) << "taken as soon as the console allows";
  EndLiveCount(f.live);
  EXPECT_EQ(f.console.Count(Op::EndLiveRow), 1);

  LiveFixture never;
  never.console.liveRowRefused = true;
  ReportLineCount(never.live, 0);
  never.Work(3000, 2000);
  EndLiveCount(never.live);
  EXPECT_EQ(never.console.Count(Op::EndLiveRow), 0);
}

// Ctrl+C while the row shows: the control handler lays back what it covered.
TEST(LiveCountTest, CtrlCWhileTheRowShowsLeavesTheScreenAsItWas) {
  LiveFixture f;
  f.console.cursor = win::COORD{4, 3};
  const std::string before = "C:\\> sepswap big.tsv out.txt and what else stood here";
  for (std::size_t i = 0; i < before.size(); ++i) {
    f.console.At(static_cast<int>(i), 3).character = static_cast<std::uint8_t>(before[i]);
  }
  ReportLineCount(f.live, 0);
  f.Work(2000, 2000);
  ASSERT_FALSE(f.console.liveRows.empty());
  EXPECT_EQ(f.console.RowText(3).substr(4, 11), "  # Lines: ");
  f.console.RaiseCtrlEvent();
  EXPECT_EQ(f.console.RowText(3).substr(0, before.size()), before);
}

// A whole run on fakes, where every reading of the clock is `tick` ms after the one before.
class LiveRunTest : public ::testing::Test {
 protected:
  struct Screen {
    std::vector<FakeConsole::Cell> cells;
    win::COORD cursor;
    win::DWORD exitCode;
    std::vector<std::string> liveRows;
  };

  Screen Run(std::uint64_t tick, const std::function<void(FakeFileApi&, FakeConsole&)>& setUp) {
    FakeFileApi files;
    FakeConsole console(40, 6);
    FakeTextAllocator allocator;
    FakeProcessApi process("sepswap in.tsv out.txt");
    console.tickPerRead = tick;
    setUp(files, console);
    Platform platform{files, console, process, allocator};
    Screen screen{};
    try {
      StartUp(platform);
      ADD_FAILURE() << "StartUp came back";
    } catch (const ProcessExit& exit) {
      screen.exitCode = exit.exitCode;
    }
    for (int row = 0; row < console.Rows(); ++row) {
      for (int column = 0; column < console.Columns(); ++column) {
        screen.cells.push_back(console.At(column, row));
      }
    }
    screen.cursor = console.cursor;
    screen.liveRows = console.liveRows;
    return screen;
  }
};

// The end of a long run is exactly the end of a short one, cell for cell: the live row is laid
// back before the run's rows are laid, whatever stood under it and whatever the end shows.
TEST_F(LiveRunTest, ALongRunEndsOnTheScreenOfAShortOne) {
  std::string input;
  for (int i = 0; i < 60; ++i) input += "x\tyy\r\n";
  const auto paint = [](FakeConsole& console, int row) {
    for (int column = 0; column < console.Columns(); ++column) {
      console.At(column, row).character = static_cast<std::uint8_t>('a' + column % 26);
    }
  };
  const struct {
    std::function<void(FakeFileApi&, FakeConsole&)> setUp;
    const char* rule;
  } cases[] = {
      {[&](FakeFileApi& f, FakeConsole&) { f.AddFile("in.tsv", input); },
       "a blank screen, the cursor at the top"},
      {[&](FakeFileApi& f, FakeConsole& c) {
         f.AddFile("in.tsv", input);
         for (int row = 0; row < 6; ++row) paint(c, row);
         c.cursor = win::COORD{0, 5};
       },
       "the cursor on the last row, over old text: the end scrolls"},
      {[&](FakeFileApi& f, FakeConsole& c) {
         f.AddFile("in.tsv", input);
         paint(c, 2);
         c.cursor = win::COORD{3, 2};
       },
       "the cursor inside a row of text"},
      {[&](FakeFileApi& f, FakeConsole& c) {
         f.AddFile("in.tsv", input);
         f.SetDiskCapacity(input.size() + 6 * 40 + 3);
         paint(c, 1);
         c.cursor = win::COORD{0, 1};
       },
       "a write fails part-way: a message row and the count row"},
  };
  for (const auto& c : cases) {
    const Screen shortRun = Run(0, c.setUp);
    const Screen longRun = Run(100, c.setUp);
    EXPECT_TRUE(shortRun.liveRows.empty()) << c.rule;
    EXPECT_FALSE(longRun.liveRows.empty()) << c.rule;
    EXPECT_EQ(longRun.exitCode, shortRun.exitCode) << c.rule;
    EXPECT_EQ(longRun.cursor.X, shortRun.cursor.X) << c.rule;
    EXPECT_EQ(longRun.cursor.Y, shortRun.cursor.Y) << c.rule;
    ASSERT_EQ(longRun.cells.size(), shortRun.cells.size());
    for (std::size_t i = 0; i < shortRun.cells.size(); ++i) {
      if (longRun.cells[i].character != shortRun.cells[i].character ||
          longRun.cells[i].attribute != shortRun.cells[i].attribute) {
        ADD_FAILURE() << c.rule << ": row " << i / 40 << ", column " << i % 40 << " differs";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace sepswap
