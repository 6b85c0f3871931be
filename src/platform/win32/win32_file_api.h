#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_api.h"
#include "platform/read_window.h"

namespace sepswap {

// FileApi on the real Win32 file functions. Each method is a call of the function of the same
// name with the arguments as given; failures are told by the thread's last error, which is left
// exactly as the system set it. Two things cost no system call where the plain call would:
// - The error mode is the calling thread's (SetThreadErrorMode, Windows 7 and later): a write
//   to the thread's own block, where the process mode is a query and a set in the kernel.
// - A handle opened for reading without sharing on a disk file serves reads from a read-ahead
//   window (ReadWindow), and its seeks from the beginning only move the pointer it keeps: the
//   system's pointer is moved to it before any call that uses it. Share mode 0 is the kernel's
//   promise that no other handle writes the file meanwhile, so the bytes of the window are the
//   file's. Pipes, devices and shared handles read exactly as asked.
class Win32FileApi final : public FileApi {
 public:
  // Inheritable handle (a 12-byte SECURITY_ATTRIBUTES with no descriptor), no template file.
  win::HANDLE CreateFileUtf8(const char* name, win::DWORD desiredAccess, win::DWORD shareMode,
                             win::DWORD creationDisposition,
                             win::DWORD flagsAndAttributes) override;
  win::DWORD GetFileType(win::HANDLE file) override;
  // The distance goes as low and high parts; the new offset comes back from both. On failure
  // the low part is INVALID_SET_FILE_POINTER and only the last error tells it apart from an
  // offset that happens to have that low part.
  std::uint64_t SetFilePointer(win::HANDLE file, std::int64_t distance,
                               win::DWORD moveMethod) override;
  bool SetEndOfFile(win::HANDLE file) override;
  bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  // PeekNamedPipe without the counts of what else waits; a pipe whose writer has gone and that
  // holds nothing more gives 0 bytes, not ERROR_BROKEN_PIPE.
  bool PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override;
  bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                 win::DWORD* written) override;
  bool CloseHandle(win::HANDLE file) override;
  // The calling thread's error mode (SetThreadErrorMode); the process's stays as it is.
  win::DWORD SetErrorMode(win::DWORD mode) override;
  void SetLastError(win::DWORD code) override;
  win::DWORD GetLastError() override;
  bool CallsDependOnFpAndErrorMode() const override { return true; }
  // Windows names are UTF-16 units: NTFS takes 255 of them in a name.
  std::size_t NameLength(std::string_view name) const override;

 private:
  // A handle that holds a disk file alone, opened for reading: its reads may use the window.
  struct Held {
    win::HANDLE handle;
    std::uint64_t pointer;  // the handle's file pointer as its caller sees it
    bool systemInStep;      // the system's own pointer is at `pointer`
    ReadWindow window;
  };

  // Gives `handle` a read window (a Held entry) when the open asked for reading without sharing
  // and found a disk file.
  void RegisterReadWindow(win::HANDLE handle, win::DWORD desiredAccess, win::DWORD shareMode);
  Held* FindHeld(win::HANDLE file);
  // Moves the system's pointer to the held one where a seek or a fill left it elsewhere; false
  // with the last error set when that fails.
  static bool BringInStep(Held& held);

  std::vector<std::unique_ptr<Held>> held_;
};

}  // namespace sepswap
