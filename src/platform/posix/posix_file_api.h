#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_api.h"
#include "platform/read_window.h"
#include "platform/win_types.h"

namespace sepswap {

// What a file system may do to the identity of the files it shows.
enum class MountKind : std::uint8_t {
  kPlain,    // shows each file once, on its own device, under its own inode number
  kFuse,     // FUSE: may show another file system's files, under inode numbers of its own
  kOverlay,  // overlayfs: shows its layers' files on a device of its own
};

// FileApi on POSIX, reproducing the Windows behaviour the core relies on:
// - Failures set the calling thread's last error to the Windows code of the same meaning
//   (one errno table in the source); opening a directory fails with 5, as on Windows.
// - OPEN_EXISTING never creates; OPEN_ALWAYS creates a missing file and reports 183 for one
//   that existed. Only these two dispositions are supported (others give 87). No file is ever
//   created through a symbolic link, whatever races: a new file is made with O_CREAT | O_EXCL,
//   an existing one opened with O_CREAT | O_NOFOLLOW, and a link then without O_CREAT, so a
//   link that leads nowhere is refused (2). Every retry of the open is bounded. The kernel's
//   rules for files in sticky folders (protected_regular, protected_fifos) apply to every
//   OPEN_ALWAYS open: by O_CREAT, and to the file a link leads to by the same rule by hand.
// - Share modes hold regular files across processes through open-file-description locks
//   (flock): share mode 0 exclusively, any other shared. The lock is on the inode, so another
//   name, a hard link or a symbolic link to a held file is refused as well. Where flock fails
//   for another reason than a holder, the file is used unlocked.
// - Inside the process every handle is known by its file's identity (device and inode), for
//   every kind but character devices (shared by every open, as NUL and CON): a second open of
//   a file with either share mode 0 fails with 32 whatever the locks do. A mount can show one
//   file on another device, where flock does not see the other path's lock: FUSE (bindfs,
//   mergerfs, unionfs-fuse, fuse-overlayfs) and overlayfs, told by statfs. Where one of the
//   two is on such a file system, statuses read fresh (statx with AT_STATX_FORCE_SYNC) that
//   agree in size and modification and change times to the nanosecond are the same file,
//   whatever inode number the mount shows; through FUSE, whose server may keep stale
//   attributes (and contents) of its own, so is a file of the same inode number (low 32 bits)
//   unless the view through FUSE changed later than the other, which no stale look does. Two
//   plain file systems are never cross-matched.
//   The check is made on the name before the open and again on the descriptor opened; an
//   output is emptied and written only by later calls.
// - A refused open closes what it opened, changes nothing and fails with 32; it never removes
//   a file, even one it has just created, as another open may hold that file by then.
// - Each handle has its own file pointer: disk files (regular files and block devices) are read
//   and written with pread/pwrite at it; pipes, sockets and character devices with read/write.
//   A short write is continued until every byte is written or an error stops it.
// - Reads of a regular file held exclusively (share mode 0) are served from a read-ahead window
//   that the handle keeps (ReadWindow: the end of the file and errors are met at the same byte
//   as without it). Writes and SetEndOfFile through the handle drop the window. The hold is
//   advisory (flock): a process that ignores it and writes the file meanwhile may be read as
//   it was at the fill, up to one window old.
// - Writing to a pipe without a reader fails with 109 instead of raising SIGPIPE: the signal is
//   blocked around such writes and a SIGPIPE they cause is taken back.
// - Handles are closed on exec (O_CLOEXEC): the program starts no child that could inherit
//   them, and no other program should keep its files open or locked.
// The handle is the file descriptor. Calls are not meant to overlap: the core makes every file
// call under the guard's call lock.
class PosixFileApi final : public FileApi {
 public:
  PosixFileApi() = default;
  // Closes the descriptors of handles still open.
  ~PosixFileApi() override;
  PosixFileApi(const PosixFileApi&) = delete;
  PosixFileApi& operator=(const PosixFileApi&) = delete;

  win::HANDLE CreateFileUtf8(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                             win::DWORD creationDisposition,
                             win::DWORD flagsAndAttributes) override;
  win::DWORD GetFileType(win::HANDLE file) override;
  std::uint64_t SetFilePointer(win::HANDLE file, std::int64_t distance,
                               win::DWORD moveMethod) override;
  bool SetEndOfFile(win::HANDLE file) override;
  bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  // A pipe or FIFO: tee(2) into a pipe of the program's own, read back from there (1 for any
  // other kind, sockets among them).
  bool PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                 win::DWORD* written) override;
  bool CloseHandle(win::HANDLE file) override;
  // There are no error pop-ups to switch off; the mode is only kept and handed back.
  win::DWORD SetErrorMode(win::DWORD mode) override;
  void SetLastError(win::DWORD code) override;
  win::DWORD GetLastError() override;
  // No: these calls do no floating-point work and, as every function under the System V ABI,
  // leave the control words as they found them; there are no pop-ups.
  bool CallsDependOnFpAndErrorMode() const override { return false; }
  // Linux names are bytes.
  std::size_t NameLength(std::string_view name) const override { return name.size(); }

 private:
  struct OpenFile {
    int fd;
    win::DWORD access;
    win::DWORD shareMode;
    win::DWORD type;        // FILE_TYPE_DISK, _CHAR or _PIPE, fixed at open
    bool identified;        // known by device and inode: every kind but character devices
    std::uint64_t device;   // st_dev
    std::uint64_t inode;    // st_ino
    MountKind mount;        // whether its file system can hide a file's identity
    std::uint64_t pointer;  // disk files: where the next read or write starts
    bool windowed;          // a regular file held exclusively: reads may use the window
    ReadWindow window;
  };

  // A file an open is about to take: its fresh status, its file system, and whether the open
  // made it.
  struct Candidate {
    const struct stat& status;
    MountKind mount;
    bool created;
  };

  OpenFile* Find(win::HANDLE file);
  // Whether an open of `candidate` with `shareMode` meets a handle of this process on the same
  // file (by device and inode, or through a mount) that it may not share with: either of the
  // two shares nothing. Only kinds known by their identity can be held.
  bool HeldHere(const Candidate& candidate, win::DWORD shareMode) const;
  // Keeps a descriptor that passed every check as the handle of the same number.
  win::HANDLE Register(int fd, win::DWORD desiredAccess, win::DWORD shareMode,
                       const struct stat& status, MountKind mount, bool locked);

  // Duplicates into the own pipe what waits in the pipe `fd`, up to `count` bytes, and reads
  // it back into `buffer`: the count, or -1 with the last error set.
  ssize_t TeeIntoOwnPipe(int fd, void* buffer, std::size_t count);

  std::vector<std::unique_ptr<OpenFile>> files_;  // indexed by the handle, a descriptor
  int peekPipe_[2] = {-1, -1};                    // the own pipe of PeekNamedPipe, once made
  std::atomic<win::DWORD> errorMode_{0};
};

}  // namespace sepswap
