#include "platform/win32/win32_console_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/console_cells.h"
#include "platform/unicode_text.h"
#include "platform/win32/native_types.h"

namespace sepswap {

using win32::FromNative;
using win32::ToNative;

namespace {

// The modes the control handler gives back. Written once, before the handler is installed,
// and only read after that, on the thread the system starts for the event.
ConsoleModeToGiveBack modesToGiveBack[2];
int modesToGiveBackCount = 0;
bool handlerInstalled = false;

// The live row: the cells it covers, read once before it is first laid, and the cells it
// showed when last laid, kept for EndLiveRow and for the control handler, which runs on a
// thread of its own; each side holds the lock while it looks at them, so the row is never laid
// again after it was taken back. The blanks that end the row show what lies under them, so the
// row covers no more than its text. Where another program sharing the console has written
// since (the cursor moved, or a cell of the row changed), what it wrote stays: the row is
// neither laid back nor drawn again.
constexpr int kMostLiveCells = 256;
struct LiveRow {
  bool shown = false;
  bool ended = false;  // taken back for good
  HANDLE console = nullptr;
  ::SMALL_RECT region{};
  ::COORD block{};
  ::CHAR_INFO under[kMostLiveCells];
  ::CHAR_INFO drawn[kMostLiveCells];
};
SRWLOCK liveRowLock = SRWLOCK_INIT;
LiveRow liveRow;

// One run of a console draws a live row at a time: the one that holds the mutex named after
// the console's window, taken without waiting and held until its row is taken back. The
// system releases it when the process ends.
HANDLE liveRowMutex = nullptr;
bool liveRowMutexHeld = false;

bool HoldLiveRowMutex() {
  if (liveRowMutexHeld) return true;
  if (liveRowMutex == nullptr) {
    wchar_t name[48] = L"Local\\sepswap-live-row-";
    const std::uint64_t window = reinterpret_cast<std::uintptr_t>(::GetConsoleWindow());
    std::size_t next = 0;
    while (name[next] != 0) ++next;
    for (int shift = 60; shift >= 0; shift -= 4) {
      name[next++] = L"0123456789abcdef"[(window >> shift) & 0xF];
    }
    name[next] = 0;
    liveRowMutex = ::CreateMutexW(nullptr, FALSE, name);
    if (liveRowMutex == nullptr) return false;
  }
  const DWORD waited = ::WaitForSingleObject(liveRowMutex, 0);
  liveRowMutexHeld = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  return liveRowMutexHeld;
}

bool SameCell(const ::CHAR_INFO& a, const ::CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// With the lock held: what the row's region shows now.
bool ReadRegion(::CHAR_INFO* cells) {
  ::SMALL_RECT region = liveRow.region;
  return ::ReadConsoleOutputW(liveRow.console, cells, liveRow.block, ::COORD{0, 0}, &region) !=
         FALSE;
}

// With the lock held: whether the cursor stands at the row's start, where the run's own rows
// will go; elsewhere another program has written since the run chose the row's place.
bool CursorAtRow() {
  ::CONSOLE_SCREEN_BUFFER_INFO info{};
  return ::GetConsoleScreenBufferInfo(liveRow.console, &info) &&
         info.dwCursorPosition.X == liveRow.region.Left &&
         info.dwCursorPosition.Y == liveRow.region.Top;
}

// With the lock held: false when another program wrote into the row, or moved the cursor
// away from the row's start, since it was laid.
bool RowIntact() {
  if (!CursorAtRow()) return false;
  ::CHAR_INFO now[kMostLiveCells];
  if (!ReadRegion(now)) return false;
  for (SHORT i = 0; i < liveRow.block.X; ++i) {
    if (!SameCell(now[i], liveRow.drawn[i])) return false;
  }
  return true;
}

// With the lock held: lays back what the row covered, unless another program wrote there.
void LayBackLiveRow() {
  if (!liveRow.shown) return;
  liveRow.shown = false;
  if (!RowIntact()) return;
  ::SMALL_RECT region = liveRow.region;
  ::WriteConsoleOutputW(liveRow.console, liveRow.under, liveRow.block, ::COORD{0, 0}, &region);
}

// Ctrl+C, Ctrl+Break and closing the console end the process by default, past ShutDown: the
// console gets what the live row covered and its modes back here first. FALSE lets the next
// handler, the system's default, end the process as it would have without this one.
BOOL WINAPI GiveModesBack(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    ::AcquireSRWLockExclusive(&liveRowLock);
    liveRow.ended = true;
    LayBackLiveRow();
    ::ReleaseSRWLockExclusive(&liveRowLock);
    for (int i = 0; i < modesToGiveBackCount; ++i) {
      ::SetConsoleMode(ToNative(modesToGiveBack[i].console), modesToGiveBack[i].mode);
    }
  }
  return FALSE;
}

bool InstallHandler() {
  if (handlerInstalled) return true;
  handlerInstalled = ::SetConsoleCtrlHandler(GiveModesBack, TRUE) != FALSE;
  return handlerInstalled;
}

static_assert(kLeadingCell == COMMON_LVB_LEADING_BYTE);
static_assert(kTrailingCell == COMMON_LVB_TRAILING_BYTE);

// The longest block laid as characters: a run of the display is at most 255 cells.
constexpr int kLongestBlock = 256;

// Writes `count` console cells (at most two blocks) at (left, top), each run of bytes as the
// code page shows it (WriteConsoleOutputA) and each run of characters as the characters
// (WriteConsoleOutputW). Gives the last column written, or left - 1 when a write failed.
int WriteCells(HANDLE console, const ConsoleCell* cells, WORD attribute, int count, SHORT left,
               SHORT top) {
  int written = left - 1;
  for (int start = 0; start < count;) {
    int end = start + 1;
    while (end < count && cells[end].byte == cells[start].byte) ++end;
    ::CHAR_INFO run[2 * kLongestBlock];  // a block and the text it goes on with
    for (int i = start; i < end; ++i) {
      ::CHAR_INFO& cell = run[i - start];
      cell.Attributes = static_cast<WORD>(attribute | cells[i].flags);
      if (cells[i].byte) {
        cell.Char.AsciiChar = static_cast<CHAR>(cells[i].unit);
      } else {
        cell.Char.UnicodeChar = static_cast<WCHAR>(cells[i].unit);
      }
    }
    const COORD size{static_cast<SHORT>(end - start), 1};
    SMALL_RECT region{static_cast<SHORT>(left + start), top, static_cast<SHORT>(left + end - 1),
                      top};
    const BOOL ok = cells[start].byte
                        ? ::WriteConsoleOutputA(console, run, size, COORD{0, 0}, &region)
                        : ::WriteConsoleOutputW(console, run, size, COORD{0, 0}, &region);
    if (!ok) return left - 1;
    written = region.Right;
    start = end;
  }
  return written;
}

}  // namespace

win::HANDLE Win32ConsoleApi::GetStdHandle(win::DWORD which) {
  return FromNative(::GetStdHandle(which));
}

bool Win32ConsoleApi::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  DWORD value = 0;
  const BOOL ok = ::GetConsoleMode(ToNative(console), &value);
  // On failure the caller's value stays as it was; a null `mode` only asks whether the call
  // succeeds.
  if (ok && mode != nullptr) *mode = value;
  return ok != FALSE;
}

bool Win32ConsoleApi::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  return ::SetConsoleMode(ToNative(console), mode) != FALSE;
}

bool Win32ConsoleApi::SetConsoleCtrlHandler(const ConsoleModeToGiveBack* modes, int count) {
  if (modesToGiveBackCount != 0 || count < 0 || count > 2) return false;
  for (int i = 0; i < count; ++i) modesToGiveBack[i] = modes[i];
  modesToGiveBackCount = count;
  return InstallHandler();
}

win::HANDLE Win32ConsoleApi::CreateFileA(const char* name, win::DWORD desiredAccess,
                                         win::DWORD shareMode, win::DWORD creationDisposition,
                                         win::DWORD flagsAndAttributes) {
  // A failed open comes back as win::INVALID_HANDLE_VALUE, all bits set, and not as 0.
  return FromNative(::CreateFileA(name, desiredAccess, shareMode, nullptr, creationDisposition,
                                  flagsAndAttributes, nullptr));
}

bool Win32ConsoleApi::GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) {
  ::CONSOLE_CURSOR_INFO native{};
  const BOOL ok = ::GetConsoleCursorInfo(ToNative(console), &native);
  // Only a successful query reaches the caller's structure; the zeroed local takes the system's
  // answer first.
  if (ok && info != nullptr) *info = FromNative<win::CONSOLE_CURSOR_INFO>(native);
  return ok != FALSE;
}

bool Win32ConsoleApi::SetConsoleCursorInfo(win::HANDLE console,
                                           const win::CONSOLE_CURSOR_INFO& info) {
  const auto native = ToNative<::CONSOLE_CURSOR_INFO>(info);
  return ::SetConsoleCursorInfo(ToNative(console), &native) != FALSE;
}

bool Win32ConsoleApi::GetConsoleScreenBufferInfo(win::HANDLE console,
                                                 win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  ::CONSOLE_SCREEN_BUFFER_INFO native{};
  const BOOL ok = ::GetConsoleScreenBufferInfo(ToNative(console), &native);
  if (ok && info != nullptr) *info = FromNative<win::CONSOLE_SCREEN_BUFFER_INFO>(native);
  return ok != FALSE;
}

bool Win32ConsoleApi::WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells,
                                          win::COORD bufferSize, win::COORD bufferCoord,
                                          win::SMALL_RECT* writeRegion) {
  const Flow flow = flow_;
  flow_ = Flow{};
  const win::SMALL_RECT asked = *writeRegion;
  const int count = bufferSize.X;
  bool oneAttribute = count >= 1;
  for (int i = 1; i < count && oneAttribute; ++i) {
    oneAttribute = cells[i].Attributes == cells[0].Attributes;
  }
  // The display writes one row of one attribute at a time; anything else goes as it is.
  if (bufferSize.Y != 1 || bufferCoord.X != 0 || bufferCoord.Y != 0 || asked.Top != asked.Bottom ||
      asked.Right - asked.Left + 1 != count || count > kLongestBlock || asked.Left < 0 ||
      !oneAttribute) {
    return WriteBytes(console, cells, bufferSize, bufferCoord, writeRegion);
  }
  const WORD attribute = cells[0].Attributes;

  // A write that goes on where the last one ended goes on with its text, from where that text
  // ended: on the same row, or from the row above when the last write reached its right edge.
  // A sequence that the last write cut short is completed, a wide character that would stand
  // across the row's end goes to the next row whole, and the cells that the characters save
  // are blanks after them.
  const bool sameRow = flow.console == console && flow.console != 0 && asked.Top == flow.row &&
                       asked.Left == flow.end;
  const int flowLeft = flow.textEnd - flow.cutCount;  // where the last write's text goes on
  bool nextRow = !sameRow && flow.console == console && flow.console != 0 && asked.Left == 0 &&
                 asked.Top == flow.row + 1 && flowLeft < flow.end;
  if (nextRow) {
    ::CONSOLE_SCREEN_BUFFER_INFO info{};
    nextRow = ::GetConsoleScreenBufferInfo(ToNative(console), &info) && info.dwSize.X == flow.end;
  }
  const bool goesOn = sameRow || nextRow;
  std::uint8_t bytes[kLongestBlock + 3];
  int length = 0;
  if (goesOn) {
    std::copy(flow.cut, flow.cut + flow.cutCount, bytes);
    length = flow.cutCount;
  }
  for (int i = 0; i < count; ++i) bytes[length++] = static_cast<std::uint8_t>(cells[i].Char & 0xFF);
  const int above = nextRow ? flow.end - flowLeft : 0;  // cells of the row above
  const int left = sameRow ? flowLeft : asked.Left;     // the first cell on this row
  const int total = above + asked.Right + 1 - left;

  ConsoleCell laid[2 * kLongestBlock + 1];
  const LaidCells text = LayCharacters(bytes, length, laid);
  if (!text.characters && !goesOn) {
    if (!WriteBytes(console, cells, bufferSize, bufferCoord, writeRegion)) return false;
  } else {
    for (int i = length; i < total; ++i) laid[i] = ConsoleCell{false, ' ', 0};
    int used = text.used;
    const ConsoleCell& last = laid[above > 0 ? above - 1 : 0];
    const bool split =
        !last.byte && (last.flags == kLeadingCell || unicode::IsHighSurrogate(last.unit));
    if (above > 0 && split && used >= above) {
      // A character in two cells whose first would end the row above: a blank there, and the
      // character at the start of this row. A character that saves a cell is there to pad.
      std::copy_backward(laid + above - 1, laid + total - 1, laid + total);
      laid[above - 1] = ConsoleCell{false, ' ', 0};
      ++used;
    }
    if (above > 0) {
      WriteCells(ToNative(console), laid, attribute, above, static_cast<SHORT>(flowLeft),
                 static_cast<SHORT>(flow.row));
    }
    const int right = WriteCells(ToNative(console), laid + above, attribute, total - above,
                                 static_cast<SHORT>(left), asked.Top);
    if (right < left) return false;
    *writeRegion =
        win::SMALL_RECT{asked.Left, asked.Top, static_cast<std::int16_t>(right), asked.Top};
    flow_.textEnd = left + std::max(0, used - above);
  }
  if (!text.characters && !goesOn) flow_.textEnd = asked.Right + 1;
  flow_.console = console;
  flow_.row = asked.Top;
  flow_.end = asked.Right + 1;
  // A sequence that this write's end cuts short stays its bytes until the next write completes
  // it, where those bytes are on this row.
  const int cut = CutSequenceLength(bytes, length);
  flow_.cutCount = flow_.textEnd - cut >= left ? cut : 0;
  std::copy(bytes + length - flow_.cutCount, bytes + length, flow_.cut);
  return true;
}

bool Win32ConsoleApi::WriteBytes(win::HANDLE console, const win::CHAR_INFO* cells,
                                 win::COORD bufferSize, win::COORD bufferCoord,
                                 win::SMALL_RECT* writeRegion) {
  // The cells go through as they are: a run is up to 255 of them, and the layouts match.
  ::SMALL_RECT region = ToNative<::SMALL_RECT>(*writeRegion);
  const BOOL ok =
      ::WriteConsoleOutputA(ToNative(console), reinterpret_cast<const ::CHAR_INFO*>(cells),
                            ToNative<::COORD>(bufferSize), ToNative<::COORD>(bufferCoord), &region);
  *writeRegion = FromNative<win::SMALL_RECT>(region);
  return ok != FALSE;
}

bool Win32ConsoleApi::ScrollConsoleScreenBufferA(win::HANDLE console,
                                                 const win::SMALL_RECT& scrollRectangle,
                                                 const win::SMALL_RECT* clipRectangle,
                                                 win::COORD destinationOrigin,
                                                 const win::CHAR_INFO& fill) {
  const auto scroll = ToNative<::SMALL_RECT>(scrollRectangle);
  ::SMALL_RECT clip{};
  if (clipRectangle != nullptr) clip = ToNative<::SMALL_RECT>(*clipRectangle);
  const auto fillCell = ToNative<::CHAR_INFO>(fill);
  // The display's scroll moves the whole buffer up: the text last laid moves with it.
  const Flow flow = flow_;
  flow_ = Flow{};
  const int lines = scrollRectangle.Top - destinationOrigin.Y;
  if (flow.console == console && scrollRectangle.Left == 0 && destinationOrigin.X == 0 &&
      lines > 0 && flow.row - lines >= 0) {
    flow_ = flow;
    flow_.row -= lines;
  }
  return ::ScrollConsoleScreenBufferA(ToNative(console), &scroll,
                                      clipRectangle != nullptr ? &clip : nullptr,
                                      ToNative<::COORD>(destinationOrigin), &fillCell) != FALSE;
}

// The position counts from 0 in the screen buffer, not in the visible window.
bool Win32ConsoleApi::SetConsoleCursorPosition(win::HANDLE console, win::COORD position) {
  return ::SetConsoleCursorPosition(ToNative(console), ToNative<::COORD>(position)) != FALSE;
}

bool Win32ConsoleApi::CloseHandle(win::HANDLE handle) {
  return ::CloseHandle(ToNative(handle)) != FALSE;
}

std::uint64_t Win32ConsoleApi::GetTickCount64() {
  return ::GetTickCount64();
}

// The cells are laid as characters (the W forms), so a cell under the row that holds any
// character comes back as it was; the row's own cells are the display's bytes, which for the
// count are printable ASCII and the same characters.
bool Win32ConsoleApi::ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                                  const win::SMALL_RECT& region) {
  const int width = region.Right - region.Left + 1;
  if (region.Top != region.Bottom || width < 1 || width > kMostLiveCells) return false;
  bool laid = false;
  ::AcquireSRWLockExclusive(&liveRowLock);
  if (!liveRow.ended && !liveRow.shown && HoldLiveRowMutex() && InstallHandler()) {
    liveRow.console = ToNative(console);
    liveRow.region = ToNative<::SMALL_RECT>(region);
    liveRow.block = ::COORD{static_cast<SHORT>(width), 1};
    liveRow.shown = CursorAtRow() && ReadRegion(liveRow.under);
    std::copy(liveRow.under, liveRow.under + width, liveRow.drawn);
  }
  if (liveRow.shown && !RowIntact()) {
    liveRow.shown = false;
    liveRow.ended = true;
  }
  if (liveRow.shown) {
    int text = width;
    while (text > 0 && cells[text - 1].Char == ' ') --text;
    for (int i = 0; i < width; ++i) {
      const win::WORD byte = cells[i].Char & 0xFF;
      ::CHAR_INFO& cell = liveRow.drawn[i];
      if (i < text) {
        cell.Char.UnicodeChar = static_cast<WCHAR>(byte >= 0x20 && byte < 0x7F ? byte : '?');
        cell.Attributes = cells[i].Attributes;
      } else {
        cell = liveRow.under[i];
      }
    }
    ::SMALL_RECT written = liveRow.region;
    laid = ::WriteConsoleOutputW(liveRow.console, liveRow.drawn, liveRow.block, ::COORD{0, 0},
                                 &written) != FALSE;
  }
  ::ReleaseSRWLockExclusive(&liveRowLock);
  return laid;
}

void Win32ConsoleApi::EndLiveRow(win::HANDLE /*console*/) {
  ::AcquireSRWLockExclusive(&liveRowLock);
  liveRow.ended = true;
  LayBackLiveRow();
  ::ReleaseSRWLockExclusive(&liveRowLock);
  if (liveRowMutexHeld) ::ReleaseMutex(liveRowMutex);
  liveRowMutexHeld = false;
}

}  // namespace sepswap
