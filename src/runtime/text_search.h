#pragma once

#include <bit>
#include <cstddef>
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

// The index of the first byte of bytes[0, count) that is `a` or `b`, or `count` when there is
// none. One pass sixteen bytes at a time, where a search for each byte would make two.
inline std::size_t FindEitherByte(const std::uint8_t* bytes, std::size_t count, std::uint8_t a,
                                  std::uint8_t b) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  const Bytes16 aBytes = a - Bytes16{};
  const Bytes16 bBytes = b - Bytes16{};
  // The index within a block of its first hit, or 16 when it has none.
  const auto firstHit = [&](const std::uint8_t* at) -> std::size_t {
    Bytes16 block;
    std::memcpy(&block, at, 16);
    const auto hits = reinterpret_cast<Bytes16>((block == aBytes) | (block == bBytes));
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    for (std::size_t half = 0; half < 2; ++half) {
      if (halves[half] == 0) continue;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                                 : std::countl_zero(halves[half]);
      return half * 8 + static_cast<std::size_t>(bit) / 8;
    }
    return 16;
  };
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const std::size_t hit = firstHit(bytes + i);
    if (hit < 16) return i + hit;
  }
  if (i == count) return count;
  if (count >= 16) {
    // The block that ends with the bytes: its part before i was searched already and holds no
    // hit, so its first hit is the first of the rest.
    const std::size_t hit = firstHit(bytes + count - 16);
    return hit < 16 ? count - 16 + hit : count;
  }
  for (; i < count; ++i) {
    if (bytes[i] == a || bytes[i] == b) return i;
  }
  return count;
}

}  // namespace sepswap
