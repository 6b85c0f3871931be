#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace sepswap {

// The console's normal colours, light grey (7) on black (0): the display's colours until a
// program sets others, which a terminal shows in its own default colours.
inline constexpr win::WORD kDefaultAttribute = 0x07;

// A console handle and the mode to put back on it.
struct ConsoleModeToGiveBack {
  win::HANDLE console = 0;
  win::DWORD mode = 0;
};

// The console operations the core calls, each with the contract of the Windows function of
// the same name. Abstract so that tests can put a simulated screen buffer in its place. The
// core never looks at their results except where a method says so.
class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;

  // STD_INPUT_HANDLE, STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  virtual win::HANDLE GetStdHandle(win::DWORD which) = 0;
  // Success tells that the handle is a console.
  virtual bool GetConsoleMode(win::HANDLE console, win::DWORD* mode) = 0;
  virtual bool SetConsoleMode(win::HANDLE console, win::DWORD mode) = 0;
  // Installs the program's console control handler: on Ctrl+C, Ctrl+Break and the console's
  // close it sets each of the `count` modes back on its console, then lets the process end the
  // default way. Called once, before the modes are changed. Where no such event can reach the
  // program with the console's modes changed (a terminal whose settings are never touched),
  // nothing is installed.
  virtual bool SetConsoleCtrlHandler(const ConsoleModeToGiveBack* modes, int count) = 0;
  // Only ever asked for "CONIN$" (read access, read sharing, OPEN_EXISTING, no attributes);
  // gives INVALID_HANDLE_VALUE when it cannot be opened.
  virtual win::HANDLE CreateFileA(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                                  win::DWORD creationDisposition,
                                  win::DWORD flagsAndAttributes) = 0;
  virtual bool GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) = 0;
  virtual bool SetConsoleCursorInfo(win::HANDLE console, const win::CONSOLE_CURSOR_INFO& info) = 0;
  // The buffer size and the cursor position; false when the handle is not a console.
  virtual bool GetConsoleScreenBufferInfo(win::HANDLE console,
                                          win::CONSOLE_SCREEN_BUFFER_INFO* info) = 0;
  // Writes the block of `bufferSize` cells, from `bufferCoord` in it, into `writeRegion`.
  virtual bool WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells,
                                   win::COORD bufferSize, win::COORD bufferCoord,
                                   win::SMALL_RECT* writeRegion) = 0;
  // Moves `scrollRectangle` to `destinationOrigin`, filling the cells it uncovers with `fill`.
  virtual bool ScrollConsoleScreenBufferA(win::HANDLE console,
                                          const win::SMALL_RECT& scrollRectangle,
                                          const win::SMALL_RECT* clipRectangle,
                                          win::COORD destinationOrigin,
                                          const win::CHAR_INFO& fill) = 0;
  virtual bool SetConsoleCursorPosition(win::HANDLE console, win::COORD position) = 0;
  virtual bool CloseHandle(win::HANDLE handle) = 0;

  // Milliseconds from a fixed moment, never going back: the clock of the live count.
  virtual std::uint64_t GetTickCount64() = 0;
  // The live row: the count of a long run shown while it works, one row of cells laid over the
  // screen without moving the cursor, which the run takes back before it shows its own rows.
  // Lays `cells` into `region` (one row, the same region at every call) as the live row now,
  // over what the first call found there; blank cells that end the row may show what lies
  // under them. False, showing nothing, where no live row can be shown at the moment: not a
  // console, or a terminal that cannot take it back safely (no cursor moves, no known size),
  // that another run draws a live row on, that the run is in the background of, or that cannot
  // take the row at once; a later call may succeed. The cells under the row are laid back when
  // Ctrl+C or the like ends the run while it shows. Where another program has written over the
  // row since, what it wrote stays.
  virtual bool ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                           const win::SMALL_RECT& region) = 0;
  // Takes the live row back, at the latest with what the run shows next: the screen is as the
  // first ShowLiveRow found it. Nothing where no live row was shown.
  virtual void EndLiveRow(win::HANDLE console) = 0;
};

}  // namespace sepswap
