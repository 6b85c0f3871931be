// The Win32 FileApi against the real file system, in a folder of its own under the temporary
// folder. The core judges every call but the open by the last error alone, so these tests
// check the last error after success as well as after failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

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
constexpr std::uint32_t kWindow = sepswap::ReadWindow::kSize;

// One call on a handle, and a trace of what calls gave, to hold a handle that reads through its
// window against one that reads as asked.
struct Step {
  enum Kind { kSeek, kRead, kWrite, kCut } kind;
  std::int64_t distance;  // kSeek: the distance; kRead: the count
  win::DWORD moveMethod;  // kSeek only
  const char* bytes;      // kWrite only
};
Step SeekTo(std::int64_t offset) {
  return {Step::kSeek, offset, win::FILE_BEGIN, nullptr};
}
Step Seek(std::int64_t distance, win::DWORD moveMethod) {
  return {Step::kSeek, distance, moveMethod, nullptr};
}
Step Read(std::int64_t count) {
  return {Step::kRead, count, 0, nullptr};
}

// Each step's result, its bytes (unless told not to) and the last error after it, one line a
// step.
std::string Trace(sepswap::Win32FileApi& files, win::HANDLE file, const std::vector<Step>& steps,
                  bool withBytes = true) {
  std::ostringstream trace;
  for (const Step& step : steps) {
    files.SetLastError(0);
    switch (step.kind) {
      case Step::kSeek:
        trace << "seek " << step.distance << " from " << step.moveMethod << ": "
              << files.SetFilePointer(file, step.distance, step.moveMethod);
        break;
      case Step::kRead: {
        std::string bytes(static_cast<std::size_t>(step.distance), '\0');
        win::DWORD count = 12345;
        const bool ok =
            files.ReadFile(file, bytes.data(), static_cast<win::DWORD>(step.distance), &count);
        trace << "read " << step.distance << ": " << ok << " " << count;
        if (withBytes) trace << " '" << bytes.substr(0, count) << "'";
        break;
      }
      case Step::kWrite: {
        win::DWORD count = 0;
        const bool ok = files.WriteFile(
            file, step.bytes, static_cast<win::DWORD>(std::string(step.bytes).size()), &count);
        trace << "write: " << ok << " " << count;
        break;
      }
      case Step::kCut:
        trace << "cut: " << files.SetEndOfFile(file);
        break;
    }
    trace << " error " << files.GetLastError() << "\n";
  }
  return trace.str();
}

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

// A peek sees what waits in a pipe without taking it and never waits; once the writer has gone
// and nothing is left it gives 0 bytes, and the read after it tells the end. A file cannot be
// peeked.
TEST_F(Win32FileApiTest, APeekSeesWhatWaitsInAPipeWithoutTakingIt) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096)) << GetLastError();
  const auto reader = reinterpret_cast<win::HANDLE>(readEnd);
  char seen[64] = {};
  win::DWORD count = 99;
  files_.SetLastError(0);
  EXPECT_TRUE(files_.PeekNamedPipe(reader, seen, sizeof seen, &count)) << "nothing waits";
  EXPECT_EQ(count, 0u);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writeEnd, "first\rsecond", 12, &written, nullptr));
  EXPECT_TRUE(files_.PeekNamedPipe(reader, seen, 4, &count));
  EXPECT_EQ(std::string(seen, count), "firs");
  EXPECT_TRUE(files_.PeekNamedPipe(reader, seen, sizeof seen, &count));
  EXPECT_EQ(std::string(seen, count), "first\rsecond") << "the first peek took nothing";
  char taken[64] = {};
  EXPECT_TRUE(files_.ReadFile(reader, taken, 6, &count));
  EXPECT_EQ(std::string(taken, count), "first\r");
  CloseHandle(writeEnd);
  EXPECT_TRUE(files_.PeekNamedPipe(reader, seen, sizeof seen, &count));
  EXPECT_EQ(std::string(seen, count), "second") << "what is left after the writer has gone";
  EXPECT_TRUE(files_.ReadFile(reader, taken, sizeof taken, &count));
  EXPECT_EQ(std::string(taken, count), "second");
  files_.SetLastError(0);
  EXPECT_TRUE(files_.PeekNamedPipe(reader, seen, sizeof seen, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(files_.GetLastError(), 0u) << "a gone writer is no failure of the peek";
  CloseHandle(readEnd);

  const std::string path = Path("peeked");
  const win::HANDLE file = Open(path, kWrite, 0, kOpenAlways);
  ASSERT_NE(file, kInvalidHandle);
  EXPECT_FALSE(files_.PeekNamedPipe(file, seen, sizeof seen, &count));
  EXPECT_NE(files_.GetLastError(), 0u);
  files_.CloseHandle(file);
}

TEST_F(Win32FileApiTest, ErrorModeAndLastErrorAreTheThreadsOwn) {
  const win::DWORD before = files_.SetErrorMode(kErrorModeOfTheGuard);
  EXPECT_EQ(files_.SetErrorMode(before), kErrorModeOfTheGuard);
  files_.SetLastError(1234);
  EXPECT_EQ(files_.GetLastError(), 1234u);
  EXPECT_EQ(GetLastError(), 1234u);
}

// Bytes that tell every offset from its neighbours: a decimal count, one line each 8 bytes.
std::string Numbered(std::size_t size) {
  std::string bytes;
  for (std::size_t at = 0; bytes.size() < size; at += 8) {
    char line[16];
    std::snprintf(line, sizeof line, "%07zu\n", at % 10000000);
    bytes += line;
  }
  bytes.resize(size);
  return bytes;
}

// A handle that holds its file alone reads through a window; one that shares it reads as asked.
// Both must give the same results, bytes and last errors at every step.
TEST_F(Win32FileApiTest, AHeldFileReadsAsASharedOneDoes) {
  constexpr std::int64_t kFileSize = 3 * kWindow + 1000;
  MakeFile("data.txt", Numbered(kFileSize));
  struct Case {
    const char* rule;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"blocks in turn, one crossing the window's end",
       {SeekTo(0), Read(128), SeekTo(128), Read(128), SeekTo(kWindow - 64), Read(128),
        Seek(0, kCurrent), Read(128)}},
      {"a seek outside the window and back into it",
       {SeekTo(0), Read(128), SeekTo(2 * kWindow + 7), Read(128), SeekTo(64), Read(128),
        Seek(0, kCurrent)}},
      {"the end of the file inside a window, then reads at the end",
       {SeekTo(kFileSize - 300), Read(128), Read(128), Read(128), Read(128), Seek(0, kCurrent),
        SeekTo(kFileSize + 10), Read(128), Seek(0, kCurrent)}},
      {"moves from the pointer and the end, a negative seek refused",
       {SeekTo(1000), Read(128), Seek(-28, kCurrent), Read(128), Seek(-10, kEnd), Read(128),
        SeekTo(500), Seek(-1, kBegin), Seek(-600, kCurrent), Seek(0, kCurrent), Read(16)}},
      {"reads of other sizes: one byte, a window's size, more than is left",
       {SeekTo(5), Read(1), Read(kWindow), Read(kWindow + 1), SeekTo(kFileSize - 3), Read(1),
        Read(kWindow)}},
  };
  for (const Case& c : cases) {
    const win::HANDLE held = Open(Path("data.txt"), kRead, 0, kOpenExisting);
    ASSERT_NE(held, kInvalidHandle) << c.rule;
    const std::string heldTrace = Trace(files_, held, c.steps);
    ASSERT_TRUE(files_.CloseHandle(held));
    const win::HANDLE shared = Open(Path("data.txt"), kRead, FILE_SHARE_READ, kOpenExisting);
    ASSERT_NE(shared, kInvalidHandle) << c.rule;
    const std::string sharedTrace = Trace(files_, shared, c.steps);
    ASSERT_TRUE(files_.CloseHandle(shared));
    EXPECT_EQ(heldTrace, sharedTrace) << c.rule;
  }
}

// The window never hides what the handle itself wrote or cut, and a handle that shares its file
// reads what another handle wrote after its first read.
TEST_F(Win32FileApiTest, WhatIsWrittenIsWhatIsReadNext) {
  MakeFile("data.txt", Numbered(2 * kWindow));
  const win::HANDLE held = Open(Path("data.txt"), kRead | kWrite, 0, kOpenExisting);
  ASSERT_NE(held, kInvalidHandle);
  const std::vector<Step> steps = {
      SeekTo(0), Read(16),      SeekTo(3),  {Step::kWrite, 0, 0, "written"}, Seek(0, kCurrent),
      SeekTo(0), Read(16),      SeekTo(12), {Step::kCut, 0, 0, nullptr},     SeekTo(0),
      Read(128), Seek(0, kEnd),
  };
  EXPECT_EQ(Trace(files_, held, steps),
            "seek 0 from 0: 0 error 0\n"
            "read 16: 1 16 '0000000\n0000008\n' error 0\n"
            "seek 3 from 0: 3 error 0\n"
            "write: 1 7 error 0\n"
            "seek 0 from 1: 10 error 0\n"
            "seek 0 from 0: 0 error 0\n"
            "read 16: 1 16 '000written00008\n' error 0\n"
            "seek 12 from 0: 12 error 0\n"
            "cut: 1 error 0\n"
            "seek 0 from 0: 0 error 0\n"
            "read 128: 1 12 '000written00' error 0\n"
            "seek 0 from 2: 12 error 0\n");
  ASSERT_TRUE(files_.CloseHandle(held));

  const win::HANDLE reader =
      Open(Path("data.txt"), kRead, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting);
  ASSERT_NE(reader, kInvalidHandle);
  EXPECT_EQ(Trace(files_, reader, {SeekTo(0), Read(4)}),
            "seek 0 from 0: 0 error 0\nread 4: 1 4 '000w' error 0\n");
  const HANDLE writer =
      CreateFileA(Path("data.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "new", 3, &written, nullptr));
  CloseHandle(writer);
  EXPECT_EQ(Trace(files_, reader, {SeekTo(0), Read(4)}),
            "seek 0 from 0: 0 error 0\nread 4: 1 4 'neww' error 0\n");
  ASSERT_TRUE(files_.CloseHandle(reader));
}

// A real read that fails part-way: Wine shows the host's /proc on drive Z:, and a process's
// memory read as a file fails where no mapping is. Wine's server opens the file, so "self" is
// the server, whose mappings its maps file lists. A mapping followed by a hole gives bytes up to
// its end, then a short read, then an error, through both kinds of handle. The server runs
// meanwhile, so only the counts and errors are compared, not the bytes.
TEST_F(Win32FileApiTest, AReadErrorInsideAWindowIsMetAtTheSameByte) {
  const HANDLE maps = CreateFileA("Z:\\proc\\self\\maps", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (maps == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /proc on drive Z: (not Wine)";
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(maps, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(maps);

  // The end of a readable mapping of at least a page that no other mapping follows at once.
  std::uint64_t holeAt = 0;
  std::uint64_t previousEnd = 0;
  bool previousFits = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) continue;
    if (previousFits && start > previousEnd) {
      holeAt = previousEnd;
      break;
    }
    previousEnd = end;
    previousFits = perms[0] == 'r' && end - start >= 4096 && line.find('[') == std::string::npos;
  }
  if (holeAt == 0) GTEST_SKIP() << "no readable mapping before a hole in:\n" << text;

  const auto at = static_cast<std::int64_t>(holeAt);
  const std::vector<Step> steps = {SeekTo(at - 300), Read(128), Read(128),  Read(128), Read(128),
                                   SeekTo(at - 300), Read(128), SeekTo(at), Read(128)};
  std::string traces[2];
  const win::DWORD shares[2] = {0, FILE_SHARE_READ | FILE_SHARE_WRITE};
  for (int k = 0; k < 2; ++k) {
    const win::HANDLE memory = Open("Z:\\proc\\self\\mem", kRead, shares[k], kOpenExisting);
    if (memory == kInvalidHandle) GTEST_SKIP() << "cannot open /proc/self/mem: " << GetLastError();
    ASSERT_EQ(files_.GetFileType(memory), kTypeDisk);
    traces[k] = Trace(files_, memory, steps, false);
    files_.CloseHandle(memory);
  }
  // The shared handle shows what the system does: 128, 128, the 44 bytes before the hole, then
  // a failure. Without that there is nothing to compare.
  std::istringstream shared(traces[1]);
  std::string step;
  for (int k = 0; k < 5; ++k) std::getline(shared, step);
  if (step.rfind("read 128: 0 0", 0) != 0) GTEST_SKIP() << "no failing read:\n" << traces[1];
  EXPECT_EQ(traces[0], traces[1]);
}

// The guard's error mode is the thread's own: the process's mode stays as it was, and a mode
// the thread cannot take changes neither the mode nor the last error.
TEST_F(Win32FileApiTest, TheErrorModeIsTheThreadsAndTheProcessModeStays) {
  const UINT processMode = GetErrorMode();
  const DWORD threadMode = GetThreadErrorMode();
  EXPECT_EQ(files_.SetErrorMode(kErrorModeOfTheGuard), threadMode);
  EXPECT_EQ(GetThreadErrorMode(), kErrorModeOfTheGuard);
  EXPECT_EQ(GetErrorMode(), processMode);

  files_.SetLastError(77);
  EXPECT_EQ(files_.SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT), kErrorModeOfTheGuard);
  EXPECT_EQ(GetThreadErrorMode(), kErrorModeOfTheGuard);
  EXPECT_EQ(files_.GetLastError(), 77u);

  EXPECT_EQ(files_.SetErrorMode(threadMode), kErrorModeOfTheGuard);
  EXPECT_EQ(GetThreadErrorMode(), threadMode);
  EXPECT_EQ(GetErrorMode(), processMode);
}

}  // namespace
