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

// 10^exponent for 0 <= exponent <= 8191 as the format scales with it: a product of powers from
// its tables, each the nearest 64-bit-significand value, every product rounded. Declared for the
// tests, which check the tables through it.
Extended ScalingPower(int exponent);

}  // namespace sepswap
