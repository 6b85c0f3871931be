#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

namespace sepswap {

// The process operations of start-up and shutdown, each with the contract of the Windows
// function of the same name. Abstract so that tests can fail the slot or the block and catch
// the exit.
class ProcessApi {
 public:
  virtual ~ProcessApi() = default;

  // The whole command line as one zero-terminated byte string, valid for the process's life;
  // UTF-8, never the ANSI code page, hence the name.
  virtual const char* GetCommandLineUtf8() = 0;
  // A thread-local slot, or TLS_OUT_OF_INDEXES.
  virtual win::DWORD TlsAlloc() = 0;
  virtual bool TlsFree(win::DWORD slot) = 0;
  virtual bool TlsSetValue(win::DWORD slot, void* value) = 0;
  virtual void* TlsGetValue(win::DWORD slot) = 0;
  // Fixed memory (zero-filled with GMEM_ZEROINIT), or null.
  virtual void* GlobalAlloc(win::DWORD flags, std::size_t bytes) = 0;
  // Null on success, as on Windows.
  virtual void* GlobalFree(void* block) = 0;
  virtual std::int32_t CoInitialize() = 0;
  virtual void CoUninitialize() = 0;
  // Extended precision (64-bit significand), rounding to nearest, every exception masked.
  virtual void SetFloatingPointControl() = 0;
  // Ends the process with `exitCode`; a test fake unwinds to the test instead.
  [[noreturn]] virtual void ExitProcess(win::DWORD exitCode) = 0;
};

}  // namespace sepswap
