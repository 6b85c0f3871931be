// The Win32 ProcessApi against the real process: command line, thread-local slot, global
// memory, COM and the x87 control word; ExitProcess in a child process.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win32/win32_process_api.h"
#include "platform/win_types.h"
#include "runtime/x87_control.h"

namespace {

namespace win = sepswap::win;

// Captured here: once <windows.h> is in, its macros take these names.
constexpr win::DWORD kNoSlot = win::TLS_OUT_OF_INDEXES;
constexpr win::DWORD kZeroedFixedMemory = win::GPTR;

}  // namespace

#include "platform/win32/windows_wrapper.h"
#include "unique_handle.h"

namespace {

using sepswap::win32::UniqueHandle;

sepswap::Win32ProcessApi process;

constexpr char kExitCodeVariable[] = "SEPSWAP_TEST_EXIT_CODE";

TEST(Win32ProcessApiTest, CommandLineNamesTheProgramAndStaysInPlace) {
  const char* line = process.GetCommandLineUtf8();
  ASSERT_NE(line, nullptr);
  EXPECT_NE(std::string(line).find("win32_tests"), std::string::npos) << line;
  EXPECT_EQ(process.GetCommandLineUtf8(), line);
}

TEST(Win32ProcessApiTest, ThreadSlotHoldsAZeroFilledBlock) {
  const win::DWORD slot = process.TlsAlloc();
  ASSERT_NE(slot, kNoSlot);
  EXPECT_EQ(process.TlsGetValue(slot), nullptr) << "a new slot holds nothing";

  void* block = process.GlobalAlloc(kZeroedFixedMemory, 256);
  ASSERT_NE(block, nullptr);
  const unsigned char zeros[256] = {};
  EXPECT_EQ(std::memcmp(block, zeros, sizeof(zeros)), 0);

  ASSERT_TRUE(process.TlsSetValue(slot, block));
  EXPECT_EQ(process.TlsGetValue(slot), block);
  EXPECT_EQ(process.GlobalFree(block), nullptr) << "null tells success";
  EXPECT_TRUE(process.TlsSetValue(slot, nullptr));
  EXPECT_TRUE(process.TlsFree(slot));
}

TEST(Win32ProcessApiTest, ComInitialisesOncePerThread) {
  EXPECT_EQ(process.CoInitialize(), S_OK);
  EXPECT_EQ(process.CoInitialize(), S_FALSE) << "already initialised";
  process.CoUninitialize();
  process.CoUninitialize();
}

std::uint16_t ReadControlWord() {
  std::uint16_t word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void LoadControlWord(std::uint16_t word) {
  asm volatile("fldcw %0" : : "m"(word));
}

// 1 + 2^-63 survives only with a 64-bit significand; 1 + 2^-64 is a tie, which rounds to
// the even 1 when rounding to nearest. Volatile, so that the compiler folds nothing.
TEST(Win32ProcessApiTest, FloatingPointControlGivesExtendedPrecisionRoundingToNearest) {
  const std::uint16_t saved = ReadControlWord();
  LoadControlWord(0x027F);  // 53-bit precision, as a C run-time may leave it.
  process.SetFloatingPointControl();
  const std::uint16_t word = ReadControlWord();

  volatile long double one = 1.0L;
  volatile long double smallest = 1.0L / 9223372036854775808.0L;  // 2^-63
  const long double sum = one + smallest;
  const long double tie = one + smallest / 2;
  const bool keptLastBit = sum != one;
  const bool tieToEven = tie == one;
  LoadControlWord(saved);

  // Bit 6 is reserved and reads back as 1 whatever was loaded; bits 13-15 are unused.
  constexpr std::uint16_t kDefinedBits = 0x1F3F;
  EXPECT_EQ(word & kDefinedBits, sepswap::kX87ProgramControl);
  EXPECT_EQ(word & 0x003F, 0x003F) << "every exception masked";
  EXPECT_EQ(word & 0x0300, 0x0300) << "64-bit significand";
  EXPECT_EQ(word & 0x0C00, 0x0000) << "round to nearest";
  EXPECT_TRUE(keptLastBit);
  EXPECT_TRUE(tieToEven);
}

// This program started again with the code to end with in the environment.
TEST(Win32ProcessApiTest, ExitProcessEndsTheProcessWithItsCode) {
  char self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string line = std::string("\"") + self + "\" --gtest_filter=Win32ProcessApiChild.*";
  ASSERT_TRUE(SetEnvironmentVariableA(kExitCodeVariable, "255"));
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableA(kExitCodeVariable, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  const UniqueHandle childProcess(child.hProcess);
  const UniqueHandle childThread(child.hThread);

  ASSERT_EQ(WaitForSingleObject(childProcess.Get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(childProcess.Get(), &code));
  EXPECT_EQ(code, 255u);
}

TEST(Win32ProcessApiChild, EndsWithTheCodeAskedFor) {
  char code[16];
  if (GetEnvironmentVariableA(kExitCodeVariable, code, sizeof(code)) == 0) {
    GTEST_SKIP() << "runs only as the child of ExitProcessEndsTheProcessWithItsCode";
  }
  process.ExitProcess(static_cast<win::DWORD>(std::stoul(code)));
}

}  // namespace
