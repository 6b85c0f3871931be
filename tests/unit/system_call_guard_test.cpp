#include "files/system_call_guard.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "fakes/fake_file_api.h"

namespace sepswap {
namespace {

using testing::FakeFileApi;

struct MapCase {
  win::DWORD code;
  ErrorNumber expected;
  const char* rule;
};

const MapCase kMapCases[] = {
    {0, 0, "success"},
    {1, 75, "invalid function"},
    {2, 53, "file not found"},
    {3, 76, "path not found"},
    {4, 67, "too many open files"},
    {5, 70, "access denied"},
    {6, 51, "invalid handle"},
    {7, 241, "arena trashed"},
    {8, 7, "not enough memory"},
    {9, 241, "invalid block"},
    {10, 241, "bad environment"},
    {11, 51, "bad format"},
    {12, 51, "invalid access"},
    {13, 51, "invalid data"},
    {14, 7, "out of memory"},
    {15, 68, "invalid drive"},
    {16, 75, "current directory"},
    {17, 74, "not same device"},
    {18, 53, "no more files"},
    {19, 70, "write protect"},
    {20, 68, "bad unit"},
    {21, 71, "not ready"},
    {22, 51, "bad command"},
    {23, 72, "crc"},
    {24, 51, "bad length"},
    {25, 72, "seek"},
    {26, 72, "not a DOS disk"},
    {27, 72, "sector not found"},
    {28, 72, "out of paper"},
    {29, 72, "write fault"},
    {30, 72, "read fault"},
    {31, 72, "general failure"},
    {32, 70, "sharing violation"},
    {33, 70, "lock violation"},
    {34, 72, "wrong disk"},
    {35, 72, "unnamed 35"},
    {36, 70, "sharing buffer exceeded"},
    {37, 75, "unnamed 37"},
    {38, 62, "handle EOF"},
    {39, 61, "handle disk full"},
    {40, 75, "first code past the table"},
    {87, 5, "invalid parameter rule"},
    {109, 75, "broken pipe has no rule of its own"},
    {112, 61, "disk full rule"},
    {123, 64, "a name the system cannot take is a bad file name"},
    {183, 75, "already exists"},
    {0xFFFFFFFFu, 75, "largest code"},
};

TEST(MapPlatformErrorTest, Table) {
  for (const MapCase& c : kMapCases) {
    EXPECT_EQ(MapPlatformError(c.code), c.expected) << "code " << c.code << ": " << c.rule;
  }
}

class GuardTest : public ::testing::Test {
 protected:
  FakeFileApi api;
  SystemCallGuard guard{api};
};

TEST_F(GuardTest, VerdictRestsOnTheLastErrorAlone) {
  const auto quiet = GuardedSystemCall(guard, [](FileApi&) { return false; });
  EXPECT_FALSE(quiet.result);
  EXPECT_FALSE(quiet.failed);
  EXPECT_EQ(quiet.error, 0);

  const auto told = GuardedSystemCall(guard, [](FileApi& a) {
    a.SetLastError(win::ERROR_SHARING_VIOLATION);
    return 42;
  });
  EXPECT_EQ(told.result, 42);
  EXPECT_TRUE(told.failed);
  EXPECT_EQ(told.error, 70);
}

TEST_F(GuardTest, CallRunsWithPopUpsOffAndClearedLastErrorThenModeIsRestored) {
  for (const bool fails : {false, true}) {
    api.SetErrorMode(0x0004);
    api.SetLastError(1234);
    win::DWORD modeInside = 0;
    win::DWORD lastErrorInside = 99;
    GuardedSystemCall(guard, [&](FileApi& a) {
      modeInside = api.errorMode();
      lastErrorInside = a.GetLastError();
      if (fails) a.SetLastError(win::ERROR_GEN_FAILURE);
      return 0;
    });
    EXPECT_EQ(modeInside, 0x8001u) << "fails " << fails;
    EXPECT_EQ(lastErrorInside, 0u) << "fails " << fails;
    EXPECT_EQ(api.errorMode(), 0x0004u) << "fails " << fails;
    EXPECT_TRUE(guard.IsFree());
  }
}

TEST_F(GuardTest, CallRunsInTheInitialFloatingPointStateAndLeavesTheCallersState) {
  const int callerRounding = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  int roundingInside = -1;
  GuardedSystemCall(guard, [&](FileApi&) {
    roundingInside = std::fegetround();
    std::fesetround(FE_DOWNWARD);  // a platform call that changes the state behind our back
    return 0;
  });
  const int roundingAfter = std::fegetround();
  std::fesetround(callerRounding);
  EXPECT_EQ(roundingInside, FE_TONEAREST);
  EXPECT_EQ(roundingAfter, FE_UPWARD);
}

// A platform that needs no shield gets none: its calls run in the caller's state, the error
// mode is not switched, and the last error still carries the verdict.
TEST(GuardWithoutShieldTest, LeavesTheFloatingPointStateAndErrorModeAlone) {
  FakeFileApi api;
  api.SetCallsDependOnFpAndErrorMode(false);
  SystemCallGuard guard{api};
  api.SetErrorMode(0x0004);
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
  EXPECT_EQ(modeInside, 0x0004u);
  EXPECT_EQ(api.setErrorModeCalls(), 1) << "only the test's own";
  EXPECT_EQ(outcome.result, 7);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.error, 70);
  EXPECT_TRUE(guard.IsFree());
}

}  // namespace
}  // namespace sepswap
