#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "runtime/extended.h"

namespace sepswap {

// gtest prints an Extended as its fields.
inline void PrintTo(const Extended& x, std::ostream* os) {
  char text[48];
  std::snprintf(text, sizeof text, "{%s, 0x%04X, 0x%016llX}", x.negative() ? "-" : "+",
                static_cast<unsigned>(x.exponentField()),
                static_cast<unsigned long long>(x.significand()));
  *os << text;
}

namespace support {

// 10^n rounded to the nearest 64-bit-significand value, ties to even, from the exact big
// integer: an independent way to the values the format's table holds.
inline Extended NearestPowerOfTen(int n) {
  std::vector<std::uint32_t> limbs{1};  // little-endian base 2^32
  for (int i = 0; i < n; ++i) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  const auto bit = [&](std::int64_t i) {
    return i < 0 ? 0u : (limbs[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u;
  };
  std::int64_t top = static_cast<std::int64_t>(limbs.size()) * 32 - 1;
  while (bit(top) == 0) --top;
  std::uint64_t significand = 0;
  for (std::int64_t i = top; i > top - 64; --i) significand = (significand << 1) | bit(i);
  const std::int64_t roundIndex = top - 64;
  bool sticky = false;
  for (std::int64_t i = roundIndex - 1; i >= 0; --i) sticky = sticky || bit(i) != 0;
  std::int64_t exponent = top;
  if (bit(roundIndex) != 0 && (sticky || (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) {
      significand = Extended::kIntegerBit;
      ++exponent;
    }
  }
  return Extended::FromBits(false, static_cast<std::uint16_t>(exponent + Extended::kBias),
                            significand);
}

}  // namespace support
}  // namespace sepswap
