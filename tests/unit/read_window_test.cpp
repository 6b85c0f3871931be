// The read-ahead window the backends share, driven by a file in memory whose fills are counted
// and whose reads can fail over a region, as a bad stretch of a disk does.

#include "platform/read_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace sepswap {
namespace {

constexpr std::uint32_t kWindow = ReadWindow::kSize;

struct MemoryFile {
  std::string bytes;
  std::uint64_t badStart = 0;
  std::uint64_t badEnd = 0;  // reads that touch badStart .. badEnd fail
  int fills = 0;

  std::int64_t Fill(std::uint64_t at, std::uint8_t* into, std::uint32_t size) {
    ++fills;
    if (at < badEnd && at + size > badStart) return -1;
    if (at >= bytes.size()) return 0;
    const std::uint64_t count = std::min<std::uint64_t>(size, bytes.size() - at);
    bytes.copy(reinterpret_cast<char*>(into), count, at);
    return static_cast<std::int64_t>(count);
  }
};

std::string Numbered(std::size_t size) {
  std::string bytes;
  for (std::size_t k = 0; bytes.size() < size; ++k) bytes += std::to_string(k) + ",";
  bytes.resize(size);
  return bytes;
}

// Reads `count` bytes at `at` through the window: the bytes, or "<direct>" when the window
// leaves the read to its caller.
std::string Read(ReadWindow& window, MemoryFile& file, std::uint64_t at, std::uint32_t count) {
  std::string buffer(count, '\0');
  const auto fill = [&file](std::uint64_t from, std::uint8_t* into, std::uint32_t size) {
    return file.Fill(from, into, size);
  };
  return window.Read(at, buffer.data(), count, fill) ? buffer : "<direct>";
}

TEST(ReadWindowTest, BlocksComeFromOneFillAWindowAndAreTheFilesBytes) {
  MemoryFile file{Numbered(3 * kWindow + 100)};
  ReadWindow window;
  std::uint64_t at = 0;
  for (; at + 128 <= file.bytes.size(); at += 128) {
    ASSERT_EQ(Read(window, file, at, 128), file.bytes.substr(at, 128)) << at;
  }
  // Blocks at multiples of 128 end exactly at each window's end, so each window is one fill.
  EXPECT_EQ(file.fills, 3);
  // The last block holds fewer bytes than asked: left to the caller, who meets the end.
  EXPECT_EQ(Read(window, file, at, 128), "<direct>");
  EXPECT_EQ(file.fills, 4);
  // A read that crosses a window's end fills again where it starts; one back inside is served.
  EXPECT_EQ(Read(window, file, kWindow - 10, 128), file.bytes.substr(kWindow - 10, 128));
  const int fills = file.fills;
  EXPECT_EQ(Read(window, file, kWindow + 50, 16), file.bytes.substr(kWindow + 50, 16));
  EXPECT_EQ(file.fills, fills);
  EXPECT_EQ(Read(window, file, 0, kWindow), "<direct>") << "a window's size is read directly";
}

TEST(ReadWindowTest, AFailedFillIsNotTriedAgainWithinAWindowsSize) {
  MemoryFile file{Numbered(4 * kWindow), kWindow + 1000, kWindow + 1512};
  ReadWindow window;
  EXPECT_EQ(Read(window, file, 0, 128), file.bytes.substr(0, 128));
  EXPECT_EQ(file.fills, 1);
  // The fill at the next window meets the bad region: every read up to a window from there is
  // left to the caller, with no fill tried.
  for (std::uint64_t at = kWindow; at < 2 * kWindow; at += 128) {
    ASSERT_EQ(Read(window, file, at, 128), "<direct>") << at;
  }
  EXPECT_EQ(file.fills, 2);
  // Past it the window fills again.
  EXPECT_EQ(Read(window, file, 2 * kWindow, 128), file.bytes.substr(2 * kWindow, 128));
  EXPECT_EQ(file.fills, 3);
  // A drop (the file was written) forgets the failure as well as the bytes.
  window.Drop();
  EXPECT_EQ(Read(window, file, 2 * kWindow, 128), file.bytes.substr(2 * kWindow, 128));
  EXPECT_EQ(file.fills, 4);
  file.badStart = file.badEnd = 0;
  EXPECT_EQ(Read(window, file, kWindow + 128, 128), file.bytes.substr(kWindow + 128, 128))
      << "a seek back before the failure fills again";
}

}  // namespace
}  // namespace sepswap
