/*
 * Checks who owns a text's bytes and when storage is obtained, grown, kept or released. Texts are
 * made from bytes, from literals or by appending, then copied, moved, cleared or given more room.
 * The fake allocator's log and its count of live storage show what each step cost, and the slot
 * shows whether a failure was recorded. Several checks compare the storage pointer before and
 * after a step, since equal bytes alone would not show that the storage was reused.
 */
#include "runtime/text_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_allocator.h"

namespace sepswap {
namespace {

using fakes::FakeTextAllocator;

TEST(TextValueTest, CopiesAreIndependentAndTheEmptyTextOwnsNothing) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  {
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    auto original = TextValue::FromBytes(allocator, std::string_view("a\0b", 3), slot);
    ASSERT_TRUE(original);
    auto copy = original->Copy(allocator, slot);
    ASSERT_TRUE(copy);
    // Writes to the copy alone. If the two shared storage, the original would change as well.
    copy->MutableBytes()[0] = 'z';
    EXPECT_EQ(original->View(), std::string_view("a\0b", 3));
    EXPECT_EQ(copy->View(), std::string_view("z\0b", 3));

    auto empty = TextValue::FromBytes(allocator, "", slot);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Length(), 0);
    EXPECT_EQ(empty->Bytes(), nullptr);
    EXPECT_EQ(*empty, TextValue()) << "an empty text and a text never set are the same value";
    // One for the original and one for the copy; the empty text adds none.
    EXPECT_EQ(allocator.live, 2);
  }
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(allocator.requests.size(), 2u) << "the empty text obtains no storage";
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

TEST(TextValueTest, FailedStorageRecordsOutOfMemoryAndGivesNothing) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  allocator.FailAllocation(1);
  EXPECT_FALSE(TextValue::FromBytes(allocator, "abc", slot));
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(allocator.live, 0);
}

TEST(TextValueTest, MovingHandsOverTheStorage) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  TextValue a = std::move(*TextValue::FromBytes(allocator, "abc", slot));
  TextValue b = std::move(a);
  // A text that was moved from is empty, not unspecified, so its destructor has no storage to
  // release a second time.
  EXPECT_EQ(a.Length(), 0);
  EXPECT_EQ(b.View(), "abc");
  b = TextValue::Literal("lit");
  EXPECT_EQ(allocator.live, 0) << "assignment releases the old storage; a literal owns none";
  EXPECT_EQ(b.View(), "lit");
}

TEST(TextValueTest, AppendGrowsGeometricallyAndKeepsTheTextOnFailure) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  TextValue line;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    // Pieces of 1 to 7 bytes, 39994 bytes in all. Doubling from 64 bytes reaches that in about ten
    // steps, well under the limit of 20 requests; growing to the exact length each time would take
    // thousands.
    const std::string piece(1 + i % 7, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(line.Append(allocator, piece, slot));
    expected += piece;
  }
  EXPECT_EQ(line.View(), expected);
  EXPECT_LT(allocator.requests.size(), 20u) << "storage is regrown a logarithmic number of times";
  // The storage given up at each regrowth has been released.
  EXPECT_EQ(allocator.live, 1);

  // Capacity never passes twice the length, so appending length + 1 bytes must regrow.
  allocator.FailAllAllocationsFrom(1);
  const std::string big(static_cast<std::size_t>(line.Length()) + 1, 'y');
  // The old storage must be kept until the new one is in hand, or a refusal here would lose the
  // text.
  EXPECT_FALSE(line.Append(allocator, big, slot));
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(line.View(), expected) << "a failed append leaves the text unchanged";
}

TEST(TextValueTest, ClearKeepsTheStorageForLaterAppends) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  TextValue text;
  ASSERT_TRUE(text.Append(allocator, std::string(100, 'a'), slot));
  const std::uint8_t* storage = text.Bytes();
  const std::size_t requests = allocator.requests.size();
  text.Clear();
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text, TextValue()) << "a cleared text equals the empty text";
  EXPECT_TRUE(text.OwnsStorage());
  ASSERT_TRUE(text.Append(allocator, "bc", slot));
  // 2 + 98 bytes fill the 100 bytes obtained at the start exactly, so this also checks that a full
  // fit does not regrow.
  ASSERT_TRUE(text.Append(allocator, std::string(98, 'd'), slot));
  EXPECT_EQ(text.View(), "bc" + std::string(98, 'd'));
  EXPECT_EQ(text.Bytes(), storage);
  EXPECT_EQ(allocator.requests.size(), requests) << "what fits obtains no storage";

  TextValue literal = TextValue::Literal("lit");
  EXPECT_FALSE(literal.OwnsStorage());
  literal.Clear();
  EXPECT_TRUE(literal.IsEmpty());
  EXPECT_EQ(literal.Bytes(), nullptr) << "a text that owned nothing keeps nothing";
  // The one still live belongs to the cleared text, which holds its storage until it is destroyed.
  EXPECT_EQ(allocator.live, 1);
}

// Room after the text is obtained only when there is too little, by the growth of Append; the
// bytes stay as they were, also when no storage can be had.
TEST(TextValueTest, ReserveRoomGrowsOnlyWhenTheRoomIsShort) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  // The new size is the largest of 64, twice the length, and length plus room. For 10 and 2 these
  // are 64, 20 and 12; for 100 and 2 they are 64, 200 and 102; for 100 and 150 they are 64, 200
  // and 250.
  const struct {
    std::int32_t length;  // of a text that owns exactly its bytes
    std::int32_t room;
    std::vector<std::int32_t> requests;  // after the text's own
    const char* rule;
  } cases[] = {
      {10, 2, {64}, "a short text grows to the least storage Append takes"},
      {100, 2, {200}, "a longer one doubles"},
      {100, 150, {250}, "or takes what is asked when that is more"},
  };
  for (const auto& c : cases) {
    allocator.requests.clear();
    TextValue text = MakeText(allocator, std::string(static_cast<std::size_t>(c.length), 'x'));
    ASSERT_TRUE(text.ReserveRoom(allocator, c.room, slot)) << c.rule;
    // Skips the first request, the text's own. There has to be one, so a case of length 0, which
    // obtains no storage, would not fit this table.
    EXPECT_EQ(std::vector<std::int32_t>(allocator.requests.begin() + 1, allocator.requests.end()),
              c.requests)
        << c.rule;
    EXPECT_EQ(text.View(), std::string(static_cast<std::size_t>(c.length), 'x')) << c.rule;
    EXPECT_GE(text.Room(), c.room) << c.rule;
    const std::uint8_t* storage = text.Bytes();
    // The same room again without an append in between: the room is measured from the end of the
    // text, not added to what was reserved before.
    ASSERT_TRUE(text.ReserveRoom(allocator, c.room, slot)) << c.rule;
    EXPECT_EQ(text.Bytes(), storage) << c.rule << ": room enough obtains nothing";
    EXPECT_EQ(allocator.requests.size(), c.requests.size() + 1) << c.rule;
  }
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);

  TextValue literal = TextValue::Literal("lit");
  ASSERT_TRUE(literal.ReserveRoom(allocator, 2, slot));
  EXPECT_TRUE(literal.OwnsStorage()) << "a literal has no room: it gets storage of its own";
  EXPECT_EQ(literal.View(), "lit");

  TextValue tight = MakeText(allocator, "abc");
  allocator.FailAllocation(1);
  EXPECT_FALSE(tight.ReserveRoom(allocator, 2, slot));
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
  EXPECT_EQ(tight.View(), "abc");
  // Still 0, so a caller that ignores the false result has no room to write into.
  EXPECT_EQ(tight.Room(), 0);
}

}  // namespace
}  // namespace sepswap
