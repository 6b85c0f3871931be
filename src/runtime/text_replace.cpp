#include "runtime/text_replace.h"

#include <cstring>

#include "runtime/byte_scan.h"
#include "runtime/text_search.h"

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

void ReplaceUnitInPlace(TextValue& text, TextUnits units, std::uint32_t from, std::uint32_t to,
                        TextAllocator& allocator, ErrorSlot& slot) {
  if (units == TextUnits::kBytes) {
    ReplaceByteInPlace(text, static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                       allocator, slot);
    return;
  }
  if (text.IsEmpty()) return;
  if (!text.OwnsStorage()) text = CopyOrEmpty(text, allocator, slot);
  OverwriteUnit(text.MutableBytes(), static_cast<std::size_t>(text.Length() / WidthOf(units)),
                units, from, to);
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
