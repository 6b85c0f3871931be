#pragma once

#include <cstdint>

#include "files/channel_table.h"
#include "runtime/error_slot.h"
#include "runtime/text_units.h"
#include "runtime/text_value.h"

namespace sepswap {

// The most bytes one piece of a line holds (ReadLinePiece): a whole number of units of every
// width, so that a piece never ends inside a unit.
inline constexpr std::int32_t kLinePieceSize = 256 * 1024;
static_assert(kLinePieceSize % kWidestUnit == 0);

// The next line of the input channel `number`, without its line end. A line ends at a carriage
// return; on a disk file a line feed right after it belongs to the line end (also across a block
// boundary); any other line feed is data. Byte 26 ends the data; on a source that is not a disk
// file it is taken, ends the current line, and ends the data only at a line's start. A channel
// of wider units (ReadTextUnits) follows the same rules with units for bytes. On failure gives
// the empty text and records kBadFileNumber (no channel), kBadFileMode (not an input channel),
// kPastEnd (no byte before the end of the data), kOutOfMemory (no memory for the line) or the
// mapped platform error of a failed seek or read (kDeviceIo for one that maps to kPastEnd: the
// end of the data is a read of nothing, never a failure inside a line). Part of the library's
// contract (docs/library.md); the program reads lines piece by piece (ReadLinePiece).
TextValue ReadLine(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// The same line and the same errors as ReadLine, delivered into `line` over what it held: the
// storage `line` owns is kept and reused, so a reader that passes the same text every time
// obtains storage only when a line is longer than any before it. On failure `line` is empty.
void ReadLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot);

// The next piece of the current line of the input channel `number` into `piece`, over what it
// held (its storage reused): the line's next bytes, at most kLinePieceSize. `lineGoesOn` is true
// when more of the line follows the piece, which is then full; a line of kLinePieceSize bytes or
// fewer is one piece, its line end read with it. Rules and failures are ReadLine's; kPastEnd
// only at a line's start. After a failure the line is over: the next call starts a new one.
void ReadLinePiece(FileChannels& channels, FileNumber number, TextValue& piece, bool& lineGoesOn,
                   ErrorSlot& slot);

// Decides, before the first line of the input channel `number` is read, the units its lines are
// read in from its first bytes: 32-bit units of the mark's order after FF FE 00 00 or
// 00 00 FE FF, 16-bit units after FF FE or FE FF, bytes otherwise (a shorter input, a channel
// whose data area cannot hold the mark's units). The mark stays in the data, the first unit of
// the first line. From a stream, it reads one byte a read, and only for as long as the bytes
// may still grow into a mark; those bytes stay in the channel for the reader. Failures as
// ReadLine's (the end of the data is none: it gives bytes); the result is then kBytes.
TextUnits ReadTextUnits(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// Once the reader has met the end of the data of a channel of wide units: the bytes the input
// holds after its last whole unit (one to three) into `rest`, taken from the channel; else
// `rest` is empty (also for a channel of bytes, and for data that ended at a unit 26).
// Failures as ReadLine's.
void ReadTrailingBytes(FileChannels& channels, FileNumber number, TextValue& rest, ErrorSlot& slot);

}  // namespace sepswap
