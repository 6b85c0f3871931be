#pragma once

// The conversions both programs are held to end to end, the native one on real files and
// sepswap.exe under Wine: each input with its exact output and its line count.

#include <string>
#include <string_view>
#include <vector>

namespace sepswap::support {

// Every byte value but the four the line rules give a meaning (tab, CR, LF, 26), in order.
inline std::string AllBytesButLineBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != '\t' && b != '\r' && b != '\n' && b != 26) bytes += static_cast<char>(b);
  }
  return bytes;
}

// The bytes of 16-bit units in little- or big-endian order, exactly as given: no mark is added.
inline std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}
inline std::string Utf16Le(std::u16string_view units) {
  return Utf16Bytes(units, false);
}
inline std::string Utf16Be(std::u16string_view units) {
  return Utf16Bytes(units, true);
}

// The bytes of 32-bit units in little- or big-endian order, exactly as given: no mark is added.
inline std::string Utf32Bytes(std::u32string_view units, bool bigEndian) {
  std::string bytes;
  for (const char32_t unit : units) {
    for (int i = 0; i < 4; ++i) {
      const int shift = 8 * (bigEndian ? 3 - i : i);
      bytes += static_cast<char>(unit >> shift & 0xFF);
    }
  }
  return bytes;
}

struct ConversionCase {
  std::string input;
  std::string output;
  unsigned lines;
  const char* rule;
};

// Each row names the rule it checks. The output file is expected to have held other bytes
// before the run, which the conversion replaces.
inline std::vector<ConversionCase> ConversionCases() {
  const std::string long1000(1000, 'x');
  return {
      {"a\tb\t\tc\r\n", "a~b~~c\r\n", 1, "tabs become tildes"},
      {"a\r\nb", "a\r\nb\r\n", 2, "a last line without line end gets one"},
      {"a\nb\n", "a\nb\n\r\n", 1, "line feeds alone are data: one line"},
      {"a\x1a"
       "b\r\nc\r\n",
       "a\r\n", 1, "byte 26 ends the data"},
      {"a\rb\r", "a\r\nb\r\n", 2, "a carriage return alone ends a line"},
      {"\r\n\r\n", "\r\n\r\n", 2, "empty lines"},
      {"a\r\r\nb", "a\r\n\r\nb\r\n", 3, "CR CR LF is a line and an empty line"},
      {"", "", 0, "an empty input empties an existing output"},
      {AllBytesButLineBytes() + "\r\n", AllBytesButLineBytes() + "\r\n", 1,
       "bytes 0 to 255 pass exactly"},
      {long1000 + "\t\r\n" + long1000, long1000 + "~\r\n" + long1000 + "\r\n", 2, "long lines"},
      {std::string(127, 'a') + "\r\nb", std::string(127, 'a') + "\r\nb\r\n", 2,
       "a line end across the first block's edge"},
      {"a\r\n" + std::string(64, 'f') + "\r\n\r\n", "a\r\n" + std::string(64, 'f') + "\r\n\r\n", 3,
       "a line that fills the storage it is read into, then an empty line"},
      // UTF-16 with a byte-order mark is converted in its own units, the mark passing through.
      {Utf16Le(u"\uFEFFName\tCity\r\nZo\u00EB\tK\u00F6ln\r\n"),
       Utf16Le(u"\uFEFFName~City\r\nZo\u00EB~K\u00F6ln\r\n"), 2,
       "UTF-16LE as a spreadsheet saves it"},
      {Utf16Be(u"\uFEFFa\tb\rc\x1A\td\r\n"), Utf16Be(u"\uFEFFa~b\r\nc\r\n"), 2,
       "UTF-16BE: a unit 13 alone ends a line, a unit 26 the data"},
      {Utf16Le(u"\uFEFF\u0D0A\u090D\U0001F600\xD800\t\n\r"),
       Utf16Le(u"\uFEFF\u0D0A\u090D\U0001F600\xD800~\n\r\n"), 1,
       "UTF-16: only whole units count, a lone LF is data, surrogates pass"},
      {Utf16Le(u"\uFEFF" + std::u16string(62, u'a') + u"\r\nb"),
       Utf16Le(u"\uFEFF" + std::u16string(62, u'a') + u"\r\nb\r\n"), 2,
       "UTF-16: a line end across the first block's edge"},
      {Utf16Le(u"\uFEFF" + std::u16string(32766, u'w') + u"\r\nx"),
       Utf16Le(u"\uFEFF" + std::u16string(32766, u'w') + u"\r\nx\r\n"), 2,
       "UTF-16: a line end across the 64 KiB read-ahead window's edge"},
      {Utf16Be(u"\uFEFF" + std::u16string(40000, u'\t') + u"\r\n\r\n"),
       Utf16Be(u"\uFEFF" + std::u16string(40000, u'~') + u"\r\n\r\n"), 2,
       "UTF-16: a line longer than the read-ahead window, then an empty line"},
      {Utf16Le(u"\uFEFFa\r\n") + "X", Utf16Le(u"\uFEFFa\r\n") + "X", 1,
       "UTF-16: an odd last byte is kept as it stands, after the last line end"},
      {Utf16Le(u"\uFEFFa") + "X", Utf16Le(u"\uFEFFa\r\n") + "X", 1,
       "UTF-16: an odd last byte after a line without end"},
      {"\xFF\xFE", Utf16Le(u"\uFEFF\r\n"), 1, "a UTF-16 mark alone is a line"},
      {"\xEF\xBB\xBF"
       "a\tb\r\n",
       "\xEF\xBB\xBF"
       "a~b\r\n",
       1, "a UTF-8 mark is bytes"},
      {"\xFF", "\xFF\r\n", 1, "one byte FF is bytes"},
      // UTF-32 with a byte-order mark, in its own units by the same rules.
      {Utf32Bytes(U"\uFEFFName\tCity\r\nZo\u00EB\tK\U0001F600\r\n", false),
       Utf32Bytes(U"\uFEFFName~City\r\nZo\u00EB~K\U0001F600\r\n", false), 2, "UTF-32LE"},
      {Utf32Bytes(U"\uFEFFa\tb\rc\x1A\td\r\n", true), Utf32Bytes(U"\uFEFFa~b\r\nc\r\n", true), 2,
       "UTF-32BE: a unit 13 alone ends a line, a unit 26 the data"},
      {Utf32Bytes(U"\uFEFF\U00090009\x0D000000\t", false) + "XYZ",
       Utf32Bytes(U"\uFEFF\U00090009\x0D000000~\r\n", false) + "XYZ", 1,
       "UTF-32: only whole units count; three last bytes are kept"},
      {std::string("\xFF\xFE\0\0", 4), Utf32Bytes(U"\uFEFF\r\n", false), 1,
       "FF FE 00 00 is UTF-32LE, never UTF-16LE starting with U+0000"},
      // Lines longer than a piece of the reader, read and written piece by piece.
      {std::string(300000, 'p') + "\t" + std::string(300000, 'q') + "\r\nend",
       std::string(300000, 'p') + "~" + std::string(300000, 'q') + "\r\nend\r\n", 2,
       "a line of several pieces"},
      {std::string(262144, 'e') + "\r\n\tx", std::string(262144, 'e') + "\r\n~x\r\n", 2,
       "a line of exactly one piece"},
  };
}

}  // namespace sepswap::support
