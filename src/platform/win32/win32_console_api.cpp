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

// Ctrl+C, Ctrl+Break and closing the console end the process by default, past ShutDown: the
// console gets its modes back here first. FALSE lets the next handler, the system's default,
// end the process as it would have without this one.
BOOL WINAPI GiveModesBack(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    for (int i = 0; i < modesToGiveBackCount; ++i) {
      ::SetConsoleMode(ToNative(modesToGiveBack[i].console), modesToGiveBack[i].mode);
    }
  }
  return FALSE;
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
  return ::SetConsoleCtrlHandler(GiveModesBack, TRUE) != FALSE;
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

bool Win32ConsoleApi::ShowLiveRow(win::HANDLE /*console*/, const win::CHAR_INFO* /*cells*/,
                                  const win::SMALL_RECT& /*region*/) {
  return false;
}

void Win32ConsoleApi::EndLiveRow(win::HANDLE /*console*/) {}

}  // namespace sepswap
