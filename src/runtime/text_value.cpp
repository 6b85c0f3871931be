#include "runtime/text_value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace sepswap {

std::uint8_t* HeapTextAllocator::Allocate(std::int32_t length) {
  return static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
}

void HeapTextAllocator::Free(std::uint8_t* bytes) {
  std::free(bytes);
}

TextValue& TextValue::operator=(TextValue&& other) noexcept {
  if (this != &other) {
    Release();
    Take(other);
  }
  return *this;
}

std::optional<TextValue> TextValue::Obtain(TextAllocator& allocator, std::int32_t length,
                                           ErrorSlot& slot) {
  TextValue text;
  if (length <= 0) return text;
  text.bytes_ = allocator.Allocate(length);
  if (text.bytes_ == nullptr) {
    slot.RecordErrorNumber(errors::kOutOfMemory);
    return std::nullopt;
  }
  text.length_ = length;
  text.capacity_ = length;
  text.allocator_ = &allocator;
  return text;
}

std::optional<TextValue> TextValue::FromBytes(TextAllocator& allocator, std::string_view bytes,
                                              ErrorSlot& slot) {
  if (bytes.size() > static_cast<std::size_t>(kMaxLength)) {
    slot.RecordErrorNumber(errors::kInvalidCall);
    return std::nullopt;
  }
  auto text = Obtain(allocator, static_cast<std::int32_t>(bytes.size()), slot);
  if (text && !bytes.empty()) std::memcpy(text->bytes_, bytes.data(), bytes.size());
  return text;
}

TextValue TextValue::Borrow(std::string_view bytes) {
  TextValue text;
  if (bytes.empty()) return text;
  // Borrowed bytes are never written; MutableBytes is for texts this code obtained.
  text.bytes_ = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data()));
  text.length_ = static_cast<std::int32_t>(bytes.size());
  text.capacity_ = text.length_;
  return text;
}

bool TextValue::Append(TextAllocator& allocator, std::string_view bytes, ErrorSlot& slot) {
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<std::size_t>(kMaxLength - length_)) {
    slot.RecordErrorNumber(errors::kInvalidCall);
    return false;
  }
  const auto count = static_cast<std::int32_t>(bytes.size());
  if (Room() < count && !Grow(allocator, count, slot)) return false;
  std::memcpy(bytes_ + length_, bytes.data(), bytes.size());
  length_ += count;
  return true;
}

bool TextValue::Grow(TextAllocator& allocator, std::int32_t extra, ErrorSlot& slot) {
  if (extra > kMaxLength - length_) {
    slot.RecordErrorNumber(errors::kInvalidCall);
    return false;
  }
  const std::int32_t needed = length_ + extra;
  // Doubling, capped at the largest length, keeps the total copying linear in the final size.
  const std::int32_t grown =
      capacity_ > kMaxLength / 2 ? kMaxLength : std::max(needed, std::max(capacity_ * 2, 64));
  std::uint8_t* storage = allocator.Allocate(grown);
  if (storage == nullptr) {
    slot.RecordErrorNumber(errors::kOutOfMemory);
    return false;
  }
  if (length_ > 0) std::memcpy(storage, bytes_, static_cast<std::size_t>(length_));
  const std::int32_t keptLength = length_;
  Release();
  bytes_ = storage;
  length_ = keptLength;
  capacity_ = grown;
  allocator_ = &allocator;
  return true;
}

void TextValue::Clear() {
  if (allocator_ == nullptr) {
    Release();
    return;
  }
  length_ = 0;
}

void TextValue::Release() {
  if (allocator_ != nullptr) allocator_->Free(bytes_);
  bytes_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  allocator_ = nullptr;
}

void TextValue::Take(TextValue& other) noexcept {
  bytes_ = std::exchange(other.bytes_, nullptr);
  length_ = std::exchange(other.length_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  allocator_ = std::exchange(other.allocator_, nullptr);
}

bool operator==(const TextValue& a, const TextValue& b) {
  return a.View() == b.View();
}

}  // namespace sepswap
