#pragma once

#include <cerrno>

namespace sepswap {

// Calls `call`, a system call that fails with -1 and errno, again for as long as a signal
// interrupts it (EINTR), and gives the result of the first call that was not interrupted. A
// handler installed without SA_RESTART makes a waiting call return early; the caller sees it
// complete instead. Each turn needs a signal delivered, so this is no spin, and a call that
// waits (a FIFO's open, a pipe's read) goes on waiting.
template <typename Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace sepswap
