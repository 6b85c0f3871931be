#pragma once

#include <cstdint>

#include "platform/file_api.h"

namespace sepswap {

// FileApi on the real Win32 file functions. Each method is one call of the function of the
// same name with the arguments as given; failures are told by the thread's last error, which
// is left exactly as the system set it.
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
  bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                 win::DWORD* written) override;
  bool CloseHandle(win::HANDLE file) override;
  win::DWORD SetErrorMode(win::DWORD mode) override;
  void SetLastError(win::DWORD code) override;
  win::DWORD GetLastError() override;
  bool CallsDependOnFpAndErrorMode() const override { return true; }
};

}  // namespace sepswap
