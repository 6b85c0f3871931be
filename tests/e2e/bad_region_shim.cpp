// Preloaded into the program, this makes one region of one file unreadable, as a bad stretch of
// a disk is: a pread of the file named by BAD_REGION_FILE (the end of its path) that touches
// BAD_REGION_START .. + BAD_REGION_LENGTH fails with EIO. Every pread of that file is logged to
// BAD_REGION_LOG, one line each: its offset, its count and its result.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsTheFile(int fd) {
  const char* suffix = std::getenv("BAD_REGION_FILE");
  if (suffix == nullptr) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  const std::size_t length = std::strlen(suffix);
  return static_cast<std::size_t>(n) >= length && std::strcmp(path + n - length, suffix) == 0;
}

void Log(off64_t offset, std::size_t count, ssize_t result) {
  const char* name = std::getenv("BAD_REGION_LOG");
  if (name == nullptr) return;
  const int log = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%lld %zu %zd\n",
                                   static_cast<long long>(offset), count, result);
  if (::write(log, line, static_cast<std::size_t>(length)) < 0) {
  }
  ::close(log);
}

long long Number(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoll(value);
}

ssize_t Read(const char* symbol, int fd, void* buffer, std::size_t count, off64_t offset) {
  using Pread = ssize_t (*)(int, void*, std::size_t, off64_t);
  const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, symbol));
  if (!IsTheFile(fd)) return real(fd, buffer, count, offset);
  const long long start = Number("BAD_REGION_START");
  const long long end = start + Number("BAD_REGION_LENGTH");
  ssize_t result = -1;
  if (offset < end && offset + static_cast<long long>(count) > start) {
    errno = EIO;
  } else {
    result = real(fd, buffer, count, offset);
  }
  const int saved = errno;
  Log(offset, count, result);
  errno = saved;
  return result;
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return Read("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, std::size_t count, off64_t offset) {
  return Read("pread64", fd, buffer, count, offset);
}

// The checked forms that a fortified build calls.
extern "C" ssize_t __pread_chk(int fd, void* buffer, std::size_t count, off_t offset, std::size_t) {
  return Read("pread", fd, buffer, count, offset);
}

extern "C" ssize_t __pread64_chk(int fd, void* buffer, std::size_t count, off64_t offset,
                                 std::size_t) {
  return Read("pread64", fd, buffer, count, offset);
}
