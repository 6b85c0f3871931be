#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/error_slot.h"
#include "runtime/text_units.h"
#include "runtime/text_value.h"

namespace sepswap {

// A new text in which every occurrence of `pattern` is replaced by `replacement`; occurrences
// are taken leftmost first and never overlap. An empty pattern, or one longer than the text,
// gives a copy. Part of the library's contract (docs/library.md); the program replaces in place
// (ReplaceByteInPlace). A result longer than TextValue::kMaxLength records kInvalidCall (5),
// storage that cannot be obtained records kOutOfMemory (7); both give the empty text.
TextValue ReplaceAll(const TextValue& text, const TextValue& pattern, const TextValue& replacement,
                     TextAllocator& allocator, ErrorSlot& slot);

// Replaces every byte `from` of `text` by `to` where the text stands: the bytes ReplaceAll with
// the one-byte pattern `from` and the one-byte replacement `to` gives, without a new text. For
// a caller that owns the text and needs no unchanged copy. A text that does not own its bytes
// (a literal, a borrowed text) is given its own copy first; when no storage can be had for it,
// kOutOfMemory is recorded and the text becomes empty, as ReplaceAll's result would be.
void ReplaceByteInPlace(TextValue& text, std::uint8_t from, std::uint8_t to,
                        TextAllocator& allocator, ErrorSlot& slot);

// ReplaceByteInPlace in the units of `units`: for kBytes exactly that, with the bytes `from`
// and `to`; for wider units every whole unit `from` of the text, in that order, becomes `to`
// (bytes after the last whole unit are no unit and stay).
void ReplaceUnitInPlace(TextValue& text, TextUnits units, std::uint32_t from, std::uint32_t to,
                        TextAllocator& allocator, ErrorSlot& slot);

// A new text of one byte per code, the code's low 8 bits; a code of exactly -1 adds no byte.
// Part of the library's contract (docs/library.md); the program uses constant bytes.
// Storage that cannot be obtained records kOutOfMemory and gives the empty text.
TextValue TextFromCodes(std::initializer_list<std::int32_t> codes, TextAllocator& allocator,
                        ErrorSlot& slot);

}  // namespace sepswap
