// Preloaded into the program, this makes a look-up by name see another file than an open of
// the same name reaches, as when the name is swapped between the two: stat of the name in
// SEPSWAP_SHIM_LOOKUP (stat or statx) gives the status of SEPSWAP_SHIM_DECOY and says so on
// standard error.
// flock fails as where locks are unavailable, so only the program's own checks can refuse.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The name to look up in place of `path`: the decoy for the swapped name, else `path`.
const char* LookedUp(const char* path) {
  const char* swapped = std::getenv("SEPSWAP_SHIM_LOOKUP");
  const char* decoy = std::getenv("SEPSWAP_SHIM_DECOY");
  if (swapped == nullptr || decoy == nullptr || std::strcmp(path, swapped) != 0) return path;
  static const char kSaid[] = "lookup shim: swapped\n";
  [[maybe_unused]] const ssize_t ignored = ::write(2, kSaid, sizeof kSaid - 1);
  return decoy;
}

template <typename Status>
int Forward(const char* symbol, const char* path, Status* status) {
  using Stat = int (*)(const char*, Status*);
  const auto real = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, symbol));
  return real(LookedUp(path), status);
}

}  // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict status) noexcept {
  return Forward("stat", path, status);
}

extern "C" int stat64(const char* __restrict path, struct stat64* __restrict status) noexcept {
  return Forward("stat64", path, status);
}

extern "C" int statx(int at, const char* __restrict path, int flags, unsigned int mask,
                     struct statx* __restrict status) noexcept {
  using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
  const auto real = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
  return real(at, path[0] == '\0' ? path : LookedUp(path), flags, mask, status);
}

extern "C" int flock(int, int) noexcept {
  errno = ENOLCK;
  return -1;
}
