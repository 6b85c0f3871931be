// ReplaceAll against a reference that walks the text byte by byte, replacing the pattern
// wherever it stands and stepping over it whole.
//
// Input: a control byte, a second control byte, the pattern, the replacement, then the text.
//   control bits 0-2  pattern length 0 to 7
//   control bits 3-5  replacement length 0 to 7
//   control bit 6     storage for the result cannot be obtained
//   control bit 7     the slot already holds 62 before the call
//   second bit 0      pattern, replacement and text folded onto a few letters (tab among them)

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/text_replace.h"

namespace sepswap::fuzz {
namespace {

namespace reference {

std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement) {
  const std::size_t n = text.size();
  const std::size_t m = pattern.size();
  if (m == 0 || n < m) return text;
  std::string result;
  std::size_t p = 0;
  while (p < n) {
    bool stands = p + m <= n;
    for (std::size_t i = 0; stands && i < m; ++i) stands = text[p + i] == pattern[i];
    if (stands) {
      result += replacement;
      p += m;
    } else {
      result += text[p++];
    }
  }
  return result;
}

}  // namespace reference

void Run(FuzzInput input) {
  const std::uint8_t control = input.TakeByte();
  const std::uint8_t second = input.TakeByte();
  const bool storageFails = (control & 0x40) != 0;
  const ErrorNumber before = (control & 0x80) != 0 ? errors::kPastEnd : errors::kNone;
  std::string pattern(input.TakeBytes(control & 0x07));
  std::string replacement(input.TakeBytes((control >> 3) & 0x07));
  std::string text(input.TakeRest());
  if ((second & 0x01) != 0) {
    const std::string_view alphabet("ab\t~\0", 5);
    pattern = FoldOnto(pattern, alphabet);
    replacement = FoldOnto(replacement, alphabet);
    text = FoldOnto(text, alphabet);
  }
  const std::string expected = reference::ReplaceAll(text, pattern, replacement);

  fakes::FakeTextAllocator allocator;
  {
    const TextValue textValue = MakeOperand(allocator, text);
    const TextValue patternValue = MakeOperand(allocator, pattern);
    const TextValue replacementValue = MakeOperand(allocator, replacement);
    if (storageFails) allocator.FailAllAllocationsFrom(1);
    const std::size_t requestsBefore = allocator.requests.size();
    ErrorSlot slot;
    if (before != errors::kNone) slot.RecordErrorNumber(before);

    const TextValue result = ReplaceAll(textValue, patternValue, replacementValue, allocator, slot);

    RequireEqual(textValue.View(), text, "the text is unchanged");
    RequireEqual(patternValue.View(), pattern, "the pattern is unchanged");
    RequireEqual(replacementValue.View(), replacement, "the replacement is unchanged");
    // The result is obtained once at its exact length, also when nothing is replaced.
    const std::size_t requests = allocator.requests.size() - requestsBefore;
    Require(requests == (expected.empty() ? 0u : 1u), "one allocation, for a non-empty result");
    if (requests == 1) {
      Require(allocator.requests.back() == static_cast<std::int32_t>(expected.size()),
              "storage of exactly the result's length");
    }
    if (storageFails && !expected.empty()) {
      RequireEqual(result.View(), "", "no storage: the empty text");
      RequireSlot(slot, errors::kOutOfMemory, "no storage records 7");
    } else {
      RequireEqual(result.View(), expected, "the replaced text");
      RequireSlot(slot, before, "a success leaves the slot as it was");
      Require(result.IsEmpty() || result.Bytes() != textValue.Bytes(), "the result is a new text");
    }
  }
  Require(allocator.live == 0, "every text is released");
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sepswap::fuzz::Run(sepswap::fuzz::FuzzInput(data, size));
  return 0;
}
