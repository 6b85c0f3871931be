// The x87 control word around a platform call: reset to one that acts as the initial word,
// given back exactly as the caller had it.

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/fp_state.h"
#include "runtime/x87_control.h"

namespace sepswap {
namespace {

std::uint16_t ControlWord() {
  std::uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void LoadControlWord(std::uint16_t word) {
  __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
}

TEST(FpStateX86Test, ResetActsAsTheInitialWordAndRestoreGivesTheCallersBack) {
  struct Case {
    std::uint16_t caller;
    std::uint16_t duringCall;  // what the call loads; 0: it leaves the word alone
    bool kept;                 // the call runs with the caller's word
    const char* rule;
  } cases[] = {
      {kX87ProgramControl, 0, true, "the program's word differs only in bits without effect: kept"},
      {kX87ProgramControl, 0x027F, true,
       "a call that lowers the precision: the caller's word comes back"},
      {0x027F, 0, false, "a word that rounds to double precision: reset"},
      {0x0F7F, kX87InitialControl, false, "rounding towards zero: reset, and given back after"},
  };
  const std::uint16_t outer = ControlWord();
  for (const Case& c : cases) {
    LoadControlWord(c.caller);
    const std::uint16_t callerWord = ControlWord();  // the unit reads bit 6 as set
    FpState saved;
    SaveFpState(saved);
    ResetFpState();
    const std::uint16_t inside = ControlWord();
    if (c.duringCall != 0) LoadControlWord(c.duringCall);
    RestoreFpState(saved);
    const std::uint16_t after = ControlWord();
    LoadControlWord(outer);
    EXPECT_EQ(inside & kX87EffectiveBits, kX87InitialControl & kX87EffectiveBits) << c.rule;
    EXPECT_EQ(inside, c.kept ? callerWord : kX87InitialControl) << c.rule;
    EXPECT_EQ(after, callerWord) << c.rule;
  }
}

}  // namespace
}  // namespace sepswap
