#include "runtime/text_units.h"

namespace sepswap {

std::size_t FindUnitRunEnd(const std::uint8_t* bytes, std::size_t count, TextUnits units,
                           std::uint16_t stop, std::uint16_t otherStop) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = UnitAt(bytes + kUnitWidth * i, units);
    if (unit == stop || unit == otherStop) return i;
  }
  return count;
}

void OverwriteUnit(std::uint8_t* bytes, std::size_t count, TextUnits units, std::uint16_t from,
                   std::uint16_t to) {
  const bool bigEndian = units == TextUnits::kUtf16BigEndian;
  const auto high = static_cast<std::uint8_t>(to >> 8);
  const auto low = static_cast<std::uint8_t>(to & 0xFF);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* unit = bytes + kUnitWidth * i;
    if (UnitAt(unit, units) != from) continue;
    unit[0] = bigEndian ? high : low;
    unit[1] = bigEndian ? low : high;
  }
}

}  // namespace sepswap
