#include "platform/win32/win32_process_api.h"

#include <string>

#include "platform/win32/name_encoding.h"
#include "platform/win32/native_types.h"
#include "runtime/x87_control.h"

namespace sepswap {

// Formed once from the Unicode command line, never from GetCommandLineA, whose conversion to the
// ANSI code page puts "?" or a best-fit look-alike in place of what the code page lacks.
const char* Win32ProcessApi::GetCommandLineUtf8() {
  if (!commandLineFormed_) {
    const wchar_t* line = ::GetCommandLineW();
    std::u16string units;
    for (; line != nullptr && *line != L'\0'; ++line) units += static_cast<char16_t>(*line);
    commandLine_ = win32::Utf8FromUtf16(units);
    commandLineFormed_ = true;
  }
  return commandLine_.c_str();
}

win::DWORD Win32ProcessApi::TlsAlloc() {
  return ::TlsAlloc();
}

bool Win32ProcessApi::TlsFree(win::DWORD slot) {
  return ::TlsFree(slot) != FALSE;
}

bool Win32ProcessApi::TlsSetValue(win::DWORD slot, void* value) {
  return ::TlsSetValue(slot, value) != FALSE;
}

void* Win32ProcessApi::TlsGetValue(win::DWORD slot) {
  return ::TlsGetValue(slot);
}

// With GMEM_FIXED the handle that GlobalAlloc gives is the block's address.
void* Win32ProcessApi::GlobalAlloc(win::DWORD flags, std::size_t bytes) {
  return ::GlobalAlloc(flags, bytes);
}

void* Win32ProcessApi::GlobalFree(void* block) {
  return ::GlobalFree(block);
}

std::int32_t Win32ProcessApi::CoInitialize() {
  return ::CoInitialize(nullptr);
}

void Win32ProcessApi::CoUninitialize() {
  ::CoUninitialize();
}

void Win32ProcessApi::SetFloatingPointControl() {
  const std::uint16_t controlWord = kX87ProgramControl;
  asm volatile("fldcw %0" : : "m"(controlWord));
}

void Win32ProcessApi::ExitProcess(win::DWORD exitCode) {
  ::ExitProcess(exitCode);
}

}  // namespace sepswap
