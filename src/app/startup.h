#pragma once

#include "app/run_state.h"
#include "platform/platform.h"

namespace sepswap {

// The process entry: initialises COM, prepares the console, finds the command tail, obtains
// the per-thread data, sets the floating-point control and runs the main procedure. Ends with
// exit code 255, before anything is shown or opened, when the per-thread data cannot be had
// (the console modes given back first).
[[noreturn]] void StartUp(Platform& platform);

// Gives the console back the modes that PrepareConsole found, releases what StartUp acquired
// and ends the process with `exitCode`. The file channels are not touched.
[[noreturn]] void ShutDown(RunState& run, win::DWORD exitCode);

// The size of the per-thread data block.
inline constexpr std::size_t kThreadBlockSize = 256;

}  // namespace sepswap
