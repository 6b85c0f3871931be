/*
 * Checks the text that a number in the 80-bit extended format gets at 1 to 18 significant digits:
 * a sign position, the digits in point or exponent form, and a closing space. A table of exact
 * inputs pins the choice of form, the rounding and the special values. Two generated tests widen
 * this, one comparing whole numbers with std::to_string, the other checking only the shape of
 * texts across the normal range. Their generator starts from fixed seeds, so a failing value comes
 * back on the next run.
 */
#include "console/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "support/exact_extended.h"

namespace sepswap {
namespace {

using support::NearestPowerOfTen;

// Inputs are exact bit patterns, so no row depends on the host's long double. A decimal that
// has no exact value is taken as the Extended nearest to it: Q(a, b) is the correctly rounded
// quotient of two exact integers, P(n) the nearest value to 10^n.
Extended U(std::uint64_t n) {
  return Extended::FromUnsigned(n);
}
// Both operands are exact, as a 64-bit significand holds any std::uint64_t, so the division is the
// one place that rounds.
Extended Q(std::uint64_t a, std::uint64_t b) {
  return Divide(U(a), U(b));
}
Extended P(int n) {
  return NearestPowerOfTen(n);
}
// field is the exponent plus 16383, and significand carries its leading 1 as a real bit: field
// 16382 with kTop is 2^-1, shown as .5.
Extended Bits(bool negative, std::uint16_t field, std::uint64_t significand) {
  return Extended::FromBits(negative, field, significand);
}

// A normal significand has this bit set; the table shifts it down once to make an unnormal.
constexpr std::uint64_t kTop = Extended::kIntegerBit;

struct FormatCase {
  Extended value;
  int digits;
  const char* expected;
  const char* rule;
};

// The form is chosen after rounding and after trailing zeros behind the point are dropped. Point
// form needs at most n digits before the point and at most n places after it. For n = 15, 1.25e-13
// is .000000000000125 with 15 places, while 1.25e-14 would need 16 and becomes 1.25E-14.
// 999999999999999.5 carries to 10^15, which has 16 digits, so it takes an exponent too.
const FormatCase kFormatCases[] = {
    // Line counts: a space, the digits, a space.
    {U(0), 15, " 0 ", "zero"},
    {U(7), 15, " 7 ", "one digit"},
    {U(1234567), 15, " 1234567 ", "several digits"},
    {U(4294967295), 15, " 4294967295 ", "the largest count stays positive and whole"},
    {U(999999999999999), 15, " 999999999999999 ", "15 digits are shown whole"},
    {U(100000000000000), 15, " 100000000000000 ", "10^14 is whole"},
    {U(1000000000000000), 15, " 1E+15 ", "10^15 needs 16 digits: exponent form"},
    {U(1234567890123456), 15, " 1.23456789012346E+15 ", "16 digits round to 15"},
    // Sign and point forms.
    {U(7).Negated(), 15, "-7 ", "a negative value has '-' in the sign position"},
    {Bits(false, 16382, kTop), 15, " .5 ", "no 0 before the point"},
    {Q(5, 100), 15, " .05 ", "zeros after the point (nearest to 0.05)"},
    {Q(1, 1000).Negated(), 15, "-.001 ", "negative fraction (nearest to -0.001)"},
    {Q(123456, 1000), 15, " 123.456 ", "digits on both sides (nearest to 123.456)"},
    {Q(2, 3), 15, " .666666666666667 ", "the last kept digit rounds up"},
    {Q(1, 1000000000000000), 15, " .000000000000001 ", "10^-15: 15 digits after the point"},
    {Q(125, 1000000000000000), 15, " .000000000000125 ", "1.25e-13: still 15 after the point"},
    {Q(125, 10000000000000000), 15, " 1.25E-14 ", "1.25e-14 needs 16: exponent form"},
    {Extended::FromDouble(std::bit_cast<double>(std::uint64_t{0x3FD3333333333334})), 15, " .3 ",
     "the double 0.1 + 0.2 (0.30000000000000004) rounds to .3"},
    // Exponent form and the exponent estimate.
    {P(300), 15, " 1E+300 ", "10^300 (nearest)"},
    {P(4000), 15, " 1E+4000 ", "above 10^4096 the scaling starts with 10^4096"},
    {Bits(false, 16383 - 681, kTop), 15, " 9.96719495109757E-206 ",
     "2^-681: the estimate -205 is one too high and is corrected"},
    {Bits(false, 1, kTop), 15, " 3.36210314311209E-4932 ", "smallest normal"},
    {Bits(false, 0x7FFE, ~std::uint64_t{0}), 15, " 1.18973149535723E+4932 ", "largest normal"},
    // Rounding on the one digit behind the kept digits.
    {Q(1234567890123455, 10), 15, " 123456789012346 ", "a tie goes to the even digit (up)"},
    {Q(1234567890123445, 10), 15, " 123456789012344 ", "a tie goes to the even digit (down)"},
    {U(12345678901234451), 15, " 1.23456789012344E+16 ",
     "only the rounding digit decides: the 1 behind the 5 is ignored"},
    {Q(9999999999999995, 10), 15, " 1E+15 ", "a carry through every digit raises the exponent"},
    // Special values.
    {Bits(true, 0, 0), 15, " 0 ", "negative zero has a blank sign"},
    {Bits(false, 0x7FFF, 0xC000000000000000), 15, " 0 ", "NaN"},
    {Bits(true, 0x7FFF, 0x8000000000000001), 15, " 0 ", "signalling NaN"},
    {Bits(true, 0, 1), 15, " 0 ", "a denormal is too small to show"},
    {Bits(false, 16383, kTop >> 1), 15, " 0 ", "an unnormal is no valid number"},
    {Extended::Infinity(false), 15, " 9.99999999999999E+998 ", "infinity"},
    {Extended::Infinity(true), 15, "-9.99999999999999E+998 ", "negative infinity"},
    // One significant digit.
    {U(7), 1, " 7 ", "n = 1: one digit whole"},
    {U(15), 1, " 2E+1 ", "n = 1: 1.5 rounds to the even 2"},
    {U(25), 1, " 2E+1 ", "n = 1: 2.5 rounds to the even 2"},
    {Q(95, 10), 1, " 1E+1 ", "n = 1: 9.5 carries"},
    {Bits(false, 16382, kTop), 1, " .5 ", "n = 1: one digit after the point"},
    {Q(5, 100), 1, " 5E-2 ", "n = 1: .05 needs two places"},
    {Extended::Infinity(false), 1, " 9E+998 ", "n = 1: infinity has no point"},
    // Eighteen significant digits: no rounding digit is left.
    {U(123456789012345678), 18, " 123456789012345678 ", "n = 18: 18 digits whole"},
    {U(100000000000000000), 18, " 100000000000000000 ", "n = 18: 10^17 whole"},
    {U(1000000000000000000), 18, " 1E+18 ", "n = 18: 10^18 needs 19 digits"},
    {U(~std::uint64_t{0}), 18, " 1.84467440737095516E+19 ", "n = 18: digits behind 18 dropped"},
    {Q(2, 3), 18, " .666666666666666667 ", "n = 18: 2/3"},
    {Q(1, 100000000000000000), 18, " .00000000000000001 ", "n = 18: 10^-17"},
    {Q(1, 1000000000000000000), 18, " .000000000000000001 ", "n = 18: 10^-18"},
    {Extended::FromDouble(std::bit_cast<double>(std::uint64_t{0x3FD3333333333334})), 18,
     " .300000000000000044 ", "n = 18 shows the double's error"},
    {Bits(true, 0x7FFE, ~std::uint64_t{0}), 18, "-1.18973149535723176E+4932 ",
     "n = 18: the longest text, 27 bytes"},
    // Counts outside 1 to 18 are taken as the nearest end.
    {U(15), 0, " 2E+1 ", "0 digits acts as 1"},
    {U(123456789012345678), 40, " 123456789012345678 ", "40 digits acts as 18"},
};

TEST(FormatNumberTest, Table) {
  for (const FormatCase& c : kFormatCases) {
    const NumberText text = FormatNumber(c.value, c.digits);
    EXPECT_EQ(std::string(text.View()), c.expected)
        << c.rule << " (" << ::testing::PrintToString(c.value) << ", n = " << c.digits << ")";
  }
}

// A small deterministic generator (splitmix64).
std::uint64_t Next(std::uint64_t& state) {
  // Unsigned arithmetic wraps, so the sequence is the same on every host. The state moves on
  // through the reference, so adding or reordering calls in a test changes the values it sees.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// Builds the expected text without FormatNumber. It fits 15-digit output only below 10^15, where a
// whole number is shown without an exponent.
std::string Spaced(std::uint64_t n) {
  std::string text(1, ' ');
  text.append(std::to_string(n));
  text.push_back(' ');
  return text;
}

TEST(FormatNumberTest, WholeNumbersBelow10To15AreTheirDecimalDigits) {
  std::uint64_t state = 1;
  std::uint64_t limit = 1;
  for (int digitCount = 1; digitCount <= 15; ++digitCount) {
    limit *= 10;
    // limit is now 10^digitCount, so these are the smallest and largest numbers of that length:
    // 100 and 999 for three digits.
    const std::uint64_t edges[] = {limit / 10, limit - 1};
    for (std::uint64_t n : edges) {
      EXPECT_EQ(std::string(FormatNumber(U(n), 15).View()), Spaced(n));
    }
    for (int i = 0; i < 2000; ++i) {
      const std::uint64_t n = Next(state) % limit;
      ASSERT_EQ(std::string(FormatNumber(U(n), 15).View()), Spaced(n));
    }
  }
}

// Every normal value, at every precision, gives a well-formed text within n + 9 bytes.
TEST(FormatNumberTest, TextsAreWellFormedAcrossTheRange) {
  std::uint64_t state = 7;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t r = Next(state);
    // The result is 1 to 0x7FFE. That leaves out 0, the field of zero and denormals, and 0x7FFF,
    // that of infinity and NaN; with kTop set in the significand, every value is normal.
    const auto field = static_cast<std::uint16_t>(1 + r % 0x7FFE);
    const Extended x = Bits((r >> 20) & 1, field, Next(state) | kTop);
    const int n = 1 + static_cast<int>((r >> 32) % 18);
    const std::string text(FormatNumber(x, n).View());
    SCOPED_TRACE(::testing::PrintToString(x) + " n = " + std::to_string(n) + ": '" + text + "'");
    // The 9 bytes beside the digits are the sign position, the point, E, its sign, four exponent
    // digits and the closing space.
    ASSERT_LE(text.size(), static_cast<std::size_t>(n + 9));
    ASSERT_EQ(text.front(), x.negative() ? '-' : ' ');
    ASSERT_EQ(text.back(), ' ');
    const std::string body = text.substr(1, text.size() - 2);
    const std::size_t e = body.find('E');
    const std::string mantissa = body.substr(0, e);
    int digitCount = 0;
    for (char ch : mantissa) digitCount += ch >= '0' && ch <= '9';
    // Zeros behind the point count too, so .05 has two digits and would fail for n = 1, where 5E-2
    // is due.
    ASSERT_LE(digitCount, n);
    ASSERT_NE(mantissa.back(), '.');
    // Only zeros behind a point are padding; in a whole number such as 100 they belong to the
    // value.
    if (mantissa.find('.') != std::string::npos) {
      ASSERT_NE(mantissa.back(), '0');
    }
    if (e != std::string::npos) {
      ASSERT_NE(mantissa.front(), '0');
      ASSERT_TRUE(body[e + 1] == '+' || body[e + 1] == '-');
      // Taking off E and its sign leaves the exponent's digits, at most four, since normal values
      // run from about E-4932 to E+4932.
      ASSERT_LE(body.size() - e - 2, 4u);
    }
  }
}

}  // namespace
}  // namespace sepswap
