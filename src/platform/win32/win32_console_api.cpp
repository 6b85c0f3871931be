#include "platform/win32/win32_console_api.h"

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

// The live row: the cells it covers, read once before it is first laid, laid back by
// EndLiveRow or by the control handler, which runs on a thread of its own; each side holds the
// lock while it looks at them, so the row is never laid again after it was taken back.
constexpr int kMostLiveCells = 256;
struct LiveRow {
  bool shown = false;
  bool ended = false;  // taken back for good
  HANDLE console = nullptr;
  ::SMALL_RECT region{};
  ::CHAR_INFO under[kMostLiveCells];
};
SRWLOCK liveRowLock = SRWLOCK_INIT;
LiveRow liveRow;

// With the lock held.
void LayBackLiveRow() {
  if (!liveRow.shown) return;
  liveRow.shown = false;
  ::SMALL_RECT region = liveRow.region;
  const auto width = static_cast<SHORT>(region.Right - region.Left + 1);
  ::WriteConsoleOutputW(liveRow.console, liveRow.under, ::COORD{width, 1}, ::COORD{0, 0}, &region);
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

// The cells under the row are read and laid back as characters (the W forms), so a cell that
// holds any character comes back as it was; the row's own cells are bytes, as every cell the
// display lays.
bool Win32ConsoleApi::ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                                  const win::SMALL_RECT& region) {
  const int width = region.Right - region.Left + 1;
  if (region.Top != region.Bottom || width < 1 || width > kMostLiveCells) return false;
  const HANDLE native = ToNative(console);
  const auto block = ::COORD{static_cast<SHORT>(width), 1};
  bool laid = false;
  ::AcquireSRWLockExclusive(&liveRowLock);
  if (!liveRow.ended && !liveRow.shown && InstallHandler()) {
    ::SMALL_RECT read = ToNative<::SMALL_RECT>(region);
    if (::ReadConsoleOutputW(native, liveRow.under, block, ::COORD{0, 0}, &read) &&
        read.Left == region.Left && read.Right == region.Right && read.Top == region.Top) {
      liveRow.shown = true;
      liveRow.console = native;
      liveRow.region = read;
    }
  }
  if (liveRow.shown) {
    ::SMALL_RECT written = liveRow.region;
    laid = ::WriteConsoleOutputA(native, reinterpret_cast<const ::CHAR_INFO*>(cells), block,
                                 ::COORD{0, 0}, &written) != FALSE;
  }
  ::ReleaseSRWLockExclusive(&liveRowLock);
  return laid;
}

void Win32ConsoleApi::EndLiveRow(win::HANDLE /*console*/) {
  ::AcquireSRWLockExclusive(&liveRowLock);
  liveRow.ended = true;
  LayBackLiveRow();
  ::ReleaseSRWLockExclusive(&liveRowLock);
}

}  // namespace sepswap
