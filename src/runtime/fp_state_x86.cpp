#include "runtime/fp_state.h"
#include "runtime/x87_control.h"

// x86 (i686 and x86-64): only the two control words are kept. A platform call cannot leave
// values on the x87 stack across a call boundary, so the control words are all the state that
// matters, and saving them costs a few instructions instead of a full FSAVE.

namespace sepswap {
namespace {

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
// program's own word (kX87ProgramControl, set at start-up) acts as the initial one. So the word
// is loaded only where a bit that counts differs, and given back only where the call changed
// it; MXCSR is loaded as before, which costs next to nothing when it is the same.

void ResetFpState() {
  std::uint16_t x87Control;
  __asm__ volatile("fnstcw %0" : "=m"(x87Control));
  if ((x87Control & kX87EffectiveBits) != (kX87InitialControl & kX87EffectiveBits)) {
    __asm__ volatile("fldcw %0" : : "m"(kX87InitialControl) : "memory");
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
