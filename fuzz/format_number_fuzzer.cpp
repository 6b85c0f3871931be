// FormatNumber for any 80-bit pattern and 1 to 18 digits. The text is taken apart by a plain
// parser of its own: its shape (sign position, one closing space, at most n + 9 characters), its
// form (whole, point or exponent, the one the digit count and the position of the point call
// for, no zero before the point, no trailing zero after it) and, where long double is the x87
// format, its value: read back with strtold it lies within 0.6 of a unit in the n-th digit of
// the value (half a unit, and a tenth more because only the digit behind the last kept one
// decides), plus at most 1.5 units in the 18th digit that the scaling may cost (up to ten
// products, each rounded to 64 bits, and the rounding to an integer).
//
// Input: the digit count byte, a flags byte, then the value as the x87 unit stores it: eight
// bytes of significand (little-endian) and two of sign and exponent.
//   digit count  n = byte % 18 + 1; the byte as a signed number (any count) must give the
//                text of the nearest count from 1 to 18
//   flags bit 0  the integer bit is set, so that most values are normal
//   flags bit 1  the value is instead the whole number (significand mod 10^18), whose scaling
//                is exact: its text must be exactly the one a plain decimal reference lays out

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/number_format.h"
#include "fuzz_support.h"

namespace sepswap::fuzz {
namespace {

constexpr bool kLongDoubleIsX87 = LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits and the place of the point that a text shows.
struct Shown {
  std::string digits;  // significant digits, no leading or trailing zeros
  int pointAt = 0;     // P: digits before the point (0 or negative below 1)
};

// Takes the body (between the sign and the closing space) apart and checks its form.
Shown ParseBody(const std::string& body, int n) {
  Shown shown;
  const std::size_t e = body.find('E');
  const std::string mantissa = body.substr(0, e);
  const std::size_t point = mantissa.find('.');
  Require(!mantissa.empty(), "digits are shown");
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    Require(IsDigit(mantissa[i]) || i == point, "only digits and one point");
  }
  Require(point == std::string::npos || point + 1 < mantissa.size(), "no point at the end");
  Require(point == std::string::npos || mantissa.find('.', point + 1) == std::string::npos,
          "one point at most");

  if (e != std::string::npos) {
    // Exponent form: one leading digit, then maybe a point and more digits.
    Require(point == std::string::npos || point == 1, "one digit before the point");
    Require(mantissa[0] != '0', "the leading digit is not 0");
    shown.digits = mantissa.substr(0, 1) + (point == 1 ? mantissa.substr(2) : "");
    Require(shown.digits.size() == 1 || shown.digits.back() != '0', "no trailing zero");
    const std::string exponent = body.substr(e + 1);
    Require(exponent.size() >= 2 && (exponent[0] == '+' || exponent[0] == '-'),
            "the exponent has a sign");
    const std::string magnitude = exponent.substr(1);
    Require(magnitude.size() <= 4 && magnitude[0] != '0', "1 to 4 exponent digits, no zero first");
    for (char c : magnitude) Require(IsDigit(c), "exponent digits");
    const int d = std::atoi(magnitude.c_str()) * (exponent[0] == '-' ? -1 : 1);
    shown.pointAt = d + 1;
    const int k = static_cast<int>(shown.digits.size());
    const int p = shown.pointAt;
    Require(!(k <= p && p <= n) && !(p < k && k - p <= n),
            "the exponent form only when neither other form fits");
  } else if (point == std::string::npos) {
    // Whole form: the digits and the zeros that fill them up to the point.
    Require(mantissa[0] != '0' || mantissa == "0", "no leading zero");
    shown.pointAt = static_cast<int>(mantissa.size());
    shown.digits = mantissa.substr(0, mantissa.find_last_not_of('0') + 1);
    if (mantissa == "0") shown.digits = "0";
    Require(static_cast<int>(shown.digits.size()) <= shown.pointAt && shown.pointAt <= n,
            "the whole form has at most n digits");
  } else {
    // Point form: never a 0 before the point, never a trailing 0 after it.
    Require(mantissa.back() != '0', "no trailing zero after the point");
    const std::string before = mantissa.substr(0, point);
    const std::string after = mantissa.substr(point + 1);
    Require(before.empty() || before[0] != '0', "no zero before the point");
    if (before.empty()) {
      const std::size_t first = after.find_first_not_of('0');
      Require(first != std::string::npos, "a digit that is not 0");
      shown.pointAt = -static_cast<int>(first);
      shown.digits = after.substr(first);
    } else {
      shown.pointAt = static_cast<int>(before.size());
      shown.digits = before + after;
    }
    const int k = static_cast<int>(shown.digits.size());
    Require(shown.pointAt < k && k - shown.pointAt <= n, "the point form has at most n places");
  }
  Require(static_cast<int>(shown.digits.size()) <= n, "at most n significant digits");
  return shown;
}

std::string Expected9s(bool negative, int n) {
  std::string text = negative ? "-9" : " 9";
  if (n > 1) text += "." + std::string(static_cast<std::size_t>(n - 1), '9');
  return text + "E+998 ";
}

namespace reference {

// The text of a whole number below 10^18 from its decimal digits: 18 digits, the first n kept,
// the one behind them deciding the rounding (ties to an even last digit), trailing zeros
// dropped, then the whole, point or exponent form.
std::string FormatWhole(std::uint64_t v, bool negative, int n) {
  if (v == 0) return " 0 ";
  std::string digits = std::to_string(v);
  int d = static_cast<int>(digits.size()) - 1;
  digits.resize(18, '0');
  std::string kept = digits.substr(0, static_cast<std::size_t>(n));
  const char rounding = n < 18 ? digits[static_cast<std::size_t>(n)] : '0';
  if (rounding > '5' || (rounding == '5' && (kept.back() - '0') % 2 == 1)) {
    int i = n - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept = "1" + std::string(static_cast<std::size_t>(n - 1), '0');
      ++d;
    }
  }
  kept.erase(kept.find_last_not_of('0') + 1);
  const int k = static_cast<int>(kept.size());
  const int p = d + 1;
  std::string body;
  if (k <= p && p <= n) {
    body = kept + std::string(static_cast<std::size_t>(p - k), '0');
  } else if (p < k && k - p <= n) {
    body = kept.substr(0, static_cast<std::size_t>(p)) + "." +
           kept.substr(static_cast<std::size_t>(p));
  } else {
    body = kept.substr(0, 1) + (k > 1 ? "." + kept.substr(1) : "") + "E+" + std::to_string(d);
  }
  return (negative ? "-" : " ") + body + " ";
}

}  // namespace reference

// |shown - x| within the bound above, on the x87 unit's own long double.
void RequireCloseTo(const std::uint8_t* pattern, const std::string& text, int n) {
  if constexpr (kLongDoubleIsX87) {
    long double x = 0;
    std::memcpy(&x, pattern, 10);
    const std::string body = text.substr(1, text.size() - 2);
    errno = 0;
    long double shown = std::strtold(body.c_str(), nullptr);
    if (text[0] == '-') shown = -shown;
    const long double magnitude = std::fabs(x);
    if (std::isinf(shown)) {
      // Rounding up past the largest value: only at the very top of the range.
      Require(magnitude > 1e4931L, "only the top of the range reads back as an infinity");
      return;
    }
    int d = static_cast<int>(std::floor(std::log10(magnitude)));
    if (std::pow(10.0L, static_cast<long double>(d)) > magnitude) --d;
    if (std::pow(10.0L, static_cast<long double>(d + 1)) <= magnitude) ++d;
    const long double unit = std::pow(10.0L, static_cast<long double>(d - n + 1));
    const long double unit18 = std::pow(10.0L, static_cast<long double>(d - 17));
    const long double bound = 0.6L * unit + 1.5L * unit18;
    const long double error = std::fabs(shown - x);
    if (!(error <= bound)) {
      std::fprintf(stderr,
                   "fuzz check failed: read back within bound\n  text '%s' n %d\n"
                   "  value %.21Lg error %.6Lg units of digit n\n",
                   text.c_str(), n, x, error / unit);
      std::abort();
    }
  } else {
    (void)pattern;
    (void)text;
    (void)n;
  }
}

void Run(FuzzInput input) {
  const auto digitsByte = static_cast<std::int8_t>(input.TakeByte());
  const std::uint8_t flags = input.TakeByte();
  std::uint8_t pattern[10];
  for (std::uint8_t& b : pattern) b = input.TakeByte();
  if ((flags & 1) != 0) pattern[7] |= 0x80;
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = significand << 8 | pattern[i];
  const std::uint16_t signAndExponent = static_cast<std::uint16_t>(pattern[8] | pattern[9] << 8);
  const bool negative = (signAndExponent & 0x8000) != 0;
  const bool whole = (flags & 2) != 0;
  const std::uint64_t wholeValue = significand % 1000000000000000000u;
  Extended value = Extended::FromBits(
      negative, static_cast<std::uint16_t>(signAndExponent & 0x7FFF), significand);
  if (whole) {
    value = Extended::FromUnsigned(wholeValue);
    if (negative) value = value.Negated();
  }
  const int n = static_cast<std::uint8_t>(digitsByte) % 18 + 1;

  const NumberText formatted = FormatNumber(value, n);
  Require(formatted.length >= 3 && formatted.length <= n + 9, "3 to n + 9 characters");
  const std::string text(formatted.View());
  const int clamped = digitsByte < 1 ? 1 : digitsByte > 18 ? 18 : digitsByte;
  RequireEqual(FormatNumber(value, digitsByte).View(), FormatNumber(value, clamped).View(),
               "any digit count is taken as the nearest of 1 and 18");

  Require(text.back() == ' ' && text[text.size() - 2] != ' ', "one closing space");
  Require(text[0] == ' ' || text[0] == '-', "a sign position first");
  Require(text.find(' ', 1) == text.size() - 1, "no space inside");

  switch (value.Classify()) {
    case Extended::Kind::kZero:
    case Extended::Kind::kDenormal:
    case Extended::Kind::kNaN:
    case Extended::Kind::kUnsupported:
      RequireEqual(text, " 0 ", "zeros, denormals, NaNs and unsupported encodings show 0");
      return;
    case Extended::Kind::kInfinity:
      RequireEqual(text, Expected9s(negative, n), "an infinity shows nines with exponent 998");
      return;
    case Extended::Kind::kNormal:
      break;
  }
  Require((text[0] == '-') == negative, "the sign position shows the sign");
  const Shown shown = ParseBody(text.substr(1, text.size() - 2), n);
  Require(shown.digits != "0", "a normal value never shows 0");
  if (whole) {
    RequireEqual(text, reference::FormatWhole(wholeValue, negative, n), "a whole number's text");
    return;
  }
  RequireCloseTo(pattern, text, n);
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sepswap::fuzz::Run(sepswap::fuzz::FuzzInput(data, size));
  return 0;
}
