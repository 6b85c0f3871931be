#pragma once

// What the tests of the built program share: where it is, how to run it, and inputs with
// their expected conversion.

#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace sepswap::e2e {

// The program under test, built by the same preset as the test.
inline const std::string kSepswap = SEPSWAP_BINARY;

// Runs the program in `dir` with `args` (see RunProgram for `shellPrefix`).
inline RunResult RunSepswap(const TempDir& dir, const std::vector<std::string>& args,
                            const std::string& shellPrefix = "") {
  std::vector<std::string> argv{kSepswap};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, dir.path(), shellPrefix);
}

// `count` numbered tab-delimited lines ending in CR LF.
inline std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "row\t" + std::to_string(i) + "\tof the input\r\n";
  return text;
}

// The conversion of a text whose lines all end in CR LF: its tabs become tildes.
inline std::string Converted(std::string text) {
  for (char& c : text) c = c == '\t' ? '~' : c;
  return text;
}

inline bool IsPrefix(const std::string& prefix, const std::string& whole) {
  return prefix.size() <= whole.size() && whole.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace sepswap::e2e
