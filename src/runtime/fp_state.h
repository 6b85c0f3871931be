#pragma once

#include <cstdint>

namespace sepswap {

// The floating-point control state that a platform call might change under us: on x86 the x87
// control word and MXCSR, elsewhere the whole <cfenv> environment. The build picks the file
// that carries it out, so the layout is opaque storage here.
struct FpState {
  alignas(8) std::uint32_t words[16];
};

// Keeps the current control state in `state`.
void SaveFpState(FpState& state);
// Puts the unit in its initial state: extended precision where there is one, rounding to
// nearest, every exception masked.
void ResetFpState();
// Brings back a state that SaveFpState kept.
void RestoreFpState(const FpState& state);

}  // namespace sepswap
