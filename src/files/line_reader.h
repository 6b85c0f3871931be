#pragma once

#include "files/channel_table.h"
#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap {

// The next line of the input channel `number`, without its line end. A line ends at a carriage
// return; on a disk file a line feed right after it belongs to the line end (also across a block
// boundary); any other line feed is data. Byte 26 ends the data. On failure gives the empty text
// and records kBadFileNumber (no channel), kBadFileMode (not an input channel), kPastEnd (no
// byte before the end of the data), kOutOfMemory (no memory for the line) or the mapped platform
// error of a failed seek or read.
TextValue ReadLine(FileChannels& files, FileNumber number, ErrorSlot& slot);

// The same line and the same errors as ReadLine, delivered into `line` over what it held: the
// storage `line` owns is kept and reused, so a reader that passes the same text every time
// obtains storage only when a line is longer than any before it. On failure `line` is empty.
void ReadLine(FileChannels& files, FileNumber number, TextValue& line, ErrorSlot& slot);

}  // namespace sepswap
