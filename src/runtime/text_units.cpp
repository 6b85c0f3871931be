#include "runtime/text_units.h"

namespace sepswap {

std::size_t FindUnitRunEnd(const std::uint8_t* bytes, std::size_t count, TextUnits units,
                           std::uint32_t stop, std::uint32_t otherStop) {
  const auto width = static_cast<std::size_t>(WidthOf(units));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t unit = UnitAt(bytes + width * i, units);
    if (unit == stop || unit == otherStop) return i;
  }
  return count;
}

void OverwriteUnit(std::uint8_t* bytes, std::size_t count, TextUnits units, std::uint32_t from,
                   std::uint32_t to) {
  const auto width = static_cast<std::size_t>(WidthOf(units));
  const bool bigEndian = IsBigEndian(units);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* unit = bytes + width * i;
    if (UnitAt(unit, units) != from) continue;
    for (std::size_t b = 0; b < width; ++b) {
      const std::size_t shift = 8 * (bigEndian ? width - 1 - b : b);
      unit[b] = static_cast<std::uint8_t>(to >> shift);
    }
  }
}

}  // namespace sepswap
