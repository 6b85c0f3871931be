#include "platform/win32/win32_file_api.h"

#include <optional>
#include <string>

#include "platform/win32/name_encoding.h"
#include "platform/win32/native_types.h"

namespace sepswap {

using win32::FromNative;
using win32::ToNative;

namespace {

// The codes with which ReadFile tells that a pipe's writer is gone.
bool EndsPipeData(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

win::HANDLE Win32FileApi::CreateFileUtf8(const char* name, win::DWORD desiredAccess,
                                         win::DWORD shareMode, win::DWORD creationDisposition,
                                         win::DWORD flagsAndAttributes) {
  // Inheritable, so that a program the user starts from ours could be handed the file.
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = TRUE;
  // The name is UTF-8 and goes to the system exactly: the ANSI function would put best-fit
  // look-alikes in place of what the code page lacks ("O" for "Ω", a backslash for "＼") and
  // open another file than the one named. Bytes that are not UTF-8 name no file at all.
  const std::optional<std::u16string> wide = win32::Utf16FromUtf8(name);
  if (!wide) {
    ::SetLastError(ERROR_INVALID_NAME);
    return FromNative(INVALID_HANDLE_VALUE);
  }
  const std::wstring nativeName(wide->begin(), wide->end());
  return FromNative(::CreateFileW(nativeName.c_str(), desiredAccess, shareMode, &security,
                                  creationDisposition, flagsAndAttributes, nullptr));
}

win::DWORD Win32FileApi::GetFileType(win::HANDLE file) {
  return ::GetFileType(ToNative(file));
}

std::uint64_t Win32FileApi::SetFilePointer(win::HANDLE file, std::int64_t distance,
                                           win::DWORD moveMethod) {
  const auto bits = static_cast<std::uint64_t>(distance);
  LONG high = static_cast<LONG>(static_cast<std::uint32_t>(bits >> 32));
  const DWORD low = ::SetFilePointer(
      ToNative(file), static_cast<LONG>(static_cast<std::uint32_t>(bits)), &high, moveMethod);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
}

bool Win32FileApi::SetEndOfFile(win::HANDLE file) {
  return ::SetEndOfFile(ToNative(file)) != FALSE;
}

bool Win32FileApi::ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) {
  DWORD done = 0;
  const BOOL ok = ::ReadFile(ToNative(file), buffer, count, &done, nullptr);
  if (read != nullptr) *read = done;
  if (ok == FALSE && EndsPipeData(::GetLastError())) {
    // A pipe whose writer has gone reports its end as a broken pipe, or as not connected when
    // the server ended it the standard way (flush, DisconnectNamedPipe, close); to the reader
    // that is the end of the data, 0 bytes like the end of a file, not a failure that would
    // lose the line.
    ::SetLastError(ERROR_SUCCESS);
    return true;
  }
  return ok != FALSE;
}

bool Win32FileApi::WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                             win::DWORD* written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToNative(file), bytes, count, &done, nullptr);
  if (written != nullptr) *written = done;
  return ok != FALSE;
}

bool Win32FileApi::CloseHandle(win::HANDLE file) {
  return ::CloseHandle(ToNative(file)) != FALSE;
}

win::DWORD Win32FileApi::SetErrorMode(win::DWORD mode) {
  return ::SetErrorMode(mode);
}

void Win32FileApi::SetLastError(win::DWORD code) {
  ::SetLastError(code);
}

win::DWORD Win32FileApi::GetLastError() {
  return ::GetLastError();
}

}  // namespace sepswap
