// The harness itself: a program that never ends, run through each helper, leaves no process
// and no growing file behind, whether the helper waits, gives up at its hang bound, is left
// early by a failing test, or loses the test process altogether.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/running.h"

namespace sepswap::e2e {
namespace {

const std::string kRunaway = RUNAWAY_BINARY;
constexpr long long kFileLimit = 1 << 20;

// The process ids the runaway wrote to `pidFile`, once it has written them (at most 10 s).
std::vector<pid_t> AwaitPids(const std::string& pidFile) {
  for (int i = 0; i < 1000 && !FileExists(pidFile); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<pid_t> pids;
  std::ifstream in(pidFile);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// No such process any more, or one that has ended and waits for init to reap it (at most 5 s).
bool Gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int f = 0; f < 3 && stat >> field; ++f) {
    }
    if (field == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

long long SizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

void ExpectNothingLeft(const std::string& pidFile, const std::string& written, const char* what) {
  const std::vector<pid_t> pids = AwaitPids(pidFile);
  ASSERT_FALSE(pids.empty()) << what << ": the runaway never started";
  for (pid_t pid : pids) EXPECT_TRUE(Gone(pid)) << what << ": process " << pid << " is left";
  if (written.empty()) return;
  const long long size = SizeOf(written);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(SizeOf(written), size) << what << ": " << written << " still grows";
  EXPECT_LE(size, kFileLimit) << what << ": past the file-size limit";
}

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = childLimits;
    childLimits = ChildLimits{1, kFileLimit, std::chrono::milliseconds(1500)};
  }
  void TearDown() override { childLimits = saved_; }

  std::vector<std::string> Runaway(const std::string& mode) const {
    std::vector<std::string> command{kRunaway, dir_ / "pids", mode};
    if (mode == "write") command.push_back(dir_ / "written");
    return command;
  }
  std::string Written(const std::string& mode) const {
    return mode == "write" ? dir_ / "written" : "";
  }

  TempDir dir_;
  ChildLimits saved_;
};

struct RunawayCase {
  const char* mode;
  std::chrono::milliseconds hangBound;
  int exitCode;
  const char* rule;
};

// RunProgram waits, and each way of never ending meets its limit. The runs that the limits end
// have a long hang bound, so that a loaded machine cannot make the bound come first.
TEST_F(HarnessTest, RunProgramEndsEveryRunaway) {
  const RunawayCase cases[] = {
      {"spin", std::chrono::seconds(60), 128 + SIGXCPU,
       "a loop on the processor meets the CPU limit"},
      {"write", std::chrono::seconds(60), 128 + SIGXFSZ,
       "endless writing meets the file-size limit"},
      {"family", std::chrono::milliseconds(1500), -1,
       "a program and its child that wait meet the hang bound, both"},
  };
  for (const RunawayCase& c : cases) {
    std::remove((dir_ / "pids").c_str());
    childLimits.hangBound = c.hangBound;
    const RunResult run = RunProgram(Runaway(c.mode), dir_.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.rule;
    ExpectNothingLeft(dir_ / "pids", Written(c.mode), c.rule);
    if (std::string(c.mode) == "write") {
      EXPECT_EQ(SizeOf(dir_ / "written"), kFileLimit) << c.rule;
    }
  }
}

// A test that fails before it waits leaves the run to Running's end; one that waits gives up at
// the bound. Either way the run and its child go.
TEST_F(HarnessTest, RunningEndsEveryRunawayWithTheTest) {
  for (const char* mode : {"spin", "write", "family"}) {
    std::remove((dir_ / "pids").c_str());
    {
      Running run(dir_, Runaway(mode));
      AwaitPids(dir_ / "pids");
    }
    ExpectNothingLeft(dir_ / "pids", Written(mode), mode);
  }
  std::remove((dir_ / "pids").c_str());
  Running run(dir_, Runaway("family"));
  EXPECT_EQ(run.Wait(std::chrono::seconds(1)), -1) << "still running at the bound";
  ExpectNothingLeft(dir_ / "pids", "", "family, waited for");
}

// A test process that ends abruptly (ctest's timeout kills it) takes its runs with it.
TEST_F(HarnessTest, RunsEndWithAKilledTestProcess) {
  for (const bool throughRunning : {true, false}) {
    std::remove((dir_ / "pids").c_str());
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      // A killed process removes none of its temporary folders: the helpers' capture folders
      // go inside the fixture's, which the test removes.
      setenv("TMPDIR", dir_.path().c_str(), 1);
      childLimits.hangBound = std::chrono::hours(1);
      if (throughRunning) {
        Running run(dir_, Runaway("wait"));
        AwaitPids(dir_ / "pids");
        kill(getpid(), SIGKILL);
      }
      std::thread([this] {
        AwaitPids(dir_ / "pids");
        kill(getpid(), SIGKILL);
      }).detach();
      RunProgram(Runaway("wait"), dir_.path());
      _exit(0);
    }
    int status = 0;
    waitpid(test, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the test process was to be killed";
    ExpectNothingLeft(dir_ / "pids", "", throughRunning ? "Running" : "RunProgram");
  }
}

}  // namespace
}  // namespace sepswap::e2e
