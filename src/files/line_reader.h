#pragma once

#include "files/channel_table.h"
#include "runtime/error_slot.h"
#include "runtime/text_units.h"
#include "runtime/text_value.h"

namespace sepswap {

// The next line of the input channel `number`, without its line end. A line ends at a carriage
// return; on a disk file a line feed right after it belongs to the line end (also across a block
// boundary); any other line feed is data. Byte 26 ends the data. A channel of 16-bit units
// (ReadTextUnits) follows the same rules with units for bytes. On failure gives the empty text
// and records kBadFileNumber (no channel), kBadFileMode (not an input channel), kPastEnd (no
// byte before the end of the data), kOutOfMemory (no memory for the line) or the mapped platform
// error of a failed seek or read. Part of the library's contract (docs/library.md); the program
// reads every line into one reused text (below).
TextValue ReadLine(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// The same line and the same errors as ReadLine, delivered into `line` over what it held: the
// storage `line` owns is kept and reused, so a reader that passes the same text every time
// obtains storage only when a line is longer than any before it. On failure `line` is empty.
void ReadLine(FileChannels& channels, FileNumber number, TextValue& line, ErrorSlot& slot);

// Decides, before the first line of the input channel `number` is read, the units its lines are
// read in from its first two bytes: 16-bit units of the mark's order after FF FE or FE FF,
// bytes otherwise (a shorter input, a channel whose data area holds one byte). The mark stays
// in the data, the first unit of the first line. From a stream, it reads one byte, and a second
// only after FF or FE; those bytes stay in the channel for ReadLine. Failures as ReadLine's
// (the end of the data is none: it gives bytes); the result is then kBytes.
TextUnits ReadTextUnits(FileChannels& channels, FileNumber number, ErrorSlot& slot);

// Once ReadLine has met the end of the data of a channel of 16-bit units: the one byte the
// input holds after its last whole unit when its length is odd, into `rest` and taken from the
// channel; else `rest` is empty (also for a channel of bytes, and for data that ended at a unit
// 26). Failures as ReadLine's.
void ReadTrailingByte(FileChannels& channels, FileNumber number, TextValue& rest, ErrorSlot& slot);

}  // namespace sepswap
