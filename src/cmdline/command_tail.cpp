#include "cmdline/command_tail.h"

#include <cstring>

namespace sepswap {
namespace {

constexpr char kSpace = ' ';
constexpr char kQuote = '"';

const char* SkipSpaces(const char* p) {
  while (*p == kSpace) ++p;
  return p;
}

}  // namespace

const char* FindCommandTail(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '\0') return p;
  if (*p == kQuote) {
    const char* closing = std::strchr(p + 1, kQuote);
    if (closing == nullptr) return p + std::strlen(p);  // never closed: all of it is the name
    return SkipSpaces(closing + 1);
  }
  if (*p == kSpace) return SkipSpaces(p);
  // The first byte belongs to the name whatever it is; the name then runs over every byte
  // above 32, and bytes 128 to 255 count as above.
  ++p;
  while (static_cast<unsigned char>(*p) > 32) ++p;
  return *p == kSpace ? SkipSpaces(p) : p;
}

TextValue CommandTail(const char* tailStart, TextAllocator& allocator, ErrorSlot& slot) {
  auto tail = TextValue::FromBytes(allocator, tailStart, slot);
  return tail ? std::move(*tail) : TextValue();
}

}  // namespace sepswap
