#include "platform/win32/win32_console_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

}  // namespace

win::HANDLE Win32ConsoleApi::GetStdHandle(win::DWORD which) {
  return FromNative(::GetStdHandle(which));
}

bool Win32ConsoleApi::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  DWORD value = 0;
  const BOOL ok = ::GetConsoleMode(ToNative(console), &value);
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
  return FromNative(::CreateFileA(name, desiredAccess, shareMode, nullptr, creationDisposition,
                                  flagsAndAttributes, nullptr));
}

bool Win32ConsoleApi::GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) {
  ::CONSOLE_CURSOR_INFO native{};
  const BOOL ok = ::GetConsoleCursorInfo(ToNative(console), &native);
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
  return ::ScrollConsoleScreenBufferA(ToNative(console), &scroll,
                                      clipRectangle != nullptr ? &clip : nullptr,
                                      ToNative<::COORD>(destinationOrigin), &fillCell) != FALSE;
}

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
