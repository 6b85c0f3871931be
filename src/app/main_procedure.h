#pragma once

#include "app/runtime.h"

namespace sepswap {

// Converts the file named by the first field of the command tail into the file named by the
// second: every tab becomes "~" and every line is written followed by CR LF. Shows a message
// when a file cannot be opened or the conversion fails, then the count of lines read, closes
// both files and ends the process: exit code 0 after a conversion or a refused open, 1 when
// reading or writing failed part-way. Never returns.
[[noreturn]] void MainProcedure(Runtime& runtime);

}  // namespace sepswap
