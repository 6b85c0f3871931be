#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sepswap {

// The leftmost position q >= from at which all of `pattern` (not empty) stands in `text`, or
// -1. Candidates are found by the pattern's first byte and confirmed by the rest; after a failed
// candidate the search resumes one byte further, so overlapping candidates are all tried.
inline std::int32_t FindOccurrence(std::string_view text, std::string_view pattern,
                                   std::int32_t from) {
  const std::size_t m = pattern.size();
  if (m == 0 || text.size() < m) return -1;
  const char* const begin = text.data();
  const char* const lastStart = begin + (text.size() - m);  // the last q with q + m <= n
  const char* p = begin + from;
  while (p <= lastStart) {
    const void* hit = std::memchr(p, pattern[0], static_cast<std::size_t>(lastStart - p) + 1);
    if (hit == nullptr) return -1;
    const char* candidate = static_cast<const char*>(hit);
    if (std::memcmp(candidate + 1, pattern.data() + 1, m - 1) == 0) {
      return static_cast<std::int32_t>(candidate - begin);
    }
    p = candidate + 1;
  }
  return -1;
}

}  // namespace sepswap
