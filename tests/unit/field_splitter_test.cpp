/*
 * Checks ParseField in two ways: a table of texts, delimiters and indexes pins down which bytes
 * come back, and two further tests make a fake allocator fail to pin down what happens to storage
 * and errors. Each call reports through an ErrorSlot, which is read afterwards next to the
 * returned text. An index outside the fields and a field that is really empty give the same
 * result, empty text and no error. Allocation failures are armed only after the input texts exist,
 * because those texts come from the same allocator.
 */
#include "cmdline/field_splitter.h"

#include <gtest/gtest.h>

#include "fakes/fake_allocator.h"

namespace sepswap {
namespace {

using fakes::FakeTextAllocator;
using fakes::MakeText;

struct FieldCase {
  std::string_view text;
  std::string_view delimiter;  // empty: comma mode
  // Counts from 1 at the front and from -1 at the back; 0 selects nothing. With three fields, -2
  // selects field 3 - 2 + 1 = 2.
  std::int32_t index;
  std::string_view expected;
  const char* rule;
};

// In "aXXYc" the X at offset 1 starts a candidate that fails at offset 2. The search must resume
// at offset 2, where XY does match, so field 1 is "aX" and field 2 starts at offset 4. The
// smallest index is written as a subtraction because 2147483648 does not fit a 32-bit int; for the
// same reason, that index cannot be negated in 32 bits.
const FieldCase kFieldCases[] = {
    // Single space, as the program splits its command tail.
    {"in.txt out.txt", " ", 1, "in.txt", "first field"},
    {"in.txt out.txt", " ", 2, "out.txt", "second field"},
    {"in.txt out.txt", " ", 3, "", "past the last field"},
    {"in.txt  out.txt", " ", 2, "", "two spaces make an empty field"},
    {"in.txt  out.txt", " ", 3, "out.txt", "the name after two spaces is field 3"},
    {"in.txt", " ", 2, "", "only one name"},
    {"", " ", 1, "", "the empty text has one empty field"},
    {"", " ", 2, "", "the empty text has no second field"},
    {"in.txt out.txt ", " ", 2, "out.txt", "a trailing space ends field 2"},
    {"in.txt out.txt ", " ", 3, "", "and starts an empty field 3"},
    {" a b", " ", 1, "", "a leading space: field 1 is empty"},
    {" a b", " ", 2, "a", "a leading space shifts the fields"},
    {"\"my file.txt\" out.txt", " ", 1, "\"my", "quotes do not group"},
    {"\"my file.txt\" out.txt", " ", 2, "file.txt\"", "quote bytes stay in the names"},
    {"in.txt\tout.txt", " ", 1, "in.txt\tout.txt", "a tab does not separate"},
    {"in.txt\tout.txt", " ", 2, "", "a tab does not separate (field 2)"},
    {"a b", " ", 0, "", "index 0"},
    {"a b", " ", -1, "b", "-1 is the last field"},
    {"a b", " ", -2, "a", "-2 is the first of two"},
    {"a b", " ", -3, "", "counting from the end past the first field"},
    {"a b", " ", 2147483647, "", "the largest index"},
    {"a b", " ", -2147483647 - 1, "", "the smallest index"},
    {"a  b", " ", -2, "", "-2 of three fields is the empty middle one"},
    // Multi-byte delimiter.
    {"aXXYc", "XY", 1, "aX", "a failed candidate is retried one byte on"},
    {"aXXYc", "XY", 2, "c", "field after the delimiter"},
    {"aXYXYc", "XY", 2, "", "adjacent delimiters"},
    {"aXYXYc", "XY", 3, "c", "field after adjacent delimiters"},
    {"X", "XY", 1, "X", "text shorter than the delimiter"},
    {"aXYb", "XY", -1, "b", "negative index with a multi-byte delimiter"},
    // Comma mode.
    {"  a  ,  b  ,c", "", 1, "a", "spaces around a field are dropped"},
    {"  a  ,  b  ,c", "", 2, "b", "spaces around a middle field"},
    {"  a  ,  b  ,c", "", 3, "c", "last field"},
    {"\"a,b\" ,c", "", 1, "a,b", "a comma inside quotes does not separate"},
    {"\"a,b\" ,c", "", 2, "c", "the field after a quoted one"},
    {"\"a,b\"x ,c", "", 1, "a,b", "bytes after the closing quote are ignored"},
    {"\"a,b\"x ,c", "", 2, "c", "and the next field starts after the comma"},
    {" \"a,b", "", 1, "a,b", "an unclosed quote runs to the end"},
    {" \"a,b", "", 2, "", "and leaves no further field"},
    {"\" a \",b", "", 1, " a ", "spaces inside quotes stay"},
    {"x\"y,z\",w", "", 1, "x\"y", "a quote that is not first is ordinary"},
    {"x\"y,z\",w", "", 2, "z\"", "and does not group"},
    {"a,   ,b", "", 2, "", "a field of spaces is empty"},
    {"a,   ,b", "", 3, "b", "the field after an empty one"},
    {"a,\"b,c\",d", "", -2, "b,c", "negative index counts commas outside quotes"},
    {"a,\"b,c\",d", "", -1, "d", "last field by -1"},
    {"a,\tb", "", 2, "\tb", "a tab is not special"},
    {",a", "", 1, "", "a comma first gives an empty value"},
    {"a,", "", 2, "", "a trailing comma makes an empty last field"},
    {"a,", "", 3, "", "past the last field"},
    {"   ", "", 1, "", "only spaces"},
    {"a,b", "", 0, "", "index 0 in comma mode"},
};

TEST(ParseFieldTest, Table) {
  for (const FieldCase& c : kFieldCases) {
    // Fresh for each row, so neither a live count nor an error carries over to the next one.
    FakeTextAllocator allocator;
    ErrorSlot slot;
    {
      // The inner block destroys the delimiter and the field before the live count is checked;
      // storage they still held would otherwise look like a leak.
      const TextValue delimiter = MakeText(allocator, c.delimiter);
      const TextValue field =
          ParseField(MakeText(allocator, c.text), delimiter, c.index, allocator, slot);
      EXPECT_EQ(field.View(), c.expected)
          << c.rule << " (text '" << c.text << "', index " << c.index << ")";
      EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone) << c.rule;
    }
    EXPECT_EQ(allocator.live, 0) << c.rule;
  }
}

TEST(ParseFieldTest, FailedStorageRecordsOutOfMemoryAndGivesTheSourceText) {
  for (std::string_view delimiter : {" ", ""}) {
    FakeTextAllocator allocator;
    ErrorSlot slot;
    const TextValue delimiterText = MakeText(allocator, delimiter);
    // Field 1 is shorter than the whole text in both modes ("in.txt,out.txt" by space, "in.txt" by
    // comma), so getting the whole text back cannot be mistaken for a successful split.
    TextValue source = MakeText(allocator, "in.txt,out.txt x");
    // Taken before the move, after which source can no longer be asked for its bytes.
    const std::uint8_t* sourceBytes = source.Bytes();
    allocator.FailAllocation(1);
    const TextValue field = ParseField(std::move(source), delimiterText, 1, allocator, slot);
    EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
    EXPECT_EQ(field.View(), "in.txt,out.txt x");
    EXPECT_EQ(field.Bytes(), sourceBytes) << "the source text itself, not a copy";
  }
}

TEST(ParseFieldTest, AnEmptyFieldNeedsNoStorage) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  const TextValue delimiter = MakeText(allocator, " ");
  allocator.FailAllAllocationsFrom(1);
  // The spaces stand at offsets 1 and 2, so field 2 lies between them with length 0.
  EXPECT_EQ(ParseField(TextValue::Literal("a  b"), delimiter, 2, allocator, slot).Length(), 0);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

}  // namespace
}  // namespace sepswap
