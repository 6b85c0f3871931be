#pragma once

#include <type_traits>
#include <utility>

#include "files/channel_table.h"
#include "platform/file_api.h"
#include "platform/win_types.h"
#include "runtime/error_slot.h"
#include "runtime/fp_state.h"
#include "runtime/spin_lock.h"

namespace sepswap {

// The error number of a platform error code: a table for 0..39, then 112 gives 61, 87 gives 5
// and every other code 75.
ErrorNumber MapPlatformError(win::DWORD code);

// What a guarded call hands back: the call's own result unchanged, whether the platform's
// last error was non-zero after it, and then its mapped error number (0 otherwise).
template <typename Result>
struct GuardedResult {
  Result result;
  bool failed;
  ErrorNumber error;
};

namespace guard_detail {
inline constexpr win::DWORD kNoErrorPopUps =
    win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

// Where the platform needs the shield, saves the floating-point state and resets it and
// switches error pop-ups off; then clears the last error. Called with the call lock held.
// Inline, as every platform call pays for it.
inline void EnterGuard(FileChannels& files) {
  if (files.shieldCalls) {
    SaveFpState(files.savedFpState);
    ResetFpState();
    files.savedErrorMode = files.api.SetErrorMode(kNoErrorPopUps);
  }
  files.api.SetLastError(win::ERROR_SUCCESS);
}

// Reads the last error; where the platform needs the shield, restores the floating-point state
// before and the error mode after.
inline win::DWORD LeaveGuard(FileChannels& files) {
  if (files.shieldCalls) RestoreFpState(files.savedFpState);
  const win::DWORD code = files.api.GetLastError();
  if (files.shieldCalls) files.api.SetErrorMode(files.savedErrorMode);
  return code;
}
}  // namespace guard_detail

// Runs `call(files.api)` as the single road to the platform's file operations: one at a time in
// the process (the call lock) and, where the platform needs the shield, with the floating-point
// unit in its initial state and error pop-ups off, both as they were again afterwards. The verdict
// rests on the last-error value alone; callers whose result tells failure better (the open, the
// file-type query) judge by it.
template <typename Call>
auto GuardedSystemCall(FileChannels& files, Call&& call)
    -> GuardedResult<std::invoke_result_t<Call&, FileApi&>> {
  win::DWORD code = 0;
  GuardedResult<std::invoke_result_t<Call&, FileApi&>> outcome{};
  {
    SpinLockHolder hold(files.callLock);
    guard_detail::EnterGuard(files);
    outcome.result = call(files.api);
    code = guard_detail::LeaveGuard(files);
  }
  outcome.failed = code != win::ERROR_SUCCESS;
  outcome.error = outcome.failed ? MapPlatformError(code) : errors::kNone;
  return outcome;
}

}  // namespace sepswap
