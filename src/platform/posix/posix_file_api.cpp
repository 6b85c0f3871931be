#include "platform/posix/posix_file_api.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/sticky_folder_rule.h"

namespace sepswap {
namespace {

thread_local win::DWORD lastError = win::ERROR_SUCCESS;

// The Windows code of each errno value the file calls can give; anything else is 1.
struct ErrnoCode {
  int errnoValue;
  win::DWORD code;
};
constexpr ErrnoCode kErrnoMap[] = {
    {ENOENT, win::ERROR_FILE_NOT_FOUND},  // 3 instead when a folder on the path is missing
    {ENOTDIR, win::ERROR_PATH_NOT_FOUND},
    {EACCES, win::ERROR_ACCESS_DENIED},
    {EPERM, win::ERROR_ACCESS_DENIED},
    {EISDIR, win::ERROR_ACCESS_DENIED},
    {EROFS, win::ERROR_WRITE_PROTECT},
    {EMFILE, win::ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, win::ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, win::ERROR_DISK_FULL},
    {EDQUOT, win::ERROR_DISK_FULL},
    {EFBIG, win::ERROR_DISK_FULL},
    {EINVAL, win::ERROR_INVALID_PARAMETER},
    {ENOMEM, win::ERROR_NOT_ENOUGH_MEMORY},
    {EIO, win::ERROR_GEN_FAILURE},
    {EBADF, win::ERROR_INVALID_HANDLE},
    {ENAMETOOLONG, win::ERROR_FILENAME_EXCED_RANGE},
    {EPIPE, win::ERROR_BROKEN_PIPE},
};

win::DWORD CodeOfErrno(int value) {
  for (const ErrnoCode& entry : kErrnoMap) {
    if (entry.errnoValue == value) return entry.code;
  }
  return win::ERROR_INVALID_FUNCTION;
}

bool Fail(win::DWORD code) {
  lastError = code;
  return false;
}

bool FailWithErrno() {
  return Fail(CodeOfErrno(errno));
}

// A name that could not be opened because nothing by that name exists: Windows tells a missing
// file (2) from a missing folder on the way to it (3).
win::DWORD CodeOfMissing(const char* name) {
  const std::string path = name;
  const std::size_t slash = path.rfind('/');
  if (path.empty()) return win::ERROR_PATH_NOT_FOUND;
  if (slash == std::string::npos || slash == 0) return win::ERROR_FILE_NOT_FOUND;
  struct stat folder;
  if (::stat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return win::ERROR_PATH_NOT_FOUND;
  }
  return win::ERROR_FILE_NOT_FOUND;
}

win::DWORD TypeOf(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return win::FILE_TYPE_DISK;
  if (S_ISCHR(mode)) return win::FILE_TYPE_CHAR;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return win::FILE_TYPE_PIPE;
  return win::FILE_TYPE_UNKNOWN;
}

// How many times a name that appears and disappears under the open is tried before the open
// gives up: another process is making and removing the file meanwhile.
constexpr int kOpenAttempts = 8;

int OpenFlags(win::DWORD desiredAccess) {
  const bool read = (desiredAccess & win::GENERIC_READ) != 0;
  const bool write = (desiredAccess & win::GENERIC_WRITE) != 0;
  return O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
}

// open(2), again after an interruption: a FIFO that waits for its other end keeps waiting.
int OpenUninterrupted(const char* name, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(name, flags, mode); });
}

int FailOpen(const char* name) {
  lastError = errno == ENOENT ? CodeOfMissing(name) : CodeOfErrno(errno);
  return -1;
}

// The level of one of the kernel's rules for files in sticky folders (protected_regular,
// protected_fifos): 0 off, 1 world-writable folders, 2 group-writable ones too. Unreadable: 0.
int ProtectionLevel(const char* rule) {
  const std::string path = std::string("/proc/sys/fs/") + rule;
  const int fd = OpenUninterrupted(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char digit = '0';
  const ssize_t n = RetryOnEintr([&] { return ::read(fd, &digit, 1); });
  ::close(fd);
  return n == 1 && digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

// StickyFolderRefuses for `fd`, a file reached through a symbolic link by an open that could
// not carry O_CREAT: the folder that holds the file is found from the descriptor's path.
bool StickyFolderRefusesDescriptor(int fd, const struct stat& file) {
  const char* rule = S_ISREG(file.st_mode)    ? "protected_regular"
                     : S_ISFIFO(file.st_mode) ? "protected_fifos"
                                              : nullptr;
  if (rule == nullptr || file.st_uid == ::geteuid()) return false;
  const int level = ProtectionLevel(rule);
  if (level == 0) return false;
  char target[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  path.resize(slash == 0 ? 1 : slash);
  struct stat folder;
  if (::stat(path.c_str(), &folder) != 0) return false;
  return StickyFolderRefuses(level, ::geteuid(), file.st_uid, folder.st_mode, folder.st_uid);
}

// Opens the file, creating it when missing and `mayCreate`; `created` tells whether this call
// made the file. No open that may create follows a symbolic link, whatever another process does
// with the name meanwhile: a new file is made with O_CREAT | O_EXCL, which never follows one; an
// existing file is opened with O_CREAT | O_NOFOLLOW, so that the kernel applies its rules for
// files in sticky folders (protected_regular, protected_fifos), which it applies only to opens
// that carry O_CREAT, and a file another user planted in /tmp is refused as it is to a shell's
// `>`; a symbolic link is then opened without O_CREAT, so a link to a missing file is refused
// (2) instead of creating a file elsewhere than named, and the sticky-folder rules are applied
// to the file it leads to by hand. -1 with the last error set on failure.
int OpenOrCreate(const char* name, win::DWORD desiredAccess, bool mayCreate, bool& created) {
  created = false;
  const int flags = OpenFlags(desiredAccess);
  if (!mayCreate) {
    const int fd = OpenUninterrupted(name, flags);
    return fd >= 0 ? fd : FailOpen(name);
  }
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = OpenUninterrupted(name, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return FailOpen(name);
    // Removed meanwhile and made anew by this open, it is an empty file of this run's own,
    // taken as existing: nothing is lost.
    fd = OpenUninterrupted(name, flags | O_CREAT | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno == ENOENT) continue;  // a folder on the way was removed or replaced meanwhile
    if (errno != ELOOP) return FailOpen(name);
    fd = OpenUninterrupted(name, flags);
    if (fd >= 0) {
      struct stat file;
      if (::fstat(fd, &file) == 0 && StickyFolderRefusesDescriptor(fd, file)) {
        ::close(fd);
        lastError = win::ERROR_ACCESS_DENIED;
        return -1;
      }
      return fd;
    }
    // A link that leads nowhere now is refused as missing, never created through.
    if (errno == ENOENT) {
      lastError = win::ERROR_FILE_NOT_FOUND;
      return -1;
    }
    return FailOpen(name);
  }
  lastError = win::ERROR_SHARING_VIOLATION;
  return -1;
}

// Only the kinds that Windows applies sharing to are known by their identity: character
// devices (the null device, terminals) are shared by every open, as NUL and CON are.
bool Identified(mode_t mode) {
  return !S_ISCHR(mode);
}

// A status read fresh (statx with AT_STATX_FORCE_SYNC): a FUSE file system asks its server
// instead of answering from the kernel's cache of attributes, which may be up to a second
// old (bindfs, mergerfs). `path` empty: the status of the descriptor `at`; else of the file
// the name leads to. Kernels without statx are asked with fstat or stat.
bool FreshStatus(int at, const char* path, struct stat& status) {
  const int flags = AT_STATX_FORCE_SYNC | (path[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx fresh;
  if (::statx(at, path, flags, STATX_BASIC_STATS, &fresh) != 0) {
    if (errno != ENOSYS) return false;
    return (path[0] == '\0' ? ::fstat(at, &status) : ::stat(path, &status)) == 0;
  }
  status = {};
  status.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
  status.st_ino = fresh.stx_ino;
  status.st_mode = fresh.stx_mode;
  status.st_nlink = fresh.stx_nlink;
  status.st_uid = fresh.stx_uid;
  status.st_gid = fresh.stx_gid;
  status.st_size = static_cast<off_t>(fresh.stx_size);
  status.st_mtim = {fresh.stx_mtime.tv_sec, fresh.stx_mtime.tv_nsec};
  status.st_ctim = {fresh.stx_ctime.tv_sec, fresh.stx_ctime.tv_nsec};
  return true;
}

// The status of a fresh descriptor; 0, or the error code that refuses the file: a folder is
// refused with 5, as on Windows.
win::DWORD CheckKind(int fd, struct stat& status) {
  if (!FreshStatus(fd, "", status)) return CodeOfErrno(errno);
  return S_ISDIR(status.st_mode) ? win::ERROR_ACCESS_DENIED : win::ERROR_SUCCESS;
}

// Whether a descriptor's or a name's file system can show one file on a device of its own
// under an inode number of its own: FUSE (bindfs, mergerfs, unionfs-fuse, fuse-overlayfs) and
// overlayfs. Any other pair of devices holds two files: two fresh tmpfs mounts number their
// files alike from 2 and write them in the same clock tick, and are never taken for one.
MountKind MountKindOf(const struct statfs& fs) {
  constexpr auto kFuseMagic = 0x65735546;
  constexpr auto kOverlayMagic = 0x794c7630;
  if (fs.f_type == kFuseMagic) return MountKind::kFuse;
  if (fs.f_type == kOverlayMagic) return MountKind::kOverlay;
  return MountKind::kPlain;
}
MountKind MountKindOfDescriptor(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 ? MountKindOf(fs) : MountKind::kPlain;
}
MountKind MountKindOfName(const char* name) {
  struct statfs fs;
  return ::statfs(name, &fs) == 0 ? MountKindOf(fs) : MountKind::kPlain;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two inode numbers may be those of one file seen through a mount. Overlayfs with its
// layers on several file systems (xino) sets the layer's number in the high bits of the inode
// numbers it shows, and FUSE mirrors pass the file's own number through; the low 32 bits stay
// the file's own.
bool SameInodeThroughAMount(std::uint64_t a, std::uint64_t b) {
  return (a & 0xFFFFFFFFu) == (b & 0xFFFFFFFFu);
}

// Whether two statuses, read fresh on different devices of which one can hide identity, are
// one file: FUSE mirrors and overlayfs pass the size and times of the file beneath through
// (after a copy-up, those of the upper file), but not always its inode number (mergerfs and
// unionfs-fuse invent one; overlayfs shows the lower file's after a copy-up). The change time
// is set by the kernel, to the nanosecond, at every change of the file's data or status, and
// no call can set it; two different files would have to share it and the size and the
// modification time. Where a file system keeps coarse times, two files written in one tick
// with one size are refused as one, which loses nothing.
bool SameAttributes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether `view`, a status shown through FUSE, may be a stale look at the file `status`
// describes. A FUSE server may keep sizes and times of its own that no fresh look gets past
// (fuse-overlayfs keeps a lower file's from before it was rewritten, and the kernel may serve
// the old contents too), but what it keeps is how the file was, never how it will be: a view
// that changed later than the file is another file (after a copy-up, the upper copy).
bool MayBeAStaleLook(const struct stat& view, const struct stat& status) {
  return !Later(view.st_ctim, status.st_ctim) && !Later(view.st_mtim, status.st_mtim);
}

enum class Lock { kHeld, kUnlocked, kRefused };

// Takes the share lock of a regular file without waiting: refused when another open holds the
// file in a way this one may not share. Where the lock fails for another reason (a file system
// without flock, NFS refusing a read-only descriptor) the file is used unlocked. Only regular
// files are locked; other kinds are held inside the process by their identity alone.
Lock TakeShareLock(int fd, mode_t mode, win::DWORD shareMode) {
  if (!S_ISREG(mode)) return Lock::kUnlocked;
  const int operation = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (RetryOnEintr([&] { return ::flock(fd, operation); }) == 0) return Lock::kHeld;
  return errno == EWOULDBLOCK ? Lock::kRefused : Lock::kUnlocked;
}

// Fails an open: closes what it opened and sets the last error. A file the open created stays:
// once another open holds it, it is that open's file, and removing it would lose its output.
win::HANDLE Refuse(int fd, win::DWORD code) {
  if (fd >= 0) ::close(fd);
  lastError = code;
  return win::INVALID_HANDLE_VALUE;
}

// write(2) on a pipe or socket: SIGPIPE is blocked for the call, so a pipe without a reader
// gives EPIPE, and a SIGPIPE the call raised is taken back before the mask is restored. The
// system raises it also for a write that the reader left part-way, which returns the count it
// took: any write that ended short may have raised it. Out of line, so that the write loop of
// disk files, the program's most frequent call, carries none of its signal sets.
[[gnu::noinline]] ssize_t WriteToPipe(int fd, const void* bytes, std::size_t count) {
  sigset_t pipeSignal;
  sigset_t previousMask;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, bytes, count);
  const int writeErrno = errno;
  const bool endedShort = n < 0 ? writeErrno == EPIPE : static_cast<std::size_t>(n) < count;
  if (endedShort && !alreadyPending && sigpending(&pending) == 0 &&
      sigismember(&pending, SIGPIPE) == 1) {
    const timespec noWait{0, 0};
    RetryOnEintr([&] { return ::sigtimedwait(&pipeSignal, nullptr, &noWait); });
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  errno = writeErrno;
  return n;
}

// pread(2) of up to `size` bytes at `at`, again after an interruption: the count, or -1.
std::int64_t PreadAt(int fd, void* into, std::size_t size, std::uint64_t at) {
  return RetryOnEintr([&] { return ::pread(fd, into, size, static_cast<off_t>(at)); });
}

// One write of up to `count` bytes to a file of `type`: pwrite at `pointer` on a disk file,
// which it advances past what was written, WriteToPipe on a pipe or socket, write(2) elsewhere.
// The count, or -1.
ssize_t WriteSome(int fd, win::DWORD type, std::uint64_t& pointer, const void* bytes,
                  std::size_t count) {
  if (type == win::FILE_TYPE_DISK) {
    const ssize_t n = ::pwrite(fd, bytes, count, static_cast<off_t>(pointer));
    if (n > 0) pointer += static_cast<std::uint64_t>(n);
    return n;
  }
  if (type == win::FILE_TYPE_PIPE) return WriteToPipe(fd, bytes, count);
  return ::write(fd, bytes, count);
}

}  // namespace

PosixFileApi::~PosixFileApi() {
  for (const auto& file : files_) {
    if (file) ::close(file->fd);
  }
  for (const int end : peekPipe_) {
    if (end >= 0) ::close(end);
  }
}

PosixFileApi::OpenFile* PosixFileApi::Find(win::HANDLE file) {
  return file < files_.size() ? files_[file].get() : nullptr;
}

bool PosixFileApi::HeldHere(const Candidate& candidate, win::DWORD shareMode) const {
  const struct stat& status = candidate.status;
  if (!Identified(status.st_mode)) return false;
  for (const auto& file : files_) {
    if (!file || !file->identified || (shareMode != 0 && file->shareMode != 0)) continue;
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    if (file->device == static_cast<std::uint64_t>(status.st_dev)) {
      if (file->inode == inode) return true;
      continue;
    }
    if (file->mount == MountKind::kPlain && candidate.mount == MountKind::kPlain) continue;
    // The held file as it is now, read fresh, so that sizes and times of the same moment are
    // compared.
    struct stat held;
    if (!FreshStatus(file->fd, "", held)) continue;
    if (SameAttributes(held, status)) return true;
    // Through FUSE a server may show stale attributes of its own; the mirrors that do pass
    // the file's inode number through. A file this open has just made cannot be a file held
    // already.
    const bool heldThroughFuse = file->mount == MountKind::kFuse;
    const bool candidateThroughFuse = candidate.mount == MountKind::kFuse;
    if ((!heldThroughFuse && !candidateThroughFuse) || candidate.created ||
        !SameInodeThroughAMount(file->inode, inode)) {
      continue;
    }
    // Two views through FUSE may both lag behind: nothing tells them apart.
    if (heldThroughFuse && candidateThroughFuse) return true;
    if (heldThroughFuse ? MayBeAStaleLook(held, status) : MayBeAStaleLook(status, held)) {
      return true;
    }
  }
  return false;
}

win::HANDLE PosixFileApi::Register(int fd, win::DWORD desiredAccess, win::DWORD shareMode,
                                   const struct stat& status, MountKind mount, bool locked) {
  const auto handle = static_cast<win::HANDLE>(fd);
  // Only an exclusive lock keeps every other writer that honours it away: FILE_SHARE_READ
  // takes the shared lock, which a writer sharing both ways takes as well.
  const bool windowed = locked && shareMode == 0;
  if (handle >= files_.size()) files_.resize(handle + 1);
  files_[handle].reset(
      new OpenFile{fd, desiredAccess, shareMode, TypeOf(status.st_mode), Identified(status.st_mode),
                   static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino), mount, 0, windowed, ReadWindow()});
  return handle;
}

win::HANDLE PosixFileApi::CreateFileUtf8(const char* name, win::DWORD desiredAccess,
                                         win::DWORD shareMode, win::DWORD creationDisposition,
                                         win::DWORD /*flagsAndAttributes*/) {
  if (creationDisposition != win::OPEN_EXISTING && creationDisposition != win::OPEN_ALWAYS) {
    return Refuse(-1, win::ERROR_INVALID_PARAMETER);
  }
  // A file held here is not even opened again: opening a FIFO can wait for its other end, and
  // opening a lower file of fuse-overlayfs for writing copies it up.
  struct stat named;
  if (FreshStatus(AT_FDCWD, name, named) &&
      HeldHere({named, MountKindOfName(name), false}, shareMode)) {
    return Refuse(-1, win::ERROR_SHARING_VIOLATION);
  }

  bool created = false;
  const int fd =
      OpenOrCreate(name, desiredAccess, creationDisposition == win::OPEN_ALWAYS, created);
  if (fd < 0) return win::INVALID_HANDLE_VALUE;
  struct stat status;
  if (const win::DWORD refusal = CheckKind(fd, status)) return Refuse(fd, refusal);
  // The name may have come to lead elsewhere since the check above; the descriptor tells.
  // Inside this process the identity decides whatever the locks do.
  const MountKind mount = MountKindOfDescriptor(fd);
  if (HeldHere({status, mount, created}, shareMode)) {
    return Refuse(fd, win::ERROR_SHARING_VIOLATION);
  }
  const Lock lock = TakeShareLock(fd, status.st_mode, shareMode);
  if (lock == Lock::kRefused) return Refuse(fd, win::ERROR_SHARING_VIOLATION);

  const win::HANDLE handle =
      Register(fd, desiredAccess, shareMode, status, mount, lock == Lock::kHeld);
  lastError = creationDisposition == win::OPEN_ALWAYS && !created ? win::ERROR_ALREADY_EXISTS
                                                                  : win::ERROR_SUCCESS;
  return handle;
}

win::DWORD PosixFileApi::GetFileType(win::HANDLE file) {
  const OpenFile* open = Find(file);
  if (open == nullptr) {
    Fail(win::ERROR_INVALID_HANDLE);
    return win::FILE_TYPE_UNKNOWN;
  }
  return open->type;
}

std::uint64_t PosixFileApi::SetFilePointer(win::HANDLE file, std::int64_t distance,
                                           win::DWORD moveMethod) {
  constexpr std::uint64_t kFailed = ~std::uint64_t{0};
  OpenFile* open = Find(file);
  if (open == nullptr) {
    Fail(win::ERROR_INVALID_HANDLE);
    return kFailed;
  }
  std::int64_t base = 0;
  if (moveMethod == win::FILE_CURRENT) {
    base = static_cast<std::int64_t>(open->pointer);
  } else if (moveMethod == win::FILE_END) {
    // lseek gives the size of block devices too, where st_size is 0. Pipes and character
    // devices have no end to seek to; their pointer is nominal.
    if (open->type == win::FILE_TYPE_DISK) {
      const off_t end = ::lseek(open->fd, 0, SEEK_END);
      if (end < 0) {
        FailWithErrno();
        return kFailed;
      }
      base = end;
    }
  } else if (moveMethod != win::FILE_BEGIN) {
    Fail(win::ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) {
    Fail(win::ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  if (target < 0) {
    Fail(win::ERROR_NEGATIVE_SEEK);
    return kFailed;
  }
  open->pointer = static_cast<std::uint64_t>(target);
  return open->pointer;
}

bool PosixFileApi::SetEndOfFile(win::HANDLE file) {
  OpenFile* open = Find(file);
  if (open == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  if ((open->access & win::GENERIC_WRITE) == 0) return Fail(win::ERROR_ACCESS_DENIED);
  open->window.Drop();
  // A file that already ends at the pointer is left alone: on ext4 cutting a file to its
  // current size of 0 (a new output) arms the flush of all its data at close, which costs the
  // whole write-back of the output in the closing call.
  struct stat status {};
  if (open->type == win::FILE_TYPE_DISK && ::fstat(open->fd, &status) == 0 &&
      S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == open->pointer) {
    return true;
  }
  if (RetryOnEintr([&] { return ::ftruncate(open->fd, static_cast<off_t>(open->pointer)); }) != 0) {
    return FailWithErrno();
  }
  return true;
}

bool PosixFileApi::ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) {
  *read = 0;
  OpenFile* open = Find(file);
  if (open == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  if ((open->access & win::GENERIC_READ) == 0) return Fail(win::ERROR_ACCESS_DENIED);
  if (count == 0) return true;
  const auto fill = [fd = open->fd](std::uint64_t at, std::uint8_t* into, std::uint32_t size) {
    return PreadAt(fd, into, size, at);
  };
  if (open->windowed && open->window.Read(open->pointer, buffer, count, fill)) {
    open->pointer += count;
    *read = count;
    return true;
  }
  const bool disk = open->type == win::FILE_TYPE_DISK;
  const ssize_t n = RetryOnEintr([&] {
    return disk ? ::pread(open->fd, buffer, count, static_cast<off_t>(open->pointer))
                : ::read(open->fd, buffer, count);
  });
  if (n < 0) return FailWithErrno();
  if (disk) open->pointer += static_cast<std::uint64_t>(n);
  *read = static_cast<win::DWORD>(n);
  return true;
}

bool PosixFileApi::PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count,
                                 win::DWORD* read) {
  *read = 0;
  OpenFile* open = Find(file);
  if (open == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  if ((open->access & win::GENERIC_READ) == 0) return Fail(win::ERROR_ACCESS_DENIED);
  if (open->type != win::FILE_TYPE_PIPE) return Fail(win::ERROR_INVALID_FUNCTION);
  if (count == 0) return true;
  const ssize_t n = TeeIntoOwnPipe(open->fd, buffer, count);
  if (n < 0) return false;
  *read = static_cast<win::DWORD>(n);
  return true;
}

// tee(2) duplicates what waits in the pipe `fd` into a pipe of the program's own, without taking
// it from `fd`; the duplicate is then read back from there. The own pipe is made at the first
// peek, non-blocking at both ends, and is empty between peeks. Never waits: a pipe with nothing
// in it gives 0 (EAGAIN, or the end once its writers have gone). A descriptor tee cannot take
// (a socket) fails with 1, so that its reader reads it byte by byte.
ssize_t PosixFileApi::TeeIntoOwnPipe(int fd, void* buffer, std::size_t count) {
  if (peekPipe_[0] < 0 && ::pipe2(peekPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    peekPipe_[0] = peekPipe_[1] = -1;
    FailWithErrno();
    return -1;
  }
  const ssize_t copied =
      RetryOnEintr([&] { return ::tee(fd, peekPipe_[1], count, SPLICE_F_NONBLOCK); });
  if (copied < 0) {
    if (errno == EAGAIN) return 0;
    Fail(errno == EINVAL ? win::ERROR_INVALID_FUNCTION : CodeOfErrno(errno));
    return -1;
  }
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(copied)) {
    const ssize_t n = RetryOnEintr(
        [&] { return ::read(peekPipe_[0], into + got, static_cast<std::size_t>(copied) - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool PosixFileApi::WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                             win::DWORD* written) {
  *written = 0;
  OpenFile* open = Find(file);
  if (open == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  if ((open->access & win::GENERIC_WRITE) == 0) return Fail(win::ERROR_ACCESS_DENIED);
  open->window.Drop();  // what is written is read from the file again
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  // One write per line makes this the program's most frequent call: the first write usually
  // takes every byte; the loop goes on only after a short write.
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = RetryOnEintr(
        [&] { return WriteSome(open->fd, open->type, open->pointer, from + done, count - done); });
    if (n < 0) {
      *written = static_cast<win::DWORD>(done);
      return FailWithErrno();
    }
    if (n == 0) break;  // no progress and no error: report the short count
    done += static_cast<std::size_t>(n);
  }
  *written = static_cast<win::DWORD>(done);
  return true;
}

bool PosixFileApi::CloseHandle(win::HANDLE file) {
  if (Find(file) == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  const int fd = files_[file]->fd;
  files_[file].reset();
  // The descriptor is gone even when close reports an error, so it is never retried; an
  // interrupted close has still closed it.
  if (::close(fd) != 0 && errno != EINTR) return FailWithErrno();
  return true;
}

win::DWORD PosixFileApi::SetErrorMode(win::DWORD mode) {
  // The guard never calls this here (CallsDependOnFpAndErrorMode is false); the mode is kept
  // only so that a direct caller gets the previous one back, as the interface promises.
  const win::DWORD previous = errorMode_.load(std::memory_order_relaxed);
  errorMode_.store(mode, std::memory_order_relaxed);
  return previous;
}

void PosixFileApi::SetLastError(win::DWORD code) {
  lastError = code;
}

win::DWORD PosixFileApi::GetLastError() {
  return lastError;
}

}  // namespace sepswap
