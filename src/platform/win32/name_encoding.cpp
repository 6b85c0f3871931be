#include "platform/win32/name_encoding.h"

#include <algorithm>
#include <cstdint>

#include "platform/unicode_text.h"

namespace sepswap::win32 {
namespace {

// The UTF-8 form of a code point below U+110000; a lone surrogate takes its three bytes.
void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unicode::IsHighSurrogate(unit) && i + 1 < text.size() &&
        unicode::IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, unicode::CodeOfSurrogates(unit, text[i + 1]));
      ++i;
      continue;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* const data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // No sequence is longer than four bytes, so four are all the decoder needs to see.
    const int seen = static_cast<int>(std::min<std::size_t>(bytes.size() - i, 4));
    const unicode::Utf8Sequence sequence = unicode::DecodeUtf8(data + i, seen);
    if (sequence.length < 1) return std::nullopt;
    const char32_t point = sequence.code;
    if (point < 0x10000) {
      out += static_cast<char16_t>(point);
    } else {
      out += unicode::HighSurrogateOf(point);
      out += unicode::LowSurrogateOf(point);
    }
    i += static_cast<std::size_t>(sequence.length);
  }
  return out;
}

std::optional<std::size_t> Utf16LengthOfUtf8(std::string_view bytes) {
  const std::optional<std::u16string> text = Utf16FromUtf8(bytes);
  if (!text) return std::nullopt;
  return text->size();
}

}  // namespace sepswap::win32
