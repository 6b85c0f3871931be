#pragma once

#include <cstdint>

// The x87 control words the program loads. Both give extended precision (64-bit significand),
// rounding to nearest with ties to even, and every exception masked; they differ only in bits
// that have no effect. The program's own word, loaded once at start-up, keeps the infinity
// control of the 8087 set (bit 12, which no x87 since the 80387 looks at); the initial word,
// which a guarded Windows call runs with, is the one FNINIT leaves, with bit 6 set (reserved,
// read back as set whatever is loaded) and infinity control clear.

namespace sepswap {

inline constexpr std::uint16_t kX87ExceptionMasks = 0x003F;   // IM DM ZM OM UM PM, bits 0-5
inline constexpr std::uint16_t kX87Reserved = 0x0040;         // bit 6
inline constexpr std::uint16_t kX87Precision64 = 0x0300;      // precision control 11, bits 8-9
inline constexpr std::uint16_t kX87RoundToNearest = 0x0000;   // rounding control 00, bits 10-11
inline constexpr std::uint16_t kX87InfinityControl = 0x1000;  // bit 12
// The bits that decide a result: the exception masks, the precision and the rounding.
inline constexpr std::uint16_t kX87EffectiveBits = kX87ExceptionMasks | 0x0F00;

inline constexpr std::uint16_t kX87ProgramControl =
    kX87ExceptionMasks | kX87Precision64 | kX87RoundToNearest | kX87InfinityControl;
inline constexpr std::uint16_t kX87InitialControl =
    kX87ExceptionMasks | kX87Reserved | kX87Precision64 | kX87RoundToNearest;

static_assert(kX87ProgramControl == 0x133F && kX87InitialControl == 0x037F);
static_assert((kX87ProgramControl & kX87EffectiveBits) == (kX87InitialControl & kX87EffectiveBits),
              "the two words must act alike");

}  // namespace sepswap
