#pragma once

#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap {

// Where the command tail (the arguments, as one text) begins in a zero-terminated process
// command line: past the program name (quoted, empty, or up to the first byte not above 32)
// and the spaces after it. Only spaces are skipped; a control byte after the name starts the
// tail. Never reads past the terminating zero.
const char* FindCommandTail(const char* commandLine);

// A new text holding the bytes from `tailStart` to the first zero byte, nothing trimmed.
// Storage that cannot be obtained records kOutOfMemory and gives the empty text.
TextValue CommandTail(const char* tailStart, TextAllocator& allocator, ErrorSlot& slot);

}  // namespace sepswap
