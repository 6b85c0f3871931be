// The Win32 FileApi against the real file system, in a folder of its own under the temporary
// folder. The core judges every call but the open by the last error alone, so these tests
// check the last error after success as well as after failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/win32_file_api.h"
#include "platform/win_types.h"

namespace {

namespace win = sepswap::win;

// Captured here: once <windows.h> is in, its macros take these names.
constexpr win::HANDLE kInvalidHandle = win::INVALID_HANDLE_VALUE;
constexpr win::DWORD kRead = win::GENERIC_READ;
constexpr win::DWORD kWrite = win::GENERIC_WRITE;
constexpr win::DWORD kOpenExisting = win::OPEN_EXISTING;
constexpr win::DWORD kOpenAlways = win::OPEN_ALWAYS;
constexpr win::DWORD kNormal = win::FILE_ATTRIBUTE_NORMAL;
constexpr win::DWORD kBegin = win::FILE_BEGIN;
constexpr win::DWORD kCurrent = win::FILE_CURRENT;
constexpr win::DWORD kEnd = win::FILE_END;
constexpr win::DWORD kTypeDisk = win::FILE_TYPE_DISK;
constexpr win::DWORD kTypeChar = win::FILE_TYPE_CHAR;
constexpr win::DWORD kLowPartOfFailedSeek = win::INVALID_SET_FILE_POINTER;
constexpr win::DWORD kErrorModeOfTheGuard =
    win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

}  // namespace

#include "platform/win32/windows_wrapper.h"

namespace {

bool HaveConsole() {
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  CloseHandle(console);
  return true;
}

// A scratch folder, removed with its files at the end; files are made through the system
// directly, so that only the calls under test go through the backend.
class Win32FileApiTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    folder_ = std::string(temp) + "sepswap-file-api-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << GetLastError();
  }

  void TearDown() override {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA(Path(found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder_.c_str());
  }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  void MakeFile(const std::string& name, const std::string& bytes) {
    const HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }

  std::string ReadWhole(const std::string& name) {
    const HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string bytes(4096, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
  }

  // An open through the backend with the last error cleared first, as the core's guard does.
  win::HANDLE Open(const std::string& name, win::DWORD access, win::DWORD share,
                   win::DWORD disposition) {
    files_.SetLastError(0);
    return files_.CreateFileUtf8(name.c_str(), access, share, disposition, kNormal);
  }

  sepswap::Win32FileApi files_;
  std::string folder_;
};

TEST_F(Win32FileApiTest, FailedOpensGiveTheSystemCode) {
  MakeFile("present.txt", "x");
  struct Case {
    const char* rule;
    std::string name;
    win::DWORD disposition;
    win::DWORD error;
  };
  const Case cases[] = {
      {"a missing file", Path("missing.txt"), kOpenExisting, ERROR_FILE_NOT_FOUND},
      {"a missing directory on the path", Path("none\\file.txt"), kOpenExisting,
       ERROR_PATH_NOT_FOUND},
      {"a missing directory is not created", Path("none\\file.txt"), kOpenAlways,
       ERROR_PATH_NOT_FOUND},
      {"a directory is no file", folder_, kOpenExisting, ERROR_ACCESS_DENIED},
      {"a file under a file", Path("present.txt\\file.txt"), kOpenExisting, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.name, kRead, 0, c.disposition), kInvalidHandle) << c.rule;
    EXPECT_EQ(files_.GetLastError(), c.error) << c.rule;
  }
}

// Names are UTF-8: the bytes of "café" in UTF-8 open the file, its ANSI bytes are refused as
// no name at all, never taken as the file they would name in the code page.
TEST_F(Win32FileApiTest, NamesAreUtf8AndNothingElse) {
  const std::wstring wide = std::wstring(folder_.begin(), folder_.end()) + L"\\caf\u00E9.txt";
  const HANDLE made = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(made);

  const win::HANDLE utf8 = Open(Path("caf\xC3\xA9.txt"), kRead, 0, kOpenExisting);
  EXPECT_NE(utf8, kInvalidHandle) << files_.GetLastError();
  files_.CloseHandle(utf8);
  for (const char* bytes : {"caf\xE9.txt", "caf\xC3.txt", "caf\xED\xA0\x80.txt"}) {
    EXPECT_EQ(Open(Path(bytes), kRead, 0, kOpenExisting), kInvalidHandle) << bytes;
    EXPECT_EQ(files_.GetLastError(), static_cast<win::DWORD>(ERROR_INVALID_NAME)) << bytes;
  }
  DeleteFileW(wide.c_str());
}

TEST_F(Win32FileApiTest, AFileHeldWithoutSharingCannotBeOpenedAgain) {
  MakeFile("held.txt", "kept");
  const win::HANDLE held = Open(Path("held.txt"), kRead, 0, kOpenExisting);
  ASSERT_NE(held, kInvalidHandle) << files_.GetLastError();

  // The output open of the same name: refused, and the held file is left as it was.
  EXPECT_EQ(Open(Path("held.txt"), kWrite, 0, kOpenAlways), kInvalidHandle);
  EXPECT_EQ(files_.GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(Path("held.txt"), kRead, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting),
            kInvalidHandle)
      << "a sharing open is refused too";
  EXPECT_EQ(files_.GetLastError(), ERROR_SHARING_VIOLATION);

  ASSERT_TRUE(files_.CloseHandle(held));
  EXPECT_EQ(ReadWhole("held.txt"), "kept");
  const win::HANDLE again = Open(Path("held.txt"), kWrite, 0, kOpenAlways);
  EXPECT_NE(again, kInvalidHandle) << "free again once closed";
  files_.CloseHandle(again);
}

TEST_F(Win32FileApiTest, OpenAlwaysCreatesOrTellsThatTheFileExisted) {
  const win::HANDLE created = Open(Path("new.txt"), kWrite, 0, kOpenAlways);
  ASSERT_NE(created, kInvalidHandle);
  EXPECT_EQ(files_.GetLastError(), ERROR_SUCCESS);
  files_.CloseHandle(created);
  EXPECT_EQ(ReadWhole("new.txt"), "");

  MakeFile("old.txt", "old bytes");
  const win::HANDLE existing = Open(Path("old.txt"), kWrite, 0, kOpenAlways);
  ASSERT_NE(existing, kInvalidHandle) << "a valid handle despite the last error";
  EXPECT_EQ(files_.GetLastError(), ERROR_ALREADY_EXISTS);
  files_.CloseHandle(existing);
  EXPECT_EQ(ReadWhole("old.txt"), "old bytes") << "OPEN_ALWAYS keeps the contents";
}

TEST_F(Win32FileApiTest, HandlesAreInheritable) {
  MakeFile("a.txt", "");
  const win::HANDLE file = Open(Path("a.txt"), kRead, 0, kOpenExisting);
  ASSERT_NE(file, kInvalidHandle);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(file), &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
  files_.CloseHandle(file);
}

TEST_F(Win32FileApiTest, FileTypes) {
  MakeFile("disk.txt", "");
  struct Case {
    const char* rule;
    std::string name;
    win::DWORD type;
  };
  const Case cases[] = {
      {"a disk file", Path("disk.txt"), kTypeDisk},
      {"the null device", "NUL", kTypeChar},
      {"the console", "CON", kTypeChar},
  };
  for (const Case& c : cases) {
    const win::HANDLE file = Open(c.name, kRead, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting);
    if (file == kInvalidHandle && c.name == "CON" && !HaveConsole()) {
      std::printf("skipped \"CON\": no console (run under tests/win32/run-under-wine)\n");
      continue;
    }
    ASSERT_NE(file, kInvalidHandle) << c.rule << ": " << files_.GetLastError();
    EXPECT_EQ(files_.GetFileType(file), c.type) << c.rule;
    files_.CloseHandle(file);
  }
}

// Seek, read, write and truncate on one handle, the last error checked after each success.
TEST_F(Win32FileApiTest, PointerReadWriteAndEndOfFile) {
  const win::HANDLE file = Open(Path("data.bin"), kRead | kWrite, 0, kOpenAlways);
  ASSERT_NE(file, kInvalidHandle);
  win::DWORD count = 0;

  ASSERT_TRUE(files_.WriteFile(file, "0123456789", 10, &count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(files_.GetLastError(), 0u);

  // The high part goes to the system and comes back: beyond 4 GiB, nothing written there.
  const std::uint64_t pastFourGiB = 0x1'0000'0005ull;
  EXPECT_EQ(files_.SetFilePointer(file, static_cast<std::int64_t>(pastFourGiB), kBegin),
            pastFourGiB);
  EXPECT_EQ(files_.GetLastError(), 0u);
  EXPECT_EQ(files_.SetFilePointer(file, 0, kCurrent), pastFourGiB);
  EXPECT_EQ(files_.SetFilePointer(file, 0, kEnd), 10u) << "moving the pointer does not grow it";
  EXPECT_EQ(files_.SetFilePointer(file, -3, kEnd), 7u) << "a negative distance from the end";

  ASSERT_EQ(files_.SetFilePointer(file, 4, kBegin), 4u);
  char buffer[32] = {};
  ASSERT_TRUE(files_.ReadFile(file, buffer, sizeof(buffer), &count));
  EXPECT_EQ(std::string(buffer, count), "456789");
  count = 99;
  ASSERT_TRUE(files_.ReadFile(file, buffer, sizeof(buffer), &count)) << "at the end: no failure";
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(files_.GetLastError(), 0u) << "the end of a file is no error";

  ASSERT_EQ(files_.SetFilePointer(file, 3, kBegin), 3u);
  ASSERT_TRUE(files_.SetEndOfFile(file));
  EXPECT_EQ(files_.GetLastError(), 0u);
  EXPECT_EQ(files_.SetFilePointer(file, 0, kEnd), 3u);
  ASSERT_TRUE(files_.CloseHandle(file));
  EXPECT_EQ(files_.GetLastError(), 0u);
  EXPECT_EQ(ReadWhole("data.bin"), "012");
}

TEST_F(Win32FileApiTest, FailedCallsSetTheLastError) {
  MakeFile("data.bin", "abc");
  const win::HANDLE file = Open(Path("data.bin"), kRead, 0, kOpenExisting);
  ASSERT_NE(file, kInvalidHandle);
  ASSERT_EQ(files_.SetFilePointer(file, 2, kBegin), 2u);

  // Before the start: refused, told only by the last error, and the pointer stays.
  files_.SetLastError(0);
  EXPECT_EQ(static_cast<win::DWORD>(files_.SetFilePointer(file, -1, kBegin)), kLowPartOfFailedSeek);
  EXPECT_EQ(files_.GetLastError(), static_cast<win::DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(files_.SetFilePointer(file, 0, kCurrent), 2u);

  files_.SetLastError(0);
  win::DWORD written = 99;
  EXPECT_FALSE(files_.WriteFile(file, "x", 1, &written)) << "the handle is read-only";
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_.GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(files_.CloseHandle(file));
  EXPECT_EQ(ReadWhole("data.bin"), "abc");
}

// A line and its line end written to a full device (the host's, which Wine shows on drive Z:):
// the one write fails whole with the disk-full code and takes nothing.
TEST_F(Win32FileApiTest, AWriteToAFullDeviceFailsWithDiskFull) {
  const win::HANDLE full =
      Open("Z:\\dev\\full", kWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting);
  if (full == kInvalidHandle) GTEST_SKIP() << "no full device on drive Z: (not Wine)";
  files_.SetLastError(0);
  win::DWORD written = 99;
  EXPECT_FALSE(files_.WriteFile(full, "a~b\r\n", 5, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_.GetLastError(), static_cast<win::DWORD>(ERROR_DISK_FULL));
  files_.CloseHandle(full);
}

// A named-pipe server that ends the standard way: it writes, waits until the client has read
// everything (FlushFileBuffers), disconnects and closes. What the client reads after that is
// the end of the data, whichever code the system tells it with.
DWORD WINAPI ServeAndDisconnect(void* pipe) {
  const HANDLE server = static_cast<HANDLE>(pipe);
  ConnectNamedPipe(server, nullptr);
  DWORD written = 0;
  WriteFile(server, "a\tb\r\nc\r\n", 8, &written, nullptr);
  FlushFileBuffers(server);
  DisconnectNamedPipe(server);
  CloseHandle(server);
  return 0;
}

TEST_F(Win32FileApiTest, APipeThatItsServerDisconnectsEndsItsData) {
  const std::string name = "\\\\.\\pipe\\sepswap-file-api-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  const win::HANDLE client = Open(name, kRead, 0, kOpenExisting);
  ASSERT_NE(client, kInvalidHandle) << files_.GetLastError();
  const HANDLE thread = CreateThread(nullptr, 0, ServeAndDisconnect, server, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  std::string data;
  char buffer[3];
  win::DWORD count = 0;
  files_.SetLastError(0);
  while (files_.ReadFile(client, buffer, sizeof(buffer), &count) && count > 0) {
    data.append(buffer, count);
  }
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(files_.GetLastError(), 0u) << "the end of the data is no failure";
  EXPECT_EQ(data, "a\tb\r\nc\r\n");
  // And the system's own code for it, so that the case stays the one it is meant to be.
  DWORD raw = 0;
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(client), buffer, 1, &raw, nullptr));
  EXPECT_TRUE(GetLastError() == ERROR_PIPE_NOT_CONNECTED || GetLastError() == ERROR_BROKEN_PIPE)
      << GetLastError();
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  files_.CloseHandle(client);
}

TEST_F(Win32FileApiTest, ErrorModeAndLastErrorAreTheThreadsOwn) {
  const win::DWORD before = files_.SetErrorMode(kErrorModeOfTheGuard);
  EXPECT_EQ(files_.SetErrorMode(before), kErrorModeOfTheGuard);
  files_.SetLastError(1234);
  EXPECT_EQ(files_.GetLastError(), 1234u);
  EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
