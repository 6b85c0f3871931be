// The integer arithmetic of Extended against the x87 unit's own: built only for x86 targets,
// where long double is the 80-bit extended format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/extended.h"
#include "support/exact_extended.h"

namespace sepswap {
namespace {

bool HasX87LongDouble() {
  if (std::numeric_limits<long double>::digits != 64) return false;
  // The precision control must be at 64 bits (Linux's default); at 53 bits this sum rounds.
  volatile long double one = 1.0L;
  volatile long double tiny = 1.0L / 1152921504606846976.0L;  // 2^-60
  return one + tiny != one;
}

long double ToLongDouble(const Extended& x) {
  unsigned char bytes[sizeof(long double)] = {};
  const std::uint64_t significand = x.significand();
  const std::uint16_t top = static_cast<std::uint16_t>(x.exponentField() | (x.negative() << 15));
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &top, 2);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

Extended FromLongDouble(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t top;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&top, bytes + 8, 2);
  return Extended::FromBits((top >> 15) != 0, top & 0x7FFF, significand);
}

std::uint64_t Next(std::uint64_t& state) {  // splitmix64
  std::uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// A significand that is often short (few bits set at the top) or near a power of two, so that
// exact products, ties and carries come up as well as the general case.
std::uint64_t RandomSignificand(std::uint64_t& state) {
  const std::uint64_t r = Next(state);
  const std::uint64_t bits = Next(state) | Extended::kIntegerBit;
  switch (r % 4) {
    case 0: {
      const int length = 1 + static_cast<int>((r >> 8) % 64);
      return length == 64 ? bits : bits & ~(~std::uint64_t{0} >> length);
    }
    case 1:
      return (r >> 8) & 1 ? ~std::uint64_t{0} - ((r >> 9) % 4)
                          : Extended::kIntegerBit + (r >> 9) % 4;
    default:
      return bits;
  }
}

// Operands whose exponent fields lie within spread of the middle of the range.
Extended RandomOperand(std::uint64_t& state, int low, int high) {
  const std::uint64_t r = Next(state);
  const auto field = static_cast<std::uint16_t>(low + static_cast<int>(r % (high - low + 1)));
  return Extended::FromBits((r >> 40) & 1, field, RandomSignificand(state));
}

void CrossCheck(std::uint64_t seed, int count, int low, int high) {
  std::uint64_t state = seed;
  int failures = 0;
  for (int i = 0; i < count && failures < 10; ++i) {
    const Extended a = RandomOperand(state, low, high);
    const Extended b = RandomOperand(state, low, high);
    volatile long double x = ToLongDouble(a);
    volatile long double y = ToLongDouble(b);
    const Extended product = FromLongDouble(x * y);
    const Extended quotient = FromLongDouble(x / y);
    if (Multiply(a, b) != product) {
      ++failures;
      ADD_FAILURE() << ::testing::PrintToString(a) << " * " << ::testing::PrintToString(b)
                    << ": x87 " << ::testing::PrintToString(product) << ", ours "
                    << ::testing::PrintToString(Multiply(a, b));
    }
    if (Divide(a, b) != quotient) {
      ++failures;
      ADD_FAILURE() << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b)
                    << ": x87 " << ::testing::PrintToString(quotient) << ", ours "
                    << ::testing::PrintToString(Divide(a, b));
    }
  }
}

TEST(ExtendedX87Test, NormalRangeMatchesBitForBit) {
  if (!HasX87LongDouble()) GTEST_SKIP() << "no 64-bit x87 long double";
  // Exponents within 8000 of the bias: every product and quotient stays normal.
  CrossCheck(1, 200000, 16383 - 8000, 16383 + 8000);
}

TEST(ExtendedX87Test, ExtremesMatchBitForBit) {
  if (!HasX87LongDouble()) GTEST_SKIP() << "no 64-bit x87 long double";
  // Operands at both ends of the range: results overflow, underflow into denormals or to zero.
  CrossCheck(2, 50000, 1, 200);
  CrossCheck(3, 50000, 0x7FFE - 200, 0x7FFE);
  CrossCheck(4, 50000, 1, 0x7FFE);
  // Denormal operands.
  std::uint64_t state = 5;
  for (int i = 0; i < 20000; ++i) {
    const Extended a = Extended::FromBits(false, 0, Next(state) >> (Next(state) % 64));
    const Extended b = RandomOperand(state, 16383 - 100, 16383 + 100);
    if (a.significand() == 0) continue;
    volatile long double x = ToLongDouble(a);
    volatile long double y = ToLongDouble(b);
    ASSERT_EQ(Multiply(a, b), FromLongDouble(x * y)) << ::testing::PrintToString(a);
    ASSERT_EQ(Divide(a, b), FromLongDouble(x / y)) << ::testing::PrintToString(a);
    ASSERT_EQ(Divide(b, a), FromLongDouble(y / x)) << ::testing::PrintToString(a);
  }
}

// The decimal inputs of the format's tests are the values the compiler gives the literals.
TEST(ExtendedX87Test, FormatInputsAreTheNearestValues) {
  if (!HasX87LongDouble()) GTEST_SKIP() << "no 64-bit x87 long double";
  const auto Q = [](std::uint64_t a, std::uint64_t b) {
    return Divide(Extended::FromUnsigned(a), Extended::FromUnsigned(b));
  };
  EXPECT_EQ(Q(5, 100), FromLongDouble(0.05L));
  EXPECT_EQ(Q(1, 1000), FromLongDouble(0.001L));
  EXPECT_EQ(Q(123456, 1000), FromLongDouble(123.456L));
  EXPECT_EQ(Q(2, 3), FromLongDouble(0.66666666666666666666666666666666667L));
  EXPECT_EQ(Q(1, 1000000000000000), FromLongDouble(1e-15L));
  EXPECT_EQ(Q(125, 1000000000000000), FromLongDouble(1.25e-13L));
  EXPECT_EQ(Q(125, 10000000000000000), FromLongDouble(1.25e-14L));
  EXPECT_EQ(support::NearestPowerOfTen(300), FromLongDouble(1e300L));
  EXPECT_EQ(support::NearestPowerOfTen(4000), FromLongDouble(1e4000L));
  EXPECT_EQ(support::NearestPowerOfTen(4096), FromLongDouble(1e4096L));
}

}  // namespace
}  // namespace sepswap
