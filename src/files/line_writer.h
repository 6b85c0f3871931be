#pragma once

#include <cstdint>
#include <optional>

#include "files/channel_table.h"
#include "runtime/error_slot.h"
#include "runtime/text_units.h"
#include "runtime/text_value.h"

namespace sepswap {

// Writes the bytes of `text` to the output or append channel `number` in one platform write,
// unbuffered. An empty text writes nothing and is never refused for the channel's kind.
// Failures: kBadFileNumber no channel, kBadFileMode not an output or append channel, the
// mapped platform error of a failed write (kDiskFull for a full disk), and for a short write
// kDiskFull on a disk file, kDeviceIo elsewhere.
void WriteText(FileChannels& channels, FileNumber number, TextValue text, ErrorSlot& slot);

// Writes the line end, carriage return and line feed, in one platform write; fails as WriteText.
// Part of the library's contract (docs/library.md); the program writes each line with its end
// in one write (WriteLine).
void WriteLineEnd(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// Writes the bytes of `line` followed by the line end in one platform write, so that a reader
// of the output never sees a line without its end. The line end is laid in the room after the
// text (ReserveRoom), so the line is not copied; the text itself is left as it was. A text
// without two bytes of room is given them first: when no storage can be had, kOutOfMemory is
// recorded, nothing is written and the result is false, so that a caller can tell the line's
// storage from its write; it is true otherwise. An empty line is the line end alone. Fails
// otherwise as WriteLineEnd; a short write leaves in the output what the platform took.
bool WriteLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot);

// WriteLine with the line end in `units`: for wider units the units 13 and 10 in that order
// (LineEndOf, laid in the room after the text as WriteLine lays two bytes).
bool WriteLine(FileChannels& channels, FileNumber number, TextValue& line, TextUnits units,
               ErrorSlot& slot);

// Where the next byte written to the output or append channel `number` goes, when that is a
// disk file: its offset, for CutOutputBack. Nothing for any other file, whose bytes, once
// written, are its reader's, and for a number without such a channel.
std::optional<std::uint64_t> OutputOffset(FileChannels& channels, FileNumber number);

// Cuts the disk file of the output channel `number` back to `offset` (an OutputOffset), so that
// nothing written after it stays and the next write goes there. Failures: those of
// WriteText's channel checks, and the mapped platform error of the seek or the cut.
void CutOutputBack(FileChannels& channels, FileNumber number, std::uint64_t offset,
                   ErrorSlot& slot);

}  // namespace sepswap
