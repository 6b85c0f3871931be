#pragma once

#include <string>

#include "platform/process_api.h"

namespace sepswap {

// The process layer on POSIX. Linux hands a program its arguments already split, so the
// command line is rebuilt as a Windows shell would pass it, and the core finds the tail and
// splits it by its own rules. COM does not exist here and is nothing.
class PosixProcessApi final : public ProcessApi {
 public:
  PosixProcessApi(int argc, char** argv) : commandLine_(BuildCommandLine(argc, argv)) {}

  // The program name, in double quotes when it is empty or holds a byte that would end an
  // unquoted name (a space or a control byte), then each argument after one space, byte for
  // byte. The name is only ever skipped, so double quotes in it are dropped rather than allowed
  // to end the quoting early.
  static std::string BuildCommandLine(int argc, char** argv);

  const char* GetCommandLineUtf8() override { return commandLine_.c_str(); }
  win::DWORD TlsAlloc() override;
  bool TlsFree(win::DWORD slot) override;
  bool TlsSetValue(win::DWORD slot, void* value) override;
  void* TlsGetValue(win::DWORD slot) override;
  void* GlobalAlloc(win::DWORD flags, std::size_t bytes) override;
  void* GlobalFree(void* block) override;
  std::int32_t CoInitialize() override { return 0; }
  void CoUninitialize() override {}
  void SetFloatingPointControl() override;
  [[noreturn]] void ExitProcess(win::DWORD exitCode) override;

 private:
  std::string commandLine_;
};

}  // namespace sepswap
