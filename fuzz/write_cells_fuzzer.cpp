// WriteCells, DisplayText and DisplayNewLine on a simulated screen buffer of any size from any
// cursor, against a plain model of the buffer: cells laid left to right, a wrap at the right
// edge, a scroll owed at the bottom right corner and paid by the next cell or line end. Every
// console write must lie inside the buffer, one row high and at most 255 cells wide, exactly
// where the model puts it; the cursor must end inside the buffer where the model has it; and in
// the end every cell must be the model's. Screen-buffer queries can be made to fail: that
// operation is then only held to the safety rules, and the model takes the buffer as it is.
//
// Input: two bytes of width (1 to 300), a byte of height (1 to 100), two bytes each of cursor
// column and row, a flags byte, then operations until the input ends (64 at most):
//   flags bit 0   a scroll is owed at the start
//   flags bit 1   the cursor may start anywhere, outside the buffer too
//   operation byte, low three bits:
//     0-3  WriteCells of (next byte + 1) bytes, or (3 * next byte + 1) with bit 3 set
//     4    DisplayText of (next byte) bytes, 0 included
//     5    DisplayNewLine
//     6    new colours: the next two bytes as signed foreground and background
//     7    the (next byte % 4 + 1)-th screen-buffer query of the next operation fails

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console_display.h"
#include "fakes/fake_console.h"
#include "fuzz_support.h"

namespace sepswap::fuzz {
namespace {

using fakes::FakeConsole;

struct Write {
  int column, row, width;
  friend bool operator==(const Write&, const Write&) = default;
};

// The buffer as the rules say it should be.
struct Model {
  Model(int w, int h) : columns(w), rows(h), cells(static_cast<std::size_t>(w * h)) {}

  FakeConsole::Cell& At(int column, int row) {
    return cells[static_cast<std::size_t>(row * columns + column)];
  }

  // Rows 1 to H - 1 move up one; the last row becomes spaces. A buffer of one row has no rows
  // to move, and its scroll rectangle is empty, so nothing changes.
  void Scroll() {
    ++scrolls;
    if (rows < 2) return;
    std::copy(cells.begin() + columns, cells.end(), cells.begin());
    std::fill(cells.end() - columns, cells.end(), FakeConsole::Cell{' ', attribute});
  }

  void WriteCells(const std::string& bytes) {
    int x = std::clamp(cursorColumn, 0, columns - 1);
    int y = std::clamp(cursorRow, 0, rows - 1);
    std::size_t next = 0;
    while (next < bytes.size()) {
      if (pending) {
        pending = false;
        Scroll();
      }
      const int n = std::min({columns - x, static_cast<int>(bytes.size() - next), 255});
      for (int i = 0; i < n; ++i) {
        At(x + i, y) = FakeConsole::Cell{static_cast<std::uint8_t>(bytes[next + i]), attribute};
      }
      writes.push_back(Write{x, y, n});
      next += static_cast<std::size_t>(n);
      x += n;
      if (x < columns) continue;
      x = 0;
      if (y + 1 == rows) {
        pending = true;
      } else {
        ++y;
      }
    }
    cursorColumn = x;
    cursorRow = y;
  }

  void NewLine() {
    const int y = std::clamp(cursorRow, 0, rows - 1);
    cursorColumn = 0;
    if (y + 1 != rows) {
      cursorRow = y + 1;
      pending = false;
      return;
    }
    if (pending) Scroll();
    pending = false;
    Scroll();
    cursorRow = rows - 1;
  }

  int columns, rows;
  std::vector<FakeConsole::Cell> cells;
  int cursorColumn = 0, cursorRow = 0;
  bool pending = false;
  win::WORD attribute = kDefaultAttribute;
  std::vector<Write> writes;
  int scrolls = 0;
};

// The write calls the console received since `from`, each checked against the buffer.
std::vector<Write> WritesSince(const FakeConsole& console, std::size_t from) {
  std::vector<Write> writes;
  for (std::size_t i = from; i < console.log.size(); ++i) {
    const FakeConsole::Call& call = console.log[i];
    if (call.op == FakeConsole::Op::ScrollConsoleScreenBufferA) {
      Require(call.rectangle.Left == 0 && call.rectangle.Top == 1 &&
                  call.rectangle.Right == console.Columns() - 1 &&
                  call.rectangle.Bottom == console.Rows() - 1 && call.position.X == 0 &&
                  call.position.Y == 0,
              "a scroll moves the rows below the first up by one");
      Require(call.fill.Char == ' ', "a scroll fills with spaces");
    }
    if (call.op == FakeConsole::Op::SetConsoleCursorPosition) {
      Require(call.position.X >= 0 && call.position.X < console.Columns() && call.position.Y >= 0 &&
                  call.position.Y < console.Rows(),
              "the cursor is only ever placed inside the buffer");
    }
    if (call.op != FakeConsole::Op::WriteConsoleOutputA) continue;
    const win::SMALL_RECT& r = call.rectangle;
    const int width = r.Right - r.Left + 1;
    Require(r.Top == r.Bottom, "a write is one row high");
    Require(width >= 1 && width <= 255, "a write holds 1 to 255 cells");
    Require(r.Left >= 0 && r.Right < console.Columns() && r.Top >= 0 && r.Top < console.Rows(),
            "a write lies inside the buffer");
    Require(call.position.X == width && call.position.Y == 1, "the block is as wide as the write");
    writes.push_back(Write{r.Left, r.Top, width});
  }
  return writes;
}

std::string Bytes(FuzzInput& input, std::size_t count) {
  std::string bytes(input.TakeBytes(count));
  while (bytes.size() < count) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

void Run(FuzzInput input) {
  const int columns = static_cast<int>((input.TakeByte() | input.TakeByte() << 8) % 300) + 1;
  const int rows = input.TakeByte() % 100 + 1;
  const auto rawColumn = static_cast<std::int16_t>(input.TakeByte() | input.TakeByte() << 8);
  const auto rawRow = static_cast<std::int16_t>(input.TakeByte() | input.TakeByte() << 8);
  const std::uint8_t flags = input.TakeByte();

  FakeConsole console(columns, rows);
  ConsoleDisplay display(console);
  display.displayHandle = FakeConsole::kStandardOutput;
  display.pendingScroll = (flags & 1) != 0;
  Model model(columns, rows);
  model.pending = display.pendingScroll;
  if ((flags & 2) != 0) {
    console.cursor = win::COORD{rawColumn, rawRow};
  } else {
    console.cursor = win::COORD{static_cast<std::int16_t>(static_cast<std::uint16_t>(rawColumn) %
                                                          static_cast<unsigned>(columns)),
                                static_cast<std::int16_t>(static_cast<std::uint16_t>(rawRow) %
                                                          static_cast<unsigned>(rows))};
  }
  for (FakeConsole::Cell& cell : model.cells) cell = FakeConsole::Cell{};
  model.cursorColumn = console.cursor.X;
  model.cursorRow = console.cursor.Y;

  bool queryFails = false;
  for (int op = 0; op < 64 && !input.Empty(); ++op) {
    const std::uint8_t code = input.TakeByte();
    const std::size_t logStart = console.log.size();
    const bool checked = !queryFails;
    const std::size_t modelWrites = model.writes.size();
    if (queryFails) console.FailScreenBufferQuery(input.TakeByte() % 4 + 1);
    queryFails = false;
    bool consoleCalled = true;
    switch (code & 7) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::uint8_t count = input.TakeByte();
        const std::size_t length = (code & 8) != 0 ? 3u * count + 1 : count + 1u;
        const std::string bytes = Bytes(input, length);
        WriteCells(display, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                   static_cast<std::int32_t>(bytes.size()));
        model.WriteCells(bytes);
        break;
      }
      case 4: {
        const std::string bytes = Bytes(input, input.TakeByte());
        fakes::FakeTextAllocator allocator;
        DisplayText(display, MakeOperand(allocator, bytes));
        if (bytes.empty()) {
          Require(console.log.size() == logStart, "an empty text makes no console call");
          consoleCalled = false;
        } else {
          model.WriteCells(bytes);
        }
        Require(allocator.live == 0, "the text is released");
        break;
      }
      case 5:
        DisplayNewLine(display);
        model.NewLine();
        break;
      case 6:
        display.foregroundColour = static_cast<std::int8_t>(input.TakeByte());
        display.backgroundColour = static_cast<std::int8_t>(input.TakeByte());
        model.attribute =
            static_cast<win::WORD>((static_cast<std::uint32_t>(display.backgroundColour) * 16u +
                                    static_cast<std::uint32_t>(display.foregroundColour)) &
                                   0xFFFFu);
        consoleCalled = false;
        break;
      case 7:
        queryFails = true;
        consoleCalled = false;
        break;
    }
    console.FailScreenBufferQuery(0);

    const std::vector<Write> writes = WritesSince(console, logStart);
    const bool inside = console.cursor.X >= 0 && console.cursor.X < columns &&
                        console.cursor.Y >= 0 && console.cursor.Y < rows;
    if (consoleCalled && checked) Require(inside, "the cursor ends inside the buffer");
    if (checked) {
      const std::vector<Write> expected(model.writes.begin() + modelWrites, model.writes.end());
      Require(writes == expected, "the writes the model makes, in order");
      Require(console.cursor.X == model.cursorColumn && console.cursor.Y == model.cursorRow,
              "the cursor where the model has it");
      Require(display.pendingScroll == model.pending, "the owed scroll as in the model");
    } else {
      // A failed query: take the buffer as it now is and go on from there.
      model.writes.resize(modelWrites);
      for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
          model.At(column, row) = console.At(column, row);
        }
      }
      model.cursorColumn = console.cursor.X;
      model.cursorRow = console.cursor.Y;
      model.pending = display.pendingScroll;
    }
  }

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const FakeConsole::Cell& got = console.At(column, row);
      const FakeConsole::Cell& want = model.At(column, row);
      Require(got.character == want.character && got.attribute == want.attribute,
              "every cell is the model's");
    }
  }
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sepswap::fuzz::Run(sepswap::fuzz::FuzzInput(data, size));
  return 0;
}
