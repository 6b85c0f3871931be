#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace sepswap {

// The read-ahead window of a file handle that holds its file alone, shared by the backends:
// the core reads a disk file in small blocks, and one read system call per window costs far
// less than one per block. Plain code; the backend supplies the positioned read that fills it.
//
// Every byte served was read from the file at the window's fill, and only a read that the
// window holds whole is served. Any other read (one that the file ends within, or one that
// meets an error) is left to the backend to make directly, exactly as asked, so the end of
// the file and every error are met at the same byte as without the window. A fill that fails
// is not tried again for reads within a window's size after where it was tried: those are made
// directly, so one unreadable region costs one failed fill and not one for every block in it.
class ReadWindow {
 public:
  static constexpr std::uint32_t kSize = 64 * 1024;

  // Copies the `count` bytes at file offset `at` into `buffer` when the window holds them all,
  // filling it at `at` first when it does not: `fill(at, into, kSize)` reads up to kSize bytes
  // at `at` and gives their count, or a negative number on failure. False when the window
  // cannot give all of them; the caller then reads directly.
  template <typename Fill>
  bool Read(std::uint64_t at, void* buffer, std::uint32_t count, Fill&& fill) {
    if (count >= kSize) return false;  // as cheap read directly, and no copy
    if (!Holds(at, count)) {
      if (failed_ && at >= failedAt_ && at - failedAt_ < kSize) return false;
      if (!bytes_) {
        bytes_.reset(new (std::nothrow) std::uint8_t[kSize]);
        if (!bytes_) return false;
      }
      count_ = 0;
      const std::int64_t filled = fill(at, bytes_.get(), kSize);
      if (filled < 0) {
        failed_ = true;
        failedAt_ = at;
        return false;
      }
      start_ = at;
      count_ = static_cast<std::uint32_t>(filled);
      if (count_ < count) return false;
    }
    std::memcpy(buffer, bytes_.get() + (at - start_), count);
    return true;
  }

  // Forgets what was read: the file was written or cut through the handle, or may have been.
  void Drop() {
    count_ = 0;
    failed_ = false;
  }

 private:
  bool Holds(std::uint64_t at, std::uint32_t count) const {
    return at >= start_ && at - start_ <= count_ && count <= count_ - (at - start_);
  }

  std::unique_ptr<std::uint8_t[]> bytes_;  // kSize bytes, obtained at the first fill
  std::uint64_t start_ = 0;                // file offset of bytes_[0]
  std::uint32_t count_ = 0;                // bytes read at the fill; 0: none
  bool failed_ = false;                    // a fill at failedAt_ failed
  std::uint64_t failedAt_ = 0;
};

}  // namespace sepswap
