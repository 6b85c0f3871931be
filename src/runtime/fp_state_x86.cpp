#include "runtime/fp_state.h"

// x86 (i686 and x86-64): only the two control words are kept. A platform call cannot leave
// values on the x87 stack across a call boundary, so the control words are all the state that
// matters, and saving them costs a few instructions instead of a full FSAVE.

namespace sepswap {
namespace {

// Extended precision, rounding to nearest, every exception masked: the state after FNINIT.
constexpr std::uint16_t kInitialX87Control = 0x037F;
// Rounding to nearest, every exception masked, no flush to zero: the state at process start.
constexpr std::uint32_t kInitialMxcsr = 0x1F80;

}  // namespace

// The words go straight between the unit and `state`: a control word stored by the unit and
// read back at once waits for the store to complete, which cost more than the instructions.
// words[0] holds the x87 control word in its low half (the high half is never read), words[1]
// MXCSR.
void SaveFpState(FpState& state) {
  __asm__ volatile("fnstcw %0" : "=m"(state.words[0]));
  __asm__ volatile("stmxcsr %0" : "=m"(state.words[1]));
}

// Loading an x87 control word that differs from the one in force costs about a hundred times
// one that does not (90 ns a change against 1 ns on the machine of docs/performance.md), and the
// program's own word (0x133F, set at start-up, read back as 0x137F) differs from the initial
// one only in bit 12, infinity control, which has no effect since the 80387. So the word is
// loaded only where a bit that counts differs, and given back only where the call changed it;
// MXCSR is loaded as before, which costs next to nothing when it is the same.
constexpr std::uint16_t kEffectiveX87Bits = 0x0F3F;  // exception masks, precision, rounding

void ResetFpState() {
  std::uint16_t x87Control;
  __asm__ volatile("fnstcw %0" : "=m"(x87Control));
  if ((x87Control & kEffectiveX87Bits) != (kInitialX87Control & kEffectiveX87Bits)) {
    __asm__ volatile("fldcw %0" : : "m"(kInitialX87Control) : "memory");
  }
  __asm__ volatile("ldmxcsr %0" : : "m"(kInitialMxcsr) : "memory");
}

void RestoreFpState(const FpState& state) {
  std::uint16_t x87Control;
  __asm__ volatile("fnstcw %0" : "=m"(x87Control));
  if (x87Control != static_cast<std::uint16_t>(state.words[0])) {
    __asm__ volatile("fldcw %0" : : "m"(state.words[0]) : "memory");
  }
  __asm__ volatile("ldmxcsr %0" : : "m"(state.words[1]) : "memory");
}

}  // namespace sepswap
