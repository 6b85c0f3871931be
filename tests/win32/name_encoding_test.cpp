// The exact conversions between the program's UTF-8 names and the system's UTF-16: a table of
// the rules, every code point both ways, and random bytes judged against the system's own
// strict converter.

#include "platform/win32/name_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/windows_wrapper.h"

namespace {

using sepswap::win32::Utf16FromUtf8;
using sepswap::win32::Utf8FromUtf16;

// Gives each byte as two hex digits and a space, so "caf\xC3\xA9" shows as "63 61 66 C3 A9 " and a
// failure stays readable even when the bytes are not valid UTF-8.
std::string Hex(const std::string& bytes) {
  std::string shown;
  // Unsigned on purpose: where plain char is signed, C3 would reach %X as a negative int and print
  // as FFFFFFC3.
  for (unsigned char byte : bytes) {
    // Two digits, the space and the terminating zero fill this exactly.
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%02X ", byte);
    shown += hex;
  }
  return shown;
}

// This direction has no refusal: a surrogate without its partner still comes out, as three bytes
// of its own. In D83D D83D DE00 the first unit is followed by another high one and stands alone,
// while the second pairs with DE00 into four bytes.
TEST(NameEncodingTest, Utf16ToUtf8) {
  const struct {
    std::u16string text;
    std::string bytes;
    const char* rule;
  } cases[] = {
      {u"", "", "nothing"},
      {u"in.tsv out.txt", "in.tsv out.txt", "ASCII unchanged"},
      {u"caf\u00E9", "caf\xC3\xA9", "two bytes"},
      {u"\u03A9mega", "\xCE\xA9mega", "Omega is no O"},
      {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC", "three bytes"},
      {u"sub\uFF3Cx", "sub\xEF\xBC\xBCx", "a fullwidth backslash is no backslash"},
      {u"a\u3000b",
       "a\xE3\x80\x80"
       "b",
       "an ideographic space is no space"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "a surrogate pair is one four-byte character"},
      {u"\uFFFF", "\xEF\xBF\xBF", "the last code unit"},
      {std::u16string(1, u'\xD800') + u"x", "\xED\xA0\x80x", "a lone high surrogate"},
      {std::u16string(1, u'\xDFFF'), "\xED\xBF\xBF", "a lone low surrogate"},
      {std::u16string{u'\xDC00', u'\xD800'}, "\xED\xB0\x80\xED\xA0\x80",
       "low then high is no pair"},
      {std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'}, "\xED\xA0\xBD\xF0\x9F\x98\x80",
       "a lone high surrogate before a pair"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Utf8FromUtf16(c.text)), Hex(c.bytes)) << c.rule;
  }
}

// The strict direction: one malformed sequence refuses the whole string, so "caf\xE9" yields
// nothing rather than "caf".
TEST(NameEncodingTest, Utf8ToUtf16) {
  const struct {
    std::string bytes;
    // No value means refused; the empty input must instead give a present but empty string.
    std::optional<std::u16string> text;
    const char* rule;
  } cases[] = {
      {"", u"", "nothing"},
      {"caf\xC3\xA9", u"caf\u00E9", "two bytes"},
      {"\xEF\xBC\xAE\xEF\xBC\xB5\xEF\xBC\xAC", u"\uFF2E\uFF35\uFF2C", "fullwidth NUL is no NUL"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "four bytes make a surrogate pair"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", "the last code point"},
      {"caf\xE9", std::nullopt, "an ANSI byte alone"},
      {"\x80", std::nullopt, "a continuation byte first"},
      {"\xC3", std::nullopt, "cut short"},
      {"\xE6\x97", std::nullopt, "cut short in three"},
      {"\xC3(", std::nullopt, "no continuation"},
      {"\xC0\xAF", std::nullopt, "an overlong slash"},
      {"\xC1\xBF", std::nullopt, "overlong in two"},
      {"\xE0\x80\xAF", std::nullopt, "overlong in three"},
      {"\xF0\x80\x80\xAF", std::nullopt, "overlong in four"},
      {"\xED\xA0\x80", std::nullopt, "an encoded lone surrogate (from the command line)"},
      {"\xED\xBF\xBF", std::nullopt, "the last surrogate"},
      {"\xED\x9F\xBF", u"\uD7FF", "just below the surrogates"},
      {"\xF4\x90\x80\x80", std::nullopt, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", std::nullopt, "a lead byte above F4"},
      {"\xFF", std::nullopt, "FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16FromUtf8(c.bytes), c.text) << c.rule << ": " << Hex(c.bytes);
  }
}

// Every code point goes to UTF-8 and back unchanged, and agrees with the system's strict
// conversion; every lone surrogate goes to bytes that are refused on the way back.
TEST(NameEncodingTest, EveryCodePointBothWays) {
  for (char32_t point = 1; point <= 0x10FFFF; ++point) {
    std::u16string text;
    // Surrogate values also take this branch and so become lone units.
    if (point < 0x10000) {
      text = std::u16string(1, static_cast<char16_t>(point));
    } else {
      // For U+1F600 the offset is F600: its upper ten bits, 3D, give D83D and its lower ten, 200,
      // give DE00.
      text = {static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)),
              static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF))};
    }
    const std::string bytes = Utf8FromUtf16(text);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const std::optional<std::u16string> back = Utf16FromUtf8(bytes);
    // Surrogates stop here, before the comparison with the system, whose strict flag makes it fail
    // on them.
    if (surrogate) {
      ASSERT_FALSE(back.has_value()) << "U+" << std::hex << static_cast<std::uint32_t>(point);
      continue;
    }
    ASSERT_EQ(back, text) << "U+" << std::hex << static_cast<std::uint32_t>(point);
    char system[8];
    // The length is passed explicitly, so no terminating zero is converted or counted. The cast
    // holds because wchar_t is 16 bits on Windows.
    const int length = WideCharToMultiByte(
        CP_UTF8, WC_ERR_INVALID_CHARS, reinterpret_cast<const wchar_t*>(text.data()),
        static_cast<int>(text.size()), system, sizeof(system), nullptr, nullptr);
    // A failed call returns 0 and compares as an empty string, so the unfilled buffer is never
    // read.
    ASSERT_EQ(std::string(system, length > 0 ? length : 0), bytes)
        << "U+" << std::hex << static_cast<std::uint32_t>(point);
  }
}

// Short random byte strings, weighted towards the bytes where the rules lie: what the system's
// strict converter (MB_ERR_INVALID_CHARS) refuses is refused, and what it takes gives the same
// units.
TEST(NameEncodingTest, RandomBytesAsTheSystemJudgesThem) {
  // The values sit at the edges of the ranges: 80 and BF bound the continuation bytes, C2 is the
  // lowest valid lead byte, and 8F/90 and 9F/A0 decide what may follow F4, F0, ED and E0.
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                       0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // A fixed seed makes each run draw the same strings, so a failure can be repeated.
  std::uint32_t state = 18;
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    state = state * 1103515245u + 12345u;
    // One to six bytes; the upper bits are used because the low bits of such a generator repeat
    // quickly.
    const int length = 1 + static_cast<int>((state >> 16) % 6);
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245u + 12345u;
      // The top four bits are below 10 in 10 of 16 cases, so about five bytes in eight come from
      // the table. The 20 must match its number of entries.
      const unsigned char byte = (state >> 28) < 10 ? interesting[(state >> 16) % 20]
                                                    : static_cast<unsigned char>(state >> 16);
      // Zero becomes 'A' from either source, so no string holds a NUL.
      bytes += static_cast<char>(byte == 0 ? 0x41 : byte);
    }
    wchar_t system[16];
    SetLastError(0);
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                          static_cast<int>(bytes.size()), system, 16);
    const std::optional<std::u16string> ours = Utf16FromUtf8(bytes);
    // The input is never empty and its six bytes at most give no more than six units, which fit
    // the buffer, so 0 can only mean malformed input.
    if (units == 0) {
      ASSERT_FALSE(ours.has_value()) << Hex(bytes) << " the system refuses it";
      continue;
    }
    // Must come before the dereference below: a failed ASSERT leaves the test.
    ASSERT_TRUE(ours.has_value()) << Hex(bytes) << " the system takes it";
    ASSERT_EQ(*ours, std::u16string(reinterpret_cast<const char16_t*>(system), units))
        << Hex(bytes);
  }
}

}  // namespace
