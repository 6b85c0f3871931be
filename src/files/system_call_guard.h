#pragma once

#include <type_traits>
#include <utility>

#include "platform/file_api.h"
#include "platform/win_types.h"
#include "runtime/error_slot.h"
#include "runtime/fp_state.h"
#include "runtime/spin_lock.h"

namespace sepswap {

// The error number of a platform error code: a table for 0..39, then ERROR_DISK_FULL gives
// kDiskFull, ERROR_INVALID_PARAMETER kInvalidCall, ERROR_INVALID_NAME (a name the system cannot
// take, such as bytes that are not UTF-8) kBadFileName, and every other code kPathFileAccess.
ErrorNumber MapPlatformError(win::DWORD code);

// What a guarded call hands back: the call's own result unchanged, whether the platform's
// last error was non-zero after it, and then its mapped error number (0 otherwise).
template <typename Result>
struct GuardedResult {
  Result result;
  bool failed;
  ErrorNumber error;
};

class SystemCallGuard;

template <typename Call>
auto GuardedSystemCall(SystemCallGuard& guard, Call&& call)
    -> GuardedResult<std::invoke_result_t<Call&, FileApi&>>;

// The single road by which the file operations call the platform, GuardedSystemCall, and its
// state: the call lock, which lets one call through at a time in the process, and, where the
// platform's calls depend on them, the caller's floating-point state and error mode, saved
// while a call runs in the initial ones. The road has one name: the guard's own way in is
// private to it.
//
// Why the state is kept: a Windows file call runs code that is not the program's (the system's,
// and DLLs that hook into the process), which may expect the unit's initial state and may leave
// the control words changed; a failing call may raise a dialog. The program's own arithmetic is
// integer code and needs no mode (runtime/extended.h), but a guarded call leaves the mode as it
// found it, so that the precision and rounding set at start-up hold for any floating-point code
// that runs after it. The POSIX calls do neither, so there the guard keeps nothing.
class SystemCallGuard {
 public:
  explicit SystemCallGuard(FileApi& api)
      : api_(api), shieldsFpAndErrorMode_(api.CallsDependOnFpAndErrorMode()) {}
  SystemCallGuard(const SystemCallGuard&) = delete;
  SystemCallGuard& operator=(const SystemCallGuard&) = delete;

  bool IsFree() const { return callLock_.IsFree(); }

 private:
  template <typename Call>
  friend auto GuardedSystemCall(SystemCallGuard& guard, Call&& call)
      -> GuardedResult<std::invoke_result_t<Call&, FileApi&>>;

  // Runs `call(api)` under the guard; see GuardedSystemCall.
  template <typename Call>
  auto Run(Call&& call) -> GuardedResult<std::invoke_result_t<Call&, FileApi&>> {
    win::DWORD code = 0;
    GuardedResult<std::invoke_result_t<Call&, FileApi&>> outcome{};
    {
      SpinLockHolder hold(callLock_);
      Enter();
      outcome.result = call(api_);
      code = Leave();
    }
    outcome.failed = code != win::ERROR_SUCCESS;
    outcome.error = outcome.failed ? MapPlatformError(code) : errors::kNone;
    return outcome;
  }

  static constexpr win::DWORD kNoErrorPopUps =
      win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

  // Where the platform needs it, saves the floating-point state and resets it and switches
  // error pop-ups off; then clears the last error. Inline and forced so, as every platform call
  // pays for it.
  [[gnu::always_inline]] void Enter() {
    if (shieldsFpAndErrorMode_) {
      SaveFpState(savedFpState_);
      ResetFpState();
      savedErrorMode_ = api_.SetErrorMode(kNoErrorPopUps);
    }
    api_.SetLastError(win::ERROR_SUCCESS);
  }

  // Reads the last error; where the platform needs it, restores the floating-point state
  // before and the error mode after. Forced inline as Enter is.
  [[gnu::always_inline]] win::DWORD Leave() {
    if (shieldsFpAndErrorMode_) RestoreFpState(savedFpState_);
    const win::DWORD code = api_.GetLastError();
    if (shieldsFpAndErrorMode_) api_.SetErrorMode(savedErrorMode_);
    return code;
  }

  FileApi& api_;
  const bool shieldsFpAndErrorMode_;  // the platform's answer, asked once
  SpinLock callLock_;
  FpState savedFpState_{};
  win::DWORD savedErrorMode_ = 0;
};

// Runs `call(api)` under the guard (see SystemCallGuard). The verdict rests on the last-error
// value alone; callers whose result tells failure better (the open, the file-type query) judge
// by it.
template <typename Call>
auto GuardedSystemCall(SystemCallGuard& guard, Call&& call)
    -> GuardedResult<std::invoke_result_t<Call&, FileApi&>> {
  return guard.Run(std::forward<Call>(call));
}

}  // namespace sepswap
