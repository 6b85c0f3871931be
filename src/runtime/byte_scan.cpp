#include "runtime/byte_scan.h"

#include <cstring>

// Wider vector code for the byte loops where the processor has it, chosen once at run time:
// - AVX2 on x86-64 outside Windows, where the stack is aligned for 32-byte vectors and the
//   compiler's run-time processor check is at hand;
// - SSE2 on 32-bit x86 built for processors without it (the Windows program): there the
//   16-byte forms are compiled for SSE2 alone, and the plain forms stay for a processor that
//   lacks it. Without them the 16-byte blocks below would be split into bytes by the compiler,
//   and each run found by two calls of the C library's memchr.
// Functions built for the wider set carry its SEPSWAP_TARGET_ macro and are called only when
// the matching Has...() says so.
#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define SEPSWAP_AVX2_DISPATCH 1
#define SEPSWAP_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define SEPSWAP_AVX2_DISPATCH 0
#endif

#if defined(__i386__) && !defined(__SSE2__) && defined(__GNUC__)
#define SEPSWAP_SSE2_DISPATCH 1
#define SEPSWAP_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define SEPSWAP_SSE2_DISPATCH 0
#define SEPSWAP_TARGET_SSE2
#endif

#if SEPSWAP_AVX2_DISPATCH || SEPSWAP_SSE2_DISPATCH
namespace sepswap {
namespace {

#if SEPSWAP_AVX2_DISPATCH
// Whether the processor runs AVX2 instructions; asked of the processor once.
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

#if SEPSWAP_SSE2_DISPATCH
// Whether the processor runs SSE2 instructions; asked of the processor once.
bool HasSse2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has;
}
#endif

}  // namespace
}  // namespace sepswap
#endif

#if defined(__SSE2__) || SEPSWAP_SSE2_DISPATCH
#define SEPSWAP_HAS_SSE2_FORMS 1
#include <emmintrin.h>
#else
#define SEPSWAP_HAS_SSE2_FORMS 0
#endif
#if SEPSWAP_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace sepswap {
namespace {

#if SEPSWAP_AVX2_DISPATCH
// CopyRun 32 bytes at a time, for 32 bytes or more.
SEPSWAP_TARGET_AVX2 std::size_t CopyRunAvx2(const std::uint8_t* from, std::size_t count,
                                            std::uint8_t* to, std::uint8_t stop,
                                            std::uint8_t otherStop) {
  const __m256i stopBytes = _mm256_set1_epi8(static_cast<char>(stop));
  const __m256i otherStopBytes = _mm256_set1_epi8(static_cast<char>(otherStop));
  const auto copyBlock = [&](std::size_t at) SEPSWAP_TARGET_AVX2 {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), block);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(block, stopBytes), _mm256_cmpeq_epi8(block, otherStopBytes))));
  };
  std::size_t at = 0;
  for (; at + 32 <= count; at += 32) {
    const unsigned stops = copyBlock(at);
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at == count) return count;
  // The last block ends with the bytes: those it shares with the one before hold no stop.
  const unsigned stops = copyBlock(count - 32);
  return stops != 0 ? count - 32 + static_cast<std::size_t>(__builtin_ctz(stops)) : count;
}
#endif

// The word `word` with each byte `from` turned into `to`; `fromBytes` and `flipBytes` hold
// `from` and from ^ to in every byte. A byte of `differs` is 0 exactly where the word holds
// `from`, and the top bit of each byte of `hits` is set exactly there: the sum cannot carry
// from one byte into the next.
std::uint64_t OverwriteInWord(std::uint64_t word, std::uint64_t fromBytes,
                              std::uint64_t flipBytes) {
  constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t differs = word ^ fromBytes;
  const std::uint64_t hits = ~(((differs & kLowSeven) + kLowSeven) | differs) & ~kLowSeven;
  return word ^ (((hits >> 7) * 0xFF) & flipBytes);
}

// Sixteen bytes as one value: the compiler makes the compare and the masks single vector
// instructions where the processor has them, and plain word operations where it has not.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// OverwriteByte 16 bytes at a time, for 16 bytes or more. Where SSE2 is chosen at run time the
// plain build of these vectors would take each byte apart, so it is used there only for SSE2.
SEPSWAP_TARGET_SSE2 void OverwriteByte16(std::uint8_t* bytes, std::size_t count, std::uint8_t from,
                                         std::uint8_t to) {
  const Bytes16 fromBytes = from - Bytes16{};
  const Bytes16 flipBytes = static_cast<std::uint8_t>(from ^ to) - Bytes16{};
  const auto overwrite = [&](std::uint8_t* at) SEPSWAP_TARGET_SSE2 {
    Bytes16 block;
    std::memcpy(&block, at, 16);
    block ^= reinterpret_cast<Bytes16>(block == fromBytes) & flipBytes;
    std::memcpy(at, &block, 16);
  };
  for (std::size_t i = 0; i + 16 <= count; i += 16) overwrite(bytes + i);
  if (count % 16 != 0) overwrite(bytes + count - 16);
}

#if SEPSWAP_AVX2_DISPATCH
// OverwriteByte 32 bytes at a time, for 32 bytes or more.
SEPSWAP_TARGET_AVX2 void OverwriteByteAvx2(std::uint8_t* bytes, std::size_t count,
                                           std::uint8_t from, std::uint8_t to) {
  const __m256i fromBytes = _mm256_set1_epi8(static_cast<char>(from));
  const __m256i flipBytes = _mm256_set1_epi8(static_cast<char>(from ^ to));
  const auto overwrite = [&](std::uint8_t* at) SEPSWAP_TARGET_AVX2 {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    block =
        _mm256_xor_si256(block, _mm256_and_si256(_mm256_cmpeq_epi8(block, fromBytes), flipBytes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), block);
  };
  for (std::size_t i = 0; i + 32 <= count; i += 32) overwrite(bytes + i);
  if (count % 32 != 0) overwrite(bytes + count - 32);
}
#endif

#if SEPSWAP_HAS_SSE2_FORMS
// The run of the `count` bytes at `from` before the first `stop` or `otherStop`, 16 bytes at a
// time: CopyRun when kCopy, each block copied to `to` on the way, and FindRunEnd, which only
// looks, when not.
template <bool kCopy>
SEPSWAP_TARGET_SSE2 std::size_t RunSse2(const std::uint8_t* from, std::size_t count,
                                        std::uint8_t* to, std::uint8_t stop,
                                        std::uint8_t otherStop) {
  const __m128i stopBytes = _mm_set1_epi8(static_cast<char>(stop));
  const __m128i otherStopBytes = _mm_set1_epi8(static_cast<char>(otherStop));
  // Copies the 16 bytes at `at` where kCopy and gives a bit for each of them that stops the run.
  const auto copyBlock = [&](std::size_t at) SEPSWAP_TARGET_SSE2 {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, stopBytes), _mm_cmpeq_epi8(block, otherStopBytes))));
  };
  if (count < 16) {
    for (std::size_t at = 0; at < count; ++at) {
      const std::uint8_t byte = from[at];
      if (byte == stop || byte == otherStop) return at;
      if constexpr (kCopy) to[at] = byte;
    }
    return count;
  }
  std::size_t at = 0;
  // Two blocks a round: their loads and compares overlap.
  for (; at + 32 <= count; at += 32) {
    const unsigned stops = copyBlock(at) | copyBlock(at + 16) << 16;
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at + 16 <= count) {
    const unsigned stops = copyBlock(at);
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
    at += 16;
  }
  if (at == count) return count;
  // The last block ends with the bytes: those it shares with the one before hold no stop.
  const unsigned stops = copyBlock(count - 16);
  return stops != 0 ? count - 16 + static_cast<std::size_t>(__builtin_ctz(stops)) : count;
}
#endif

}  // namespace

std::size_t FindRunEnd(const std::uint8_t* bytes, std::size_t count, std::uint8_t stop,
                       std::uint8_t otherStop) {
#if SEPSWAP_SSE2_DISPATCH
  // The system's memchr may compare a byte at a time (Wine's does), and two of them go over
  // the run.
  if (HasSse2()) return RunSse2<false>(bytes, count, nullptr, stop, otherStop);
#endif
  // memchr compares a vector of bytes at a time; the second search covers only the bytes before
  // the first stop.
  const auto* firstStop = static_cast<const std::uint8_t*>(std::memchr(bytes, stop, count));
  const std::size_t scanned = firstStop != nullptr ? std::size_t(firstStop - bytes) : count;
  const auto* secondStop = static_cast<const std::uint8_t*>(std::memchr(bytes, otherStop, scanned));
  return secondStop != nullptr ? std::size_t(secondStop - bytes) : scanned;
}

std::size_t CopyRun(const std::uint8_t* from, std::size_t count, std::uint8_t* to,
                    std::uint8_t stop, std::uint8_t otherStop) {
#if SEPSWAP_AVX2_DISPATCH
  if (count >= 32 && HasAvx2()) return CopyRunAvx2(from, count, to, stop, otherStop);
#endif
#if SEPSWAP_SSE2_DISPATCH
  if (HasSse2()) return RunSse2<true>(from, count, to, stop, otherStop);
#elif SEPSWAP_HAS_SSE2_FORMS
  return RunSse2<true>(from, count, to, stop, otherStop);
#endif
#if !SEPSWAP_HAS_SSE2_FORMS || SEPSWAP_SSE2_DISPATCH
  const std::size_t run = FindRunEnd(from, count, stop, otherStop);
  std::memcpy(to, from, run);
  return run;
#endif
}

// Sixteen (or eight) bytes at a time. The last, partial block is done as the block that ends
// with the span: bytes done twice hold no `from` any more after the first time, so the second
// changes nothing.
void OverwriteByte(std::uint8_t* bytes, std::size_t count, std::uint8_t from, std::uint8_t to) {
#if SEPSWAP_AVX2_DISPATCH
  if (count >= 32 && HasAvx2()) return OverwriteByteAvx2(bytes, count, from, to);
#endif
#if SEPSWAP_SSE2_DISPATCH
  if (count >= 16 && HasSse2()) return OverwriteByte16(bytes, count, from, to);
#else
  if (count >= 16) return OverwriteByte16(bytes, count, from, to);
#endif
  constexpr std::uint64_t kEachByte = 0x0101010101010101;
  const std::uint64_t fromBytes = kEachByte * from;
  const std::uint64_t flipBytes = kEachByte * static_cast<std::uint8_t>(from ^ to);
  std::uint64_t word = 0;
  if (count < 8) {
    if (count == 0) return;
    std::memcpy(&word, bytes, count);  // the bytes past the text are 0 and never stored
    word = OverwriteInWord(word, fromBytes, flipBytes);
    std::memcpy(bytes, &word, count);
    return;
  }
  std::memcpy(&word, bytes, 8);
  word = OverwriteInWord(word, fromBytes, flipBytes);
  std::memcpy(bytes, &word, 8);
  std::memcpy(&word, bytes + count - 8, 8);
  word = OverwriteInWord(word, fromBytes, flipBytes);
  std::memcpy(bytes + count - 8, &word, 8);
}

}  // namespace sepswap
