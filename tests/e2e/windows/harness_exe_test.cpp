// The harness of the sepswap.exe tests itself: a program that never ends, run through
// RunSepswap, leaves no process and no growing file behind, whether the harness gives up at its
// bound or the test driver is killed while it waits.
//
//   harness_exe_tests PATH-TO-runaway_exe.exe
#include <gtest/gtest.h>

#include <string>

#include "e2e/windows/exe_harness.h"

namespace sepswap::exe_testing {
namespace {

std::string selfPath;

// The process id the runaway wrote to `pidFile`, once it has (at most 10 s); 0 when it never did.
DWORD AwaitPid(const std::string& pidFile) {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = Folder::ReadBytes(pidFile);
    if (text.rfind("<cannot open", 0) != 0 && !text.empty()) return std::stoul(text);
    Sleep(10);
  }
  return 0;
}

// The process has ended, or ends within 5 s.
bool Gone(DWORD pid) {
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return !process.IsValid() || WaitForSingleObject(process.Get(), 5000) == WAIT_OBJECT_0;
}

LONGLONG SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Handle OpenNul() {
  SECURITY_ATTRIBUTES inherit = Inheritable();
  return Handle(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr));
}

Outcome RunRunaway(const Folder& folder, const std::string& mode) {
  const Handle nul = OpenNul();
  std::string tail = "\"" + folder / "pid" + "\" " + mode;
  if (mode == "write") tail += " \"" + folder / "written" + "\"";
  return RunSepswap(tail, folder, nul.Get(), nul.Get(), nul.Get());
}

// A run that loops or waits is ended at the bound, one that writes forever at the file-size
// limit (run-under-wine's, 1 MiB as the test sets it): nothing of either is left and the file
// no longer grows.
TEST(HarnessExeTest, RunSepswapEndsEveryRunaway) {
  for (const char* mode : {"spin", "wait", "write"}) {
    Folder folder;
    ASSERT_TRUE(folder.Created());
    const bool atTheBound = std::string(mode) != "write";
    // The run that the limit ends has a long bound, so that a slow start cannot beat the limit.
    runBound = atTheBound ? 1000 : kHangCheckMilliseconds;
    const Outcome outcome = RunRunaway(folder, mode);
    EXPECT_EQ(outcome.finished, !atTheBound) << mode << ": " << outcome.problem;
    EXPECT_EQ(outcome.problem, atTheBound ? "still running after 1000 ms" : "") << mode;
    const DWORD pid = AwaitPid(folder / "pid");
    ASSERT_NE(pid, 0u) << mode << ": the runaway never started";
    EXPECT_TRUE(Gone(pid)) << mode << ": process " << pid << " is left";
    if (std::string(mode) != "write") continue;
    const LONGLONG size = SizeOf(folder / "written");
    Sleep(300);
    EXPECT_EQ(SizeOf(folder / "written"), size) << "the file still grows";
    EXPECT_EQ(size, 1 << 20) << "not stopped at the file-size limit";
  }
}

// A driver killed while it waits (ctest's timeout) takes the run with it: the job it is in
// kills it when the driver's handle to the job goes.
TEST(HarnessExeTest, RunEndsWithAKilledDriver) {
  Folder folder;
  ASSERT_TRUE(folder.Created());
  std::string line =
      "\"" + selfPath + "\" \"" + programPath + "\" --inner \"" + folder.Path() + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION inner{};
  ASSERT_TRUE(CreateProcessA(selfPath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &inner))
      << GetLastError();
  const Handle process(inner.hProcess);
  const Handle thread(inner.hThread);
  const DWORD pid = AwaitPid(folder / "pid");
  TerminateProcess(process.Get(), 9);
  WaitForSingleObject(process.Get(), kHangCheckMilliseconds);
  ASSERT_NE(pid, 0u) << "the runaway never started";
  EXPECT_TRUE(Gone(pid)) << "process " << pid << " is left";
}

}  // namespace
}  // namespace sepswap::exe_testing

int main(int argc, char** argv) {
  using namespace sepswap::exe_testing;
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) programPath = argv[1];
  for (char& c : programPath) c = c == '/' ? '\\' : c;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  selfPath = self;
  // The driver to be killed: it starts the runaway in FOLDER and waits for it without end.
  if (argc == 4 && std::string(argv[2]) == "--inner") {
    Folder scratch;
    runBound = INFINITE;
    const Handle nul = OpenNul();
    const std::string tail = "\"" + std::string(argv[3]) + "\\pid\" wait";
    RunSepswap(tail, scratch, nul.Get(), nul.Get(), nul.Get());
    return 0;
  }
  return RUN_ALL_TESTS();
}
