#include "runtime/text_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fakes/fake_allocator.h"

namespace sepswap {
namespace {

using fakes::FakeTextAllocator;
using fakes::MakeText;
using namespace std::literals;

struct ReplaceCase {
  std::string_view text, pattern, replacement, expected;
  const char* rule;
};

const ReplaceCase kReplaceCases[] = {
    {"a\tb\tc", "\t", "~", "a~b~c", "each tab becomes a tilde"},
    {"\t\t", "\t", "~", "~~", "adjacent tabs"},
    {"", "\t", "~", "", "the empty line"},
    {"no tabs", "\t", "~", "no tabs", "nothing to replace"},
    {"aaa", "aa", "b", "ba", "leftmost occurrence wins, no overlap"},
    {"aaaa", "aa", "b", "bb", "search resumes after an occurrence"},
    {"aXaXa", "aXa", "-", "-Xa", "overlapping candidates are not both taken"},
    {"abab", "ab", "xyz", "xyzxyz", "growing replacement"},
    {"xaby", "ab", "", "xy", "empty replacement"},
    {"ab", "ab", "", "", "everything removed"},
    {"abcabc", "bc", "BCD", "aBCDaBCD", "occurrence at the end"},
    {"abc", "", "zz", "abc", "empty pattern gives the text"},
    {"ab", "abc", "z", "ab", "pattern longer than the text"},
    {"A", "a", "z", "A", "no case folding"},
    {"a\0b\0"sv, "\0"sv, "-", "a-b-", "byte 0 is an ordinary byte"},
    {"aab", "ab", "X", "aX", "failed candidate is retried one byte on"},
};

TEST(ReplaceAllTest, Table) {
  for (const ReplaceCase& c : kReplaceCases) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    {
      const TextValue text = MakeText(allocator, c.text);
      const TextValue result = ReplaceAll(text, MakeText(allocator, c.pattern),
                                          MakeText(allocator, c.replacement), allocator, slot);
      EXPECT_EQ(result.View(), c.expected) << c.rule;
      EXPECT_EQ(text.View(), c.text) << c.rule << ": the operand is unchanged";
      EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone) << c.rule;
      if (!c.expected.empty()) {
        EXPECT_NE(result.Bytes(), text.Bytes()) << c.rule << ": the result is a new text";
      }
    }
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
}

// The one-byte cases of the table give the same bytes in place.
TEST(ReplaceByteInPlaceTest, TheTableCasesOfOneByteForOneByte) {
  for (const ReplaceCase& c : kReplaceCases) {
    if (c.pattern.size() != 1 || c.replacement.size() != 1) continue;
    FakeTextAllocator allocator;
    ErrorSlot slot;
    {
      TextValue text = MakeText(allocator, c.text);
      const std::uint8_t* storage = text.Bytes();
      allocator.requests.clear();
      ReplaceByteInPlace(text, static_cast<std::uint8_t>(c.pattern[0]),
                         static_cast<std::uint8_t>(c.replacement[0]), allocator, slot);
      EXPECT_EQ(text.View(), c.expected) << c.rule;
      EXPECT_EQ(text.Bytes(), storage) << c.rule << ": the text keeps its storage";
      EXPECT_TRUE(allocator.requests.empty()) << c.rule;
      EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone) << c.rule;
    }
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
}

// Texts of every length up to 100 with the pattern byte at every position, next to every other
// byte value, and at both ends: the blocks of 32, 16 and 8 bytes and the one that ends the
// text must agree with ReplaceAll and with a plain byte loop everywhere.
TEST(ReplaceByteInPlaceTest, AgreesWithReplaceAllAtEveryLengthAndPosition) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  const TextValue tab = MakeText(allocator, "\t");
  const TextValue tilde = MakeText(allocator, "~");
  for (std::size_t length = 0; length <= 100; ++length) {
    for (std::size_t step = 1; step <= 17; step += 4) {
      std::string bytes(length, '\0');
      for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i % step == step - 1 ? 9 : (i * 37 + step) % 256);
      }
      if (length > 0) bytes.back() = '\t';
      const TextValue text = MakeText(allocator, bytes);
      const TextValue expected = ReplaceAll(text, tab, tilde, allocator, slot);
      TextValue inPlace = MakeText(allocator, bytes);
      ReplaceByteInPlace(inPlace, 9, '~', allocator, slot);
      std::string byByte = bytes;
      std::replace(byByte.begin(), byByte.end(), '\t', '~');
      ASSERT_EQ(expected.View(), byByte) << "length " << length << ", step " << step;
      ASSERT_EQ(inPlace.View(), byByte) << "length " << length << ", step " << step;
    }
  }
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

TEST(ReplaceByteInPlaceTest, ATextThatOwnsNothingGetsItsOwnCopy) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  static const char kBytes[] = "a\tb";
  TextValue text = TextValue::Borrow(std::string_view(kBytes, 3));
  ReplaceByteInPlace(text, 9, '~', allocator, slot);
  EXPECT_EQ(text.View(), "a~b");
  EXPECT_EQ(std::string_view(kBytes, 3), "a\tb") << "the borrowed bytes are not written";
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);

  TextValue failing = TextValue::Literal("x\ty");
  allocator.FailAllocation(1);
  ReplaceByteInPlace(failing, 9, '~', allocator, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_TRUE(failing.IsEmpty()) << "as ReplaceAll gives the empty text";

  TextValue empty;
  ErrorSlot untouched;
  allocator.FailAllocation(1);
  ReplaceByteInPlace(empty, 9, '~', allocator, untouched);
  EXPECT_EQ(untouched.ReadErrorNumber(), errors::kNone) << "the empty text needs no storage";
}

// In 16-bit units only a whole unit 9 in the text's order is replaced; a byte 9 that is half
// of another unit stays. Bytes are replaced exactly as ReplaceByteInPlace does.
TEST(ReplaceUnitInPlaceTest, WholeUnitsOfTheOrderOnly) {
  const struct {
    TextUnits units;
    std::string text;
    std::string expected;
    const char* rule;
  } cases[] = {
      {TextUnits::kUtf16LittleEndian, "a\0\t\0\t\t\0\t"s, "a\0~\0\t\t\0\t"s,
       "LE: 0009 becomes 007E; 0909 and 0900 stay"},
      {TextUnits::kUtf16BigEndian, "\0a\0\t\t\0\t\t"s, "\0a\0~\t\0\t\t"s,
       "BE: 0009 becomes 007E; 0900 and 0909 stay"},
      {TextUnits::kUtf16LittleEndian, "\t\0\t"s, "~\0\t"s, "an odd last byte is no unit"},
      {TextUnits::kUtf16BigEndian, "", "", "the empty text"},
      {TextUnits::kUtf32LittleEndian, "\t\0\0\0\t\0\0\x01\0\t\0\0\t\0\0"s,
       "~\0\0\0\t\0\0\x01\0\t\0\0\t\0\0"s, "32LE: 00000009 only; three last bytes stay"},
      {TextUnits::kUtf32BigEndian, "\0\0\0\t\x01\0\0\t\t\0\0\0"s, "\0\0\0~\x01\0\0\t\t\0\0\0"s,
       "32BE: 00000009 only"},
      {TextUnits::kBytes, "a\t\0\t"s, "a~\0~"s, "bytes: every byte 9"},
  };
  for (const auto& c : cases) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    {
      TextValue text = MakeText(allocator, c.text);
      ReplaceUnitInPlace(text, c.units, 9, '~', allocator, slot);
      EXPECT_EQ(text.View(), c.expected) << c.rule;
      TextValue borrowed = TextValue::Borrow(c.text);
      ReplaceUnitInPlace(borrowed, c.units, 9, '~', allocator, slot);
      EXPECT_EQ(borrowed.View(), c.expected) << c.rule << ": a borrowed text gets its own copy";
      EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone) << c.rule;
    }
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
  FakeTextAllocator allocator;
  ErrorSlot slot;
  TextValue failing = TextValue::Literal("\t\0"sv);
  allocator.FailAllocation(1);
  ReplaceUnitInPlace(failing, TextUnits::kUtf16LittleEndian, 9, '~', allocator, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_TRUE(failing.IsEmpty());
}

TEST(ReplaceAllTest, ObtainsStorageOnceAtTheExactLength) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  const TextValue text = MakeText(allocator, "abab");
  const TextValue pattern = MakeText(allocator, "ab");
  const TextValue replacement = MakeText(allocator, "xyz");
  allocator.requests.clear();
  EXPECT_EQ(ReplaceAll(text, pattern, replacement, allocator, slot).View(), "xyzxyz");
  EXPECT_EQ(allocator.requests, std::vector<std::int32_t>{6});
}

// The length rule is checked without building a 2 GB text: the allocator is asked for the new
// length (then refuses, so nothing is built) exactly when the length test passes.
TEST(ReplaceAllTest, ResultLengthLimitIsTheLargestSigned32BitCount) {
  struct {
    int extra;  // bytes of 'b' beside 65535 occurrences of 'a' replaced by 32768 bytes
    ErrorNumber expected;
    const char* rule;
  } cases[] = {
      {32767, errors::kOutOfMemory, "exactly 2147483647 bytes passes the length test"},
      {32768, errors::kInvalidCall, "one byte more records 5"},
  };
  for (const auto& c : cases) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    const TextValue text = MakeText(
        allocator, std::string(65535, 'a') + std::string(static_cast<std::size_t>(c.extra), 'b'));
    const TextValue pattern = MakeText(allocator, "a");
    const TextValue replacement = MakeText(allocator, std::string(32768, 'r'));
    allocator.requests.clear();
    allocator.FailAllocation(1);
    const TextValue result = ReplaceAll(text, pattern, replacement, allocator, slot);
    EXPECT_EQ(result.Length(), 0) << c.rule;
    EXPECT_EQ(slot.ReadErrorNumber(), c.expected) << c.rule;
    if (c.expected == errors::kOutOfMemory) {
      EXPECT_EQ(allocator.requests, std::vector<std::int32_t>{2147483647}) << c.rule;
    } else {
      EXPECT_TRUE(allocator.requests.empty()) << c.rule << ": no storage is asked for";
    }
  }
}

TEST(ReplaceAllTest, FailedStorageRecordsOutOfMemoryAndGivesTheEmptyText) {
  struct {
    std::string_view text, pattern, replacement;
    const char* rule;
  } cases[] = {
      {"a\tb", "\t", "~", "the conversion's one-byte replacement"},
      {"abab", "ab", "xyz", "a replacement that changes the length"},
      {"abc", "x", "yy", "nothing found: the copy fails"},
      {"abc", "", "yy", "empty pattern: the copy fails"},
  };
  for (const auto& c : cases) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    {
      const TextValue text = MakeText(allocator, c.text);
      const TextValue pattern = MakeText(allocator, c.pattern);
      const TextValue replacement = MakeText(allocator, c.replacement);
      allocator.FailAllocation(1);
      EXPECT_EQ(ReplaceAll(text, pattern, replacement, allocator, slot).Length(), 0) << c.rule;
      EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory) << c.rule;
      EXPECT_EQ(text.View(), c.text) << c.rule;
    }
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
}

TEST(TextFromCodesTest, LowEightBitsAndMinusOneSkipped) {
  struct {
    std::initializer_list<std::int32_t> codes;
    std::string_view expected;
  } cases[] = {
      {{9}, "\t"}, {{65, 66, 67}, "ABC"}, {{321}, "A"}, {{256}, "\0"sv}, {{-2}, "\xFE"},
      {{-1}, ""},  {{65, -1, 66}, "AB"},
  };
  for (const auto& c : cases) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    EXPECT_EQ(TextFromCodes(c.codes, allocator, slot).View(), c.expected);
    EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
  }
}

TEST(TextFromCodesTest, FailedStorageRecordsOutOfMemoryAndGivesTheEmptyText) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  allocator.FailAllocation(1);
  EXPECT_EQ(TextFromCodes({9}, allocator, slot).Length(), 0);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
}

}  // namespace
}  // namespace sepswap
