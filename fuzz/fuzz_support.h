#pragma once

// What every fuzz target shares: splitting the fuzzer's bytes into parameters and operands,
// and failing loudly when the implementation and the reference disagree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_allocator.h"
#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap::fuzz {

// Reads an input front to back. A read past the end gives zeros (or fewer bytes), so every
// input, however short, decodes to some case and the fuzzer never wastes a run.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 once the input is used up.
  std::uint8_t TakeByte() {
    if (bytes_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return byte;
  }

  // The next four bytes as a little-endian signed number.
  std::int32_t TakeInt32() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{TakeByte()} << shift;
    return static_cast<std::int32_t>(value);
  }

  // A field or position index: one signed byte, so that small indexes (those that name real
  // fields) are common; the byte -128 instead takes any 32-bit value from the next four bytes.
  std::int32_t TakeIndex() {
    const auto small = static_cast<std::int8_t>(TakeByte());
    return small == -128 ? TakeInt32() : small;
  }

  // Up to `count` next bytes.
  std::string_view TakeBytes(std::size_t count) {
    const std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(taken.size());
    return taken;
  }

  bool Empty() const { return bytes_.empty(); }

  // Everything not yet taken.
  std::string_view TakeRest() { return TakeBytes(bytes_.size()); }

 private:
  std::string_view bytes_;
};

// Maps every byte onto a few letters, so that operands dense in delimiters, quotes and
// near-miss candidates are as common as the fuzzer's random bytes.
inline std::string FoldOnto(std::string_view bytes, std::string_view alphabet) {
  std::string folded(bytes);
  for (char& c : folded) c = alphabet[static_cast<std::uint8_t>(c) % alphabet.size()];
  return folded;
}

// Shows a byte string so that a failure report is readable whatever the bytes.
inline std::string Escaped(std::string_view bytes) {
  std::string out = "'";
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 32 && byte < 127 && byte != '\\' && byte != '\'') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out + "'";
}

// Ends the run as a crash, which libFuzzer keeps as an artifact, when `holds` is false.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void RequireEqual(std::string_view actual, std::string_view expected, const char* what) {
  if (actual == expected) return;
  std::fprintf(stderr, "fuzz check failed: %s\n  actual:   %s\n  expected: %s\n", what,
               Escaped(actual).c_str(), Escaped(expected).c_str());
  std::abort();
}

inline void RequireSlot(const ErrorSlot& slot, ErrorNumber expected, const char* what) {
  if (slot.ReadErrorNumber() == expected) return;
  std::fprintf(stderr, "fuzz check failed: %s\n  slot holds %d, expected %d\n", what,
               slot.ReadErrorNumber(), expected);
  std::abort();
}

// An operand in storage of exactly its length, so that the sanitizer catches any read beyond
// it. The allocator must still be able to give storage.
inline TextValue MakeOperand(fakes::FakeTextAllocator& allocator, std::string_view bytes) {
  ErrorSlot slot;
  auto text = TextValue::FromBytes(allocator, bytes, slot);
  Require(text.has_value(), "operand storage");
  return std::move(*text);
}

}  // namespace sepswap::fuzz
