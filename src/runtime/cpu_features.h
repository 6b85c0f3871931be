#pragma once

// Wider vector code for the byte loops where the processor has it. Only on x86-64 outside
// Windows: there the stack is aligned for 32-byte vectors and the compiler's run-time processor
// check is at hand. Functions built for AVX2 carry SEPSWAP_TARGET_AVX2 and are called only when
// HasAvx2() says so.
#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define SEPSWAP_AVX2_DISPATCH 1
#define SEPSWAP_TARGET_AVX2 __attribute__((target("avx2")))

namespace sepswap {

// Whether the processor runs AVX2 instructions; asked of the processor once.
inline bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace sepswap

#else
#define SEPSWAP_AVX2_DISPATCH 0
#endif
