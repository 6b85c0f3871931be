#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sepswap {

// The units a text is read and written in. Bytes, unless the input starts with a UTF-16
// byte-order mark: then 16-bit units in the mark's order, with every rule the bytes follow
// (line end, end of data, the tab) applied to whole units. Nothing is decoded: a unit is two
// bytes, surrogates and all.
enum class TextUnits : std::uint8_t {
  kBytes,
  kUtf16LittleEndian,  // after FF FE
  kUtf16BigEndian,     // after FE FF
};

// The bytes a 16-bit unit takes.
inline constexpr std::int32_t kUnitWidth = 2;

// The units that text starting with the bytes `first`, `second` is in.
constexpr TextUnits UnitsOfMark(std::uint8_t first, std::uint8_t second) {
  if (first == 0xFF && second == 0xFE) return TextUnits::kUtf16LittleEndian;
  if (first == 0xFE && second == 0xFF) return TextUnits::kUtf16BigEndian;
  return TextUnits::kBytes;
}

// Carriage return and line feed in `units`.
constexpr std::string_view LineEndOf(TextUnits units) {
  using namespace std::string_view_literals;
  switch (units) {
    case TextUnits::kUtf16LittleEndian:
      return "\r\0\n\0"sv;
    case TextUnits::kUtf16BigEndian:
      return "\0\r\0\n"sv;
    case TextUnits::kBytes:
      break;
  }
  return "\r\n"sv;
}

// The 16-bit unit at `bytes` in the order of `units` (not kBytes).
inline std::uint16_t UnitAt(const std::uint8_t* bytes, TextUnits units) {
  return units == TextUnits::kUtf16BigEndian ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1])
                                             : static_cast<std::uint16_t>(bytes[1] << 8 | bytes[0]);
}

// The 16-bit unit loops, beside the byte loops of byte_scan.h: plain code, since 16-bit text is
// the rare case and its speed is not the program's. `count` counts units, kUnitWidth bytes each;
// `units` is an order (not kBytes).

// The number of units among the `count` at `bytes` before the first `stop` or `otherStop`:
// `count` when there is neither.
std::size_t FindUnitRunEnd(const std::uint8_t* bytes, std::size_t count, TextUnits units,
                           std::uint16_t stop, std::uint16_t otherStop);

// Overwrites each unit `from` of the `count` units at `bytes` by `to`.
void OverwriteUnit(std::uint8_t* bytes, std::size_t count, TextUnits units, std::uint16_t from,
                   std::uint16_t to);

}  // namespace sepswap
