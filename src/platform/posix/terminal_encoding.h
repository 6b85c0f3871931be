#pragma once

#include <string>

#include "platform/win_types.h"

namespace sepswap::posix {

// Where a terminal's cursor stands, in the screen coordinates the backend keeps. The column is
// not known at the start of a run (the cursor may stand anywhere on its row) nor after a cell
// was laid in the last column, where terminals differ on what the next move does until a
// carriage return settles it.
struct TerminalCursor {
  int column = 0;
  int row = 0;
  bool columnKnown = false;
};

// Appends the moves that take the terminal's cursor from `cursor` to (column, row) relative to
// where it stands, and sets `cursor` there: nothing when it is already there; down by carriage
// return and line feeds, which scroll where the screen ends rather than stop as a cursor-down
// would; up by cursor-up; along the row by carriage return, cursor-forward and cursor-back.
void AppendMove(std::string& out, TerminalCursor& cursor, int column, int row);

// The attribute a console shows in its normal colours: light grey on black.
inline constexpr win::WORD kNormalAttribute = 0x07;

// Appends the SGR sequence that shows cells in `attribute`: the console's colours in the ANSI
// ones (bit 3 the bright set), underscore and reverse video. The normal colours are the
// terminal's own default colours, whatever its theme.
void AppendAttribute(std::string& out, win::WORD attribute);

// True when `attribute` is shown by the SGR reset alone, so that nothing needs resetting after.
bool IsPlainAttribute(win::WORD attribute);

}  // namespace sepswap::posix
