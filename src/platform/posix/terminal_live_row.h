#pragma once

#include <cstddef>
#include <string>

namespace sepswap::posix {

// Writes all `length` bytes to `fd`, continuing a short write. A terminal that cannot take them
// at once (a non-blocking one whose buffer is full, one whose output Ctrl+S stopped) is waited
// for, up to `patienceMs` without progress each time. False when not every byte went.
bool WritePatiently(int fd, const char* bytes, std::size_t length, int patienceMs);

// How long the end of a run waits for a terminal that takes nothing.
inline constexpr int kDisplayPatienceMs = 5000;

// The live row on a terminal (see the model in terminal_live_row.cpp): the one run of a
// terminal's foreground that holds the terminal's lock draws its count in place, on the row
// where its one write will begin, and that write takes the row back.
class TerminalLiveRow {
 public:
  TerminalLiveRow() = default;
  ~TerminalLiveRow();
  TerminalLiveRow(const TerminalLiveRow&) = delete;
  TerminalLiveRow& operator=(const TerminalLiveRow&) = delete;

  // Draws `text` (printable ASCII, no blanks at its end) as the live row on the terminal `fd`,
  // `columns` wide, leaving the terminal's cursor at the row's start. False, sending nothing,
  // where the run is not in the terminal's foreground, another run holds the terminal's lock,
  // or the terminal cannot take the row at once.
  bool Draw(int fd, const std::string& text, int columns);

  // What the run's one write begins with: the bytes that take the row back (back to its start,
  // erased); nothing where no row shows.
  std::string TakeBack() const;

  // The one write has gone, with TakeBack's bytes in front of it, or `takeBack` says they must
  // still go: the row is no longer on the screen and the lock goes, so another run may draw.
  void Release(bool takeBack);

 private:
  bool HoldLock(int fd);

  int lockFd_ = -1;  // the terminal opened anew, for the lock that only sepswap runs take
};

}  // namespace sepswap::posix
