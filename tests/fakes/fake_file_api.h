#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/win_types.h"

namespace sepswap::fakes {

// An in-memory file system behind FileApi: named files of bytes with a type each, handles with
// their own file pointer, access and share mode, a log of every file call with the error mode
// and last error in force when it was made, and faults injected per operation.
//
// Disk files are byte arrays read and written at the handle's pointer. Files of another type
// (character devices, pipes) are streams: a read takes their next byte, one byte per call at
// most unless SetStreamChunk allows more, and a write appends. A pipe can be peeked: a peek sees
// what the next read would take, without taking it; other kinds fail the peek with 1. Share modes
// follow Windows: an open fails with 32 when its access is not shared by a handle already open on
// the file, or its share mode does not allow one.
//
// A full disk: when the disk files would grow past the capacity, WriteFile writes nothing and
// fails with ERROR_DISK_FULL, as NTFS does, which reserves the space of a whole write before
// copying any of it.
class FakeFileApi final : public FileApi {
 public:
  enum class Op {
    kCreateFile,
    kGetFileType,
    kSetFilePointer,
    kSetEndOfFile,
    kRead,
    kPeek,
    kWrite,
    kClose
  };

  struct Call {
    Op op;
    win::HANDLE handle;          // 0 for kCreateFile
    std::string name;            // kCreateFile: the name asked for
    win::DWORD access = 0;       // kCreateFile
    win::DWORD shareMode = 0;    // kCreateFile
    win::DWORD disposition = 0;  // kCreateFile
    std::int64_t distance = 0;   // kSetFilePointer
    win::DWORD moveMethod = 0;   // kSetFilePointer
    win::DWORD count = 0;        // kRead, kPeek, kWrite: bytes asked for
    std::string bytes;           // kWrite: the bytes handed over
    win::DWORD errorMode = 0;    // error mode in force when the call was made
    win::DWORD lastError = 0;    // last error when the call was made
  };

  // Files and folders.
  void AddFile(const std::string& name, std::string bytes, win::DWORD type = win::FILE_TYPE_DISK);
  void AddDirectory(const std::string& name) { directories_.insert(name); }
  // A read of the stream `name` takes up to `bytes` bytes (1 or more), as a pipe holding them
  // gives them.
  void SetStreamChunk(const std::string& name, std::size_t bytes) { files_[name].chunk = bytes; }
  bool Exists(const std::string& name) const { return files_.count(name) != 0; }
  // How many bytes of the stream `name` reads have taken: what is left is the next reader's.
  std::size_t StreamTaken(const std::string& name) const { return files_.at(name).streamOffset; }
  std::string Contents(const std::string& name) const;

  // Faults. The nth call of `op` from now (1: the next) fails with `code`.
  void FailCall(Op op, win::DWORD code, int nth = 1);
  // Writes accept `bytes` more bytes in all, then report short counts without failing.
  void ShortWriteAfter(std::uint64_t bytes) { shortWriteBudget_ = bytes; }
  // The disk files together hold at most `bytes`.
  void SetDiskCapacity(std::uint64_t bytes) { diskCapacity_ = bytes; }
  // A disk read of `name` that would take the byte at `offset` fails with `code`.
  void FailReadAt(const std::string& name, std::uint64_t offset, win::DWORD code);

  // What happened.
  const std::vector<Call>& calls() const { return calls_; }
  int CountCalls(Op op) const;
  // The bytes of each WriteFile call, in order, whether or not the call took them.
  std::vector<std::string> Writes() const;
  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  win::DWORD errorMode() const { return errorMode_; }
  win::DWORD lastError() const { return lastError_; }
  int setErrorModeCalls() const { return setErrorModeCalls_; }
  void ClearLog() { calls_.clear(); }

  // FileApi
  win::HANDLE CreateFileUtf8(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                             win::DWORD creationDisposition,
                             win::DWORD flagsAndAttributes) override;
  win::DWORD GetFileType(win::HANDLE file) override;
  std::uint64_t SetFilePointer(win::HANDLE file, std::int64_t distance,
                               win::DWORD moveMethod) override;
  bool SetEndOfFile(win::HANDLE file) override;
  bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  bool PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                 win::DWORD* written) override;
  bool CloseHandle(win::HANDLE file) override;
  win::DWORD SetErrorMode(win::DWORD mode) override;
  void SetLastError(win::DWORD code) override { lastError_ = code; }
  win::DWORD GetLastError() override { return lastError_; }
  // Yes unless told otherwise, so that the core is tested with the whole guard.
  bool CallsDependOnFpAndErrorMode() const override { return callsDependOnFpAndErrorMode_; }
  void SetCallsDependOnFpAndErrorMode(bool needs) { callsDependOnFpAndErrorMode_ = needs; }
  // Bytes, as on POSIX, unless told to count a name as Windows does, in UTF-16 units (here
  // every byte but a UTF-8 continuation byte starts a unit: the fake's names are valid UTF-8
  // without characters beyond the first 65,536).
  std::size_t NameLength(std::string_view name) const override;
  void CountNamesInUtf16Units() { namesInUtf16Units_ = true; }

 private:
  struct File {
    std::string bytes;
    win::DWORD type = win::FILE_TYPE_DISK;
    std::size_t streamOffset = 0;  // streams: the next byte a read takes
    std::size_t chunk = 1;         // streams: the most bytes a read takes
  };
  struct Handle {
    std::string name;
    std::uint64_t pointer = 0;
    win::DWORD access = 0;
    win::DWORD shareMode = 0;
  };
  struct Fault {
    Op op;
    win::DWORD code;
    int remaining;  // calls of op still to pass before this one fails
  };
  struct ReadFault {
    std::string name;
    std::uint64_t offset;
    win::DWORD code;
  };

  Call& Log(Op op, win::HANDLE handle);
  // True when an injected fault takes this call; the last error is then set.
  bool TakeFault(Op op);
  Handle* Find(win::HANDLE file);
  // The handle, opened with `access`; null with the last error set (invalid handle, access
  // denied) otherwise.
  Handle* FindWithAccess(win::HANDLE file, win::DWORD access);
  bool Fail(win::DWORD code) {
    lastError_ = code;
    return false;
  }
  std::uint64_t DiskBytes() const;

  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::map<win::HANDLE, Handle> handles_;
  win::HANDLE nextHandle_ = 0x100;
  std::vector<Call> calls_;
  std::vector<Fault> faults_;
  std::vector<ReadFault> readFaults_;
  std::uint64_t shortWriteBudget_ = UINT64_MAX;
  std::uint64_t diskCapacity_ = UINT64_MAX;
  win::DWORD errorMode_ = 0;
  win::DWORD lastError_ = 0;
  int setErrorModeCalls_ = 0;
  bool callsDependOnFpAndErrorMode_ = true;
  bool namesInUtf16Units_ = false;
};

}  // namespace sepswap::fakes
