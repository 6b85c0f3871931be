#include "platform/native_platform.h"

#include "platform/win32/win32_console_api.h"
#include "platform/win32/win32_file_api.h"
#include "platform/win32/win32_process_api.h"

namespace sepswap {

// Windows hands the program its command line whole (GetCommandLineW); argc and argv go unused.
Platform& NativePlatform(int, char**) {
  static Win32FileApi files;
  static Win32ConsoleApi console;
  static Win32ProcessApi process;
  static HeapTextAllocator allocator;
  static Platform platform{files, console, process, allocator};
  return platform;
}

}  // namespace sepswap
