/*
 * Checks how the arguments are split from a raw command line and how they are copied into a text
 * value. FindCommandTail only moves a pointer past the program name, and CommandTail then makes a
 * text from that pointer through the allocator, recording a failure in the error slot.
 */
#include "cmdline/command_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_allocator.h"

namespace sepswap {
namespace {

using fakes::FakeTextAllocator;

// Only spaces are skipped after the name. Another control byte also ends the name but stays as the
// first byte of the tail.
TEST(FindCommandTailTest, Table) {
  struct {
    const char* commandLine;
    const char* tail;
    const char* rule;
  } cases[] = {
      {"prog in.txt out.txt", "in.txt out.txt", "plain program name"},
      {"prog    in.txt out.txt", "in.txt out.txt", "all spaces after the name are skipped"},
      {"\"C:\\My Dir\\prog.exe\" in.txt out.txt", "in.txt out.txt", "quoted name with a space"},
      {"\"prog\"x y", "x y", "a byte right after the closing quote starts the tail"},
      {"prog", "", "no arguments"},
      {"prog   ", "", "only spaces after the name"},
      {"prog in.txt out.txt   ", "in.txt out.txt   ", "trailing spaces stay"},
      {"prog\tin.txt out.txt", "\tin.txt out.txt", "a tab ends the name and is not skipped"},
      {" in.txt out.txt", "in.txt out.txt", "a leading space: empty program name"},
      {"prog\xE9x a", "a", "bytes above 127 belong to the name"},
      {"\tprog a", "a", "the first byte belongs to the name whatever it is"},
      {"", "", "empty command line"},
      {"\"prog a b", "", "an unclosed quote takes the whole line as the name"},
      {"\"\" a", "a", "an empty quoted name"},
      {"prog\x01 a", "\x01 a", "any control byte ends the name and starts the tail"},
  };
  for (const auto& c : cases) {
    const char* tail = FindCommandTail(c.commandLine);
    EXPECT_STREQ(tail, c.tail) << c.rule;
    // The result points into the command line itself, at the latest at its terminating zero, so it
    // is valid only as long as the line is.
    EXPECT_GE(tail, c.commandLine) << c.rule;
    EXPECT_LE(tail, c.commandLine + std::char_traits<char>::length(c.commandLine)) << c.rule;
  }
}

TEST(CommandTailTest, EveryCallGivesAFreshCopyOfTheTail) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  const char* line = "prog in.txt out.txt ";
  const char* start = FindCommandTail(line);
  TextValue first = CommandTail(start, allocator, slot);
  TextValue second = CommandTail(start, allocator, slot);
  EXPECT_EQ(first.View(), "in.txt out.txt ");
  EXPECT_EQ(second.View(), "in.txt out.txt ");
  // Different addresses show that the two texts don't share storage, so a caller may change or
  // release one without touching the other.
  EXPECT_NE(first.Bytes(), second.Bytes());
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

TEST(CommandTailTest, FailedStorageRecordsOutOfMemoryAndGivesTheEmptyText) {
  FakeTextAllocator allocator;
  ErrorSlot slot;
  allocator.FailAllocation(1);
  // A failure gives a usable empty text, so the error slot is the only sign of it.
  EXPECT_EQ(CommandTail("a b", allocator, slot).Length(), 0);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kOutOfMemory);
}

}  // namespace
}  // namespace sepswap
