#include "runtime/byte_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sepswap {
namespace {

constexpr std::uint8_t kStop = 13;
constexpr std::uint8_t kOtherStop = 26;

// The plain byte loop each scan must agree with.
std::size_t PlainRunEnd(const std::vector<std::uint8_t>& bytes, std::size_t from,
                        std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    if (bytes[from + at] == kStop || bytes[from + at] == kOtherStop) return at;
  }
  return count;
}

// Every span length up to 100 behind every start offset up to 31 (so the vector blocks meet
// every alignment and the tail every length), with a stop of either kind at every place or none.
TEST(ByteScanTest, FindAndCopyAgreeWithAByteLoop) {
  for (std::size_t offset = 0; offset < 32; ++offset) {
    for (std::size_t count = 0; count <= 100; ++count) {
      for (std::size_t stopAt = 0; stopAt <= count; ++stopAt) {
        for (const std::uint8_t stop : {kStop, kOtherStop}) {
          std::vector<std::uint8_t> bytes(offset + count + 1, 'x');
          if (stopAt < count) bytes[offset + stopAt] = stop;
          const std::size_t expected = PlainRunEnd(bytes, offset, count);
          EXPECT_EQ(FindRunEnd(bytes.data() + offset, count, kStop, kOtherStop), expected)
              << "offset " << offset << " count " << count << " stop at " << stopAt;
          std::vector<std::uint8_t> to(count + 1, 0);
          const std::size_t copied =
              CopyRun(bytes.data() + offset, count, to.data(), kStop, kOtherStop);
          ASSERT_EQ(copied, expected)
              << "offset " << offset << " count " << count << " stop at " << stopAt;
          for (std::size_t at = 0; at < copied; ++at) ASSERT_EQ(to[at], 'x') << "byte " << at;
          EXPECT_EQ(to[count], 0) << "wrote past the room";
        }
      }
    }
  }
}

// Every length up to 100, each byte a hit or not by a pattern that differs from length to
// length, against the byte loop; the byte after the span is never touched.
TEST(ByteScanTest, OverwriteByteAgreesWithAByteLoop) {
  for (std::size_t count = 0; count <= 100; ++count) {
    std::vector<std::uint8_t> bytes(count + 1);
    for (std::size_t at = 0; at <= count; ++at) {
      bytes[at] = (at * 7 + count) % 3 == 0 ? '\t' : static_cast<std::uint8_t>('a' + at % 26);
    }
    std::vector<std::uint8_t> expected = bytes;
    for (std::size_t at = 0; at < count; ++at) {
      if (expected[at] == '\t') expected[at] = '~';
    }
    OverwriteByte(bytes.data(), count, '\t', '~');
    EXPECT_EQ(bytes, expected) << "count " << count;
  }
}

}  // namespace
}  // namespace sepswap
