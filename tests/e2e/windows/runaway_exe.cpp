// A Windows program that never ends, for the test of the harness:
//
//   runaway_exe PIDFILE spin           loops on the processor
//   runaway_exe PIDFILE wait           waits forever
//   runaway_exe PIDFILE write FILE     writes FILE forever
//
// It writes its process id to PIDFILE once it is under way.
#include <cstring>
#include <string>

#include "platform/win32/windows_wrapper.h"

namespace {

void Record(const char* pidFile) {
  const std::string part = std::string(pidFile) + ".part";
  const HANDLE file =
      CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(2);
  const std::string pid = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(file);
  // Whole or not at all, for a reader that polls.
  MoveFileExA(part.c_str(), pidFile, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  if (mode == "spin") {
    Record(argv[1]);
    volatile unsigned long turns = 0;
    while (true) turns = turns + 1;
  }
  if (mode == "wait") {
    Record(argv[1]);
    while (true) Sleep(INFINITE);
  }
  if (mode == "write" && argc == 4) {
    const HANDLE file =
        CreateFileA(argv[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    Record(argv[1]);
    static char block[65536];
    std::memset(block, 'x', sizeof(block));
    while (true) {
      DWORD written = 0;
      if (!WriteFile(file, block, sizeof(block), &written, nullptr)) Sleep(1);
    }
  }
  return 2;
}
