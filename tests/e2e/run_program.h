#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sepswap::e2e {

// The outcome of one run of a program: its exit code (or 128 + signal) and what it wrote to
// standard output and standard error.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// What every program a test starts may take, so that one that loops ends soon instead of
// filling the disk or holding a processor: CPU seconds, the largest file it may write, and how
// long RunProgram waits before it ends the run. The harness's own test makes them small.
struct ChildLimits {
  int cpuSeconds = 60;
  long long fileBytes = 1LL << 28;
  std::chrono::milliseconds hangBound{120000};
};
inline ChildLimits childLimits;

// In a child between fork and exec (async-signal-safe calls only): a process group of its own,
// so that the test ends it with everything it started; killed when the test process ends, even
// by SIGKILL; the limits of `childLimits`, as soft limits that a test's `ulimit` may lower; no
// core files. `parent` is the test process's id, taken before the fork.
void ConfineChild(pid_t parent);

// Waits up to `bound` for the confined child `pid` to end, then kills what is left of its
// process group (all of it, the child too when it has not ended) and reaps the child. Returns
// its exit code, 128 + the signal for a killed run, or -1 when it was still running at the bound.
int EndChild(pid_t pid, std::chrono::milliseconds bound);

// Runs `argv` in `directory` with standard input from /dev/null and both output streams
// captured, and waits for it, at most `childLimits.hangBound` (exit code -1 then). The run is
// confined (ConfineChild). `shellPrefix`, when given, runs the program through
// `sh -c '<prefix>; exec "$@"'` (for ulimit and the like).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& shellPrefix = "");

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace sepswap::e2e
