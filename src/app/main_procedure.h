#pragma once

#include <cstdint>

#include "app/run_state.h"

namespace sepswap {

// The number of lines a run has read: 64 bits, so that no input wraps it (32 bits would show 5
// after 4,294,967,301 lines).
using LineCount = std::uint64_t;

// Converts the file named by the first field of the command tail into the file named by the
// second: every tab becomes "~" and every line is written followed by CR LF. Shows a message
// when a file cannot be opened or the conversion fails, then the count of lines read, closes
// both files and ends the process: exit code 0 after a conversion or a refused open, 1 when
// reading or writing failed part-way. Never returns.
[[noreturn]] void MainProcedure(RunState& run);

// Shows the count row: "  # Lines: " and `count` in its display form, then moves to the next
// row.
void ShowLineCount(ConsoleDisplay& display, LineCount count);

}  // namespace sepswap
