#pragma once

#include <cstdint>

#include "platform/unicode_properties.h"

namespace sepswap::unicode {

// One UTF-8 sequence at the start of some bytes, an ASCII byte included: `length` bytes for `code`
// when complete and well formed (no overlong form, no surrogate, nothing above U+10FFFF); 0 when
// the first byte begins none; -1 when the bytes are a well-formed beginning that their end cuts
// short.
struct Utf8Sequence {
  int length = 0;
  char32_t code = 0;
};
Utf8Sequence DecodeUtf8(const std::uint8_t* bytes, int count);

// UTF-16's surrogates: a code point above U+FFFF is a high and a low one, in that order.
constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr char16_t HighSurrogateOf(char32_t code) {
  return static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
}
constexpr char16_t LowSurrogateOf(char32_t code) {
  return static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
}
constexpr char32_t CodeOfSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The boundaries of extended grapheme clusters, taken one code point at a time: a base with
// its combining marks, a character with its variation selector, an emoji ZWJ sequence, a pair
// of regional indicators, a Hangul syllable in jamo, an Indic consonant with its vowel signs.
class ClusterBreaks {
 public:
  // True when `next` begins a new cluster after the code points taken so far (always for the
  // first); takes it in.
  bool StartsCluster(const Properties& next);
  // Forgets the code points taken: the next one begins a cluster.
  void Reset() { *this = ClusterBreaks{}; }

 private:
  bool started_ = false;
  Break previous_ = Break::kOther;
  bool pictographic_ = false;     // an Extended_Pictographic, then only Extend code points
  bool pictographicZwj_ = false;  // the same followed by ZWJ, which the next pictographic joins
  int regionalIndicators_ = 0;    // regional indicators just before, in a row
};

}  // namespace sepswap::unicode
