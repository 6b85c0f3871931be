#pragma once

#include <string>
#include <vector>

namespace sepswap::testing {

// The outcome of one run of a program: its exit code (or 128 + signal) and what it wrote to
// standard output and standard error.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `argv` in `directory` with standard input from /dev/null and both output streams
// captured, and waits for it. `shellPrefix`, when given, runs the program through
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

}  // namespace sepswap::testing
