#pragma once

#include <cstdint>

namespace sepswap {

// A value in the 80-bit extended format of the x87 unit, held as plain integers: a sign, a
// 15-bit exponent field biased by 16383 and a 64-bit significand whose top bit is the explicit
// integer bit. The arithmetic below is integer code, so every build gives the same bits
// whatever mode the floating-point unit is in (the guard keeps that mode around Windows calls
// for other reasons: files/system_call_guard.h).
//
// Encodings, as the x87 unit reads them:
//   exponent 0, significand 0          zero of either sign
//   exponent 0, significand not 0      denormal: significand * 2^(1 - 16383 - 63)
//   exponent 1..0x7FFE, integer bit 1  normal: significand * 2^(exponent - 16383 - 63)
//   exponent 0x7FFF, significand 2^63  infinity
//   exponent 0x7FFF, integer bit 1     NaN (quiet when bit 62 is set)
//   anything else                      unsupported (pseudo-NaN, pseudo-infinity, unnormal)
class Extended {
 public:
  static constexpr int kBias = 16383;
  static constexpr std::uint16_t kMaxExponentField = 0x7FFF;
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;

  enum class Kind { kZero, kDenormal, kNormal, kInfinity, kNaN, kUnsupported };

  // Positive zero.
  constexpr Extended() = default;

  // The value with exactly these fields; the exponent is cut to its 15 bits.
  static constexpr Extended FromBits(bool negative, std::uint16_t exponentField,
                                     std::uint64_t significand) {
    Extended x;
    x.negative_ = negative;
    x.exponentField_ = exponentField & kMaxExponentField;
    x.significand_ = significand;
    return x;
  }
  // n exactly (every 64-bit integer fits the 64-bit significand).
  static Extended FromUnsigned(std::uint64_t n);
  // The double's value exactly; a NaN keeps its sign and payload.
  static Extended FromDouble(double d);
  static constexpr Extended Infinity(bool negative) {
    return FromBits(negative, kMaxExponentField, kIntegerBit);
  }
  // The x87 unit's default NaN, the result of an invalid operation.
  static constexpr Extended Indefinite() {
    return FromBits(true, kMaxExponentField, kIntegerBit | (kIntegerBit >> 1));
  }

  constexpr bool negative() const { return negative_; }
  constexpr std::uint16_t exponentField() const { return exponentField_; }
  constexpr std::uint64_t significand() const { return significand_; }

  Kind Classify() const;
  constexpr Extended Abs() const { return FromBits(false, exponentField_, significand_); }
  constexpr Extended Negated() const { return FromBits(!negative_, exponentField_, significand_); }

  // Rounds a value that is not negative (or is -0) to the nearest integer, ties to even, into
  // *out. False, leaving *out alone, for negative values, infinities, NaNs, unsupported
  // encodings and results of 2^64 or more.
  bool RoundToUnsigned(std::uint64_t* out) const;

  // Same encoding (so +0 and -0 differ and a NaN equals itself); for tests and tables.
  friend constexpr bool operator==(const Extended&, const Extended&) = default;

 private:
  bool negative_ = false;
  std::uint16_t exponentField_ = 0;
  std::uint64_t significand_ = 0;
};

// a * b and a / b, rounded to nearest with ties to even at 64 significand bits, with the
// results an x87 unit gives when every exception is masked:
//  - a result too large for a normal value is an infinity;
//  - a result below the normal range is a denormal, rounded at the precision it has left, or
//    a zero of the result's sign when even the smallest denormal is more than twice too large;
//  - a NaN operand gives that NaN made quiet (of two NaNs, the one with the larger
//    significand); 0 * infinity, 0 / 0, infinity / infinity and unsupported encodings give
//    Extended::Indefinite();
//  - x / 0 for any other x is an infinity of the result's sign.
// Denormal operands are used at their exact value.
Extended Multiply(const Extended& a, const Extended& b);
Extended Divide(const Extended& a, const Extended& b);

}  // namespace sepswap
