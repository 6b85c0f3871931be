#include "platform/posix/posix_process_api.h"

#include <pthread.h>

#include <cstdlib>

#include "runtime/fp_state.h"

namespace sepswap {

std::string PosixProcessApi::BuildCommandLine(int argc, char** argv) {
  std::string name;
  bool quote = argc < 1 || argv[0] == nullptr || argv[0][0] == '\0';
  for (const char* p = argc >= 1 && argv[0] != nullptr ? argv[0] : ""; *p != '\0'; ++p) {
    if (*p == '"') continue;
    if (static_cast<unsigned char>(*p) <= 32) quote = true;
    name += *p;
  }
  std::string line = quote ? '"' + name + '"' : name;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }
  return line;
}

win::DWORD PosixProcessApi::TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return win::TLS_OUT_OF_INDEXES;
  return static_cast<win::DWORD>(key);
}

bool PosixProcessApi::TlsFree(win::DWORD slot) {
  return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

bool PosixProcessApi::TlsSetValue(win::DWORD slot, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

void* PosixProcessApi::TlsGetValue(win::DWORD slot) {
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void* PosixProcessApi::GlobalAlloc(win::DWORD flags, std::size_t bytes) {
  return (flags & win::GMEM_ZEROINIT) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

void* PosixProcessApi::GlobalFree(void* block) {
  std::free(block);
  return nullptr;
}

void PosixProcessApi::SetFloatingPointControl() {
  // The unit's initial state is the program's here: rounding to nearest with every exception
  // masked, and on x86 the x87 word that acts as the program's own (runtime/x87_control.h).
  ResetFpState();
}

void PosixProcessApi::ExitProcess(win::DWORD exitCode) {
  // std::exit, not _exit: the end of every normal program, with streams flushed and static
  // objects destroyed.
  std::exit(static_cast<int>(exitCode));
}

}  // namespace sepswap
