/*
 * Checks an 80-bit extended floating-point type done in integer arithmetic, from conversion and
 * classification through multiplication and division to rounding back to an integer. Most tests
 * walk a table of operands and expected results, and the expected values are largely spelled out
 * as sign, exponent field and significand, so that an error in the last bit fails. Multiply and
 * Divide share one row type and the named boundary values defined first. The powers of ten are
 * compared with values computed separately by the support code.
 */
#include "runtime/extended.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "console/number_format.h"
#include "support/exact_extended.h"

namespace sepswap {
namespace {

using support::NearestPowerOfTen;

// The significand of every exact power of two in the normal range. It also serves as the plain
// integer 2^63, as in U(kTop + 1).
constexpr std::uint64_t kTop = Extended::kIntegerBit;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// For a finite value with a nonzero field, the result is significand * 2^(field - 16383 - 63).
// Field 16386 with 0xA000000000000000 is 1.25 * 2^3 = 10. Field 0 scales like field 1, so a
// significand of 1 there is 2^-16445.
Extended Bits(bool negative, std::uint16_t field, std::uint64_t significand) {
  return Extended::FromBits(negative, field, significand);
}
Extended U(std::uint64_t n) {
  return Extended::FromUnsigned(n);
}

const Extended kOne = Bits(false, 16383, kTop);
const Extended kSmallestNormal = Bits(false, 1, kTop);
// 0x7FFE is the highest field for finite numbers, since 0x7FFF is taken by infinities and NaNs.
const Extended kLargestNormal = Bits(false, 0x7FFE, kAllOnes);
const Extended kSmallestDenormal = Bits(false, 0, 1);
const Extended kInfinity = Extended::Infinity(false);
// Bit 62 set makes a NaN quiet. The low bits 0x123 are a payload that shows which operand a result
// came from.
const Extended kQuietNaN = Bits(false, 0x7FFF, 0xC000000000000123);
// Bit 62 is clear here, so an operation has to set it: 0x8000000000000456 comes back as
// 0xC000000000000456. The sign and payload differ from those of kQuietNaN, so the two can't be
// confused.
const Extended kSignallingNaN = Bits(true, 0x7FFF, 0x8000000000000456);

TEST(ExtendedTest, FromUnsignedIsExact) {
  struct Case {
    std::uint64_t n;
    Extended expected;
  };
  // The highest set bit moves up to bit 63 and the field records where it was: 4294967295 has its
  // top bit at 31, so the field is 16383 + 31 and the significand is shifted left by 32.
  const Case cases[] = {
      {0, Extended()},
      {1, kOne},
      {10, Bits(false, 16386, 0xA000000000000000)},
      {4294967295, Bits(false, 16383 + 31, 0xFFFFFFFF00000000)},
      {kTop, Bits(false, 16383 + 63, kTop)},
      {kAllOnes, Bits(false, 16383 + 63, kAllOnes)},  // needs all 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(U(c.n), c.expected) << c.n;
}

TEST(ExtendedTest, FromDoubleIsExact) {
  struct Case {
    double d;
    Extended expected;
    const char* rule;
  };
  // A double carries 53 significant bits, so the low 11 bits of each finite significand here are
  // zero: the largest double is 53 ones followed by 11 zeros, which ends in F800.
  const Case cases[] = {
      {1.0, kOne, "one"},
      {-0.0, Bits(true, 0, 0), "negative zero keeps its sign"},
      {0.1, Bits(false, 0x3FFB, 0xCCCCCCCCCCCCD000), "the double's bits, not the decimal"},
      {std::numeric_limits<double>::denorm_min(), Bits(false, 16383 - 1074, kTop),
       "a double denormal is a normal extended value"},
      {std::numeric_limits<double>::max(), Bits(false, 16383 + 1023, 0xFFFFFFFFFFFFF800),
       "largest double"},
      {-std::numeric_limits<double>::infinity(), Extended::Infinity(true), "infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extended::FromDouble(c.d), c.expected) << c.rule;
  // Only the class is compared, because quiet_NaN() promises no particular payload.
  EXPECT_EQ(Extended::FromDouble(std::numeric_limits<double>::quiet_NaN()).Classify(),
            Extended::Kind::kNaN);
}

TEST(ExtendedTest, Classify) {
  using Kind = Extended::Kind;
  struct Case {
    Extended x;
    Kind expected;
  };
  // The integer bit must agree with the field. Field 0 with the bit set still counts as denormal,
  // but a nonzero field with the bit clear is unsupported, whether the field is 16383 or 0x7FFF.
  const Case cases[] = {
      {Extended(), Kind::kZero},
      {Bits(true, 0, 0), Kind::kZero},
      {kSmallestDenormal, Kind::kDenormal},
      {Bits(false, 0, kTop), Kind::kDenormal},  // pseudo-denormal
      {kSmallestNormal, Kind::kNormal},
      {kLargestNormal, Kind::kNormal},
      {kInfinity, Kind::kInfinity},
      {kQuietNaN, Kind::kNaN},
      {kSignallingNaN, Kind::kNaN},
      {Bits(false, 16383, kTop >> 1), Kind::kUnsupported},  // unnormal
      {Bits(false, 0x7FFF, 0), Kind::kUnsupported},         // pseudo-infinity
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.x.Classify(), c.expected) << ::testing::PrintToString(c.x);
}

// One row for either operation. The rule text is printed on a mismatch and is the only thing that
// tells which row failed.
struct ArithmeticCase {
  Extended a;
  Extended b;
  Extended expected;
  const char* rule;
};

// Expected results are the exact values rounded by hand (or by exact rational arithmetic).
const ArithmeticCase kProducts[] = {
    {U(100000000), U(100000000), U(10000000000000000), "exact product"},
    {U(kAllOnes), U(kAllOnes), Bits(false, 16383 + 127, 0xFFFFFFFFFFFFFFFE),
     "(2^64-1)^2: the bits below are far under half"},
    {U(274177), U(67280421310721), Bits(false, 16383 + 64, kTop),
     "2^64+1: a tie goes down to the even significand"},
    {U(3), U(kTop + 1), Bits(false, 16383 + 64, 0xC000000000000002),
     "3*(2^63+1): a tie goes up to the even significand"},
    {U(8589934591), U(8589934593), Bits(false, 16383 + 66, kTop),
     "2^66-1: rounding up carries into a new binade"},
    {U(7).Negated(), U(3), Bits(true, 16383 + 4, 0xA800000000000000), "signs"},
    {kSmallestNormal, Bits(false, 16382, kTop), Bits(false, 0, kTop >> 1),
     "halving the smallest normal gives an exact denormal"},
    {kSmallestNormal, Bits(false, 16382, kAllOnes), kSmallestNormal,
     "a tie between the largest denormal and the smallest normal goes to the normal"},
    {kSmallestDenormal, Bits(false, 16383, 0xC000000000000000), Bits(false, 0, 2),
     "1.5 times the smallest denormal: a tie goes to 2"},
    {kSmallestDenormal, Bits(false, 16382, 0xC000000000000000), kSmallestDenormal,
     "0.75 times the smallest denormal rounds up"},
    {kSmallestDenormal, Bits(false, 16382, kTop), Extended(),
     "half the smallest denormal is a tie that goes to zero"},
    {kSmallestDenormal, U(3), Bits(false, 0, 3), "denormal operand at its exact value"},
    {kLargestNormal, Bits(false, 16382, kAllOnes), Bits(false, 0x7FFE, 0xFFFFFFFFFFFFFFFE),
     "just below the largest normal"},
    {kLargestNormal, U(2), kInfinity, "overflow gives infinity"},
    {kLargestNormal.Negated(), kLargestNormal, Extended::Infinity(true), "overflow keeps the sign"},
    {Bits(true, 0, 0), U(5), Bits(true, 0, 0), "signed zero"},
    {kInfinity, U(3).Negated(), Extended::Infinity(true), "infinity times a number"},
    {kInfinity, Extended(), Extended::Indefinite(), "infinity times zero is invalid"},
    {kQuietNaN, U(3), kQuietNaN, "a NaN passes through"},
    {U(3), kSignallingNaN, Bits(true, 0x7FFF, 0xC000000000000456), "a signalling NaN is quieted"},
    {kSignallingNaN, kQuietNaN, kQuietNaN, "the quiet NaN wins"},
    {Bits(false, 16383, kTop >> 1), U(1), Extended::Indefinite(), "unnormal operand is invalid"},
};

// For 2/3 the significand is 2^65 / 3, whose fraction is 2/3, so it rounds up from ...AA to ...AB;
// 1/3 has the same significand one field lower. The smallest normal over 3 is 2^63 / 3 units of
// the smallest denormal, again with fraction 2/3, hence 0x2AAAAAAAAAAAAAAB.
const ArithmeticCase kQuotients[] = {
    {U(10000000000000000), U(100000000), U(100000000), "exact quotient"},
    {U(2), U(3), Bits(false, 0x3FFE, 0xAAAAAAAAAAAAAAAB), "2/3 rounds up"},
    {U(1), U(3), Bits(false, 0x3FFD, 0xAAAAAAAAAAAAAAAB), "1/3"},
    {U(3), U(10), Bits(false, 0x3FFD, 0x999999999999999A), "0.3"},
    {U(kAllOnes), U(kAllOnes), kOne, "equal significands"},
    {U(1), U(kAllOnes), Bits(false, 16383 - 64, kTop + 1),
     "1/(2^64-1) = 2^-64 (1 + 2^-64 + 2^-128 ...): just over half an ulp rounds up"},
    {U(1).Negated(), U(4), Bits(true, 16381, kTop), "signs"},
    {kSmallestNormal, U(3), Bits(false, 0, 0x2AAAAAAAAAAAAAAB), "a denormal quotient, rounded"},
    {U(1), kLargestNormal, Bits(false, 0, 0x2000000000000000),
     "the reciprocal of the largest normal is a denormal"},
    {kSmallestDenormal, U(2), Extended(), "half the smallest denormal is a tie to zero"},
    {kLargestNormal, Bits(false, 16382, kTop), kInfinity, "overflow gives infinity"},
    {U(1), Extended(), kInfinity, "division by zero gives infinity"},
    {U(1).Negated(), Extended(), Extended::Infinity(true), "with the sign"},
    {Extended(), Extended(), Extended::Indefinite(), "0/0 is invalid"},
    {kInfinity, kInfinity, Extended::Indefinite(), "infinity/infinity is invalid"},
    {U(5), kInfinity.Negated(), Bits(true, 0, 0), "a number over infinity is zero"},
    {kQuietNaN, Extended(), kQuietNaN, "a NaN passes through"},
};

TEST(ExtendedTest, Multiply) {
  // The NaN rows can pass only if == on Extended accepts identical NaNs as equal, unlike a
  // floating-point comparison.
  for (const ArithmeticCase& c : kProducts) EXPECT_EQ(Multiply(c.a, c.b), c.expected) << c.rule;
}

TEST(ExtendedTest, Divide) {
  for (const ArithmeticCase& c : kQuotients) EXPECT_EQ(Divide(c.a, c.b), c.expected) << c.rule;
}

TEST(ExtendedTest, RoundToUnsigned) {
  struct Case {
    Extended x;
    bool fits;
    std::uint64_t expected;
    const char* rule;
  };
  // Ties go to the even integer. With field 16383 + 62 the lowest significand bit is worth 0.5, so
  // all ones is 2^63 - 0.5, halfway between an odd and an even integer, and goes up. Negative zero
  // fits as 0, while -1 does not fit.
  const Case cases[] = {
      {Extended(), true, 0, "zero"},
      {Bits(true, 0, 0), true, 0, "negative zero"},
      {kSmallestDenormal, true, 0, "a denormal"},
      {Bits(false, 16381, kTop), true, 0, "0.25"},
      {Bits(false, 16382, kTop), true, 0, "0.5 is a tie to even 0"},
      {Bits(false, 16382, kAllOnes), true, 1, "just under 1"},
      {Bits(false, 16383, 0xC000000000000000), true, 2, "1.5 goes up to 2"},
      {Bits(false, 16384, 0xA000000000000000), true, 2, "2.5 goes down to 2"},
      {Bits(false, 16384, 0xA000000000000001), true, 3, "just above 2.5"},
      {Bits(false, 16383 + 62, kAllOnes), true, kTop, "2^63 - 0.5 rounds up to 2^63"},
      {U(kAllOnes), true, kAllOnes, "2^64 - 1 fits"},
      {Bits(false, 16383 + 64, kTop), false, 0, "2^64 does not fit"},
      {U(1).Negated(), false, 0, "negative"},
      {kInfinity, false, 0, "infinity"},
      {kQuietNaN, false, 0, "NaN"},
  };
  for (const Case& c : cases) {
    // A marker that no row expects, so that a refused conversion can be seen to leave the output
    // untouched. The expected 0 in the rows that don't fit is never compared.
    std::uint64_t n = 12345;
    EXPECT_EQ(c.x.RoundToUnsigned(&n), c.fits) << c.rule;
    EXPECT_EQ(n, c.fits ? c.expected : 12345) << c.rule;
  }
}

TEST(ExtendedTest, PowerTableHoldsTheNearestValues) {
  // 8 << k runs through 8, 16, ... 4096. With 0 to 7 below, these are the parts into which any
  // exponent up to 8191 splits, such as 300 = 256 + 32 + 8 + 4. Powers from 10^32 up need more
  // than 64 bits and are rounded, so nearness matters there.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(ScalingPower(8 << k), NearestPowerOfTen(8 << k)) << "10^" << (8 << k);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ScalingPower(i), NearestPowerOfTen(i)) << "10^" << i;
  // The bounds of the scaled integer, 10^17 and 10^18, are exact products of the two tables.
  EXPECT_EQ(ScalingPower(18), NearestPowerOfTen(18));
  // 10^17 is 10^16 * 10^1, and its odd part 5^17 takes 40 bits, so the product fits the
  // significand without rounding.
  EXPECT_EQ(ScalingPower(17), NearestPowerOfTen(17));
}

}  // namespace
}  // namespace sepswap
