#pragma once

#include <cstdint>

namespace sepswap {

// The cell flags of a wide character in the console, COMMON_LVB_LEADING_BYTE and
// COMMON_LVB_TRAILING_BYTE: its left and its right cell, each holding the character.
inline constexpr std::uint16_t kLeadingCell = 0x0100;
inline constexpr std::uint16_t kTrailingCell = 0x0200;

// A console cell of a block of byte cells laid as characters.
struct ConsoleCell {
  bool byte = true;         // the byte in `unit`, shown as the console's code page shows it
  std::uint16_t unit = 0;   // else a UTF-16 unit of a character (or a blank, ' ')
  std::uint16_t flags = 0;  // kLeadingCell, kTrailingCell or none
};

// Lays `count` byte cells (one cell a byte, as the display lays them) into `count` console cells
// as the console's wide-character rules show them. A complete UTF-8 sequence of a printable
// character (or a ZWJ, which joins emoji) becomes the character: a wide one in two cells, the
// leading and the trailing, a character beyond U+FFFF in the two cells of its surrogates,
// any other in one cell. Every other byte stays a byte, shown as the console shows it today.
// Characters take no more cells than their bytes; the cells they save are blanks at the end.
struct LaidCells {
  bool characters = false;  // any cell holds a character (else every cell is its byte)
  int used = 0;             // the cells before the blanks that characters save
};
LaidCells LayCharacters(const std::uint8_t* bytes, int count, ConsoleCell* cells);

// The length of a well-formed UTF-8 beginning that the end of `count` bytes cuts short (1 to 3),
// or 0.
int CutSequenceLength(const std::uint8_t* bytes, int count);

}  // namespace sepswap
