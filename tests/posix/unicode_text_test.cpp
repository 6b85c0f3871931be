#include "platform/unicode_text.h"

#include "platform/console_cells.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sepswap::unicode {
namespace {

// The clusters of some code points, each cluster's code points as one string of them.
std::vector<std::u32string> Clusters(const std::u32string& codes) {
  ClusterBreaks breaks;
  std::vector<std::u32string> clusters;
  for (const char32_t code : codes) {
    if (breaks.StartsCluster(PropertiesOf(code))) clusters.emplace_back();
    clusters.back().push_back(code);
  }
  return clusters;
}

TEST(UnicodeTextTest, ClustersHoldWhatJoinsACharacter) {
  struct {
    std::u32string codes;
    std::vector<std::u32string> clusters;
    const char* rule;
  } const cases[] = {
      {U"Cafe\u0301", {U"C", U"a", U"f", U"e\u0301"}, "a combining mark joins its base"},
      {U"\u0301a", {U"\u0301", U"a"}, "a mark with no base is a cluster of its own"},
      {U"\u2764\uFE0Fx", {U"\u2764\uFE0F", U"x"}, "a variation selector joins"},
      {U"\U0001F468\u200D\U0001F469\u200D\U0001F467",
       {U"\U0001F468\u200D\U0001F469\u200D\U0001F467"},
       "an emoji ZWJ sequence is one cluster"},
      {U"a\u200D\U0001F469", {U"a\u200D", U"\U0001F469"}, "ZWJ joins a letter, not an emoji to it"},
      {U"\U0001F1EF\U0001F1F5\U0001F1EB",
       {U"\U0001F1EF\U0001F1F5", U"\U0001F1EB"},
       "regional indicators pair up"},
      {U"\u1112\u1161\u11AB\u1100", {U"\u1112\u1161\u11AB", U"\u1100"}, "Hangul jamo: L V T"},
      {U"\uD55C\u11AB", {U"\uD55C\u11AB"}, "a syllable LVT takes a further T"},
      {U"\u0928\u092E\u0938\u094D\u0924\u0947",
       {U"\u0928", U"\u092E", U"\u0938\u094D", U"\u0924\u0947"},
       "Devanagari: virama and vowel sign join their consonant"},
      {U"\u0915\u093E", {U"\u0915\u093E"}, "a spacing vowel sign joins"},
      {U"\r\n\u0301", {U"\r\n", U"\u0301"}, "CR LF, and nothing joins a control"},
      {U"\U0001F44D\U0001F3FD", {U"\U0001F44D\U0001F3FD"}, "a skin-tone modifier joins"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clusters(c.codes), c.clusters) << c.rule;
}

TEST(UnicodeTextTest, PropertiesComeFromTheTables) {
  struct {
    char32_t code;
    Kind kind;
    int width;
    const char* rule;
  } const cases[] = {
      {U'a', Kind::kPrintable, 1, "a letter"},
      {0x1B, Kind::kNone, 0, "a control"},
      {0x0301, Kind::kPrintable, 0, "a combining mark"},
      {0x65E5, Kind::kPrintable, 2, "an ideograph is wide"},
      {0xFF21, Kind::kPrintable, 2, "a full-width letter"},
      {0x1F600, Kind::kPrintable, 2, "an emoji shown as an emoji"},
      {0x2764, Kind::kPrintable, 1, "an emoji shown as text"},
      {0x1161, Kind::kPrintable, 0, "a medial jamo joins"},
      {0x093E, Kind::kPrintable, 1, "a spacing vowel sign"},
      {0x200B, Kind::kFormat, 0, "a zero-width space formats"},
      {0x202E, Kind::kFormat, 0, "a bidirectional override formats"},
      {0x2028, Kind::kFormat, 0, "the line separator formats"},
      {0x0378, Kind::kNone, 0, "unassigned"},
      {0xE000, Kind::kNone, 0, "private use"},
      {0x10FFFF, Kind::kNone, 0, "the last code point"},
      {0x110000, Kind::kNone, 0, "past the last code point"},
  };
  for (const auto& c : cases) {
    const Properties properties = PropertiesOf(c.code);
    EXPECT_EQ(properties.kind, c.kind) << c.rule;
    EXPECT_EQ(properties.width, c.width) << c.rule;
  }
  EXPECT_TRUE(PropertiesOf(0x2764).widenedByVs16);
  EXPECT_FALSE(PropertiesOf(0x1F600).widenedByVs16);
  EXPECT_TRUE(PropertiesOf(0x1F469).pictographic);
}

TEST(UnicodeTextTest, Utf8SequencesAreWholeWellFormedOrCutShort) {
  struct {
    std::string bytes;
    int length;
    char32_t code;
    const char* rule;
  } const cases[] = {
      {"A", 1, U'A', "ASCII"},
      {"\xc3\x9c", 2, 0xDC, "two bytes"},
      {"\xe6\x97\xa5", 3, 0x65E5, "three"},
      {"\xf0\x9f\x98\x80", 4, 0x1F600, "four"},
      {"\xe6\x97", -1, 0, "cut short by the end"},
      {"\xf0\x9f", -1, 0, "four cut short"},
      {"\xe6\x41", 0, 0, "broken by a byte that does not continue it"},
      {"\xc0\xaf", 0, 0, "overlong"},
      {"\xe0\x80", 0, 0, "overlong, seen at its second byte"},
      {"\xed\xa0\x80", 0, 0, "a surrogate"},
      {"\xf4\x90\x80\x80", 0, 0, "above U+10FFFF"},
      {"\x80", 0, 0, "a continuation byte alone"},
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                             static_cast<int>(c.bytes.size()));
    EXPECT_EQ(sequence.length, c.length) << c.rule;
    if (c.length > 0) {
      EXPECT_EQ(sequence.code, c.code) << c.rule;
    }
  }
}

// The Windows console's cells for a block of bytes: characters by its wide-character rules,
// every other byte as itself. Each cell is written as the byte (b), a character (c), a leading
// (L) or trailing (T) cell of a wide one, or a blank that characters saved (_), then its unit.
TEST(ConsoleCellsTest, CharactersAreLaidByTheConsolesWideCharacterRules) {
  struct {
    std::string bytes;
    std::u16string units;
    const char* kinds;
    const char* rule;
  } const cases[] = {
      {"ab", u"ab", "bb", "ASCII stays bytes"},
      {"\xce\xa9x\xe6\x97\xa5.", u"\u03a9x\u65e5\u65e5.  ", "cbLTb__",
       "Omega, x, a wide character"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00  ", "LT__", "beyond U+FFFF: its surrogates, wide"},
      {"\xf0\x90\x8c\xb0", u"\xd800\xdf30  ", "cc__", "beyond U+FFFF, narrow"},
      {"e\xcc\x81", u"e\u0301 ", "bc_", "a mark in a cell of its own"},
      {"\xe6\x97", u"\xe6\x97", "bb", "cut short: bytes"},
      {"\xe2\x80\xae\xc3\x9c", u"\xe2\x80\xae\u00dc ", "bbbc_",
       "a bidirectional override stays bytes"},
      {"\xe2\x80\x8d", u"\u200d  ", "c__", "ZWJ, which joins emoji"},
  };
  for (const auto& c : cases) {
    std::vector<ConsoleCell> cells(c.bytes.size());
    const LaidCells laid = LayCharacters(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                         static_cast<int>(c.bytes.size()), cells.data());
    std::u16string units;
    std::string kinds;
    for (const ConsoleCell& cell : cells) {
      units.push_back(static_cast<char16_t>(cell.unit));
      kinds.push_back(cell.byte                           ? 'b'
                      : cell.flags == kLeadingCell        ? 'L'
                      : cell.flags == kTrailingCell       ? 'T'
                      : &cell - cells.data() >= laid.used ? '_'
                                                          : 'c');
    }
    EXPECT_EQ(units, c.units) << c.rule;
    EXPECT_EQ(kinds, c.kinds) << c.rule;
  }
  struct {
    std::string bytes;
    int cut;
  } const ends[] = {{"ab", 0},           {"a\xe6", 1},        {"a\xe6\x97", 2},
                    {"\xf0\x9f\x98", 3}, {"\xe6\x97\xa5", 0}, {"a\x97", 0}};
  for (const auto& end : ends) {
    EXPECT_EQ(CutSequenceLength(reinterpret_cast<const std::uint8_t*>(end.bytes.data()),
                                static_cast<int>(end.bytes.size())),
              end.cut)
        << end.bytes;
  }
}

// The Unicode Character Database's own test of the cluster rules, where Debian's unicode-data
// package has put it.
TEST(UnicodeTextTest, ClustersFollowTheUnicodeBreakTest) {
  std::ifstream file("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  if (!file) GTEST_SKIP() << "no GraphemeBreakTest.txt (Debian package unicode-data)";
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream fields(line);
    std::u32string codes;
    std::vector<std::u32string> clusters;
    std::string field;
    bool breakBefore = true;
    while (fields >> field) {
      if (field == "\xc3\xb7") {  // ÷
        breakBefore = true;
      } else if (field == "\xc3\x97") {  // ×
        breakBefore = false;
      } else {
        const auto code = static_cast<char32_t>(std::stoul(field, nullptr, 16));
        if (breakBefore || clusters.empty()) clusters.emplace_back();
        clusters.back().push_back(code);
        codes.push_back(code);
      }
    }
    EXPECT_EQ(Clusters(codes), clusters) << line;
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace sepswap::unicode
