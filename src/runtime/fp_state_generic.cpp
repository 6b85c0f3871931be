#include <cfenv>
#include <cstring>

#include "runtime/fp_state.h"

// Processors without a known control-word layout keep the whole <cfenv> environment.

namespace sepswap {

static_assert(sizeof(std::fenv_t) <= sizeof(FpState::words), "fenv_t does not fit FpState");
static_assert(alignof(std::fenv_t) <= alignof(FpState), "fenv_t is aligned more strictly");

void SaveFpState(FpState& state) {
  std::fenv_t environment;
  std::fegetenv(&environment);
  std::memcpy(state.words, &environment, sizeof environment);
}

void ResetFpState() {
  std::fesetenv(FE_DFL_ENV);
}

void RestoreFpState(const FpState& state) {
  std::fenv_t environment;
  std::memcpy(&environment, state.words, sizeof environment);
  std::fesetenv(&environment);
}

}  // namespace sepswap
