#include "runtime/text_search.h"

#include <gtest/gtest.h>

#include <string>

namespace sepswap {
namespace {

std::size_t NaiveFind(const std::string& bytes, std::uint8_t a, std::uint8_t b) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte == a || byte == b) return i;
  }
  return bytes.size();
}

// Every length up to 70, with no hit, or a first hit of either byte at every position and a
// second one after it: the blocks of 16, the block that ends the bytes and the short tail must
// all give the first hit.
TEST(FindEitherByteTest, TheFirstOfEitherByteAtEveryLengthAndPosition) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(32 + (i * 7) % 90);
    ASSERT_EQ(FindEitherByte(reinterpret_cast<const std::uint8_t*>(bytes.data()), length, 13, 26),
              length)
        << "no hit, length " << length;
    for (std::size_t first = 0; first < length; ++first) {
      for (const char hit : {'\r', '\x1a'}) {
        std::string withHit = bytes;
        withHit[first] = hit;
        if (first + 3 < length) withHit[first + 3] = hit == '\r' ? '\x1a' : '\r';
        const auto* data = reinterpret_cast<const std::uint8_t*>(withHit.data());
        ASSERT_EQ(FindEitherByte(data, length, 13, 26), NaiveFind(withHit, 13, 26))
            << "length " << length << ", first hit at " << first;
      }
    }
  }
}

}  // namespace
}  // namespace sepswap
