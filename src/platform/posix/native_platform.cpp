#include "platform/native_platform.h"

#include <signal.h>

#include "platform/posix/posix_console_api.h"
#include "platform/posix/posix_file_api.h"
#include "platform/posix/posix_process_api.h"

namespace sepswap {

Platform& NativePlatform(int argc, char** argv) {
  // A write past a file-size limit must fail with an error the run can report, not end the
  // process with SIGXFSZ and lose the report.
  signal(SIGXFSZ, SIG_IGN);
  static PosixFileApi files;
  static PosixConsoleApi console;
  static PosixProcessApi process(argc, argv);
  static HeapTextAllocator allocator;
  static Platform platform{files, console, process, allocator};
  return platform;
}

}  // namespace sepswap
