#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace sepswap::fakes {

// A heap allocator that logs every request, counts what is still held, and fails on demand.
class FakeTextAllocator final : public TextAllocator {
 public:
  std::uint8_t* Allocate(std::int32_t length) override {
    requests.push_back(length);
    ++calls_;
    if (calls_ == failAt_ || (failFrom_ != 0 && calls_ >= failFrom_)) return nullptr;
    if (length == failLength_) {
      failLength_ = 0;
      return nullptr;
    }
    ++live;
    return static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
  }
  void Free(std::uint8_t* bytes) override {
    --live;
    std::free(bytes);
  }

  // The n-th allocation from now (1: the next one) fails.
  void FailAllocation(int n) { failAt_ = calls_ + n; }
  // Every allocation from the n-th from now on fails.
  void FailAllAllocationsFrom(int n) { failFrom_ = calls_ + n; }
  // The next request for exactly `length` bytes fails: picks out one allocation by its size
  // where counting calls would tie a test to the order of unrelated allocations.
  void FailNextRequestOfLength(std::int32_t length) { failLength_ = length; }
  void Reset() { failAt_ = failFrom_ = failLength_ = 0; }

  std::vector<std::int32_t> requests;  // the length asked for by each call
  int live = 0;                        // allocations not yet freed

 private:
  long calls_ = 0;
  long failAt_ = 0;
  long failFrom_ = 0;
  std::int32_t failLength_ = 0;
};

// Builds texts for tests from literal bytes (embedded zeros allowed with std::string_view).
inline TextValue MakeText(TextAllocator& allocator, std::string_view bytes) {
  ErrorSlot slot;
  auto text = TextValue::FromBytes(allocator, bytes, slot);
  return text ? std::move(*text) : TextValue();
}

}  // namespace sepswap::fakes
