#pragma once

#include <atomic>
#include <cstdint>

namespace sepswap {

// A word swapped atomically with all ones; a previous value other than zero means another
// holder, so the taker spins. Released by storing zero. The program has one thread, so the
// locks are never contended. Each guards one step and no more: the open lock an open, the
// table lock one walk or change of the channel list, the call lock one platform call. They do
// not make the file operations safe for threads: FindChannel gives out a channel after the
// table lock is dropped, and CloseChannel may free it while that pointer is in use.
class SpinLock {
 public:
  void Take() {
    while (word_.exchange(~std::uint32_t{0}, std::memory_order_acquire) != 0) {
    }
  }
  void Release() { word_.store(0, std::memory_order_release); }
  bool IsFree() const { return word_.load(std::memory_order_relaxed) == 0; }

 private:
  std::atomic<std::uint32_t> word_{0};
};

// Holds a SpinLock for one scope.
class SpinLockHolder {
 public:
  explicit SpinLockHolder(SpinLock& lock) : lock_(lock) { lock_.Take(); }
  ~SpinLockHolder() { lock_.Release(); }
  SpinLockHolder(const SpinLockHolder&) = delete;
  SpinLockHolder& operator=(const SpinLockHolder&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace sepswap
