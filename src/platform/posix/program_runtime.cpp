// The few pieces of the C++ run-time library that the program reaches, over the C library: the
// global allocation functions and the error paths of the standard containers. With them the
// native program loads libc alone, which spares every start the loading and binding of
// libstdc++, libm and libgcc_s. Compiled into the program only; the tests keep the library's.
#include <cstdlib>
#include <new>

// The program is built without exceptions, so a `new` that cannot be served ends the process,
// as a bad_alloc that nothing catches would; the core asks for its large blocks with nothrow and
// handles their absence itself.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  std::abort();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

// The tag that `new (std::nothrow)` passes, which the run-time library would define.
const std::nothrow_t std::nothrow{};

// The standard containers call these where they would throw: a size past their maximum or an
// index out of range. The core never asks for either, and without exceptions each ends the
// process, as the uncaught exception would.
namespace std {
void __throw_bad_alloc() {
  std::abort();
}
void __throw_bad_array_new_length() {
  std::abort();
}
void __throw_length_error(const char*) {
  std::abort();
}
void __throw_logic_error(const char*) {
  std::abort();
}
void __throw_out_of_range_fmt(const char*, ...) {
  std::abort();
}
}  // namespace std
