#pragma once

#include "platform/platform.h"

namespace sepswap {

// The real platform of the system being built for: the build links the backend that defines
// it. Built once; lives until the process ends.
Platform& NativePlatform(int argc, char** argv);

}  // namespace sepswap
