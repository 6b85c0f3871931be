#pragma once

#include <cstdint>

namespace sepswap {

// The most digits WriteDecimal writes: those of 4294967295.
inline constexpr int kMaxDecimalDigits = 10;

// Writes `value` in decimal digits to `out`, which has room for kMaxDecimalDigits: no sign, no
// leading zero, "0" for zero. Gives the number of digits written.
inline int WriteDecimal(char* out, std::uint32_t value) {
  char reversed[kMaxDecimalDigits];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

}  // namespace sepswap
