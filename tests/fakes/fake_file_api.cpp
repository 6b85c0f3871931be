#include "fakes/fake_file_api.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sepswap::fakes {
namespace {

bool SharingConflicts(win::DWORD access, win::DWORD shareMode, win::DWORD heldAccess,
                      win::DWORD heldShareMode) {
  const auto denied = [](win::DWORD wanted, win::DWORD allowed) {
    return ((wanted & win::GENERIC_READ) != 0 && (allowed & win::FILE_SHARE_READ) == 0) ||
           ((wanted & win::GENERIC_WRITE) != 0 && (allowed & win::FILE_SHARE_WRITE) == 0);
  };
  return denied(access, heldShareMode) || denied(heldAccess, shareMode);
}

std::string ParentOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

void FakeFileApi::AddFile(const std::string& name, std::string bytes, win::DWORD type) {
  files_[name] = File{std::move(bytes), type, 0};
}

std::string FakeFileApi::Contents(const std::string& name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? std::string() : it->second.bytes;
}

void FakeFileApi::FailCall(Op op, win::DWORD code, int nth) {
  faults_.push_back(Fault{op, code, nth - 1});
}

void FakeFileApi::FailReadAt(const std::string& name, std::uint64_t offset, win::DWORD code) {
  readFaults_.push_back(ReadFault{name, offset, code});
}

int FakeFileApi::CountCalls(Op op) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

std::vector<std::string> FakeFileApi::Writes() const {
  std::vector<std::string> writes;
  for (const Call& call : calls_) {
    if (call.op == Op::kWrite) writes.push_back(call.bytes);
  }
  return writes;
}

FakeFileApi::Call& FakeFileApi::Log(Op op, win::HANDLE handle) {
  Call call{};
  call.op = op;
  call.handle = handle;
  call.errorMode = errorMode_;
  call.lastError = lastError_;
  calls_.push_back(call);
  return calls_.back();
}

bool FakeFileApi::TakeFault(Op op) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op) continue;
    if (it->remaining > 0) {
      --it->remaining;
      continue;
    }
    lastError_ = it->code;
    faults_.erase(it);
    return true;
  }
  return false;
}

FakeFileApi::Handle* FakeFileApi::Find(win::HANDLE file) {
  const auto it = handles_.find(file);
  return it == handles_.end() ? nullptr : &it->second;
}

FakeFileApi::Handle* FakeFileApi::FindWithAccess(win::HANDLE file, win::DWORD access) {
  Handle* handle = Find(file);
  if (handle == nullptr) {
    Fail(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((handle->access & access) == 0) {
    Fail(win::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return handle;
}

std::uint64_t FakeFileApi::DiskBytes() const {
  std::uint64_t total = 0;
  for (const auto& [name, file] : files_) {
    if (file.type == win::FILE_TYPE_DISK) total += file.bytes.size();
  }
  return total;
}

win::HANDLE FakeFileApi::CreateFileUtf8(const char* name, win::DWORD desiredAccess,
                                        win::DWORD shareMode, win::DWORD creationDisposition,
                                        win::DWORD /*flagsAndAttributes*/) {
  Call& call = Log(Op::kCreateFile, 0);
  call.name = name;
  call.access = desiredAccess;
  call.shareMode = shareMode;
  call.disposition = creationDisposition;
  if (TakeFault(Op::kCreateFile)) return win::INVALID_HANDLE_VALUE;

  const std::string key = name;
  if (creationDisposition != win::OPEN_EXISTING && creationDisposition != win::OPEN_ALWAYS) {
    Fail(win::ERROR_INVALID_PARAMETER);
    return win::INVALID_HANDLE_VALUE;
  }
  if (directories_.count(key) != 0) {
    Fail(win::ERROR_ACCESS_DENIED);
    return win::INVALID_HANDLE_VALUE;
  }
  const bool exists = files_.count(key) != 0;
  if (!exists) {
    const std::string parent = ParentOf(key);
    if (!parent.empty() && directories_.count(parent) == 0) {
      Fail(win::ERROR_PATH_NOT_FOUND);
      return win::INVALID_HANDLE_VALUE;
    }
    if (key.empty() || creationDisposition == win::OPEN_EXISTING) {
      Fail(key.empty() ? win::ERROR_PATH_NOT_FOUND : win::ERROR_FILE_NOT_FOUND);
      return win::INVALID_HANDLE_VALUE;
    }
  }
  for (const auto& [handle, held] : handles_) {
    if (held.name == key &&
        SharingConflicts(desiredAccess, shareMode, held.access, held.shareMode)) {
      Fail(win::ERROR_SHARING_VIOLATION);
      return win::INVALID_HANDLE_VALUE;
    }
  }
  if (!exists) files_[key] = File{};
  const win::HANDLE handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = Handle{key, 0, desiredAccess, shareMode};
  if (creationDisposition == win::OPEN_ALWAYS) {
    lastError_ = exists ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS;
  }
  return handle;
}

win::DWORD FakeFileApi::GetFileType(win::HANDLE file) {
  Log(Op::kGetFileType, file);
  if (TakeFault(Op::kGetFileType)) return win::FILE_TYPE_UNKNOWN;
  Handle* handle = Find(file);
  if (handle == nullptr) {
    Fail(win::ERROR_INVALID_HANDLE);
    return win::FILE_TYPE_UNKNOWN;
  }
  return files_[handle->name].type;
}

std::uint64_t FakeFileApi::SetFilePointer(win::HANDLE file, std::int64_t distance,
                                          win::DWORD moveMethod) {
  Call& call = Log(Op::kSetFilePointer, file);
  call.distance = distance;
  call.moveMethod = moveMethod;
  constexpr std::uint64_t kFailed = ~std::uint64_t{0};
  if (TakeFault(Op::kSetFilePointer)) return kFailed;
  Handle* handle = Find(file);
  if (handle == nullptr) {
    Fail(win::ERROR_INVALID_HANDLE);
    return kFailed;
  }
  std::int64_t base = 0;
  if (moveMethod == win::FILE_CURRENT) base = static_cast<std::int64_t>(handle->pointer);
  if (moveMethod == win::FILE_END) {
    base = static_cast<std::int64_t>(files_[handle->name].bytes.size());
  }
  if (moveMethod > win::FILE_END) {
    Fail(win::ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  if (base + distance < 0) {
    Fail(win::ERROR_NEGATIVE_SEEK);
    return kFailed;
  }
  handle->pointer = static_cast<std::uint64_t>(base + distance);
  return handle->pointer;
}

bool FakeFileApi::SetEndOfFile(win::HANDLE file) {
  Log(Op::kSetEndOfFile, file);
  if (TakeFault(Op::kSetEndOfFile)) return false;
  Handle* handle = FindWithAccess(file, win::GENERIC_WRITE);
  if (handle == nullptr) return false;
  File& target = files_[handle->name];
  if (target.type != win::FILE_TYPE_DISK) return Fail(win::ERROR_INVALID_FUNCTION);
  target.bytes.resize(handle->pointer);
  return true;
}

bool FakeFileApi::ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) {
  Call& call = Log(Op::kRead, file);
  call.count = count;
  *read = 0;
  if (TakeFault(Op::kRead)) return false;
  Handle* handle = FindWithAccess(file, win::GENERIC_READ);
  if (handle == nullptr) return false;
  File& source = files_[handle->name];
  const bool disk = source.type == win::FILE_TYPE_DISK;
  const std::uint64_t offset = disk ? handle->pointer : source.streamOffset;
  if (offset >= source.bytes.size()) return true;
  std::uint64_t n = std::min<std::uint64_t>(count, source.bytes.size() - offset);
  if (!disk) n = std::min<std::uint64_t>(n, source.chunk);
  for (const ReadFault& fault : readFaults_) {
    if (fault.name == handle->name && fault.offset >= offset && fault.offset < offset + n) {
      return Fail(fault.code);
    }
  }
  std::memcpy(buffer, source.bytes.data() + offset, n);
  if (disk) {
    handle->pointer += n;
  } else {
    source.streamOffset += n;
  }
  *read = static_cast<win::DWORD>(n);
  return true;
}

bool FakeFileApi::PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count,
                                win::DWORD* read) {
  Call& call = Log(Op::kPeek, file);
  call.count = count;
  *read = 0;
  if (TakeFault(Op::kPeek)) return false;
  Handle* handle = Find(file);
  if (handle == nullptr) return Fail(win::ERROR_INVALID_HANDLE);
  const File& source = files_[handle->name];
  if (source.type != win::FILE_TYPE_PIPE) return Fail(win::ERROR_INVALID_FUNCTION);
  const std::uint64_t offset = source.streamOffset;
  if (offset >= source.bytes.size()) return true;
  std::uint64_t n = std::min<std::uint64_t>(count, source.bytes.size() - offset);
  n = std::min<std::uint64_t>(n, source.chunk);
  std::memcpy(buffer, source.bytes.data() + offset, n);
  *read = static_cast<win::DWORD>(n);
  return true;
}

bool FakeFileApi::WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                            win::DWORD* written) {
  Call& call = Log(Op::kWrite, file);
  call.count = count;
  call.bytes.assign(static_cast<const char*>(bytes), count);
  *written = 0;
  if (TakeFault(Op::kWrite)) return false;
  Handle* handle = FindWithAccess(file, win::GENERIC_WRITE);
  if (handle == nullptr) return false;
  File& target = files_[handle->name];
  const std::uint64_t n = std::min<std::uint64_t>(count, shortWriteBudget_);
  if (target.type != win::FILE_TYPE_DISK) {
    target.bytes.append(static_cast<const char*>(bytes), n);
  } else {
    const std::uint64_t end = handle->pointer + n;
    const std::uint64_t growth = end > target.bytes.size() ? end - target.bytes.size() : 0;
    const std::uint64_t used = DiskBytes();
    if (growth > 0 && (used >= diskCapacity_ || growth > diskCapacity_ - used)) {
      return Fail(win::ERROR_DISK_FULL);
    }
    if (end > target.bytes.size()) target.bytes.resize(end);
    std::memcpy(target.bytes.data() + handle->pointer, bytes, n);
    handle->pointer = end;
  }
  if (shortWriteBudget_ != UINT64_MAX) shortWriteBudget_ -= n;
  *written = static_cast<win::DWORD>(n);
  return true;
}

bool FakeFileApi::CloseHandle(win::HANDLE file) {
  Log(Op::kClose, file);
  // Like close(2), a failing close still lets the handle go.
  const bool known = handles_.erase(file) != 0;
  if (TakeFault(Op::kClose)) return false;
  if (!known) return Fail(win::ERROR_INVALID_HANDLE);
  return true;
}

std::size_t FakeFileApi::NameLength(std::string_view name) const {
  if (!namesInUtf16Units_) return name.size();
  std::size_t units = 0;
  for (const char byte : name) units += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return units;
}

win::DWORD FakeFileApi::SetErrorMode(win::DWORD mode) {
  ++setErrorModeCalls_;
  return std::exchange(errorMode_, mode);
}

}  // namespace sepswap::fakes
