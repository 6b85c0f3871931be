#pragma once

#include "platform/console_api.h"

namespace sepswap {

// ConsoleApi on the real Win32 console. Each method is one call of the function of the same
// name with the arguments as given; the structures of sepswap::win have the layout of the
// system's own and are handed through unchanged.
class Win32ConsoleApi final : public ConsoleApi {
 public:
  win::HANDLE GetStdHandle(win::DWORD which) override;
  bool GetConsoleMode(win::HANDLE console, win::DWORD* mode) override;
  bool SetConsoleMode(win::HANDLE console, win::DWORD mode) override;
  // Keeps up to two modes (standard input's and the display's) for a handler routine that the
  // system runs on a thread of its own; the modes are stored before the routine is installed.
  bool SetConsoleCtrlHandler(const ConsoleModeToGiveBack* modes, int count) override;
  // No security attributes and no template: the console input handle is not inherited.
  win::HANDLE CreateFileA(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                          win::DWORD creationDisposition, win::DWORD flagsAndAttributes) override;
  bool GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) override;
  bool SetConsoleCursorInfo(win::HANDLE console, const win::CONSOLE_CURSOR_INFO& info) override;
  bool GetConsoleScreenBufferInfo(win::HANDLE console,
                                  win::CONSOLE_SCREEN_BUFFER_INFO* info) override;
  bool WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells, win::COORD bufferSize,
                           win::COORD bufferCoord, win::SMALL_RECT* writeRegion) override;
  bool ScrollConsoleScreenBufferA(win::HANDLE console, const win::SMALL_RECT& scrollRectangle,
                                  const win::SMALL_RECT* clipRectangle,
                                  win::COORD destinationOrigin,
                                  const win::CHAR_INFO& fill) override;
  bool SetConsoleCursorPosition(win::HANDLE console, win::COORD position) override;
  bool CloseHandle(win::HANDLE handle) override;
  std::uint64_t GetTickCount64() override;
  // The live row is the one place with more than one call: the cells under it are read once
  // (ReadConsoleOutputW) and kept, under a lock that the control handler takes too, for
  // EndLiveRow or the handler to lay back (WriteConsoleOutputW); the row itself is one
  // WriteConsoleOutputA. The handler is installed for it where the modes did not need one.
  bool ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                   const win::SMALL_RECT& region) override;
  void EndLiveRow(win::HANDLE console) override;
};

}  // namespace sepswap
