#pragma once

#include <cstddef>
#include <cstdint>

namespace sepswap {

// The byte loops the conversion spends its time in, each over a span of bytes. They compare
// and copy 16 bytes at a time (32 on x86-64 outside Windows where the processor has AVX2; the
// 32-bit Windows program uses 16 only where the processor has SSE2; both chosen once at run
// time), so this file pair is the only place in the core that knows the processor.

// The length of the run of `count` bytes at `bytes` before the first `stop` or `otherStop`:
// `count` when there is neither.
std::size_t FindRunEnd(const std::uint8_t* bytes, std::size_t count, std::uint8_t stop,
                       std::uint8_t otherStop);

// FindRunEnd, and the run copied to `to`, which has room for `count` bytes; bytes of that room
// past the run may be written too. Finding and copying in one pass costs a third less than two
// searches and a copy, and the line reader copies every byte of the input once.
std::size_t CopyRun(const std::uint8_t* from, std::size_t count, std::uint8_t* to,
                    std::uint8_t stop, std::uint8_t otherStop);

// Overwrites each byte `from` in bytes[0, count) by `to`, without a branch per byte:
// tab-delimited lines hold a tab every few bytes, so a search call per hit, or a byte loop that
// mispredicts at each one, costs several times more.
void OverwriteByte(std::uint8_t* bytes, std::size_t count, std::uint8_t from, std::uint8_t to);

}  // namespace sepswap
