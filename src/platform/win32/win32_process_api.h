#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process_api.h"

namespace sepswap {

// ProcessApi on the real Win32 process, TLS, global memory and COM functions, each one call
// of the function of the same name.
class Win32ProcessApi final : public ProcessApi {
 public:
  // The command line as UTF-8, converted from GetCommandLineW on the first call; an unpaired
  // surrogate keeps its own three bytes, which no file name can match.
  const char* GetCommandLineUtf8() override;
  win::DWORD TlsAlloc() override;
  bool TlsFree(win::DWORD slot) override;
  bool TlsSetValue(win::DWORD slot, void* value) override;
  void* TlsGetValue(win::DWORD slot) override;
  void* GlobalAlloc(win::DWORD flags, std::size_t bytes) override;
  void* GlobalFree(void* block) override;
  // CoInitialize(NULL); gives its HRESULT.
  std::int32_t CoInitialize() override;
  void CoUninitialize() override;
  // Loads the program's x87 control word, kX87ProgramControl.
  void SetFloatingPointControl() override;
  [[noreturn]] void ExitProcess(win::DWORD exitCode) override;

 private:
  std::string commandLine_;
  bool commandLineFormed_ = false;
};

}  // namespace sepswap
