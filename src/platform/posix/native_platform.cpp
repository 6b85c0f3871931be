#include "platform/native_platform.h"

#include <signal.h>

#include <clocale>

#include "platform/posix/posix_console_api.h"
#include "platform/posix/posix_file_api.h"
#include "platform/posix/posix_process_api.h"

namespace sepswap {

Platform& NativePlatform(int argc, char** argv) {
  // A write past a file-size limit must fail with an error the run can report, not end the
  // process with SIGXFSZ and lose the report.
  signal(SIGXFSZ, SIG_IGN);
  // The terminal shows the locale's character set; only the character type is taken from it,
  // so nothing else the program does depends on the locale.
  std::setlocale(LC_CTYPE, "");
  static PosixFileApi files;
  static PosixConsoleApi console;
  static PosixProcessApi process(argc, argv);
  static HeapTextAllocator allocator;
  static Platform platform{files, console, process, allocator};
  return platform;
}

}  // namespace sepswap
