/*
 * Checks a slot that holds a single error number: a second recording replaces the first, reading
 * it does not reset it, and clearing brings it back to none, whereas recording none is stored as
 * an internal error.
 */
#include "runtime/error_slot.h"

#include <gtest/gtest.h>

namespace sepswap {
namespace {

TEST(ErrorSlotTest, KeepsOnlyTheLastRecordingAndStoresNoneAsInternal) {
  ErrorSlot slot;
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
  slot.RecordErrorNumber(errors::kFileNotFound);
  slot.RecordErrorNumber(errors::kPermissionDenied);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kPermissionDenied);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kPermissionDenied)
      << "a read leaves the slot as it was";
  slot.RecordErrorNumber(errors::kNone);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kInternal);
  slot.RecordErrorNumber(255);  // any number, the largest too, is kept as it is
  EXPECT_EQ(slot.ReadErrorNumber(), 255);
  slot.ClearErrorNumber();
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kNone);
}

}  // namespace
}  // namespace sepswap
