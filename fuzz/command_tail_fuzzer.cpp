// FindCommandTail and CommandTail against a reference that walks the command line byte by byte.
//
// Input: a control byte, then the command line. The line ends at its first zero byte, or at
// the end of the input; it is placed in storage of exactly its length plus the terminator, so
// a scan past the terminating zero is caught by the sanitizer.
//   bit 0  storage for the tail text cannot be obtained
//   bit 1  the slot already holds 62 before the call
//   bit 2  the line folded onto a few bytes that matter to the scan (space, quote, tab, letter)

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline/command_tail.h"
#include "fuzz_support.h"

namespace sepswap::fuzz {
namespace {

namespace reference {

// The offset of the tail's first byte in `line` (no zero byte inside it).
std::size_t TailOffset(const std::string& line) {
  const std::size_t n = line.size();
  if (n == 0) return 0;
  std::size_t p = 0;
  if (line[0] == '"') {
    p = 1;
    while (p < n && line[p] != '"') ++p;
    if (p == n) return n;  // never closed: the rest is all name
    ++p;
  } else if (line[0] != ' ') {
    p = 1;
    while (p<n&& static_cast<unsigned char>(line[p])> 32) ++p;
    if (p == n || line[p] != ' ') return p;  // a byte below 32 starts the tail itself
  }
  while (p < n && line[p] == ' ') ++p;
  return p;
}

}  // namespace reference

void Run(FuzzInput input) {
  const std::uint8_t control = input.TakeByte();
  const bool storageFails = (control & 0x01) != 0;
  const ErrorNumber before = (control & 0x02) != 0 ? errors::kPastEnd : errors::kNone;
  std::string line(input.TakeRest());
  if ((control & 0x04) != 0) line = FoldOnto(line, " \"\ta\xE9");
  line = line.substr(0, line.find('\0'));

  const std::size_t expectedOffset = reference::TailOffset(line);
  const std::string expectedTail = line.substr(expectedOffset);

  const auto commandLine = std::make_unique<char[]>(line.size() + 1);
  std::memcpy(commandLine.get(), line.data(), line.size());
  commandLine[line.size()] = '\0';

  const char* tailStart = FindCommandTail(commandLine.get());
  Require(tailStart >= commandLine.get() && tailStart <= commandLine.get() + line.size(),
          "the tail starts within the line");
  const auto offset = static_cast<std::size_t>(tailStart - commandLine.get());
  if (offset != expectedOffset) {
    std::fprintf(stderr, "line %s: tail at %zu, expected %zu\n", Escaped(line).c_str(), offset,
                 expectedOffset);
    Require(false, "where the tail starts");
  }

  fakes::FakeTextAllocator allocator;
  {
    if (storageFails) allocator.FailAllAllocationsFrom(1);
    ErrorSlot slot;
    if (before != errors::kNone) slot.RecordErrorNumber(before);
    const TextValue tail = CommandTail(tailStart, allocator, slot);
    if (storageFails && !expectedTail.empty()) {
      RequireEqual(tail.View(), "", "no storage: the empty text");
      RequireSlot(slot, errors::kOutOfMemory, "no storage records 7");
    } else {
      RequireEqual(tail.View(), expectedTail, "the tail text");
      RequireSlot(slot, before, "a success leaves the slot as it was");
    }
    // Every call makes a fresh copy of the same bytes.
    allocator.Reset();
    ErrorSlot again;
    const TextValue second = CommandTail(tailStart, allocator, again);
    RequireEqual(second.View(), expectedTail, "a second call gives the same tail");
    Require(second.IsEmpty() || second.Bytes() != tail.Bytes(), "each call makes its own copy");
  }
  Require(allocator.live == 0, "every text is released");
  RequireEqual(std::string_view(commandLine.get(), line.size()), line,
               "the command line is unchanged");
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sepswap::fuzz::Run(sepswap::fuzz::FuzzInput(data, size));
  return 0;
}
