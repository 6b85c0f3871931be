#pragma once

// The conversions both programs are held to end to end, the native one on real files and
// sepswap.exe under Wine: each input with its exact output and its line count.

#include <string>
#include <vector>

namespace sepswap::testing {

// Every byte value but the four the line rules give a meaning (tab, CR, LF, 26), in order.
inline std::string AllBytesButLineBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != '\t' && b != '\r' && b != '\n' && b != 26) bytes += static_cast<char>(b);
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
  };
}

}  // namespace sepswap::testing
