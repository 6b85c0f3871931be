/*
 * Turns a number into text on the stack, then writes it to console cells.
 */
#include "console/display_number.h"

#include "console/number_format.h"

namespace sepswap {

void DisplayNumber(ConsoleDisplay& display, const Extended& value) {
  const NumberText text = FormatNumber(value, 15);
  // The value 5 fills three cells: blank sign, digit, closing space.
  WriteCells(display, reinterpret_cast<const std::uint8_t*>(text.bytes), text.length);
}

}  // namespace sepswap
