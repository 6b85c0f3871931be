#pragma once

#include <cstdint>
#include <string>

namespace sepswap::posix {

// The glyph a Windows console shows for a byte under code page 437, control bytes included
// (1 is a smiling face, 13 a note, 27 an arrow), as a Unicode code point. Every glyph is one
// visible cell wide, so no byte can drive a terminal.
char32_t Cp437Glyph(std::uint8_t byte);

// Appends the byte's glyph to `out` in UTF-8.
void AppendGlyph(std::string& out, std::uint8_t byte);

}  // namespace sepswap::posix
