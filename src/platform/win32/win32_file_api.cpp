#include "platform/win32/win32_file_api.h"

#include <memory>
#include <new>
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

constexpr std::uint64_t kFailedSeek = ~std::uint64_t{0};

// Reads up to `size` bytes at file offset `at` into a window, with the offset in an OVERLAPPED
// structure: one system call, where a seek and a read are two. On a handle that is not
// overlapped this is a plain read from there that returns when it is done. The count, or -1
// (the end of the file then also fails, with ERROR_HANDLE_EOF: nothing to serve either way).
std::int64_t ReadAt(HANDLE file, std::uint8_t* into, std::uint32_t size, std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD done = 0;
  if (::ReadFile(file, into, size, &done, &where) == FALSE) return -1;
  return done;
}

}  // namespace

void Win32FileApi::RegisterReadWindow(win::HANDLE handle, win::DWORD desiredAccess,
                                      win::DWORD shareMode) {
  if (ToNative(handle) == INVALID_HANDLE_VALUE || shareMode != 0 ||
      (desiredAccess & GENERIC_READ) == 0) {
    return;
  }
  // The open's own last error (183 for an existing file) is what its caller reads.
  const DWORD openError = ::GetLastError();
  const bool disk = ::GetFileType(ToNative(handle)) == FILE_TYPE_DISK;
  ::SetLastError(openError);
  if (!disk) return;
  std::unique_ptr<Held> held(new (std::nothrow) Held{handle, 0, true, ReadWindow()});
  // Without the memory the handle reads as a shared one does.
  if (held) held_.push_back(std::move(held));
}

Win32FileApi::Held* Win32FileApi::FindHeld(win::HANDLE file) {
  for (const auto& held : held_) {
    if (held->handle == file) return held.get();
  }
  return nullptr;
}

bool Win32FileApi::BringInStep(Held& held) {
  if (held.systemInStep) return true;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(held.pointer);
  if (::SetFilePointerEx(ToNative(held.handle), to, nullptr, FILE_BEGIN) == FALSE) return false;
  held.systemInStep = true;
  return true;
}

std::size_t Win32FileApi::NameLength(std::string_view name) const {
  return win32::Utf16LengthOfUtf8(name).value_or(name.size());
}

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
  const win::HANDLE opened =
      FromNative(::CreateFileW(nativeName.c_str(), desiredAccess, shareMode, &security,
                               creationDisposition, flagsAndAttributes, nullptr));
  RegisterReadWindow(opened, desiredAccess, shareMode);
  return opened;
}

win::DWORD Win32FileApi::GetFileType(win::HANDLE file) {
  return ::GetFileType(ToNative(file));
}

std::uint64_t Win32FileApi::SetFilePointer(win::HANDLE file, std::int64_t distance,
                                           win::DWORD moveMethod) {
  Held* held = FindHeld(file);
  if (held != nullptr) {
    // Any offset from the beginning is a valid position of a disk file: it is only kept, and
    // the system's pointer follows when a call needs it.
    if (moveMethod == FILE_BEGIN && distance >= 0) {
      held->pointer = static_cast<std::uint64_t>(distance);
      held->systemInStep = false;
      return held->pointer;
    }
    if (!BringInStep(*held)) return kFailedSeek;
  }
  const auto bits = static_cast<std::uint64_t>(distance);
  LONG high = static_cast<LONG>(static_cast<std::uint32_t>(bits >> 32));
  const DWORD low = ::SetFilePointer(
      ToNative(file), static_cast<LONG>(static_cast<std::uint32_t>(bits)), &high, moveMethod);
  const std::uint64_t offset =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
  // A failed seek leaves the pointer where it was; SetFilePointer clears the last error when a
  // new offset merely has the failure's low part.
  if (held != nullptr && (low != INVALID_SET_FILE_POINTER || ::GetLastError() == NO_ERROR)) {
    held->pointer = offset;
  }
  return offset;
}

bool Win32FileApi::SetEndOfFile(win::HANDLE file) {
  if (Held* held = FindHeld(file)) {
    if (!BringInStep(*held)) return false;
    held->window.Drop();
  }
  return ::SetEndOfFile(ToNative(file)) != FALSE;
}

bool Win32FileApi::ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) {
  Held* held = count > 0 ? FindHeld(file) : nullptr;
  if (held != nullptr) {
    const DWORD callerError = ::GetLastError();
    const auto fill = [held](std::uint64_t at, std::uint8_t* into, std::uint32_t size) {
      held->systemInStep = false;
      return ReadAt(ToNative(held->handle), into, size, at);
    };
    if (held->window.Read(held->pointer, buffer, count, fill)) {
      held->pointer += count;
      if (read != nullptr) *read = count;
      ::SetLastError(callerError);
      return true;
    }
    // The read is made as asked, and a failed fill's error is not its own.
    ::SetLastError(callerError);
    if (!BringInStep(*held)) {
      if (read != nullptr) *read = 0;
      return false;
    }
  }
  DWORD done = 0;
  const BOOL ok = ::ReadFile(ToNative(file), buffer, count, &done, nullptr);
  if (read != nullptr) *read = done;
  if (held != nullptr) {
    held->pointer += done;
    // Where a failed read leaves the system's pointer is not told; the next call sets it.
    held->systemInStep = ok != FALSE;
  }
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

bool Win32FileApi::PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count,
                                 win::DWORD* read) {
  DWORD seen = 0;
  const BOOL ok = ::PeekNamedPipe(ToNative(file), buffer, count, &seen, nullptr, nullptr);
  *read = ok != FALSE ? seen : 0;
  if (ok == FALSE && EndsPipeData(::GetLastError())) {
    // Nothing waits and the writer has gone: the next ReadFile tells the end.
    ::SetLastError(ERROR_SUCCESS);
    return true;
  }
  return ok != FALSE;
}

bool Win32FileApi::WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                             win::DWORD* written) {
  Held* held = FindHeld(file);
  if (held != nullptr) {
    if (!BringInStep(*held)) {
      if (written != nullptr) *written = 0;
      return false;
    }
    held->window.Drop();  // what is written is read from the file again
  }
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToNative(file), bytes, count, &done, nullptr);
  if (written != nullptr) *written = done;
  if (held != nullptr) {
    held->pointer += done;
    held->systemInStep = ok != FALSE;
  }
  return ok != FALSE;
}

bool Win32FileApi::CloseHandle(win::HANDLE file) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if ((*it)->handle == file) {
      held_.erase(it);
      break;
    }
  }
  return ::CloseHandle(ToNative(file)) != FALSE;
}

win::DWORD Win32FileApi::SetErrorMode(win::DWORD mode) {
  // A mode the thread cannot take (SEM_NOALIGNMENTFAULTEXCEPT is the process's alone) leaves
  // its mode, and the last error, as they were: it is refused here, before the system would
  // refuse it and set the last error, so a mode it can take costs one call, not three.
  constexpr DWORD kThreadModes =
      SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  if ((mode & ~kThreadModes) != 0) return ::GetThreadErrorMode();
  DWORD previous = 0;
  ::SetThreadErrorMode(mode, &previous);
  return previous;
}

void Win32FileApi::SetLastError(win::DWORD code) {
  ::SetLastError(code);
}

win::DWORD Win32FileApi::GetLastError() {
  return ::GetLastError();
}

}  // namespace sepswap
