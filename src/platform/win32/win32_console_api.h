#pragma once

#include <cstdint>

#include "platform/console_api.h"

namespace sepswap {

// ConsoleApi on the real Win32 console. Each method is one call of the function of the same
// name with the arguments as given; the structures of sepswap::win have the layout of the
// system's own and are handed through unchanged. The one exception is the write of a row of
// cells that holds UTF-8 characters: those are laid as characters (WriteConsoleOutputW, see
// LayCharacters), the other bytes as before.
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
  // A row of cells holding UTF-8 characters is laid as characters, in as many calls of
  // WriteConsoleOutputA (the other bytes) and WriteConsoleOutputW (the characters) as it takes.
  // A write that goes on where the last ended (after a scroll of the buffer too) goes on with
  // its text from where that text ended, on the same row or the row above, so that the cells
  // the characters save are blanks after the whole text; a character that the last write cut
  // short is completed, and a wide one never stands across a row's end.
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

 private:
  // The cells as they are, in one call of WriteConsoleOutputA.
  bool WriteBytes(win::HANDLE console, const win::CHAR_INFO* cells, win::COORD bufferSize,
                  win::COORD bufferCoord, win::SMALL_RECT* writeRegion);

  // The text of the last write: a write that goes on where it ended goes on with it.
  struct Flow {
    win::HANDLE console = 0;
    int row = 0;
    int textEnd = 0;  // the cell after its text, where the blanks that characters saved begin
    int end = 0;      // the cell after the write
    std::uint8_t cut[3] = {};  // the beginning of a UTF-8 sequence that its end cut short,
    int cutCount = 0;          // laid as its bytes until the next write completes it
  };
  Flow flow_;
};

}  // namespace sepswap
