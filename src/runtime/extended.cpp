#include "runtime/extended.h"

#include <bit>

namespace sepswap {
namespace {

constexpr std::uint64_t kQuietBit = Extended::kIntegerBit >> 1;
constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;

// A finite non-zero operand taken apart: value = significand * 2^(exponent - 63), with the
// significand's top bit set (denormals are normalised here).
struct Unpacked {
  std::int32_t exponent;
  std::uint64_t significand;
};

Unpacked Unpack(const Extended& x) {
  if (x.exponentField() != 0) {
    return {x.exponentField() - Extended::kBias, x.significand()};
  }
  const int shift = std::countl_zero(x.significand());
  return {1 - Extended::kBias - shift, x.significand() << shift};
}

// A product or quotient before rounding: value = (high + low / 2^64) * 2^(exponent - 63),
// high's top bit set; low holds the bits below, its lowest bit standing for any further
// bits that are not zero.
struct Wide {
  bool negative;
  std::int32_t exponent;
  std::uint64_t high;
  std::uint64_t low;
};

// Rounds to 64 bits, nearest with ties to even, and encodes; out of range as the x87 unit
// does with overflow and underflow masked.
Extended RoundAndPack(Wide w) {
  std::int32_t field = w.exponent + Extended::kBias;
  if (field >= Extended::kMaxExponentField) return Extended::Infinity(w.negative);
  if (field <= 0) {
    // Denormalise: shift right until the exponent field is 0, keeping lost bits as sticky.
    const std::int32_t shift = 1 - field;
    if (shift >= 128) {
      w.low = (w.high | w.low) != 0 ? 1 : 0;
      w.high = 0;
    } else if (shift >= 64) {
      const int s = shift - 64;
      const std::uint64_t lostFromHigh = s == 0 ? 0 : w.high << (64 - s);
      const bool sticky = w.low != 0 || lostFromHigh != 0;
      w.low = (s == 0 ? w.high : w.high >> s) | (sticky ? 1 : 0);
      w.high = 0;
    } else {
      const bool sticky = (w.low << (64 - shift)) != 0;
      w.low = (w.low >> shift) | (w.high << (64 - shift)) | (sticky ? 1 : 0);
      w.high >>= shift;
    }
    field = 0;
  }
  const bool roundBit = (w.low >> 63) != 0;
  const bool sticky = (w.low << 1) != 0;
  if (roundBit && (sticky || (w.high & 1) != 0)) {
    ++w.high;
    if (w.high == 0) {
      // All ones rounded up: the significand becomes 2^63 one binade higher.
      w.high = Extended::kIntegerBit;
      ++field;
      if (field >= Extended::kMaxExponentField) return Extended::Infinity(w.negative);
    } else if (field == 0 && (w.high & Extended::kIntegerBit) != 0) {
      // The largest denormal rounded up to the smallest normal.
      field = 1;
    }
  }
  return Extended::FromBits(w.negative, static_cast<std::uint16_t>(field), w.high);
}

Extended Quiet(const Extended& x) {
  return Extended::FromBits(x.negative(), x.exponentField(), x.significand() | kQuietBit);
}

// The NaN result when at least one operand is a NaN: a quiet NaN wins over a signalling one,
// else the larger significand.
Extended PropagateNaN(const Extended& a, const Extended& b) {
  const bool aNaN = a.Classify() == Extended::Kind::kNaN;
  const bool bNaN = b.Classify() == Extended::Kind::kNaN;
  if (!bNaN) return Quiet(a);
  if (!aNaN) return Quiet(b);
  const bool aQuiet = (a.significand() & kQuietBit) != 0;
  const bool bQuiet = (b.significand() & kQuietBit) != 0;
  if (aQuiet != bQuiet) return aQuiet ? a : b;
  return Quiet(a.significand() >= b.significand() ? a : b);
}

// The full 128-bit product of two 64-bit integers from 32 x 32 -> 64-bit partial products.
void MultiplyWide(std::uint64_t a, std::uint64_t b, std::uint64_t* high, std::uint64_t* low) {
  const std::uint64_t a0 = a & kLow32, a1 = a >> 32;
  const std::uint64_t b0 = b & kLow32, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);
  *low = (middle << 32) | (p00 & kLow32);
  *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

}  // namespace

Extended Extended::FromUnsigned(std::uint64_t n) {
  if (n == 0) return Extended();
  const int shift = std::countl_zero(n);
  return FromBits(false, static_cast<std::uint16_t>(kBias + 63 - shift), n << shift);
}

Extended Extended::FromDouble(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const bool negative = (bits >> 63) != 0;
  const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0x7FF) return FromBits(negative, kMaxExponentField, kIntegerBit | (fraction << 11));
  if (field != 0) {
    return FromBits(negative, static_cast<std::uint16_t>(field - 1023 + kBias),
                    kIntegerBit | (fraction << 11));
  }
  if (fraction == 0) return FromBits(negative, 0, 0);
  // A double denormal is fraction * 2^-1074, a normal extended value.
  const int shift = std::countl_zero(fraction);
  return FromBits(negative, static_cast<std::uint16_t>(kBias - 1074 + 63 - shift),
                  fraction << shift);
}

Extended::Kind Extended::Classify() const {
  if (exponentField_ == 0) return significand_ == 0 ? Kind::kZero : Kind::kDenormal;
  if ((significand_ & kIntegerBit) == 0) return Kind::kUnsupported;
  if (exponentField_ != kMaxExponentField) return Kind::kNormal;
  return significand_ == kIntegerBit ? Kind::kInfinity : Kind::kNaN;
}

bool Extended::RoundToUnsigned(std::uint64_t* out) const {
  const Kind kind = Classify();
  if (kind == Kind::kZero) {
    *out = 0;
    return true;
  }
  if (negative_ || (kind != Kind::kNormal && kind != Kind::kDenormal)) return false;
  const std::int32_t exponent = exponentField_ - kBias;
  if (exponent > 63) return false;
  if (exponent < -1) {
    *out = 0;  // below one half
    return true;
  }
  if (exponent == 63) {
    *out = significand_;
    return true;
  }
  const int shift = 63 - exponent;  // 1 .. 64
  const std::uint64_t whole = shift == 64 ? 0 : significand_ >> shift;
  const std::uint64_t fraction = shift == 64 ? significand_ : significand_ << (64 - shift);
  const std::uint64_t half = kIntegerBit;
  const bool up = fraction > half || (fraction == half && (whole & 1) != 0);
  *out = whole + (up ? 1 : 0);
  return true;
}

Extended Multiply(const Extended& a, const Extended& b) {
  using Kind = Extended::Kind;
  const Kind ka = a.Classify(), kb = b.Classify();
  const bool negative = a.negative() != b.negative();
  if (ka == Kind::kUnsupported || kb == Kind::kUnsupported) return Extended::Indefinite();
  if (ka == Kind::kNaN || kb == Kind::kNaN) return PropagateNaN(a, b);
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kZero || kb == Kind::kZero) return Extended::Indefinite();
    return Extended::Infinity(negative);
  }
  if (ka == Kind::kZero || kb == Kind::kZero) return Extended::FromBits(negative, 0, 0);

  const Unpacked x = Unpack(a), y = Unpack(b);
  Wide w{negative, x.exponent + y.exponent, 0, 0};
  MultiplyWide(x.significand, y.significand, &w.high, &w.low);
  // The product of two significands in [2^63, 2^64) lies in [2^126, 2^128).
  if ((w.high & Extended::kIntegerBit) != 0) {
    ++w.exponent;
  } else {
    w.high = (w.high << 1) | (w.low >> 63);
    w.low <<= 1;
  }
  return RoundAndPack(w);
}

Extended Divide(const Extended& a, const Extended& b) {
  using Kind = Extended::Kind;
  const Kind ka = a.Classify(), kb = b.Classify();
  const bool negative = a.negative() != b.negative();
  if (ka == Kind::kUnsupported || kb == Kind::kUnsupported) return Extended::Indefinite();
  if (ka == Kind::kNaN || kb == Kind::kNaN) return PropagateNaN(a, b);
  if (ka == Kind::kInfinity) {
    if (kb == Kind::kInfinity) return Extended::Indefinite();
    return Extended::Infinity(negative);
  }
  if (kb == Kind::kInfinity) return Extended::FromBits(negative, 0, 0);
  if (kb == Kind::kZero) {
    if (ka == Kind::kZero) return Extended::Indefinite();
    return Extended::Infinity(negative);
  }
  if (ka == Kind::kZero) return Extended::FromBits(negative, 0, 0);

  const Unpacked x = Unpack(a), y = Unpack(b);
  Wide w{negative, x.exponent - y.exponent, 0, 0};
  // Restoring division, one quotient bit a step. The partial remainder is kept doubled in
  // (carry, remainder) as a 65-bit number and stays below twice the divisor.
  std::uint64_t remainder = x.significand;
  bool carry = false;
  if (x.significand < y.significand) {
    --w.exponent;
    carry = (remainder >> 63) != 0;
    remainder <<= 1;
  }
  std::uint64_t quotient = 0;
  for (int i = 0; i < 64; ++i) {
    quotient <<= 1;
    if (carry || remainder >= y.significand) {
      remainder -= y.significand;  // exact modulo 2^64: the true difference is below 2^64
      quotient |= 1;
    }
    carry = (remainder >> 63) != 0;
    remainder <<= 1;
  }
  const bool roundBit = carry || remainder >= y.significand;
  if (roundBit) remainder -= y.significand;
  w.high = quotient;
  w.low = (roundBit ? Extended::kIntegerBit : 0) | (remainder != 0 ? 1 : 0);
  return RoundAndPack(w);
}

}  // namespace sepswap
