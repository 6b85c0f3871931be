#pragma once

#include <cstdint>

#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap {

// Field `index` of `text`, as a new text.
// - A non-empty delimiter splits byte-wise at each occurrence, leftmost first and never
//   overlapping: k occurrences make k + 1 fields, any of which may be empty.
// - An empty delimiter splits at commas, skipping spaces before a field, trimming them after an
//   unquoted one, and taking a field that starts with a double quote up to the next quote
//   (part of the library's contract, docs/library.md; the program splits at spaces only).
// Index 1 is the first field, 0 and indexes past the last field give the empty text, and a
// negative index counts from the end (-1 is the last field).
// `text` is consumed: when storage for the result cannot be obtained, kOutOfMemory is recorded
// and the source text itself is given back.
TextValue ParseField(TextValue text, const TextValue& delimiter, std::int32_t index,
                     TextAllocator& allocator, ErrorSlot& slot);

}  // namespace sepswap
