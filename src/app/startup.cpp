#include "app/startup.h"

#include <cstdlib>

#include "app/main_procedure.h"
#include "cmdline/command_tail.h"

namespace sepswap {
namespace {

constexpr win::DWORD kFailedStartExitCode = 255;

// A thread-local slot holding a zero-filled block; false when either cannot be obtained.
bool ObtainThreadData(ProcessApi& process, win::DWORD& threadSlot) {
  threadSlot = process.TlsAlloc();
  if (threadSlot == win::TLS_OUT_OF_INDEXES) return false;
  void* block = process.GlobalAlloc(win::GPTR, kThreadBlockSize);
  if (block == nullptr) return false;
  process.TlsSetValue(threadSlot, block);
  return true;
}

}  // namespace

void StartUp(Platform& platform) {
  ProcessApi& process = platform.process;
  RunState run(platform);
  process.CoInitialize();
  PrepareConsole(run.display);
  run.tailStart = FindCommandTail(process.GetCommandLineUtf8());
  if (!ObtainThreadData(process, run.threadSlot)) {
    // The console is prepared already; a failed start leaves it as it was found all the same.
    RestoreConsoleModes(run.display);
    process.CoUninitialize();
    process.ExitProcess(kFailedStartExitCode);
    std::abort();
  }
  // The channel table, lastFileNumber, the locks, the colours and the owed scroll start at their
  // initial values with the RunState; what PrepareConsole set (handles, modes, cursor shape) stays.
  process.SetFloatingPointControl();
  MainProcedure(run);
}

void ShutDown(RunState& run, win::DWORD exitCode) {
  ProcessApi& process = run.platform.process;
  // In the reverse order of PrepareConsole, which opened "CONIN$" before it set the modes: the
  // console is given back whole while every handle to it is still open.
  RestoreConsoleModes(run.display);
  // A failed open of "CONIN$" (no console) is INVALID_HANDLE_VALUE, a value no handle has.
  if (run.display.consoleInput != win::INVALID_HANDLE_VALUE) {
    run.platform.console.CloseHandle(run.display.consoleInput);
  }
  process.GlobalFree(process.TlsGetValue(run.threadSlot));
  process.TlsSetValue(run.threadSlot, nullptr);
  process.TlsFree(run.threadSlot);
  process.CoUninitialize();
  process.ExitProcess(exitCode);
  // ExitProcess does not come back; should a platform's ever do so, the process still ends.
  std::abort();
}

}  // namespace sepswap
