/*
 * Stands in for the process calls with one thread-local slot and one heap block, both held in the
 * object itself. Each override appends its name to the log before it does anything else, so
 * refused calls are recorded too and a test can check the order of startup and shutdown. The
 * failure flags must be set before the call they are to refuse.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_api.h"

namespace sepswap::fakes {

// Thrown by FakeProcessApi::ExitProcess so that a test gets control back where the real
// process would end.
struct ProcessExit {
  win::DWORD exitCode;
};

// A scripted process: a given command line, a slot and a block that can be refused, and a log
// of the calls in order.
class FakeProcessApi final : public ProcessApi {
 public:
  explicit FakeProcessApi(std::string commandLine) : commandLine_(std::move(commandLine)) {}
  // Frees a block never handed back; after a matching GlobalFree the pointer is null and this does
  // nothing.
  ~FakeProcessApi() override { std::free(block_); }

  const char* GetCommandLineUtf8() override {
    log.push_back("GetCommandLineUtf8");
    return commandLine_.c_str();
  }
  win::DWORD TlsAlloc() override {
    log.push_back("TlsAlloc");
    if (failSlot) return win::TLS_OUT_OF_INDEXES;
    slotAllocated = true;
    return kSlot;
  }
  bool TlsFree(win::DWORD slot) override {
    log.push_back("TlsFree");
    slotAllocated = !(slot == kSlot);
    return slot == kSlot;
  }
  bool TlsSetValue(win::DWORD slot, void* value) override {
    // A null value gets its own log entry, so clearing the slot can be told from filling it.
    log.push_back(value == nullptr ? "TlsSetValue(null)" : "TlsSetValue");
    if (slot != kSlot) return false;
    slotValue = value;
    return true;
  }
  void* TlsGetValue(win::DWORD slot) override {
    log.push_back("TlsGetValue");
    return slot == kSlot ? slotValue : nullptr;
  }
  void* GlobalAlloc(win::DWORD flags, std::size_t bytes) override {
    log.push_back("GlobalAlloc");
    // A refused request leaves blockFlags and blockSize as they were.
    if (failBlock) return nullptr;
    blockFlags = flags;
    blockSize = bytes;
    // The memory is zeroed whatever the flags say; they are only recorded.
    block_ = std::calloc(1, bytes);
    return block_;
  }
  void* GlobalFree(void* block) override {
    log.push_back("GlobalFree");
    // As on Windows, null means success and the block itself comes back on failure.
    if (block == block_) {
      std::free(block_);
      block_ = nullptr;
      return nullptr;
    }
    return block;
  }
  std::int32_t CoInitialize() override {
    log.push_back("CoInitialize");
    return 0;
  }
  void CoUninitialize() override { log.push_back("CoUninitialize"); }
  void SetFloatingPointControl() override { log.push_back("SetFloatingPointControl"); }
  [[noreturn]] void ExitProcess(win::DWORD exitCode) override {
    log.push_back("ExitProcess(" + std::to_string(exitCode) + ")");
    // Throwing keeps the noreturn promise, but unlike a real exit it unwinds the stack, so the
    // callers' destructors run.
    throw ProcessExit{exitCode};
  }

  static constexpr win::DWORD kSlot = 5;
  bool failSlot = false;
  bool failBlock = false;
  bool slotAllocated = false;
  void* slotValue = nullptr;
  win::DWORD blockFlags = 0;
  std::size_t blockSize = 0;
  bool BlockHeld() const { return block_ != nullptr; }
  std::vector<std::string> log;

 private:
  std::string commandLine_;
  void* block_ = nullptr;
};

}  // namespace sepswap::fakes
