#include "app/text_replace.h"

#include <cstring>

#include "runtime/cpu_features.h"
#include "runtime/text_search.h"

#if SEPSWAP_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace sepswap {
namespace {

// memcpy for counts that may be 0 with a null pointer (the empty text owns no storage).
std::uint8_t* CopyBytes(std::uint8_t* out, const std::uint8_t* from, std::int32_t count) {
  if (count > 0) std::memcpy(out, from, static_cast<std::size_t>(count));
  return out + count;
}

TextValue CopyOrEmpty(const TextValue& text, TextAllocator& allocator, ErrorSlot& slot) {
  auto copy = text.Copy(allocator, slot);
  return copy ? std::move(*copy) : TextValue();
}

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

// Overwrites each byte `from` in bytes[0, count) by `to` sixteen (or eight) bytes at a time and
// without a branch per byte: tab-delimited lines hold a tab every few bytes, so a search call
// per hit, or a byte loop that mispredicts at each one, costs several times more. The last,
// partial block is done as the block that ends with the text: bytes done twice hold no `from`
// any more after the first time, so the second changes nothing.
void OverwriteByte(std::uint8_t* bytes, std::size_t count, std::uint8_t from, std::uint8_t to) {
#if SEPSWAP_AVX2_DISPATCH
  if (count >= 32 && HasAvx2()) return OverwriteByteAvx2(bytes, count, from, to);
#endif
  if (count >= 16) {
    const Bytes16 fromBytes = from - Bytes16{};
    const Bytes16 flipBytes = static_cast<std::uint8_t>(from ^ to) - Bytes16{};
    const auto overwrite = [&](std::uint8_t* at) {
      Bytes16 block;
      std::memcpy(&block, at, 16);
      block ^= reinterpret_cast<Bytes16>(block == fromBytes) & flipBytes;
      std::memcpy(at, &block, 16);
    };
    for (std::size_t i = 0; i + 16 <= count; i += 16) overwrite(bytes + i);
    if (count % 16 != 0) overwrite(bytes + count - 16);
    return;
  }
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

// One byte for another keeps the length, so the result is the text with each hit overwritten;
// the counting pass can only confirm a length that is already known.
TextValue ReplaceByte(const TextValue& text, std::uint8_t from, std::uint8_t to,
                      TextAllocator& allocator, ErrorSlot& slot) {
  TextValue result = CopyOrEmpty(text, allocator, slot);
  OverwriteByte(result.MutableBytes(), static_cast<std::size_t>(result.Length()), from, to);
  return result;
}

}  // namespace

TextValue ReplaceAll(const TextValue& text, const TextValue& pattern, const TextValue& replacement,
                     TextAllocator& allocator, ErrorSlot& slot) {
  const std::int32_t n = text.Length();
  const std::int32_t m = pattern.Length();
  const std::int32_t r = replacement.Length();
  if (m == 0 || n == 0 || n < m) return CopyOrEmpty(text, allocator, slot);
  if (m == 1 && r == 1) {
    return ReplaceByte(text, pattern.Bytes()[0], replacement.Bytes()[0], allocator, slot);
  }

  const std::string_view source = text.View();
  const std::string_view needle = pattern.View();
  std::int64_t count = 0;
  for (std::int32_t q = FindOccurrence(source, needle, 0); q >= 0;
       q = FindOccurrence(source, needle, q + m)) {
    ++count;
  }
  if (count == 0) return CopyOrEmpty(text, allocator, slot);

  // Each occurrence takes m bytes of the text, so the growth is never below -n: the new length
  // fits exactly when the sum does.
  const std::int64_t growth = count * (static_cast<std::int64_t>(r) - m);
  if (n + growth > TextValue::kMaxLength) {
    slot.RecordErrorNumber(errors::kInvalidCall);
    return TextValue();
  }
  auto result = TextValue::Obtain(allocator, static_cast<std::int32_t>(n + growth), slot);
  if (!result) return TextValue();

  std::uint8_t* out = result->MutableBytes();
  std::int32_t copiedTo = 0;
  for (std::int32_t q = FindOccurrence(source, needle, 0); q >= 0;
       q = FindOccurrence(source, needle, q + m)) {
    out = CopyBytes(out, text.Bytes() + copiedTo, q - copiedTo);
    out = CopyBytes(out, replacement.Bytes(), r);
    copiedTo = q + m;
  }
  CopyBytes(out, text.Bytes() + copiedTo, n - copiedTo);
  return std::move(*result);
}

void ReplaceByteInPlace(TextValue& text, std::uint8_t from, std::uint8_t to,
                        TextAllocator& allocator, ErrorSlot& slot) {
  if (text.IsEmpty()) return;
  if (!text.OwnsStorage()) text = CopyOrEmpty(text, allocator, slot);
  OverwriteByte(text.MutableBytes(), static_cast<std::size_t>(text.Length()), from, to);
}

TextValue TextFromCodes(std::initializer_list<std::int32_t> codes, TextAllocator& allocator,
                        ErrorSlot& slot) {
  std::int32_t length = 0;
  for (std::int32_t code : codes) length += code == -1 ? 0 : 1;
  auto result = TextValue::Obtain(allocator, length, slot);
  if (!result) return TextValue();
  std::uint8_t* out = result->MutableBytes();
  for (std::int32_t code : codes) {
    if (code != -1) *out++ = static_cast<std::uint8_t>(code & 0xFF);
  }
  return std::move(*result);
}

}  // namespace sepswap
