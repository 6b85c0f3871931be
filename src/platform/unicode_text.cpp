#include "platform/unicode_text.h"

#include <algorithm>

namespace sepswap::unicode {

// The generated tables (unicode_tables.cpp): a first code point << 11 | its properties, the
// kind in bits 0-1, the break class in 2-5, the width in 6-7, Extended_Pictographic in 8 and
// the variation selector's widening in 9.
extern const std::uint32_t kPropertyRanges[];
extern const int kPropertyRangeCount;
extern const char kUnicodeVersion[];

Properties PropertiesOf(char32_t code) {
  if (code > 0x10FFFF) return Properties{};
  const std::uint32_t key = static_cast<std::uint32_t>(code) << 11 | 0x7FF;
  const std::uint32_t* end = kPropertyRanges + kPropertyRangeCount;
  // The last range that starts at or before the code point.
  const std::uint32_t* entry = std::upper_bound(kPropertyRanges, end, key) - 1;
  const std::uint32_t value = *entry & 0x7FF;
  Properties properties;
  properties.kind = static_cast<Kind>(value & 3);
  properties.breakClass = static_cast<Break>(value >> 2 & 0xF);
  properties.width = static_cast<int>(value >> 6 & 3);
  properties.pictographic = (value >> 8 & 1) != 0;
  properties.widenedByVs16 = (value >> 9 & 1) != 0;
  return properties;
}

const char* TableVersion() {
  return kUnicodeVersion;
}

Utf8Sequence DecodeUtf8(const std::uint8_t* bytes, int count) {
  if (count <= 0) return Utf8Sequence{};
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return Utf8Sequence{1, lead};
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (length == 0) return Utf8Sequence{};
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (i == count) return Utf8Sequence{-1, 0};
    const std::uint8_t lowest = i == 1 ? low : 0x80;
    const std::uint8_t highest = i == 1 ? high : 0xBF;
    if (bytes[i] < lowest || bytes[i] > highest) return Utf8Sequence{};
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  return Utf8Sequence{length, value};
}

namespace {

bool IsControl(Break b) {
  return b == Break::kControl || b == Break::kCr || b == Break::kLf;
}

// The rules of the extended clusters between two code points, in their order of precedence;
// true for a boundary.
bool BreaksBetween(Break before, Break after, bool pictographicZwj, bool afterPictographic,
                   int regionalIndicators) {
  if (before == Break::kCr && after == Break::kLf) return false;
  if (IsControl(before) || IsControl(after)) return true;
  if (before == Break::kL &&
      (after == Break::kL || after == Break::kV || after == Break::kLv || after == Break::kLvt)) {
    return false;
  }
  if ((before == Break::kLv || before == Break::kV) && (after == Break::kV || after == Break::kT)) {
    return false;
  }
  if ((before == Break::kLvt || before == Break::kT) && after == Break::kT) return false;
  if (after == Break::kExtend || after == Break::kZwj || after == Break::kSpacingMark) {
    return false;
  }
  if (before == Break::kPrepend) return false;
  if (pictographicZwj && afterPictographic) return false;
  if (before == Break::kRegionalIndicator && after == Break::kRegionalIndicator) {
    return regionalIndicators % 2 == 0;
  }
  return true;
}

}  // namespace

bool ClusterBreaks::StartsCluster(const Properties& next) {
  const bool starts = !started_ || BreaksBetween(previous_, next.breakClass, pictographicZwj_,
                                                 next.pictographic, regionalIndicators_);
  started_ = true;
  pictographicZwj_ = pictographic_ && next.breakClass == Break::kZwj;
  pictographic_ = next.pictographic || (pictographic_ && next.breakClass == Break::kExtend);
  regionalIndicators_ = next.breakClass == Break::kRegionalIndicator ? regionalIndicators_ + 1 : 0;
  previous_ = next.breakClass;
  return starts;
}

}  // namespace sepswap::unicode
