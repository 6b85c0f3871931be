#include "runtime/decimal_digits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace sepswap {
namespace {

TEST(DecimalDigitsTest, WritesTheDigitsWithoutLeadingZerosAndGivesTheirCount) {
  struct Case {
    std::uint32_t value;
    const char* digits;
  };
  const Case cases[] = {
      {0, "0"},     {7, "7"},       {10, "10"},
      {998, "998"}, {4096, "4096"}, {4294967295u, "4294967295"},  // every digit of the room
  };
  for (const Case& c : cases) {
    char out[kMaxDecimalDigits + 1];
    std::fill(std::begin(out), std::end(out), '#');
    const int count = WriteDecimal(out, c.value);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(count)), c.digits) << c.value;
    EXPECT_EQ(out[count], '#') << c.value << ": nothing written past the digits";
  }
}

}  // namespace
}  // namespace sepswap
