// ParseField, both modes and any index, against a reference that lists every field of the text
// byte by byte and then picks one.
//
// Input: a control byte, an index (FuzzInput::TakeIndex), the delimiter, then the text.
//   bits 0-1  delimiter length 0 to 3 (0: comma mode)
//   bit 2     storage for the result cannot be obtained
//   bit 3     the slot already holds 62 before the call
//   bit 4     text and delimiter folded onto a few letters that matter to the splitter

#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/field_splitter.h"
#include "fuzz_support.h"

namespace sepswap::fuzz {
namespace {

namespace reference {

bool StandsAt(const std::string& text, std::size_t at, const std::string& pattern) {
  if (at + pattern.size() > text.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (text[at + i] != pattern[i]) return false;
  }
  return true;
}

// Byte by byte: a delimiter standing at the position closes the field and is stepped over
// whole, so occurrences never overlap and the leftmost wins.
std::vector<std::string> DelimitedFields(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t p = 0;
  while (p < text.size()) {
    if (StandsAt(text, p, delimiter)) {
      fields.push_back(field);
      field.clear();
      p += delimiter.size();
    } else {
      field += text[p++];
    }
  }
  fields.push_back(field);
  return fields;
}

std::vector<std::string> CommaFields(const std::string& text) {
  std::vector<std::string> fields;
  const std::size_t n = text.size();
  std::size_t p = 0;
  for (;;) {
    while (p < n && text[p] == ' ') ++p;
    if (p == n) {
      fields.push_back("");
      return fields;
    }
    std::string value;
    if (text[p] == '"') {
      ++p;
      while (p < n && text[p] != '"') value += text[p++];
      if (p < n) {
        ++p;                                  // the closing quote
        while (p < n && text[p] != ',') ++p;  // bytes up to the comma do not count
      }
    } else {
      while (p < n && text[p] != ',') value += text[p++];
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    fields.push_back(value);
    if (p == n) return fields;
    ++p;  // the comma that ends this field
  }
}

std::string Field(const std::vector<std::string>& fields, std::int32_t index) {
  const auto count = static_cast<std::int64_t>(fields.size());
  // k separators make k + 1 fields; -1 names the last.
  const std::int64_t wanted = index < 0 ? (count - 1) + index + 2 : index;
  if (wanted <= 0 || wanted > count) return "";
  return fields[static_cast<std::size_t>(wanted - 1)];
}

std::string ParseField(const std::string& text, const std::string& delimiter, std::int32_t index) {
  return Field(delimiter.empty() ? CommaFields(text) : DelimitedFields(text, delimiter), index);
}

}  // namespace reference

void Run(FuzzInput input) {
  const std::uint8_t control = input.TakeByte();
  const std::size_t delimiterLength = control & 0x03;
  const bool storageFails = (control & 0x04) != 0;
  const ErrorNumber before = (control & 0x08) != 0 ? errors::kPastEnd : errors::kNone;
  const bool folded = (control & 0x10) != 0;
  const std::int32_t index = input.TakeIndex();
  std::string delimiter(input.TakeBytes(delimiterLength));
  std::string text(input.TakeRest());
  if (folded) {
    delimiter = FoldOnto(delimiter, " ,\"aXY");
    text = FoldOnto(text, " ,\"aXY");
  }
  const std::string expected = reference::ParseField(text, delimiter, index);

  fakes::FakeTextAllocator allocator;
  {
    TextValue source = MakeOperand(allocator, text);
    const TextValue delimiterText = MakeOperand(allocator, delimiter);
    if (storageFails) allocator.FailAllAllocationsFrom(1);
    const std::size_t requestsBefore = allocator.requests.size();
    ErrorSlot slot;
    if (before != errors::kNone) slot.RecordErrorNumber(before);

    const TextValue field = ParseField(std::move(source), delimiterText, index, allocator, slot);

    RequireEqual(delimiterText.View(), delimiter, "the delimiter is unchanged");
    // Only a non-empty field needs storage, and nothing else is obtained.
    Require(allocator.requests.size() - requestsBefore == (expected.empty() ? 0u : 1u),
            "one allocation, for a non-empty field only");
    if (storageFails && !expected.empty()) {
      RequireEqual(field.View(), text, "no storage: the source text comes back");
      RequireSlot(slot, errors::kOutOfMemory, "no storage records 7");
    } else {
      RequireEqual(field.View(), expected, "the field");
      RequireSlot(slot, before, "a success leaves the slot as it was");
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
