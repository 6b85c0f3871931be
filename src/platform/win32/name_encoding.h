#pragma once

// Names inside the program are UTF-8 bytes; the system speaks UTF-16. The conversions are
// exact both ways and never guess: no best-fit character, no default character, no
// replacement character. Pure logic, without <windows.h>, so that it is tested on its own.

#include <optional>
#include <string>
#include <string_view>

namespace sepswap::win32 {

// The UTF-8 bytes of UTF-16 text as the system hands it (the command line). A surrogate pair
// becomes its four bytes. An unpaired surrogate cannot be told in UTF-8: it becomes the three
// bytes its code unit would take (ED A0 80 to ED BF BF), which no valid UTF-8 holds, so a name
// that carries one is refused when it is opened instead of naming another file.
std::string Utf8FromUtf16(std::u16string_view text);

// The UTF-16 form of valid UTF-8, or nothing when the bytes are not valid UTF-8: a stray or
// missing continuation byte, an overlong form, a surrogate (ED A0 80 to ED BF BF) or a code
// point above U+10FFFF.
std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes);

// How many UTF-16 units the UTF-16 form of valid UTF-8 takes, or nothing as above.
std::optional<std::size_t> Utf16LengthOfUtf8(std::string_view bytes);

}  // namespace sepswap::win32
