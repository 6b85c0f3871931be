// The stack protector's canary and its failure for the Windows program, in place of the ones
// that GCC's libssp brings. libssp draws the canary through CryptAcquireContext, which loads a
// cryptographic provider and its libraries (rsaenh, crypt32, bcrypt) into every run before
// main; RtlGenRandom gives the same 32 random bits from the system's generator without them.
// Defining every symbol of libssp's object here keeps that object out of the link, so the
// canary has one owner; the fortified copies of libssp still report through __chk_fail below.

#include <cstdint>

#include "platform/win32/windows_wrapper.h"

#include <ntsecapi.h>

namespace {

// STATUS_STACK_BUFFER_OVERRUN, the status Windows gives a process that stops at a broken canary.
constexpr UINT kStackBufferOverrun = 0xC0000409u;

// Ends the process at once: nothing of the program runs on a stack known to be overwritten,
// neither exit handlers nor destructors.
[[noreturn]] void StopOverrun() {
  ::TerminateProcess(::GetCurrentProcess(), kStackBufferOverrun);
  __builtin_trap();
}

}  // namespace

extern "C" {

// A terminator canary (a zero, a line feed and 0xFF among its bytes) until the random one is
// drawn, and should the system's generator ever fail.
std::uintptr_t __stack_chk_guard = 0xFF0A0000u;

[[noreturn]] void __stack_chk_fail() {
  StopOverrun();
}
[[noreturn]] void __stack_chk_fail_local() {
  StopOverrun();
}
[[noreturn]] void __chk_fail() {
  StopOverrun();
}

}  // extern "C"

namespace {

// Runs with the constructors, before main. Not protected itself: its own frame would otherwise
// be checked against a canary that changed under it.
__attribute__((constructor, no_stack_protector)) void DrawStackCanary() {
  std::uintptr_t canary = 0;
  if (RtlGenRandom(&canary, sizeof(canary)) != FALSE && canary != 0) __stack_chk_guard = canary;
}

}  // namespace
