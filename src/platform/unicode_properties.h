#pragma once

#include <cstdint>

namespace sepswap::unicode {

// How a code point shows: as itself, as formatting that changes how the text around it shows
// (bidirectional controls, zero-width spaces, line separators, tags), or not at all (controls,
// surrogates, private use, unassigned).
enum class Kind : std::uint8_t { kPrintable, kFormat, kNone };

// The grapheme cluster break classes of the extended clusters.
enum class Break : std::uint8_t {
  kOther,
  kCr,
  kLf,
  kControl,
  kExtend,
  kZwj,
  kRegionalIndicator,
  kPrepend,
  kSpacingMark,
  kL,
  kV,
  kT,
  kLv,
  kLvt,
};

// The properties of one code point that lay it on a screen.
struct Properties {
  Kind kind = Kind::kNone;
  Break breakClass = Break::kOther;
  int width = 0;               // cells on its own: 0 for a mark that joins the one before, 1, 2
  bool pictographic = false;   // Extended_Pictographic: joins another through ZWJ
  bool widenedByVs16 = false;  // an emoji shown as text, which U+FE0F shows in 2 cells
};

Properties PropertiesOf(char32_t code);

// The Unicode version the tables were generated from.
const char* TableVersion();

}  // namespace sepswap::unicode
