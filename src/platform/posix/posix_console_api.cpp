#include "platform/posix/posix_console_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix/cp437_glyphs.h"

namespace sepswap {

namespace {

// What the process changed on its terminals, kept in plain static data so that an exit handler
// or a signal handler can put it back with async-signal-safe calls only (tcsetattr, write).
struct SavedModes {
  int fd = -1;
  termios modes{};
  volatile std::sig_atomic_t held = 0;
};
SavedModes gInputModes;                      // standard input before its mode was first set
SavedModes gQueryModes;                      // a terminal while a cursor query has it non-canonical
volatile std::sig_atomic_t gDisplayFd = -1;  // the last terminal cells were laid on
volatile std::sig_atomic_t gCursorHidden = 0;
volatile std::sig_atomic_t gRestoreInstalled = 0;

void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void RestoreTerminal() {
  if (gQueryModes.held) {
    ::tcsetattr(gQueryModes.fd, TCSANOW, &gQueryModes.modes);
    gQueryModes.held = 0;
  }
  if (gInputModes.held) {
    ::tcsetattr(gInputModes.fd, TCSANOW, &gInputModes.modes);
    gInputModes.held = 0;
  }
  // The display's descriptor may have been closed and reused since: only a terminal is told.
  const int display = gDisplayFd;
  termios unused{};
  if (display < 0 || ::tcgetattr(display, &unused) != 0) return;
  static const char kReset[] = "\x1b[0m";
  static const char kShowCursor[] = "\x1b[?25h";
  WriteAll(display, kReset, sizeof kReset - 1);
  if (gCursorHidden) WriteAll(display, kShowCursor, sizeof kShowCursor - 1);
}

void RestoreAtExit() {
  RestoreTerminal();
}

// Restores, then lets the signal do what it would have done (SA_RESETHAND put the default back,
// SA_NODEFER lets the re-raised signal through at once).
void RestoreOnSignal(int signalNumber) {
  RestoreTerminal();
  ::raise(signalNumber);
}

// Installed before the first change to a terminal. A signal the process was started with
// ignored (nohup) stays ignored.
void InstallRestore() {
  if (gRestoreInstalled) return;
  gRestoreInstalled = 1;
  std::atexit(RestoreAtExit);
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signalNumber, &action, nullptr);
  }
}

int FdOf(win::HANDLE handle) {
  if (handle == 0 || handle > 0x7FFFFFFF) return -1;
  return static_cast<int>(handle - 1);
}

win::HANDLE HandleOf(int fd) {
  return static_cast<win::HANDLE>(fd) + 1;
}

// A job in the background must not take the terminal from the foreground one: it neither
// changes the terminal's modes nor reads its answers. A terminal that is not the controlling
// one has no foreground group to ask about.
bool InForeground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

// Console colours: bit 0 blue, 1 green, 2 red, 3 intensity; ANSI: 1 red, 2 green, 4 blue.
int AnsiColour(int consoleColour) {
  return ((consoleColour & 1) << 2) | (consoleColour & 2) | ((consoleColour & 4) >> 2);
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out.push_back(digits[--count]);
}

void AppendCursorMove(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out.push_back(';');
  AppendNumber(out, column + 1);
  out.push_back('H');
}

void AppendAttribute(std::string& out, win::WORD attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  out += "\x1b[0;";
  if ((attribute & 0x8000) != 0) out += "4;";  // COMMON_LVB_UNDERSCORE
  if ((attribute & 0x4000) != 0) out += "7;";  // COMMON_LVB_REVERSE_VIDEO
  AppendNumber(out, ((foreground & 8) != 0 ? 90 : 30) + AnsiColour(foreground));
  out.push_back(';');
  AppendNumber(out, ((background & 8) != 0 ? 100 : 40) + AnsiColour(background));
  out.push_back('m');
}

// Picks the answer ESC [ row ; column R out of the bytes the terminal sends, keeping every
// other byte (keys typed ahead, an arrow key's own ESC [ A) apart.
class CursorReport {
 public:
  // Takes the next byte; true once a whole answer has come.
  bool Take(char byte) {
    if (byte == '\x1b') {
      Drop();
      candidate_.assign(1, byte);
      return false;
    }
    if (candidate_.empty()) {
      typedAhead_.push_back(byte);
      return false;
    }
    const bool inRow = candidate_.find(';') == std::string::npos;
    int& number = inRow ? row : column;
    if (candidate_.size() == 1) {
      if (byte == '[') return Keep(byte);
      Drop();
      typedAhead_.push_back(byte);
      return false;
    }
    if (byte >= '0' && byte <= '9' && number < 10000) {
      number = number * 10 + (byte - '0');
      return Keep(byte);
    }
    if (byte == ';' && inRow && row > 0) return Keep(byte);
    if (byte == 'R' && !inRow && column > 0) {
      candidate_.clear();
      return true;
    }
    Drop();
    typedAhead_.push_back(byte);
    return false;
  }

  // The bytes that were not part of an answer, a broken-off answer included.
  const std::string& TypedAhead() {
    if (!candidate_.empty()) Drop();
    return typedAhead_;
  }

  int row = 0;
  int column = 0;

 private:
  bool Keep(char byte) {
    candidate_.push_back(byte);
    return false;
  }
  void Drop() {
    typedAhead_ += candidate_;
    candidate_.clear();
    row = column = 0;
  }

  std::string candidate_;  // the answer as far as it has come
  std::string typedAhead_;
};

// Saving the cursor around a write keeps it where it was, as the console keeps it; the SGR
// reset leaves no colour behind for whatever writes next.
constexpr const char* kSaveCursor =
    "\x1b"
    "7";
constexpr const char* kRestoreCursor =
    "\x1b[0m\x1b"
    "8";

}  // namespace

PosixConsoleApi::PosixConsoleApi(int inputFd, int outputFd, int errorFd)
    : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd) {}

PosixConsoleApi::~PosixConsoleApi() {
  RestoreTerminal();
  gDisplayFd = -1;
  if (replyFdOwned_) ::close(replyFd_);
}

win::HANDLE PosixConsoleApi::GetStdHandle(win::DWORD which) {
  int fd = -1;
  if (which == win::STD_INPUT_HANDLE) fd = inputFd_;
  if (which == win::STD_OUTPUT_HANDLE) fd = outputFd_;
  if (which == win::STD_ERROR_HANDLE) fd = errorFd_;
  if (fd < 0) return win::INVALID_HANDLE_VALUE;
  if (::fcntl(fd, F_GETFD) == -1) return 0;  // no such standard handle
  return HandleOf(fd);
}

bool PosixConsoleApi::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  const int fd = FdOf(console);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  if (!IsInput(fd)) {
    *mode = outputMode_;
    return true;
  }
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return false;
  win::DWORD value = 0;
  if ((modes.c_lflag & ISIG) != 0) value |= win::ENABLE_PROCESSED_INPUT;
  if ((modes.c_lflag & ICANON) != 0) value |= win::ENABLE_LINE_INPUT;
  if ((modes.c_lflag & ECHO) != 0) value |= win::ENABLE_ECHO_INPUT;
  *mode = value;
  return true;
}

bool PosixConsoleApi::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  const int fd = FdOf(console);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  if (!IsInput(fd)) {
    outputMode_ = mode;  // a terminal always processes and wraps its output
    return true;
  }
  if (!InForeground(fd)) return false;
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return false;
  if (!gInputModes.held) {
    InstallRestore();
    gInputModes.fd = fd;
    gInputModes.modes = modes;
    gInputModes.held = 1;
  }
  const auto toggle = [&modes](bool on, tcflag_t flag) {
    modes.c_lflag = on ? (modes.c_lflag | flag) : (modes.c_lflag & ~flag);
  };
  toggle((mode & win::ENABLE_PROCESSED_INPUT) != 0, ISIG);
  toggle((mode & win::ENABLE_LINE_INPUT) != 0, ICANON);
  toggle((mode & win::ENABLE_ECHO_INPUT) != 0, ECHO);
  if (mode == 0) {
    // Every key arrives as it is: no flow control, no CR translation, no extended input.
    modes.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHONL | IEXTEN);
  }
  if ((modes.c_lflag & ICANON) == 0) {
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  }
  return ::tcsetattr(fd, TCSANOW, &modes) == 0;
}

win::HANDLE PosixConsoleApi::CreateFileA(const char* name, win::DWORD /*desiredAccess*/,
                                         win::DWORD /*shareMode*/,
                                         win::DWORD /*creationDisposition*/,
                                         win::DWORD /*flagsAndAttributes*/) {
  if (std::strcmp(name, "CONIN$") != 0) return win::INVALID_HANDLE_VALUE;
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return win::INVALID_HANDLE_VALUE;
  consoleInputs_.insert(fd);
  return HandleOf(fd);
}

bool PosixConsoleApi::GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) {
  if (ScreenFd(console) < 0) return false;
  *info = cursorShape_;  // a terminal cannot be asked; this is what was last set
  return true;
}

bool PosixConsoleApi::SetConsoleCursorInfo(win::HANDLE console,
                                           const win::CONSOLE_CURSOR_INFO& info) {
  const int fd = ScreenFd(console);
  if (fd < 0 || info.dwSize < 1 || info.dwSize > 100) return false;
  InstallRestore();
  cursorShape_ = info;
  if (info.bVisible == 0) gCursorHidden = 1;
  gDisplayFd = fd;
  return Send(fd, info.bVisible != 0 ? "\x1b[?25h" : "\x1b[?25l");
}

bool PosixConsoleApi::GetConsoleScreenBufferInfo(win::HANDLE console,
                                                 win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0 || !ReadSize(fd, &size)) return false;
  win::COORD cursor{};
  if (!ReadCursor(fd, &cursor)) return false;
  const auto columns = static_cast<std::int16_t>(size.columns);
  const auto rows = static_cast<std::int16_t>(size.rows);
  info->dwSize = win::COORD{columns, rows};
  info->dwCursorPosition = cursor;
  info->wAttributes = 0x07;
  info->srWindow = win::SMALL_RECT{0, 0, static_cast<std::int16_t>(columns - 1),
                                   static_cast<std::int16_t>(rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return true;
}

bool PosixConsoleApi::WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells,
                                          win::COORD bufferSize, win::COORD bufferCoord,
                                          win::SMALL_RECT* writeRegion) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0 || !ReadSize(fd, &size)) return false;
  if (bufferCoord.X < 0 || bufferCoord.Y < 0 || bufferCoord.X >= bufferSize.X ||
      bufferCoord.Y >= bufferSize.Y) {
    return false;
  }
  const win::SMALL_RECT asked = *writeRegion;
  const int left = std::max<int>(asked.Left, 0);
  const int top = std::max<int>(asked.Top, 0);
  const int right = std::min({static_cast<int>(asked.Right), size.columns - 1,
                              asked.Left + bufferSize.X - bufferCoord.X - 1});
  const int bottom = std::min({static_cast<int>(asked.Bottom), size.rows - 1,
                               asked.Top + bufferSize.Y - bufferCoord.Y - 1});
  *writeRegion =
      win::SMALL_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                      static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom)};
  if (left > right || top > bottom) return true;

  out_.clear();
  out_ += kSaveCursor;
  for (int row = top; row <= bottom; ++row) {
    AppendCursorMove(out_, left, row);
    int current = -1;
    for (int column = left; column <= right; ++column) {
      const int sourceRow = bufferCoord.Y + row - asked.Top;
      const int sourceColumn = bufferCoord.X + column - asked.Left;
      const win::CHAR_INFO& cell = cells[sourceRow * bufferSize.X + sourceColumn];
      if (cell.Attributes != current) {
        current = cell.Attributes;
        AppendAttribute(out_, cell.Attributes);
      }
      posix::AppendGlyph(out_, static_cast<std::uint8_t>(cell.Char & 0xFF));
    }
  }
  out_ += kRestoreCursor;
  InstallRestore();
  gDisplayFd = fd;
  return Send(fd, out_);
}

bool PosixConsoleApi::ScrollConsoleScreenBufferA(win::HANDLE console,
                                                 const win::SMALL_RECT& scrollRectangle,
                                                 const win::SMALL_RECT* clipRectangle,
                                                 win::COORD destinationOrigin,
                                                 const win::CHAR_INFO& fill) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0 || !ReadSize(fd, &size)) return false;
  const int left = std::max<int>(scrollRectangle.Left, 0);
  const int top = std::max<int>(scrollRectangle.Top, 0);
  const int right = std::min<int>(scrollRectangle.Right, size.columns - 1);
  const int bottom = std::min<int>(scrollRectangle.Bottom, size.rows - 1);
  const int destinationTop = destinationOrigin.Y + (top - scrollRectangle.Top);
  const int destinationLeft = destinationOrigin.X + (left - scrollRectangle.Left);
  const bool wholeClip =
      clipRectangle == nullptr ||
      (clipRectangle->Left <= 0 && clipRectangle->Top <= 0 &&
       clipRectangle->Right >= size.columns - 1 && clipRectangle->Bottom >= size.rows - 1);
  // A terminal can move only whole rows of its screen, and only up: the one scroll the display
  // makes. Any other rectangle is refused rather than drawn wrong.
  const int lines = top - destinationTop;
  if (left != 0 || right != size.columns - 1 || bottom != size.rows - 1 || destinationLeft != 0 ||
      destinationTop != 0 || lines <= 0 || !wholeClip) {
    return false;
  }

  out_.clear();
  out_ += kSaveCursor;
  AppendCursorMove(out_, 0, size.rows - 1);
  AppendAttribute(out_, fill.Attributes);
  out_.append(static_cast<std::size_t>(lines), '\n');  // a line feed on the last row scrolls
  for (int row = std::max(size.rows - lines, 0); row < size.rows; ++row) {
    // The new rows are laid explicitly, so the fill does not depend on the terminal erasing in
    // the current background colour.
    AppendCursorMove(out_, 0, row);
    for (int column = 0; column < size.columns; ++column) {
      posix::AppendGlyph(out_, static_cast<std::uint8_t>(fill.Char & 0xFF));
    }
  }
  out_ += kRestoreCursor;
  InstallRestore();
  gDisplayFd = fd;
  return Send(fd, out_);
}

bool PosixConsoleApi::SetConsoleCursorPosition(win::HANDLE console, win::COORD position) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0 || !ReadSize(fd, &size)) return false;
  if (position.X < 0 || position.Y < 0 || position.X >= size.columns || position.Y >= size.rows) {
    return false;
  }
  out_.clear();
  AppendCursorMove(out_, position.X, position.Y);
  return Send(fd, out_);
}

bool PosixConsoleApi::CloseHandle(win::HANDLE handle) {
  const int fd = FdOf(handle);
  if (consoleInputs_.erase(fd) == 0) return false;
  return ::close(fd) == 0;
}

int PosixConsoleApi::ScreenFd(win::HANDLE console) const {
  const int fd = FdOf(console);
  if (fd < 0 || IsInput(fd) || ::isatty(fd) != 1) return -1;
  return fd;
}

bool PosixConsoleApi::ReadSize(int fd, ScreenSize* size) const {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0) return false;
  // A terminal that does not know its size (a bare pseudo-terminal) has no cells to show.
  if (window.ws_col == 0 || window.ws_row == 0) return false;
  size->columns = std::min<int>(window.ws_col, 0x7FFF);
  size->rows = std::min<int>(window.ws_row, 0x7FFF);
  return true;
}

int PosixConsoleApi::ReplyFd(int displayFd) {
  if (replyFor_ == displayFd) return replyFd_;
  if (replyFdOwned_) ::close(replyFd_);
  replyFd_ = -1;
  replyFdOwned_ = false;
  replyFor_ = displayFd;
  // The answer arrives as input of the terminal the display is on: read it from that terminal,
  // or from the display descriptor itself when it was opened for reading.
  if (const char* name = ::ttyname(displayFd)) {
    replyFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    replyFdOwned_ = replyFd_ >= 0;
  }
  if (replyFd_ < 0) {
    const int flags = ::fcntl(displayFd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) replyFd_ = displayFd;
  }
  return replyFd_;
}

// Sends ESC [ 6 n and reads the answer ESC [ row ; column R with echo and line input off.
// Bytes that come before the answer are keys typed ahead; they are handed back to the terminal's
// input where the system allows it. Nothing after the answer is read.
bool PosixConsoleApi::ReadCursor(int fd, win::COORD* cursor) {
  if (terminalSilent_) return false;
  const int reply = ReplyFd(fd);
  if (reply < 0 || !InForeground(reply)) return false;
  termios modes{};
  if (::tcgetattr(reply, &modes) != 0) return false;
  InstallRestore();
  gQueryModes.fd = reply;
  gQueryModes.modes = modes;
  gQueryModes.held = 1;
  termios quiet = modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  ::tcsetattr(reply, TCSANOW, &quiet);

  bool answered = false;
  CursorReport report;
  if (Send(fd, "\x1b[6n")) {
    const auto deadline = std::chrono::steady_clock::now() +
                          (terminalAnswered_ ? kAnsweredReplyTimeout : kReplyTimeout);
    while (!answered) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{reply, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      char byte = 0;
      const ssize_t got = ::read(reply, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      answered = report.Take(byte);
    }
  }

  // Handed back while echo is still off, so that they are not shown twice.
  for (const char key : report.TypedAhead()) ::ioctl(reply, TIOCSTI, &key);
  ::tcsetattr(reply, TCSANOW, &modes);
  gQueryModes.held = 0;
  if (!answered) {
    terminalSilent_ = true;
    return false;
  }
  terminalAnswered_ = true;
  cursor->X = static_cast<std::int16_t>(report.column - 1);
  cursor->Y = static_cast<std::int16_t>(report.row - 1);
  return true;
}

bool PosixConsoleApi::Send(int fd, const std::string& bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace sepswap
