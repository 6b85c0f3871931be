#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "runtime/error_slot.h"

namespace sepswap {

// Storage for the bytes of texts. Abstract so that tests can make any allocation fail; only
// success or failure of an allocation matters to the system.
class TextAllocator {
 public:
  virtual ~TextAllocator() = default;
  // Gives storage for `length` bytes (1 or more), or null when none can be obtained.
  virtual std::uint8_t* Allocate(std::int32_t length) = 0;
  // Releases storage that Allocate gave.
  virtual void Free(std::uint8_t* bytes) = 0;
};

// The allocator of the real program: the C heap.
class HeapTextAllocator final : public TextAllocator {
 public:
  std::uint8_t* Allocate(std::int32_t length) override;
  void Free(std::uint8_t* bytes) override;
};

// A length-counted byte string. Any byte may occur, 0 included; nothing relies on a terminator.
// The empty text owns no storage, but for one emptied by Clear, which keeps it for reuse. Texts
// are values: no operation changes its operands, and a copy is made explicitly (Copy) because
// obtaining its storage can fail and must be recorded.
class TextValue {
 public:
  // A text that would be longer records kInvalidCall (5) wherever it would arise, the number
  // a too long replacement result has; kOutOfMemory (7) is for storage that cannot be obtained.
  static constexpr std::int32_t kMaxLength = std::numeric_limits<std::int32_t>::max();

  TextValue() = default;
  ~TextValue() { Release(); }
  TextValue(TextValue&& other) noexcept { Take(other); }
  TextValue& operator=(TextValue&& other) noexcept;
  TextValue(const TextValue&) = delete;
  TextValue& operator=(const TextValue&) = delete;

  // A text of `length` bytes whose contents the caller fills through MutableBytes; the empty
  // text for length 0. When storage cannot be obtained: records 7 and gives nothing.
  static std::optional<TextValue> Obtain(TextAllocator& allocator, std::int32_t length,
                                         ErrorSlot& slot);
  // A new text holding a copy of `bytes`; records 5 or 7 and gives nothing on failure.
  static std::optional<TextValue> FromBytes(TextAllocator& allocator, std::string_view bytes,
                                            ErrorSlot& slot);
  // A text over bytes with static storage duration (a literal): it owns nothing.
  static TextValue Literal(std::string_view bytes) { return Borrow(bytes); }
  // A text over bytes that the caller keeps unchanged for as long as the text lives: it owns
  // nothing. For handing a text to an operation that consumes its argument without copying it.
  static TextValue Borrow(std::string_view bytes);

  // An independent copy of this text; records 7 and gives nothing on failure.
  std::optional<TextValue> Copy(TextAllocator& allocator, ErrorSlot& slot) const {
    return FromBytes(allocator, View(), slot);
  }

  // Appends `bytes`, growing the storage geometrically so that a text built by many appends
  // costs amortised linear time. On failure the text is unchanged, false is returned and 5 or
  // 7 is recorded.
  bool Append(TextAllocator& allocator, std::string_view bytes, ErrorSlot& slot);
  // Makes sure that at least `room` bytes of room (1 or more) follow the text, obtaining storage
  // as Append grows it only when there are fewer; the bytes are unchanged either way. On failure
  // the text is unchanged and false is returned, with 5 or 7 recorded.
  bool ReserveRoom(TextAllocator& allocator, std::int32_t room, ErrorSlot& slot) {
    return Room() >= room || Grow(allocator, room, slot);
  }

  // The storage past the end of a text that owns it, which may be filled without obtaining any:
  // Room() bytes from RoomBytes(). A text that owns nothing has none.
  std::int32_t Room() const { return allocator_ != nullptr ? capacity_ - length_ : 0; }
  std::uint8_t* RoomBytes() { return bytes_ + length_; }
  // Makes the first `count` bytes of the room, already written, part of the text
  // (0 <= count <= Room()).
  void Extend(std::int32_t count) { length_ += count; }
  // Makes the text empty and keeps the storage it owns, so that later appends that fit in it
  // obtain none. A text that owns nothing (a literal, a borrowed text) just becomes empty.
  void Clear();
  // Whether the text owns its storage, so that MutableBytes may write it: false for a text that
  // never obtained any, a literal and a borrowed text.
  bool OwnsStorage() const { return allocator_ != nullptr; }

  std::int32_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  const std::uint8_t* Bytes() const { return bytes_; }
  // Writable bytes of a text this code obtained (never of a literal).
  std::uint8_t* MutableBytes() { return bytes_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(bytes_), static_cast<std::size_t>(length_)};
  }

 private:
  // Obtains storage for the text and `extra` bytes more, by Append's rule, and moves the text
  // into it; records 5 or 7 and gives false on failure.
  bool Grow(TextAllocator& allocator, std::int32_t extra, ErrorSlot& slot);
  void Release();
  void Take(TextValue& other) noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t capacity_ = 0;
  TextAllocator* allocator_ = nullptr;  // null: the text owns no storage
};

bool operator==(const TextValue& a, const TextValue& b);

}  // namespace sepswap
