/*
 * Checks the map from platform error codes to error numbers, then runs guarded calls against a
 * fake platform. The lambda plays the platform call: it records the error mode, last error or
 * rounding mode it finds, and may leave a last error behind. The outcome carries the lambda's own
 * result beside the verdict drawn from that last error. The fake is built anew for each test, but
 * the rounding mode belongs to the thread, so a test that changes it has to put it back.
 */
#include "files/system_call_guard.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "fakes/fake_file_api.h"

namespace sepswap {
namespace {

using fakes::FakeFileApi;

// Any error mode of the caller's own (SEM_NOGPFAULTERRORBOX), and the one a guarded call runs in.
constexpr win::DWORD kCallersErrorMode = 0x0004;
// This value does not contain the caller's 0x0004. The equality checks below therefore show that
// the guard replaces the caller's mode during the call and does not add its own bits to it.
constexpr win::DWORD kNoErrorPopUps = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

// The rule text takes no part in the check. It is printed with the code when a row fails, which
// matters for the codes that have no name here.
struct MapCase {
  win::DWORD code;
  ErrorNumber expected;
  const char* rule;
};

// The codes of 0..40 by number: the map is a table indexed by the code, so each number is a row
// of it (most have no name here). The codes past it by name.
const MapCase kMapCases[] = {
    {0, errors::kNone, "success"},
    {1, errors::kPathFileAccess, "invalid function"},
    {2, errors::kFileNotFound, "file not found"},
    {3, errors::kPathNotFound, "path not found"},
    {4, errors::kTooManyFiles, "too many open files"},
    {5, errors::kPermissionDenied, "access denied"},
    {6, errors::kInternal, "invalid handle"},
    {7, errors::kSystemFault, "arena trashed"},
    {8, errors::kOutOfMemory, "not enough memory"},
    {9, errors::kSystemFault, "invalid block"},
    {10, errors::kSystemFault, "bad environment"},
    {11, errors::kInternal, "bad format"},
    {12, errors::kInternal, "invalid access"},
    {13, errors::kInternal, "invalid data"},
    {14, errors::kOutOfMemory, "out of memory"},
    {15, errors::kDeviceUnavailable, "invalid drive"},
    {16, errors::kPathFileAccess, "current directory"},
    {17, errors::kDifferentDevice, "not same device"},
    {18, errors::kFileNotFound, "no more files"},
    {19, errors::kPermissionDenied, "write protect"},
    {20, errors::kDeviceUnavailable, "bad unit"},
    {21, errors::kDiskNotReady, "not ready"},
    {22, errors::kInternal, "bad command"},
    {23, errors::kMediaError, "crc"},
    {24, errors::kInternal, "bad length"},
    {25, errors::kMediaError, "seek"},
    {26, errors::kMediaError, "not a DOS disk"},
    {27, errors::kMediaError, "sector not found"},
    {28, errors::kMediaError, "out of paper"},
    {29, errors::kMediaError, "write fault"},
    {30, errors::kMediaError, "read fault"},
    {31, errors::kMediaError, "general failure"},
    {32, errors::kPermissionDenied, "sharing violation"},
    {33, errors::kPermissionDenied, "lock violation"},
    {34, errors::kMediaError, "wrong disk"},
    {35, errors::kMediaError, "unnamed 35"},
    {36, errors::kPermissionDenied, "sharing buffer exceeded"},
    {37, errors::kPathFileAccess, "unnamed 37"},
    {38, errors::kPastEnd, "handle EOF"},
    {39, errors::kDiskFull, "handle disk full"},
    {40, errors::kPathFileAccess, "first code past the table"},
    {win::ERROR_INVALID_PARAMETER, errors::kInvalidCall, "invalid parameter rule"},
    {win::ERROR_BROKEN_PIPE, errors::kPathFileAccess, "broken pipe has no rule of its own"},
    {win::ERROR_DISK_FULL, errors::kDiskFull, "disk full rule"},
    {win::ERROR_INVALID_NAME, errors::kBadFileName,
     "a name the system cannot take is a bad file name"},
    {win::ERROR_ALREADY_EXISTS, errors::kPathFileAccess, "already exists"},
    {0xFFFFFFFFu, errors::kPathFileAccess, "largest code"},
};

TEST(MapPlatformErrorTest, Table) {
  for (const MapCase& c : kMapCases) {
    // EXPECT rather than ASSERT, so one run reports all the rows that disagree with the map.
    EXPECT_EQ(MapPlatformError(c.code), c.expected) << "code " << c.code << ": " << c.rule;
  }
}

class GuardTest : public ::testing::Test {
 protected:
  // The fake must be declared before the guard: members are built in this order, and the guard is
  // built from the fake.
  FakeFileApi api;
  SystemCallGuard guard{api};
};

TEST_F(GuardTest, VerdictRestsOnTheLastErrorAlone) {
  // The lambda returns false but sets no last error, so the call counts as a success. A caller
  // that needs the false must look at the result itself.
  const auto quiet = GuardedSystemCall(guard, [](FileApi&) { return false; });
  EXPECT_FALSE(quiet.result);
  EXPECT_FALSE(quiet.failed);
  EXPECT_EQ(quiet.error, errors::kNone);

  // The opposite case: a result that looks good, with a last error set. The call counts as failed,
  // and 42 still reaches the caller unchanged.
  const auto told = GuardedSystemCall(guard, [](FileApi& a) {
    a.SetLastError(win::ERROR_SHARING_VIOLATION);
    return 42;
  });
  EXPECT_EQ(told.result, 42);
  EXPECT_TRUE(told.failed);
  EXPECT_EQ(told.error, errors::kPermissionDenied);
}

TEST_F(GuardTest, CallRunsWithPopUpsOffAndClearedLastErrorThenModeIsRestored) {
  for (const bool fails : {false, true}) {
    // Both settings are made again on each pass, so the failing pass starts from the same state as
    // the succeeding one.
    api.SetErrorMode(kCallersErrorMode);
    api.SetLastError(1234);  // any code: the call must not see it
    // Neither starting value is the expected one, so the checks also fail if the lambda never
    // runs.
    win::DWORD modeInside = 0;
    win::DWORD lastErrorInside = 99;
    GuardedSystemCall(guard, [&](FileApi& a) {
      modeInside = api.errorMode();
      lastErrorInside = a.GetLastError();
      if (fails) a.SetLastError(win::ERROR_GEN_FAILURE);
      return 0;
    });
    EXPECT_EQ(modeInside, kNoErrorPopUps) << "fails " << fails;
    EXPECT_EQ(lastErrorInside, win::ERROR_SUCCESS) << "fails " << fails;
    // The mode has to come back after a failed call as well, or the caller would go on with the
    // pop-ups off.
    EXPECT_EQ(api.errorMode(), kCallersErrorMode) << "fails " << fails;
    EXPECT_TRUE(guard.IsFree());
  }
}

TEST_F(GuardTest, CallRunsInTheInitialFloatingPointStateAndLeavesTheCallersState) {
  const int callerRounding = std::fegetround();
  // The caller's mode must differ from FE_TONEAREST, or the test could not tell a guard that sets
  // the initial state from one that does nothing.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  // No rounding mode is a negative number, so -1 shows a lambda that did not run.
  int roundingInside = -1;
  GuardedSystemCall(guard, [&](FileApi&) {
    roundingInside = std::fegetround();
    std::fesetround(FE_DOWNWARD);  // a platform call that changes the state behind our back
    return 0;
  });
  // The mode the guard left is read first, then the thread's own mode is put back before the
  // checks, so later tests round as usual whatever the outcome.
  const int roundingAfter = std::fegetround();
  std::fesetround(callerRounding);
  EXPECT_EQ(roundingInside, FE_TONEAREST);
  EXPECT_EQ(roundingAfter, FE_UPWARD);
}

// A platform that needs no shield gets none: its calls run in the caller's state, the error
// mode is not switched, and the last error still carries the verdict.
TEST(GuardWithoutShieldTest, LeavesTheFloatingPointStateAndErrorModeAlone) {
  FakeFileApi api;
  // Set before the guard is built, so the guard meets this answer from its first use of the fake.
  api.SetCallsDependOnFpAndErrorMode(false);
  SystemCallGuard guard{api};
  api.SetErrorMode(kCallersErrorMode);
  const int callerRounding = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  int roundingInside = -1;
  win::DWORD modeInside = 0;
  const auto outcome = GuardedSystemCall(guard, [&](FileApi& a) {
    roundingInside = std::fegetround();
    modeInside = api.errorMode();
    a.SetLastError(win::ERROR_SHARING_VIOLATION);
    return 7;
  });
  std::fesetround(callerRounding);
  EXPECT_EQ(roundingInside, FE_UPWARD);
  EXPECT_EQ(modeInside, kCallersErrorMode);
  // The one call is the SetErrorMode above. A switch and a restore by the guard would raise the
  // count even though the mode ended up the same.
  EXPECT_EQ(api.setErrorModeCalls(), 1) << "only the test's own";
  EXPECT_EQ(outcome.result, 7);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.error, errors::kPermissionDenied);
  EXPECT_TRUE(guard.IsFree());
}

}  // namespace
}  // namespace sepswap
