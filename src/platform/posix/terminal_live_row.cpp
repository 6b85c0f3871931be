#include "platform/posix/terminal_live_row.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/terminal_encoding.h"

namespace sepswap::posix {

// The live row on a terminal.
//
// A run sends what it shows in one write at its end (see the screen model in
// posix_console_api.cpp). The live row is the one thing sent before that: a few bytes at a
// time, a few times a second, drawn on the row where that write will begin. The first draw
// begins a fresh row there, as the one write would; each draw lays the row's text from the
// row's start, erases the rest of the row and goes back to the row's start, so the cursor
// stands where the one write expects it. That write then begins by going back to the row's
// start and erasing it: from there the screen it leaves is the one it would have left without
// the row. A run that shows its row for less than a second sends nothing before its end.
//
// Only one run of a terminal draws: the one that holds the lock on the terminal device (an
// flock on the terminal opened anew, which only sepswap runs take, never waiting for it). The
// others send their one write as always; one that lands while a row shows begins its fresh row
// from the row's start, so it covers the row, and the next draw comes below it. A run in the
// background of its terminal draws nothing (with `stty tostop` the write would stop it), and a
// draw that the terminal cannot take at once is left out rather than waited for.
//
// Ctrl+C, Ctrl+\ and SIGTERM end the run as they always did, once a handler has taken the row
// back, so the shell's prompt comes on a blank row. Ctrl+Z takes it back before the run stops,
// and the first draw after `fg` begins a fresh row again. Nothing here reads the terminal or
// changes its settings.

namespace {

// Written only with the signals below blocked or from their handlers.
volatile std::sig_atomic_t liveFd = -1;
volatile std::sig_atomic_t liveOnScreen = 0;

constexpr char kTakeBackRow[] = "\r\x1b[K";
constexpr std::size_t kTakeBackLength = sizeof kTakeBackRow - 1;
// How long a draw, once begun, or a handler waits for the terminal to take the rest of it.
constexpr int kRowPatienceMs = 1000;

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM};

void TakeBackOnSignal() {
  if (liveOnScreen == 0) return;
  liveOnScreen = 0;
  WritePatiently(liveFd, kTakeBackRow, kTakeBackLength, kRowPatienceMs);
}

// Takes the row back, then lets the signal end the process the default way: it is delivered
// again as soon as the handler returns.
void OnEndingSignal(int signal) {
  const int saved = errno;
  TakeBackOnSignal();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
  errno = saved;
}

// Takes the row back and stops the way SIGTSTP stops by default; after SIGCONT the handler is
// in place again.
void OnStopSignal(int /*signal*/) {
  const int saved = errno;
  TakeBackOnSignal();
  struct sigaction byDefault {};
  struct sigaction ours {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, &ours);
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &before);
  raise(SIGTSTP);  // the process stops here until it is continued
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved;
}

// Each handler goes only where the signal has its default action: one that the run was started
// with ignored (SIGINT in a background job of a script) stays ignored.
void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction found {};
  if (sigaction(signal, nullptr, &found) != 0) return;
  if ((found.sa_flags & SA_SIGINFO) != 0 || found.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaction(signal, &action, nullptr);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : kEndingSignals) InstallHandler(signal, OnEndingSignal);
  InstallHandler(SIGTSTP, OnStopSignal);
}

// Blocks the signals whose handlers look at the row, and SIGTTOU, for one scope: a run that
// went to the background since it looked is not stopped by `stty tostop` for its row.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kEndingSignals) sigaddset(&held, signal);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGTTOU);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool TakesOutputNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return RetryOnEintr([&] { return ::poll(&ready, 1, 0); }) == 1 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

bool WritePatiently(int fd, const char* bytes, std::size_t length, int patienceMs) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, patienceMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLOUT) == 0) return false;
  }
  return true;
}

TerminalLiveRow::~TerminalLiveRow() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool TerminalLiveRow::Draw(int fd, const std::string& text, int columns) {
  if (::tcgetpgrp(fd) != ::getpgrp()) return false;
  if (!HoldLock(fd)) return false;
  if (!TakesOutputNow(fd)) return false;
  InstallHandlers();

  const SignalsHeld held;
  std::string out;
  if (liveOnScreen == 0 || liveFd != fd) {
    // Drawn only where the terminal tells its width, so the spaces' wrap finds the fresh row.
    AppendFreshRow(out, columns, /*widthKnown=*/true, RowEnd::kCrLf);
  } else {
    out += '\r';
  }
  out += text;
  out += kEraseToEndOfRow;
  out += '\r';
  // On the screen from the first byte sent: a signal that ends the run takes back what went.
  liveFd = fd;
  liveOnScreen = 1;
  return WritePatiently(fd, out.data(), out.size(), kRowPatienceMs);
}

std::string TerminalLiveRow::TakeBack() const {
  if (liveOnScreen == 0) return {};
  return kTakeBackRow;
}

void TerminalLiveRow::Release(bool takeBack) {
  if (takeBack) {
    const SignalsHeld held;
    TakeBackOnSignal();
  }
  liveOnScreen = 0;
  if (lockFd_ < 0) return;
  ::close(lockFd_);
  lockFd_ = -1;
}

// The lock is on the terminal device, through a description of this run's own: the standard
// descriptors are shared with the shell and every run it started, and an flock belongs to the
// description it was taken on.
bool TerminalLiveRow::HoldLock(int fd) {
  if (lockFd_ >= 0) return true;
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return false;
  const int opened = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return false;
  if (RetryOnEintr([&] { return ::flock(opened, LOCK_EX | LOCK_NB); }) != 0) {
    ::close(opened);
    return false;
  }
  lockFd_ = opened;
  return true;
}

}  // namespace sepswap::posix
