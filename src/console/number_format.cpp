#include "console/number_format.h"

#include "runtime/decimal_digits.h"

namespace sepswap {
namespace {

constexpr int kMinDigits = 1;
constexpr int kMaxDigits = 18;
constexpr int kScaledDigits = 18;
constexpr int kLargestTableExponent = 4096;
constexpr int kInfinityExponent = 998;

// The powers of ten the format scales with.
constexpr std::uint32_t kSmallPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// 10^(8 * 2^k) for k = 0 to 9, each the nearest 64-bit-significand value (ties to even). They
// were computed with exact integer arithmetic (10^n as a big integer, its top 64 bits rounded
// on the rest); the tests compute them again the same way.
constexpr Extended kLargePowersOfTen[10] = {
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

constexpr std::uint64_t TenTo(int n) {
  std::uint64_t power = 1;
  for (int i = 0; i < n; ++i) power *= 10;
  return power;
}
// The scaled integer has 18 digits: it lies in [10^17, 10^18).
constexpr std::uint64_t kScaledLowerBound = TenTo(kScaledDigits - 1);
constexpr std::uint64_t kScaledUpperBound = TenTo(kScaledDigits);

// The number is formed in two steps. First |x| is scaled by a power of ten to an integer N of
// exactly 18 digits, N ~ |x| * 10^(17 - D), where D is the decimal exponent of the leading
// digit. D comes from the binary exponent and is put right by one step when N falls out of
// [10^17, 10^18). Then the leading digits of N are rounded on the single digit behind them
// and laid out in the whole, point or exponent form.

}  // namespace

// 10^(a mod 8) times the large power for each set bit of a / 8, lowest bit first.
Extended ScalingPower(int a) {
  Extended power = Extended::FromUnsigned(kSmallPowersOfTen[a % 8]);
  const int bits = a / 8;
  for (int k = 0; k < 10; ++k) {
    if ((bits >> k) & 1) power = Multiply(power, kLargePowersOfTen[k]);
  }
  return power;
}

namespace {

// |x| * 10^p rounded to the nearest integer, ties to even; 0 when it does not fit 64 bits,
// which no value of the format's range reaches.
std::uint64_t ScaledInteger(const Extended& magnitude, int p) {
  Extended v = magnitude;
  int a = p < 0 ? -p : p;
  if (a > kLargestTableExponent) {
    const Extended& largest = kLargePowersOfTen[9];
    v = p > 0 ? Multiply(v, largest) : Divide(v, largest);
    a -= kLargestTableExponent;
  }
  const Extended power = ScalingPower(a);
  v = p >= 0 ? Multiply(v, power) : Divide(v, power);
  std::uint64_t n = 0;
  if (!v.RoundToUnsigned(&n)) return 0;
  return n;
}

// floor(e * 19728 / 65536), rounding down for a negative product as well. 19728 / 65536 is
// log10(2) less 4.6e-6, so over the 15-bit exponent range the estimate is the decimal
// exponent of the leading digit or one off either way, which the caller puts right.
int EstimateDecimalExponent(int binaryExponent) {
  const int product = binaryExponent * 19728;
  if (product >= 0) return product / 65536;
  return -((-product + 65535) / 65536);
}

NumberText Zero() {
  NumberText text{};
  text.bytes[0] = ' ';
  text.bytes[1] = '0';
  text.bytes[2] = ' ';
  text.length = 3;
  return text;
}

NumberText InfinityText(char sign, int digits) {
  NumberText text{};
  int length = 0;
  text.bytes[length++] = sign;
  text.bytes[length++] = '9';
  if (digits > 1) {
    text.bytes[length++] = '.';
    for (int i = 1; i < digits; ++i) text.bytes[length++] = '9';
  }
  text.bytes[length++] = 'E';
  text.bytes[length++] = '+';
  length += WriteDecimal(text.bytes + length, kInfinityExponent);
  text.bytes[length++] = ' ';
  text.length = length;
  return text;
}

// A magnitude as kScaledDigits decimal digits and the decimal exponent of the first.
struct ScaledDigits {
  std::uint64_t digits;  // in [10^17, 10^18)
  int exponent;
};

// The first step: |x| scaled to an 18-digit integer, the exponent estimate put right by one
// step where the integer falls out of [10^17, 10^18).
ScaledDigits ScaleToDigits(const Extended& magnitude) {
  int d = EstimateDecimalExponent(magnitude.exponentField() - Extended::kBias);
  std::uint64_t scaled = ScaledInteger(magnitude, kScaledDigits - 1 - d);
  if (scaled < kScaledLowerBound) {
    --d;
    scaled = ScaledInteger(magnitude, kScaledDigits - 1 - d);
  }
  if (scaled >= kScaledUpperBound) {
    const std::uint64_t remainder = scaled % 10;
    scaled /= 10;
    if (remainder > 5 || (remainder == 5 && (scaled & 1) != 0)) ++scaled;
    ++d;
  }
  return ScaledDigits{scaled, d};
}

// The significant digits kept, without trailing zeros (at least one), and the decimal exponent
// of the first.
struct RoundedDigits {
  char digits[kMaxDigits];
  int count;
  int exponent;
};

// The second step: the first n digits rounded on the one digit behind them, ties to even; a
// carry out of the first digit makes 99..9 into 100..0 one decade up.
RoundedDigits RoundToDigits(ScaledDigits scaled, int n) {
  char all[kScaledDigits];
  for (int i = kScaledDigits - 1; i >= 0; --i) {
    all[i] = static_cast<char>('0' + scaled.digits % 10);
    scaled.digits /= 10;
  }
  RoundedDigits rounded{};
  rounded.exponent = scaled.exponent;
  for (int i = 0; i < n; ++i) rounded.digits[i] = all[i];
  const char roundingDigit = n < kScaledDigits ? all[n] : '0';
  const bool lastOdd = ((rounded.digits[n - 1] - '0') & 1) != 0;
  if (roundingDigit > '5' || (roundingDigit == '5' && lastOdd)) {
    int i = n - 1;
    while (i >= 0 && rounded.digits[i] == '9') rounded.digits[i--] = '0';
    if (i >= 0) {
      ++rounded.digits[i];
    } else {
      rounded.digits[0] = '1';
      ++rounded.exponent;
    }
  }
  rounded.count = n;
  while (rounded.count > 1 && rounded.digits[rounded.count - 1] == '0') --rounded.count;
  return rounded;
}

// The last step: the sign position, the digits in the whole form when they fit n digits
// without a point, else the point form when its digits fit n, else the exponent form; then one
// space.
NumberText LayOut(char sign, const RoundedDigits& rounded, int n) {
  const char* kept = rounded.digits;
  const int k = rounded.count;
  const int d = rounded.exponent;
  const int p = d + 1;  // digits before the point

  NumberText text{};
  int length = 0;
  text.bytes[length++] = sign;
  if (k <= p && p <= n) {
    for (int i = 0; i < k; ++i) text.bytes[length++] = kept[i];
    for (int i = k; i < p; ++i) text.bytes[length++] = '0';
  } else if (p < k && k - p <= n) {
    if (p > 0) {
      for (int i = 0; i < p; ++i) text.bytes[length++] = kept[i];
      text.bytes[length++] = '.';
      for (int i = p; i < k; ++i) text.bytes[length++] = kept[i];
    } else {
      text.bytes[length++] = '.';
      for (int i = 0; i < -p; ++i) text.bytes[length++] = '0';
      for (int i = 0; i < k; ++i) text.bytes[length++] = kept[i];
    }
  } else {
    text.bytes[length++] = kept[0];
    if (k > 1) {
      text.bytes[length++] = '.';
      for (int i = 1; i < k; ++i) text.bytes[length++] = kept[i];
    }
    text.bytes[length++] = 'E';
    text.bytes[length++] = d >= 0 ? '+' : '-';
    length += WriteDecimal(text.bytes + length, static_cast<std::uint32_t>(d >= 0 ? d : -d));
  }
  text.bytes[length++] = ' ';
  text.length = length;
  return text;
}

}  // namespace

NumberText FormatNumber(const Extended& value, int digits) {
  const int n = digits < kMinDigits ? kMinDigits : (digits > kMaxDigits ? kMaxDigits : digits);
  const Extended::Kind kind = value.Classify();
  if (kind != Extended::Kind::kNormal && kind != Extended::Kind::kInfinity) return Zero();
  const char sign = value.negative() ? '-' : ' ';
  if (kind == Extended::Kind::kInfinity) return InfinityText(sign, n);
  return LayOut(sign, RoundToDigits(ScaleToDigits(value.Abs()), n), n);
}

void DisplayNumber(ConsoleDisplay& display, const Extended& value) {
  const NumberText text = FormatNumber(value, 15);
  WriteCells(display, reinterpret_cast<const std::uint8_t*>(text.bytes), text.length);
}

}  // namespace sepswap
