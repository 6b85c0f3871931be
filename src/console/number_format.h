#pragma once

#include <cstdint>
#include <string_view>

#include "console/console_display.h"
#include "runtime/extended.h"

namespace sepswap {

// The display text of a number: at most digits + 9 bytes, kept in place so that forming it
// allocates nothing.
struct NumberText {
  static constexpr int kCapacity = 32;
  char bytes[kCapacity];
  int length;

  std::string_view View() const { return {bytes, static_cast<std::size_t>(length)}; }
};

// The display text of value with the given number of significant digits (1 to 18; other
// counts are taken as the nearest of the two). It opens with the sign position (a space or
// "-") and closes with one space, and takes one of three forms: whole (" 1234567 "), point
// (" .05 ", " 123.456 ") or exponent (" 1.25E-14 "). Zeros, NaNs, denormals and unsupported
// encodings give " 0 "; an infinity gives nines with exponent 998.
NumberText FormatNumber(const Extended& value, int digits);

// Shows `value` at the cursor in its display form with 15 significant digits: a sign position,
// the digits and one trailing space. Formats into a buffer of its own; makes no text.
void DisplayNumber(ConsoleDisplay& display, const Extended& value);

// The powers of ten the format scales with.
inline constexpr std::uint32_t kSmallPowersOfTen[8] = {1,     10,     100,     1000,
                                                       10000, 100000, 1000000, 10000000};
// 10^(8 * 2^k) for k = 0 to 9, each the nearest 64-bit-significand value (ties to even). They
// were computed with exact integer arithmetic (10^n as a big integer, its top 64 bits rounded
// on the rest); the tests compute them again the same way.
inline constexpr Extended kLargePowersOfTen[10] = {
    Extended::FromBits(false, 0x4019, 0xBEBC200000000000),  // 10^8, exact
    Extended::FromBits(false, 0x4034, 0x8E1BC9BF04000000),  // 10^16, exact
    Extended::FromBits(false, 0x4069, 0x9DC5ADA82B70B59E),  // 10^32
    Extended::FromBits(false, 0x40D3, 0xC2781F49FFCFA6D5),  // 10^64
    Extended::FromBits(false, 0x41A8, 0x93BA47C980E98CE0),  // 10^128
    Extended::FromBits(false, 0x4351, 0xAA7EEBFB9DF9DE8E),  // 10^256
    Extended::FromBits(false, 0x46A3, 0xE319A0AEA60E91C7),  // 10^512
    Extended::FromBits(false, 0x4D48, 0xC976758681750C17),  // 10^1024
    Extended::FromBits(false, 0x5A92, 0x9E8B3B5DC53D5DE5),  // 10^2048
    Extended::FromBits(false, 0x7525, 0xC46052028A20979B),  // 10^4096
};
// The scaled integer has 18 digits: it lies in [10^17, 10^18).
inline constexpr std::uint64_t kScaledLowerBound = 100000000000000000;
inline constexpr std::uint64_t kScaledUpperBound = 1000000000000000000;

}  // namespace sepswap
