#include "runtime/error_slot.h"

#include <gtest/gtest.h>

namespace sepswap {
namespace {

TEST(ErrorSlotTest, KeepsOnlyTheLastRecordingAndStoresZeroAs51) {
  ErrorSlot slot;
  EXPECT_EQ(slot.ReadErrorNumber(), 0);
  slot.RecordErrorNumber(53);
  slot.RecordErrorNumber(70);
  EXPECT_EQ(slot.ReadErrorNumber(), 70);
  EXPECT_EQ(slot.ReadErrorNumber(), 70) << "a read leaves the slot as it was";
  slot.RecordErrorNumber(0);
  EXPECT_EQ(slot.ReadErrorNumber(), 51);
  slot.RecordErrorNumber(255);
  EXPECT_EQ(slot.ReadErrorNumber(), 255);
  slot.ClearErrorNumber();
  EXPECT_EQ(slot.ReadErrorNumber(), 0);
}

}  // namespace
}  // namespace sepswap
