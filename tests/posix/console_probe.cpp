// Drives the console display on the real terminal backend, for the terminal tests.
//
//   console_probe [TEXT | -n | -x HEX | -r FILE | -w FILE]...
//
// TEXT is shown with DisplayText, -n is DisplayNewLine, -x shows the bytes given in hex, -r
// writes "raw" or "cooked" for standard input's terminal mode to FILE, and -w writes the
// process id to FILE and waits for a signal. What it shows reaches the terminal when it ends.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console_display.h"
#include "platform/posix/posix_console_api.h"
#include "runtime/error_slot.h"
#include "runtime/text_value.h"

namespace {

std::string FromHex(const char* hex) {
  std::string bytes;
  for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    const char pair[3] = {hex[i], hex[i + 1], '\0'};
    bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
  }
  return bytes;
}

bool WriteFile(const char* name, const std::string& contents) {
  std::FILE* file = std::fopen(name, "w");
  if (file == nullptr) return false;
  std::fputs(contents.c_str(), file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sepswap;
  std::setlocale(LC_CTYPE, "");  // as the program does: the terminal shows the locale's set
  PosixConsoleApi api;
  HeapTextAllocator allocator;
  ErrorSlot slot;
  ConsoleDisplay display(api);
  PrepareConsole(display);

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n") {
      DisplayNewLine(display);
      continue;
    }
    if ((arg == "-x" || arg == "-r" || arg == "-w") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "-r") {
        termios modes{};
        const bool raw =
            ::tcgetattr(0, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0;
        WriteFile(value, raw ? "raw\n" : "cooked\n");
        continue;
      }
      if (arg == "-w") {
        WriteFile(value, std::to_string(::getpid()) + "\n");
        for (;;) ::pause();
      }
      auto text = TextValue::FromBytes(allocator, FromHex(value), slot);
      if (text) DisplayText(display, std::move(*text));
      continue;
    }
    auto text = TextValue::FromBytes(allocator, arg, slot);
    if (text) DisplayText(display, std::move(*text));
  }

  if (display.consoleInput != 0 && display.consoleInput != win::INVALID_HANDLE_VALUE) {
    api.CloseHandle(display.consoleInput);
  }
  return 0;
}
