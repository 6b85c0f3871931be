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

void SaveFpState(FpState& state) {
  std::uint16_t control = 0;
  std::uint32_t mxcsr = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  state.words[0] = control;
  state.words[1] = mxcsr;
}

void ResetFpState() {
  std::uint16_t control = kInitialX87Control;
  std::uint32_t mxcsr = kInitialMxcsr;
  __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

void RestoreFpState(const FpState& state) {
  std::uint16_t control = static_cast<std::uint16_t>(state.words[0]);
  std::uint32_t mxcsr = state.words[1];
  __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

}  // namespace sepswap
