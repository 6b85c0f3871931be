#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win_types.h"

namespace sepswap {

// The file operations the core calls, each with the contract of the Windows function of the
// same name. Abstract so that tests can put an in-memory file system with injected faults in
// its place. Failure is told by the thread's last-error value, as on Windows.
class FileApi {
 public:
  virtual ~FileApi() = default;

  // Opens `name` (zero-terminated bytes; UTF-8, never the ANSI code page, hence the name) with
  // an inheritable handle and no template. Gives INVALID_HANDLE_VALUE and sets the last error on
  // failure (2 missing file, 3 missing directory, 5 access denied or a directory, 32 sharing
  // violation, 123 on Windows for bytes that are not UTF-8). A share mode of 0 makes every
  // other open of the same file fail with 32 while the handle is open. OPEN_EXISTING never
  // creates; OPEN_ALWAYS creates, and sets last error 183 when the file already existed.
  virtual win::HANDLE CreateFileUtf8(const char* name, win::DWORD desiredAccess,
                                     win::DWORD shareMode, win::DWORD creationDisposition,
                                     win::DWORD flagsAndAttributes) = 0;
  // FILE_TYPE_DISK, FILE_TYPE_CHAR, FILE_TYPE_PIPE, or FILE_TYPE_UNKNOWN with the last error set.
  virtual win::DWORD GetFileType(win::HANDLE file) = 0;
  // Moves the handle's file pointer from FILE_BEGIN, FILE_CURRENT or FILE_END and gives the new
  // offset; on failure the last error is set and the pointer stays.
  virtual std::uint64_t SetFilePointer(win::HANDLE file, std::int64_t distance,
                                       win::DWORD moveMethod) = 0;
  // The file ends at the current file pointer.
  virtual bool SetEndOfFile(win::HANDLE file) = 0;
  // Reads up to `count` bytes at the file pointer and advances it; at the end of a file it
  // reads 0 bytes without failing.
  virtual bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) = 0;
  // Copies up to `count` bytes that wait in the pipe `file` into `buffer` without taking them,
  // and never waits: `read` is 0 when nothing waits, also once the writer has gone (the next
  // ReadFile then tells the end). Fails, with the last error set, on a handle that cannot be
  // peeked (a file, a terminal, a device; ERROR_INVALID_FUNCTION where nothing closer applies).
  virtual bool PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count,
                             win::DWORD* read) = 0;
  // Writes `count` bytes at the file pointer and advances it; `written` tells how many.
  virtual bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                         win::DWORD* written) = 0;
  virtual bool CloseHandle(win::HANDLE file) = 0;
  // Sets the error mode in force for the calling thread's calls (SEM_FAILCRITICALERRORS and
  // SEM_NOOPENFILEERRORBOX switch those pop-ups off) and gives the previous one.
  virtual win::DWORD SetErrorMode(win::DWORD mode) = 0;
  virtual void SetLastError(win::DWORD code) = 0;
  virtual win::DWORD GetLastError() = 0;

  // Whether the calls above depend on the floating-point state and the error mode, so that the
  // system-call guard runs them with the floating-point unit in its initial state (the caller's
  // control words put back afterwards) and with error pop-ups switched off. Windows: yes, a
  // file call can run code (drivers, hooks) that changes the control words, and a failing one
  // can raise a dialog. A platform whose calls keep the control words, do no floating-point
  // work and have no pop-ups answers no; the guard then leaves both alone, which keeps them as
  // they were just the same.
  virtual bool CallsDependOnFpAndErrorMode() const = 0;

  // The length of `name` (UTF-8 bytes) in what the platform's names are made of, against
  // which the limit of 255 is counted: bytes on POSIX, UTF-16 units on Windows (a name that is
  // not UTF-8 counts its bytes there; its open fails anyway). No system call.
  virtual std::size_t NameLength(std::string_view name) const = 0;
};

}  // namespace sepswap
