#include "cmdline/field_splitter.h"

#include <string_view>

#include "runtime/text_search.h"

namespace sepswap {
namespace {

constexpr char kComma = ',';
constexpr char kQuote = '"';
constexpr char kSpace = ' ';

// A field as a stretch of the text, and where the next field starts (-1: this is the last).
struct Field {
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::int32_t next = -1;
};

class DelimiterFields {
 public:
  DelimiterFields(std::string_view text, std::string_view delimiter)
      : text_(text), delimiter_(delimiter) {}

  Field At(std::int32_t from) const {
    const std::int32_t q = FindOccurrence(text_, delimiter_, from);
    if (q < 0) return {from, static_cast<std::int32_t>(text_.size()), -1};
    return {from, q, q + static_cast<std::int32_t>(delimiter_.size())};
  }

 private:
  std::string_view text_;
  std::string_view delimiter_;
};

class CommaFields {
 public:
  explicit CommaFields(std::string_view text) : text_(text) {}

  Field At(std::int32_t from) const {
    const auto n = static_cast<std::int32_t>(text_.size());
    std::int32_t p = from;
    while (p < n && text_[p] == kSpace) ++p;
    if (p == n) return {n, n, -1};
    if (text_[p] == kQuote) {
      const std::int32_t begin = p + 1;
      const std::int32_t closing = Find(kQuote, begin);
      if (closing < 0) return {begin, n, -1};
      // Whatever stands between the closing quote and the comma is ignored.
      const std::int32_t comma = Find(kComma, closing + 1);
      return {begin, closing, comma < 0 ? -1 : comma + 1};
    }
    const std::int32_t comma = Find(kComma, p);
    std::int32_t end = comma < 0 ? n : comma;
    while (end > p && text_[end - 1] == kSpace) --end;
    return {p, end, comma < 0 ? -1 : comma + 1};
  }

 private:
  std::int32_t Find(char byte, std::int32_t from) const {
    const std::size_t at = text_.find(byte, static_cast<std::size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<std::int32_t>(at);
  }

  std::string_view text_;
};

// Counts the separators at which a field ends: k of them make k + 1 fields.
template <typename Fields>
std::int64_t CountSeparators(const Fields& fields) {
  std::int64_t k = 0;
  for (Field f = fields.At(0); f.next >= 0; f = fields.At(f.next)) ++k;
  return k;
}

// The wanted field, or nothing when the index names no field.
template <typename Fields>
bool FindField(const Fields& fields, std::int32_t index, Field& found) {
  std::int64_t wanted = index;
  if (index < 0) wanted = CountSeparators(fields) + index + 2;
  if (wanted <= 0) return false;
  Field f = fields.At(0);
  for (std::int64_t countdown = wanted - 1; countdown > 0; --countdown) {
    if (f.next < 0) return false;
    f = fields.At(f.next);
  }
  found = f;
  return true;
}

}  // namespace

TextValue ParseField(TextValue text, const TextValue& delimiter, std::int32_t index,
                     TextAllocator& allocator, ErrorSlot& slot) {
  const std::string_view source = text.View();
  Field field;
  const bool exists = delimiter.IsEmpty()
                          ? FindField(CommaFields(source), index, field)
                          : FindField(DelimiterFields(source, delimiter.View()), index, field);
  if (!exists) return TextValue();
  auto result =
      TextValue::FromBytes(allocator,
                           source.substr(static_cast<std::size_t>(field.begin),
                                         static_cast<std::size_t>(field.end - field.begin)),
                           slot);
  if (!result) return text;
  return std::move(*result);
}

}  // namespace sepswap
