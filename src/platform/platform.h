#pragma once

#include "platform/console_api.h"
#include "platform/file_api.h"
#include "platform/process_api.h"
#include "runtime/text_value.h"

namespace sepswap {

// Everything the core needs from outside, built once by the process entry (or by a test from
// fakes) and handed down by reference.
struct Platform {
  FileApi& files;
  ConsoleApi& console;
  ProcessApi& process;
  TextAllocator& allocator;
};

}  // namespace sepswap
