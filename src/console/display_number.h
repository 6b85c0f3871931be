#pragma once

#include "console/console_display.h"
#include "runtime/extended.h"

namespace sepswap {

// Shows `value` at the cursor in its display form with 15 significant digits: a sign position,
// the digits and one trailing space. Formats into a buffer of its own; makes no text.
void DisplayNumber(ConsoleDisplay& display, const Extended& value);

}  // namespace sepswap
