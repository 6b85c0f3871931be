#pragma once

// The one way into the Windows headers. Lean, and without the min/max macros that break
// std::min and std::max. Include this only from platform/win32/ sources and Windows-side
// tests: its macros clash with the names of sepswap::win.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

// COM initialisation lives in objbase.h, which the lean windows.h leaves out.
#include <objbase.h>
