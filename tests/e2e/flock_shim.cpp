// Preloaded into the program, this flock fails as it does on NFS: an exclusive lock needs a
// descriptor open for writing, so one open only for reading gives EBADF. Other descriptors are
// locked by the C library's flock.

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return real(fd, operation);
}
