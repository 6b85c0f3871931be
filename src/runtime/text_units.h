#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sepswap {

// The units a text is read and written in. Bytes, unless the input starts with a byte-order
// mark: then 16-bit or 32-bit units in the mark's order, with every rule the bytes follow (line
// end, end of data, the tab) applied to whole units. Nothing is decoded: a unit is two or four
// bytes as they stand, surrogates, values past U+10FFFF and all.
enum class TextUnits : std::uint8_t {
  kBytes,
  kUtf16LittleEndian,  // after FF FE
  kUtf16BigEndian,     // after FE FF
  kUtf32LittleEndian,  // after FF FE 00 00
  kUtf32BigEndian,     // after 00 00 FE FF
};

// The widest unit there is, in bytes: the most that a mark takes.
inline constexpr std::int32_t kWidestUnit = 4;

// The bytes one unit of `units` takes: 1, 2 or 4.
constexpr std::int32_t WidthOf(TextUnits units) {
  switch (units) {
    case TextUnits::kUtf16LittleEndian:
    case TextUnits::kUtf16BigEndian:
      return 2;
    case TextUnits::kUtf32LittleEndian:
    case TextUnits::kUtf32BigEndian:
      return 4;
    case TextUnits::kBytes:
      break;
  }
  return 1;
}

constexpr bool IsBigEndian(TextUnits units) {
  return units == TextUnits::kUtf16BigEndian || units == TextUnits::kUtf32BigEndian;
}

// The units that text starting with the `count` bytes at `first` is in, by the widest mark those
// bytes hold: FF FE 00 00 is UTF-32LE even though it could be UTF-16LE starting with U+0000, as
// every decoder reads it (no program writes a UTF-16 text that starts with U+0000).
constexpr TextUnits UnitsOfMark(const std::uint8_t* first, std::size_t count) {
  if (count >= 4 && first[0] == 0xFF && first[1] == 0xFE && first[2] == 0 && first[3] == 0) {
    return TextUnits::kUtf32LittleEndian;
  }
  if (count >= 4 && first[0] == 0 && first[1] == 0 && first[2] == 0xFE && first[3] == 0xFF) {
    return TextUnits::kUtf32BigEndian;
  }
  if (count >= 2 && first[0] == 0xFF && first[1] == 0xFE) return TextUnits::kUtf16LittleEndian;
  if (count >= 2 && first[0] == 0xFE && first[1] == 0xFF) return TextUnits::kUtf16BigEndian;
  return TextUnits::kBytes;
}

// Whether the `count` bytes at `first` (fewer than kWidestUnit) may still grow into a mark
// wider than the one they hold, so that a reader of a stream must look at one byte more.
constexpr bool MayGrowIntoMark(const std::uint8_t* first, std::size_t count) {
  constexpr std::uint8_t kLittle[] = {0xFF, 0xFE, 0, 0};
  constexpr std::uint8_t kBig[] = {0, 0, 0xFE, 0xFF};
  constexpr std::uint8_t kBig16[] = {0xFE, 0xFF};
  bool little = true;
  bool big = true;
  bool big16 = count < 2;
  for (std::size_t i = 0; i < count; ++i) {
    little = little && first[i] == kLittle[i];
    big = big && first[i] == kBig[i];
    big16 = big16 && first[i] == kBig16[i];
  }
  return little || big || big16;
}

// Carriage return and line feed in `units`.
constexpr std::string_view LineEndOf(TextUnits units) {
  using namespace std::string_view_literals;
  switch (units) {
    case TextUnits::kUtf16LittleEndian:
      return "\r\0\n\0"sv;
    case TextUnits::kUtf16BigEndian:
      return "\0\r\0\n"sv;
    case TextUnits::kUtf32LittleEndian:
      return "\r\0\0\0\n\0\0\0"sv;
    case TextUnits::kUtf32BigEndian:
      return "\0\0\0\r\0\0\0\n"sv;
    case TextUnits::kBytes:
      break;
  }
  return "\r\n"sv;
}

// The unit at `bytes` in the order and width of `units` (a byte for kBytes).
inline std::uint32_t UnitAt(const std::uint8_t* bytes, TextUnits units) {
  switch (units) {
    case TextUnits::kUtf16LittleEndian:
      return static_cast<std::uint32_t>(bytes[1] << 8 | bytes[0]);
    case TextUnits::kUtf16BigEndian:
      return static_cast<std::uint32_t>(bytes[0] << 8 | bytes[1]);
    case TextUnits::kUtf32LittleEndian:
      return std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 |
             std::uint32_t{bytes[1]} << 8 | bytes[0];
    case TextUnits::kUtf32BigEndian:
      return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
             std::uint32_t{bytes[2]} << 8 | bytes[3];
    case TextUnits::kBytes:
      break;
  }
  return bytes[0];
}

// The unit loops of the wide units, beside the byte loops of byte_scan.h: plain code, since
// wide text is the rare case and its speed is not the program's. `count` counts units of
// WidthOf(units) bytes each; `units` is an order (not kBytes).

// The number of units among the `count` at `bytes` before the first `stop` or `otherStop`:
// `count` when there is neither.
std::size_t FindUnitRunEnd(const std::uint8_t* bytes, std::size_t count, TextUnits units,
                           std::uint32_t stop, std::uint32_t otherStop);

// Overwrites each unit `from` of the `count` units at `bytes` by `to`.
void OverwriteUnit(std::uint8_t* bytes, std::size_t count, TextUnits units, std::uint32_t from,
                   std::uint32_t to);

}  // namespace sepswap
