#include "platform/posix/posix_file_api.h"
#include "platform/posix/sticky_folder_rule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fenv.h>  // feenableexcept, a GNU extension
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_allocator.h"
#include "files/channel_table.h"
#include "files/line_reader.h"
#include "files/line_writer.h"
#include "support/read_result.h"

// flock as the backend sees it: the real one, unless a test makes it fail. The executable's
// definition takes the place of the C library's.
namespace {
enum class FlockFault { kNone, kReadOnlyEbadf, kNotSupported };
std::atomic<FlockFault> flockFault{FlockFault::kNone};
}  // namespace

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  switch (flockFault.load()) {
    case FlockFault::kNone:
      return real(fd, operation);
    case FlockFault::kReadOnlyEbadf:  // as NFS: an exclusive lock needs a descriptor for writing
      if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return real(fd, operation);
      errno = EBADF;
      return -1;
    case FlockFault::kNotSupported:
      errno = EOPNOTSUPP;
      return -1;
  }
  return real(fd, operation);
}

namespace sepswap {
namespace {

namespace fs = std::filesystem;
using fakes::FakeTextAllocator;
using fakes::MakeText;

// The real backend with a log of the operations the core asked for.
class LoggingFileApi final : public FileApi {
 public:
  win::HANDLE CreateFileUtf8(const char* name, win::DWORD access, win::DWORD share,
                             win::DWORD disposition, win::DWORD flags) override {
    Log("create");
    return real.CreateFileUtf8(name, access, share, disposition, flags);
  }
  win::DWORD GetFileType(win::HANDLE file) override {
    Log("type");
    return real.GetFileType(file);
  }
  std::uint64_t SetFilePointer(win::HANDLE file, std::int64_t distance,
                               win::DWORD method) override {
    Log("seek");
    return real.SetFilePointer(file, distance, method);
  }
  bool SetEndOfFile(win::HANDLE file) override {
    Log("setend");
    return real.SetEndOfFile(file);
  }
  bool ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override {
    Log("read");
    return real.ReadFile(file, buffer, count, read);
  }
  bool PeekNamedPipe(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* read) override {
    Log("peek");
    return real.PeekNamedPipe(file, buffer, count, read);
  }
  bool WriteFile(win::HANDLE file, const void* bytes, win::DWORD count,
                 win::DWORD* written) override {
    Log("write");
    return real.WriteFile(file, bytes, count, written);
  }
  bool CloseHandle(win::HANDLE file) override {
    Log("close");
    return real.CloseHandle(file);
  }
  win::DWORD SetErrorMode(win::DWORD mode) override { return real.SetErrorMode(mode); }
  void SetLastError(win::DWORD code) override { real.SetLastError(code); }
  win::DWORD GetLastError() override { return real.GetLastError(); }
  bool CallsDependOnFpAndErrorMode() const override { return real.CallsDependOnFpAndErrorMode(); }
  std::size_t NameLength(std::string_view name) const override { return real.NameLength(name); }

  void Log(const char* op) {
    if (!ops.empty()) ops += ' ';
    ops += op;
  }

  PosixFileApi real;
  std::string ops;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh temporary folder per test, removed with everything in it afterwards.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sepswap-posix-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  ErrorNumber Open(FileNumber number, const std::string& name, OpenMode mode) {
    ErrorSlot slot;
    OpenChannel(channels, number, MakeText(allocator, name), mode, 128, std::nullopt, 1, slot);
    return slot.ReadErrorNumber();
  }
  ErrorNumber Close(FileNumber number) {
    ErrorSlot slot;
    CloseChannel(channels, number, slot);
    return slot.ReadErrorNumber();
  }
  std::string Line(FileNumber number) {
    ErrorSlot slot;
    const TextValue line = ReadLine(channels, number, slot);
    return support::ReadResult(line, slot);
  }
  ErrorNumber Write(FileNumber number, const std::string& text) {
    ErrorSlot slot;
    WriteText(channels, number, MakeText(allocator, text), slot);
    WriteLineEnd(channels, number, slot);
    return slot.ReadErrorNumber();
  }

  std::string dir;
  LoggingFileApi api;
  FakeTextAllocator allocator;
  FileChannels channels{api, allocator};
};

TEST_F(PosixFilesTest, MissingFilesAndFoldersAreTold) {
  EXPECT_EQ(Open(1, Path("missing"), kInputMode), errors::kFileNotFound);
  EXPECT_EQ(Open(1, Path("nodir/in"), kInputMode), errors::kPathNotFound);
  EXPECT_EQ(Open(2, Path("nodir/out"), kOutputMode), errors::kPathNotFound);
  WriteBytes(Path("file"), "x");
  EXPECT_EQ(Open(1, Path("file/in"), kInputMode), errors::kPathNotFound)
      << "a file where a folder should be";
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"file"});
}

TEST_F(PosixFilesTest, AFolderIsRefusedAsAccessDenied) {
  fs::create_directory(Path("sub"));
  EXPECT_EQ(Open(1, Path("sub"), kInputMode), errors::kPermissionDenied);
  EXPECT_EQ(Open(2, Path("sub"), kOutputMode), errors::kPermissionDenied);
  PosixFileApi& real = api.real;
  EXPECT_EQ(real.CreateFileUtf8(Path("sub").c_str(), win::GENERIC_READ, 0, win::OPEN_EXISTING, 0),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(real.GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST_F(PosixFilesTest, EmptyAndWildcardNamesTouchNothing) {
  EXPECT_EQ(Open(1, "", kInputMode), errors::kBadFileName);
  EXPECT_EQ(Open(2, Path("a*b"), kOutputMode), errors::kBadFileName);
  EXPECT_EQ(Open(2, Path("a?b"), kOutputMode), errors::kBadFileName);
  EXPECT_EQ(api.ops, "");
  EXPECT_TRUE(Entries(dir).empty());
}

// A path of 300 bytes is ordinary here, but names are refused past 255 bytes on every platform;
// cutting one would open the file its first 255 bytes name.
TEST_F(PosixFilesTest, AName300BytesLongIsRefusedAndTheFileOfItsFirst255BytesKept) {
  const std::string name = Path(std::string(300 - dir.size() - 1, 'n'));
  ASSERT_EQ(name.size(), 300u);
  WriteBytes(name.substr(0, 255), "kept");
  EXPECT_EQ(Open(2, name, kOutputMode), errors::kBadFileName);
  EXPECT_EQ(api.ops, "");
  EXPECT_EQ(ReadBytes(name.substr(0, 255)), "kept");
  EXPECT_EQ(Entries(dir).size(), 1u);
}

TEST_F(PosixFilesTest, AnExistingOutputIsEmptiedAtOpenAndHoldsWhatWasWritten) {
  WriteBytes(Path("out"), "old contents that are longer");
  ASSERT_EQ(Open(2, Path("out"), kOutputMode), errors::kNone);
  EXPECT_EQ(fs::file_size(Path("out")), 0u);
  EXPECT_EQ(Write(2, "a\tb"), errors::kNone);
  EXPECT_EQ(ReadBytes(Path("out")), "a\tb\r\n") << "each line reaches the file at once";
  EXPECT_EQ(Close(2), errors::kNone);
  EXPECT_EQ(ReadBytes(Path("out")), "a\tb\r\n");
  EXPECT_EQ(allocator.live, 0);
}

TEST_F(PosixFilesTest, OutputOnTheNullDeviceIsNeitherSeekedNorCut) {
  ASSERT_EQ(Open(2, "/dev/null", kOutputMode), errors::kNone);
  EXPECT_EQ(FindChannel(channels, 2)->deviceKind, kOtherDevice);
  EXPECT_EQ(Write(2, "line"), errors::kNone);
  EXPECT_EQ(Close(2), errors::kNone);
  EXPECT_EQ(api.ops, "create type write write close");
}

TEST_F(PosixFilesTest, TheFullDeviceIsAFullDisk) {
  ASSERT_EQ(Open(2, "/dev/full", kOutputMode), errors::kNone);
  ErrorSlot slot;
  WriteText(channels, 2, MakeText(allocator, "abc"), slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kDiskFull);
  slot.ClearErrorNumber();
  WriteLineEnd(channels, 2, slot);
  EXPECT_EQ(slot.ReadErrorNumber(), errors::kDiskFull);
  EXPECT_EQ(Close(2), errors::kNone);
}

TEST_F(PosixFilesTest, AnEmptyInputOpensAndEndsAtOnce) {
  WriteBytes(Path("empty"), "");
  ASSERT_EQ(Open(1, Path("empty"), kInputMode), errors::kNone);
  EXPECT_EQ(FindChannel(channels, 1)->bufferCount, 0);
  EXPECT_EQ(Line(1), support::FailedWith(errors::kPastEnd));
  EXPECT_EQ(Close(1), errors::kNone);
}

TEST_F(PosixFilesTest, AHeldFileIsRefusedUnderEveryNameAndLeftAsItWas) {
  const std::string bytes = "first\tline\r\nsecond\r\n";
  WriteBytes(Path("in"), bytes);
  fs::create_directory(Path("sub"));
  fs::create_hard_link(Path("in"), Path("hard"));
  fs::create_symlink(Path("in"), Path("soft"));
  ASSERT_EQ(Open(1, Path("in"), kInputMode), errors::kNone);
  const std::vector<std::string> before = Entries(dir);

  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  const std::string aliases[] = {Path("in"),        "in",         "./in",
                                 Path("sub/../in"), Path("hard"), Path("soft")};
  for (const std::string& alias : aliases) {
    EXPECT_EQ(Open(2, alias, kOutputMode), errors::kPermissionDenied) << alias;
    EXPECT_EQ(Open(3, alias, kInputMode), errors::kPermissionDenied) << alias;
  }
  fs::current_path(cwd);

  EXPECT_EQ(ReadBytes(Path("in")), bytes);
  EXPECT_EQ(Entries(dir), before);
  EXPECT_EQ(Line(1), "first\tline");
  EXPECT_EQ(Close(1), errors::kNone);
  EXPECT_EQ(Open(2, Path("hard"), kOutputMode), errors::kNone) << "the hold ends with the close";
  EXPECT_EQ(Close(2), errors::kNone);
}

TEST_F(PosixFilesTest, AFifoIsReadByteByByteAsTheLinesArrive) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> firstLineSeen{false};
  std::atomic<bool> writerClosed{false};
  std::thread writer([&] {
    // Non-blocking until the reader is there, so a failing reader cannot hang the test.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    (void)!::write(fd, "one\r\n", 5);
    while (!firstLineSeen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)!::write(fd, "two\r", 4);
    ::close(fd);
    writerClosed = true;
  });

  ASSERT_EQ(Open(1, fifo, kInputMode), errors::kNone);
  EXPECT_EQ(FindChannel(channels, 1)->deviceKind, kOtherDevice);
  EXPECT_EQ(Line(1), "one");
  EXPECT_FALSE(writerClosed) << "the line came before the writer was done";
  firstLineSeen = true;
  EXPECT_EQ(Line(1), "\ntwo") << "a pipe keeps the line feed after a carriage return";
  EXPECT_EQ(Line(1), support::FailedWith(errors::kPastEnd));
  writer.join();
  EXPECT_EQ(Close(1), errors::kNone);
}

class PosixFileApiTest : public PosixFilesTest {
 protected:
  win::HANDLE Create(const std::string& name, win::DWORD access, win::DWORD share,
                     win::DWORD disposition) {
    return backend.CreateFileUtf8(name.c_str(), access, share, disposition, 0);
  }
  PosixFileApi backend;
};

TEST_F(PosixFileApiTest, OpenAlwaysCreatesOrTellsThatTheFileExisted) {
  const win::HANDLE created = Create(Path("f"), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
  ASSERT_NE(created, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_SUCCESS);
  EXPECT_EQ(backend.GetFileType(created), win::FILE_TYPE_DISK);
  ASSERT_TRUE(backend.CloseHandle(created));
  const win::HANDLE again = Create(Path("f"), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
  ASSERT_NE(again, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(backend.CloseHandle(again));
  EXPECT_EQ(Create(Path("g"), win::GENERIC_READ, 0, win::OPEN_EXISTING), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Path("g")));
  EXPECT_FALSE(backend.CloseHandle(12345));
  EXPECT_EQ(backend.GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(PosixFileApiTest, ShareModesHoldTheFileExclusivelyOrShared) {
  WriteBytes(Path("f"), "0123456789");
  const win::DWORD both = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
  const win::HANDLE a =
      Create(Path("f"), win::GENERIC_READ | win::GENERIC_WRITE, both, win::OPEN_EXISTING);
  const win::HANDLE b = Create(Path("f"), win::GENERIC_READ, both, win::OPEN_EXISTING);
  ASSERT_NE(a, win::INVALID_HANDLE_VALUE);
  ASSERT_NE(b, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Create(Path("f"), win::GENERIC_READ, 0, win::OPEN_EXISTING), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_SHARING_VIOLATION);

  // Each handle has its own pointer.
  EXPECT_EQ(backend.SetFilePointer(a, 0, win::FILE_END), 10u);
  win::DWORD count = 0;
  ASSERT_TRUE(backend.WriteFile(a, "ab", 2, &count));
  char bytes[4] = {};
  ASSERT_TRUE(backend.ReadFile(b, bytes, 4, &count));
  EXPECT_EQ(std::string(bytes, count), "0123");
  EXPECT_EQ(backend.SetFilePointer(a, 4, win::FILE_BEGIN), 4u);
  ASSERT_TRUE(backend.SetEndOfFile(a));
  EXPECT_EQ(ReadBytes(Path("f")), "0123");
  EXPECT_EQ(backend.SetFilePointer(a, -5, win::FILE_CURRENT), ~std::uint64_t{0});
  EXPECT_NE(backend.GetLastError(), win::ERROR_SUCCESS);
  ASSERT_TRUE(backend.CloseHandle(a));
  ASSERT_TRUE(backend.CloseHandle(b));

  const win::HANDLE only = Create(Path("f"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(only, win::INVALID_HANDLE_VALUE) << "the holds end with the closes";
  EXPECT_EQ(Create(Path("f"), win::GENERIC_READ, both, win::OPEN_EXISTING),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(backend.CloseHandle(only));
}

TEST_F(PosixFileApiTest, AShortWriteIsContinuedUntilAnErrorStopsIt) {
  const win::HANDLE file = Create(Path("f"), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  // A file size limit makes the kernel write what fits and then refuse with EFBIG.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit = {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  rlimit small = limit;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  win::DWORD written = 0;
  const bool ok = backend.WriteFile(file, "0123456789abcdef", 16, &written);
  const win::DWORD code = backend.GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(code, win::ERROR_DISK_FULL);
  EXPECT_EQ(ReadBytes(Path("f")), "0123456789");
  ASSERT_TRUE(backend.CloseHandle(file));
}

// Whether a SIGPIPE waits for this thread: one a write raised and did not take back.
bool SigpipeIsPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST_F(PosixFileApiTest, APipeWithoutAReaderGivesBrokenPipeInsteadOfASignal) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const win::HANDLE pipe = Create(fifo, win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  ASSERT_NE(pipe, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetFileType(pipe), win::FILE_TYPE_PIPE);
  ::close(reader);
  win::DWORD written = 0;
  EXPECT_FALSE(backend.WriteFile(pipe, "x", 1, &written));
  EXPECT_EQ(backend.GetLastError(), win::ERROR_BROKEN_PIPE);
  EXPECT_FALSE(SigpipeIsPending());
  ASSERT_TRUE(backend.CloseHandle(pipe));
}

// A reader that leaves while a write is part-way: the write returns what the pipe took, and the
// SIGPIPE the system raised with it is taken back; the rest of the write then fails.
TEST_F(PosixFileApiTest, AReaderLeavingPartWayThroughAWriteRaisesNoSignal) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const win::HANDLE pipe = Create(fifo, win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  ASSERT_NE(pipe, win::INVALID_HANDLE_VALUE);
  std::thread leaver([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char some[4096];
    (void)!::read(reader, some, sizeof some);
    ::close(reader);
  });
  const std::string line(1 << 20, 'p');
  win::DWORD written = 0;
  const bool ok =
      backend.WriteFile(pipe, line.data(), static_cast<win::DWORD>(line.size()), &written);
  leaver.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_BROKEN_PIPE);
  EXPECT_GT(written, 0u) << "the pipe took part of the write";
  EXPECT_LT(written, line.size());
  EXPECT_FALSE(SigpipeIsPending());
  ASSERT_TRUE(backend.CloseHandle(pipe));
}

// A peek sees what waits in a pipe and leaves it there, never waits, and tells the kinds it
// cannot peek.
TEST_F(PosixFileApiTest, APeekSeesWhatWaitsInAPipeWithoutTakingIt) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR);  // keeps the FIFO open without waiting
  ASSERT_GE(writer, 0);
  const win::HANDLE pipe = Create(fifo, win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(pipe, win::INVALID_HANDLE_VALUE);
  char seen[100] = {};
  win::DWORD count = 99;
  EXPECT_TRUE(backend.PeekNamedPipe(pipe, seen, sizeof seen, &count)) << "nothing waits";
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(::write(writer, "first\rsecond", 12), 12);
  EXPECT_TRUE(backend.PeekNamedPipe(pipe, seen, 4, &count));
  EXPECT_EQ(std::string(seen, count), "firs");
  EXPECT_TRUE(backend.PeekNamedPipe(pipe, seen, sizeof seen, &count));
  EXPECT_EQ(std::string(seen, count), "first\rsecond") << "the first peek took nothing";
  char taken[100] = {};
  EXPECT_TRUE(backend.ReadFile(pipe, taken, 6, &count));
  EXPECT_EQ(std::string(taken, count), "first\r");
  EXPECT_TRUE(backend.PeekNamedPipe(pipe, seen, sizeof seen, &count));
  EXPECT_EQ(std::string(seen, count), "second");
  ::close(writer);
  ASSERT_TRUE(backend.CloseHandle(pipe));

  WriteBytes(Path("file"), "abc");
  const win::HANDLE file = Create(Path("file"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(backend.PeekNamedPipe(file, seen, sizeof seen, &count));
  EXPECT_EQ(backend.GetLastError(), win::ERROR_INVALID_FUNCTION);
  ASSERT_TRUE(backend.CloseHandle(file));
}

TEST_F(PosixFileApiTest, FileTypes) {
  const win::HANDLE null = Create("/dev/null", win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(null, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(backend.GetFileType(null), win::FILE_TYPE_CHAR);
  win::DWORD count = 7;
  char byte = 0;
  EXPECT_TRUE(backend.ReadFile(null, &byte, 1, &count));
  EXPECT_EQ(count, 0u) << "the end of a device reads 0 bytes without failing";
  const win::HANDLE second = Create("/dev/null", win::GENERIC_READ, 0, win::OPEN_EXISTING);
  EXPECT_NE(second, win::INVALID_HANDLE_VALUE) << "devices are not held";
  ASSERT_TRUE(backend.CloseHandle(second));
  ASSERT_TRUE(backend.CloseHandle(null));
  EXPECT_EQ(backend.GetFileType(null), win::FILE_TYPE_UNKNOWN);
  EXPECT_EQ(backend.GetLastError(), win::ERROR_INVALID_HANDLE);
}

// Inside the process the same file is refused by its identity, whatever flock does: under
// another name, a hard link or a symbolic link, a regular file or a FIFO, when either open
// shares nothing. The refused open changes nothing, and the file is free again at the close.
TEST_F(PosixFileApiTest, TheSameFileIsRefusedInsideTheProcessWhateverTheLocksDo) {
  WriteBytes(Path("file"), "bytes\r\n");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Both ends of the FIFO stay open here, so that no open of it waits; what it holds shows
  // whether anything was written to it.
  const int fifoEnds = ::open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifoEnds, 0);
  ASSERT_EQ(::write(fifoEnds, "queued", 6), 6);
  for (const char* file : {"file", "fifo"}) {
    ::unlink(Path("hard").c_str());
    ::unlink(Path("soft").c_str());
    fs::create_hard_link(Path(file), Path("hard"));
    fs::create_symlink(file, Path("soft"));
    for (const FlockFault fault :
         {FlockFault::kNone, FlockFault::kReadOnlyEbadf, FlockFault::kNotSupported}) {
      flockFault = fault;
      const std::string what =
          std::string(file) + ", flock fault " + std::to_string(static_cast<int>(fault));
      const win::DWORD both = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
      const win::HANDLE held = Create(Path(file), win::GENERIC_READ, 0, win::OPEN_EXISTING);
      ASSERT_NE(held, win::INVALID_HANDLE_VALUE) << what;
      for (const char* alias : {file, "hard", "soft"}) {
        for (const win::DWORD share : {0u, both}) {
          for (const win::DWORD access : {win::GENERIC_READ, win::GENERIC_WRITE}) {
            const win::DWORD disposition =
                access == win::GENERIC_WRITE ? win::OPEN_ALWAYS : win::OPEN_EXISTING;
            EXPECT_EQ(Create(Path(alias), access, share, disposition), win::INVALID_HANDLE_VALUE)
                << what << ", " << alias;
            EXPECT_EQ(backend.GetLastError(), win::ERROR_SHARING_VIOLATION)
                << what << ", " << alias;
          }
        }
      }
      ASSERT_TRUE(backend.CloseHandle(held));
      const win::HANDLE shared = Create(Path("soft"), win::GENERIC_READ, both, win::OPEN_EXISTING);
      ASSERT_NE(shared, win::INVALID_HANDLE_VALUE) << what << ": the close ends the hold";
      const win::HANDLE second = Create(Path("hard"), win::GENERIC_WRITE, both, win::OPEN_ALWAYS);
      ASSERT_NE(second, win::INVALID_HANDLE_VALUE) << what << ": shared opens share";
      EXPECT_EQ(Create(Path(file), win::GENERIC_READ, 0, win::OPEN_EXISTING),
                win::INVALID_HANDLE_VALUE)
          << what << ": nothing shared with a file opened twice";
      EXPECT_EQ(backend.GetLastError(), win::ERROR_SHARING_VIOLATION) << what;
      ASSERT_TRUE(backend.CloseHandle(shared));
      ASSERT_TRUE(backend.CloseHandle(second));
    }
  }
  flockFault = FlockFault::kNone;
  EXPECT_EQ(ReadBytes(Path("file")), "bytes\r\n");
  char queued[16] = {};
  EXPECT_EQ(::read(fifoEnds, queued, sizeof queued), 6);
  EXPECT_EQ(std::string(queued), "queued") << "nothing was written to the FIFO";
  ::close(fifoEnds);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"fifo", "file", "hard", "soft"}));
}

// A signal whose handler is installed without SA_RESTART makes a waiting read(2) return
// EINTR; the backend reads again, so the caller sees the read complete with the bytes that
// came after the signal, not a failure.
std::atomic<int> interruptions{0};
void CountInterruption(int) {
  interruptions.fetch_add(1);
}

// Whether the thread `tid` of this process sleeps (in the kernel, waiting).
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST_F(PosixFileApiTest, AReadInterruptedByASignalIsReadAgain) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer's end is open first, so the backend's open does not wait; no byte is in yet.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const win::HANDLE pipe = Create(fifo, win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(pipe, win::INVALID_HANDLE_VALUE);

  struct sigaction count = {};
  struct sigaction previous = {};
  count.sa_handler = CountInterruption;
  count.sa_flags = 0;  // no SA_RESTART: the kernel does not restart the read itself
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &count, &previous), 0);
  interruptions = 0;

  std::atomic<pid_t> readerTid{0};
  std::atomic<bool> done{false};
  bool ok = false;
  win::DWORD got = 0;
  char byte = 0;
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::gettid());
    ok = backend.ReadFile(pipe, &byte, 1, &got);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto waitUntilSleeping = [&] {
    while (!done && (readerTid == 0 || !Sleeping(readerTid)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  waitUntilSleeping();
  const pthread_t readerThread = reader.native_handle();
  ::pthread_kill(readerThread, SIGUSR1);
  while (interruptions == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waitUntilSleeping();  // waiting in the read again, or already back with its failure
  const bool returnedEarly = done;
  ASSERT_EQ(::write(writer, "x", 1), 1);
  reader.join();
  ::close(writer);
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(interruptions, 1) << "the signal reached the reader";
  EXPECT_FALSE(returnedEarly) << "the read returned at the signal";
  EXPECT_TRUE(ok) << "last error " << backend.GetLastError();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'x');
  ASSERT_TRUE(backend.CloseHandle(pipe));
}

// The null device, terminals and other character devices are shared by every open, as NUL and
// CON are on Windows.
TEST_F(PosixFileApiTest, CharacterDevicesAreNeverHeld) {
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/full"}) {
    const win::HANDLE first = Create(device, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    const win::HANDLE second = Create(device, win::GENERIC_READ, 0, win::OPEN_EXISTING);
    EXPECT_NE(first, win::INVALID_HANDLE_VALUE) << device;
    EXPECT_NE(second, win::INVALID_HANDLE_VALUE) << device;
    backend.CloseHandle(first);
    backend.CloseHandle(second);
  }
}

// A name that leads nowhere through a symbolic link is not created through it, whatever the
// disposition; the link stays as it was.
TEST_F(PosixFileApiTest, ADanglingSymbolicLinkIsRefusedAndLeftAlone) {
  fs::create_directory(Path("sub"));
  fs::create_symlink("nowhere", Path("here"));
  fs::create_symlink("sub/nowhere", Path("below"));
  fs::create_symlink("missing/nowhere", Path("nofolder"));
  for (const char* link : {"here", "below", "nofolder"}) {
    EXPECT_EQ(Create(Path(link), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS),
              win::INVALID_HANDLE_VALUE)
        << link;
    EXPECT_EQ(backend.GetLastError(), win::ERROR_FILE_NOT_FOUND) << link;
  }
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"below", "here", "nofolder", "sub"}));
  EXPECT_TRUE(fs::is_empty(Path("sub")));
  EXPECT_EQ(fs::read_symlink(Path("here")), "nowhere");
}

// The sticky-folder rule as the kernel states it, which the backend applies by hand to a file
// reached through a symbolic link.
TEST(StickyFolderRuleTest, RefusesAnotherUsersFileInAWritableStickyFolder) {
  constexpr uid_t kMe = 1000;
  constexpr uid_t kOwner = 0;
  constexpr uid_t kOther = 65534;
  const struct {
    int level;
    uid_t fileOwner;
    mode_t folderMode;
    bool refused;
    const char* rule;
  } cases[] = {
      {1, kOther, 01777, true, "another user's file in /tmp"},
      {0, kOther, 01777, false, "the rule off"},
      {1, kMe, 01777, false, "my own file"},
      {1, kOwner, 01777, false, "the folder owner's file"},
      {1, kOther, 00777, false, "a folder without the sticky bit"},
      {1, kOther, 01775, false, "group-writable only, level 1"},
      {2, kOther, 01775, true, "group-writable only, level 2"},
      {2, kOther, 01755, false, "writable by its owner only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StickyFolderRefuses(c.level, kMe, c.fileOwner, S_IFDIR | c.folderMode, kOwner),
              c.refused)
        << c.rule;
  }
}

// The kernel's rule for sticky folders holds for every output: a file another user planted in
// a sticky world-writable folder is refused (5) whether it is named (the open carries O_CREAT)
// or reached through a symbolic link elsewhere (opened without O_CREAT, so that a link to a
// missing file is never created through; the rule is then applied by hand). The file stays.
// Only where protected_regular is on and the test may give the file to another user.
TEST_F(PosixFileApiTest, APlantedFileInAStickyFolderIsRefusedByNameAndThroughALink) {
  std::ifstream level("/proc/sys/fs/protected_regular");
  int protectedRegular = 0;
  level >> protectedRegular;
  if (protectedRegular == 0) GTEST_SKIP() << "fs.protected_regular is 0 on this machine";
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::create_directory(Path("sticky"));
  ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
  WriteBytes(Path("sticky/planted"), "planted\r\n");
  ASSERT_EQ(::chown(Path("sticky/planted").c_str(), 65534, 65534), 0);
  fs::create_symlink("sticky/planted", Path("link"));
  for (const char* name : {"sticky/planted", "link"}) {
    EXPECT_EQ(Create(Path(name), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS),
              win::INVALID_HANDLE_VALUE)
        << name;
    EXPECT_EQ(backend.GetLastError(), win::ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(ReadBytes(Path("sticky/planted")), "planted\r\n");
}

// Bytes that differ at every offset, so that a read from the wrong place shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Seeks to `offset` and reads `count` bytes, as the line reader does; "<code>" on failure.
std::string ReadAt(PosixFileApi& api, win::HANDLE file, std::uint64_t offset, win::DWORD count) {
  if (api.SetFilePointer(file, static_cast<std::int64_t>(offset), win::FILE_BEGIN) != offset) {
    return "<seek>";
  }
  std::string bytes(count, '\0');
  win::DWORD read = 0;
  if (!api.ReadFile(file, bytes.data(), count, &read))
    return "<" + std::to_string(api.GetLastError()) + ">";
  bytes.resize(read);
  return bytes;
}

// A file held exclusively is read through the backend's window, one held shared directly: both
// must give exactly the bytes of the file at every offset and count, across window boundaries,
// at the end and past it, and the pointer must end where a direct read leaves it.
TEST_F(PosixFileApiTest, HeldFilesReadTheSameBytesAtEveryOffsetAndCount) {
  const std::string bytes = Pattern(3 * 65536 + 1000);
  WriteBytes(Path("f"), bytes);
  WriteBytes(Path("g"), bytes);
  const win::HANDLE held = Create(Path("f"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  const win::HANDLE shared =
      Create(Path("g"), win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  ASSERT_NE(shared, win::INVALID_HANDLE_VALUE);

  // Blocks read in order, as the reader does, for several record lengths.
  for (const win::DWORD recordLength : {1u, 3u, 128u, 4096u, 65535u, 65536u, 100000u}) {
    for (std::uint64_t offset = 0; offset <= bytes.size() + recordLength; offset += recordLength) {
      const std::string expected =
          offset < bytes.size() ? bytes.substr(offset, recordLength) : std::string();
      ASSERT_EQ(ReadAt(backend, held, offset, recordLength), expected)
          << "held, record length " << recordLength << ", offset " << offset;
      ASSERT_EQ(backend.SetFilePointer(held, 0, win::FILE_CURRENT), offset + expected.size());
      ASSERT_EQ(ReadAt(backend, shared, offset, recordLength), expected)
          << "shared, record length " << recordLength << ", offset " << offset;
    }
  }
  // Jumps back and forth, into and out of what was read last, and up to the end.
  const std::uint64_t offsets[] = {70000,  65530, 0,      131071, 131072, 65536,
                                   200000, 1000,  196600, 197607, 197608, 197700};
  for (const std::uint64_t offset : offsets) {
    const std::string expected = offset < bytes.size() ? bytes.substr(offset, 128) : std::string();
    EXPECT_EQ(ReadAt(backend, held, offset, 128), expected) << "offset " << offset;
  }
  ASSERT_TRUE(backend.CloseHandle(held));
  ASSERT_TRUE(backend.CloseHandle(shared));
}

// The backend asks for no shield around its calls because they leave the floating-point
// control words alone: every operation, failing or not, in a state far from the initial one.
TEST_F(PosixFileApiTest, CallsKeepTheFloatingPointControlState) {
  EXPECT_FALSE(backend.CallsDependOnFpAndErrorMode());
  std::fenv_t caller;
  ASSERT_EQ(std::fegetenv(&caller), 0);
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  ASSERT_EQ(::feenableexcept(FE_DIVBYZERO), 0);
  std::fenv_t wanted;
  ASSERT_EQ(std::fegetenv(&wanted), 0);
  const auto sameState = [&] {
    std::fenv_t now;
    std::fegetenv(&now);
    return std::fegetround() == FE_DOWNWARD && ::fegetexcept() == FE_DIVBYZERO &&
           std::memcmp(&now, &wanted, sizeof now) == 0;
  };

  WriteBytes(Path("in"), Pattern(200000));
  const win::HANDLE in = Create(Path("in"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  const win::HANDLE out = Create(Path("out"), win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
  const bool opened = in != win::INVALID_HANDLE_VALUE && out != win::INVALID_HANDLE_VALUE;
  bool same = opened && sameState();
  char buffer[128];
  win::DWORD count = 0;
  for (const std::int64_t at : {0, 70000, 199990, 300000}) {
    backend.SetFilePointer(in, at, win::FILE_BEGIN);
    backend.ReadFile(in, buffer, sizeof buffer, &count);
    same = same && sameState();
  }
  backend.WriteFile(out, "abc", 3, &count);
  backend.SetEndOfFile(out);
  backend.GetFileType(out);
  same = same && sameState();
  backend.CloseHandle(in);
  backend.CloseHandle(out);
  backend.ReadFile(in, buffer, sizeof buffer, &count);  // a closed handle fails
  Create(Path("missing"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  same = same && sameState();
  std::fesetenv(&caller);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(same);
}

// What the handle itself writes or cuts off is read as it now is, not as it was held.
TEST_F(PosixFileApiTest, WritesAndTheEndSetThroughTheHandleAreReadBack) {
  const std::string bytes = Pattern(100000);
  WriteBytes(Path("f"), bytes);
  const win::HANDLE file =
      Create(Path("f"), win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(ReadAt(backend, file, 0, 128), bytes.substr(0, 128));
  ASSERT_EQ(backend.SetFilePointer(file, 200, win::FILE_BEGIN), 200u);
  win::DWORD written = 0;
  ASSERT_TRUE(backend.WriteFile(file, "XYZ", 3, &written));
  EXPECT_EQ(ReadAt(backend, file, 190, 20), bytes.substr(190, 10) + "XYZ" + bytes.substr(203, 7));

  ASSERT_EQ(backend.SetFilePointer(file, 1000, win::FILE_BEGIN), 1000u);
  ASSERT_TRUE(backend.SetEndOfFile(file));
  EXPECT_EQ(ReadAt(backend, file, 950, 128), bytes.substr(950, 50));
  EXPECT_EQ(ReadAt(backend, file, 1000, 128), "");
  EXPECT_EQ(ReadAt(backend, file, 5000, 128), "");
  ASSERT_TRUE(backend.CloseHandle(file));
}

// A handle that shares its file reads it as it is at every read: what another handle or another
// program wrote or cut off since the handle's last read is seen at once, inside the first 64 KiB
// as well. Only a handle that holds its file alone is served from a read-ahead window.
TEST_F(PosixFileApiTest, AHandleThatSharesItsFileReadsWhatOthersWroteAtOnce) {
  const std::string bytes = Pattern(100000);
  const win::DWORD both = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
  for (const win::DWORD share : {both, win::FILE_SHARE_READ}) {
    WriteBytes(Path("f"), bytes);
    const win::HANDLE reader = Create(Path("f"), win::GENERIC_READ, share, win::OPEN_EXISTING);
    const win::HANDLE writer = Create(Path("f"), win::GENERIC_WRITE, both, win::OPEN_EXISTING);
    ASSERT_NE(reader, win::INVALID_HANDLE_VALUE) << share;
    ASSERT_NE(writer, win::INVALID_HANDLE_VALUE) << share;
    ASSERT_EQ(ReadAt(backend, reader, 0, 128), bytes.substr(0, 128)) << share;

    ASSERT_EQ(backend.SetFilePointer(writer, 200, win::FILE_BEGIN), 200u);
    win::DWORD written = 0;
    ASSERT_TRUE(backend.WriteFile(writer, "XYZ", 3, &written));
    EXPECT_EQ(ReadAt(backend, reader, 190, 20),
              bytes.substr(190, 10) + "XYZ" + bytes.substr(203, 7))
        << share << ": another handle's write";
    const int other = ::open(Path("f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::pwrite(other, "abc", 3, 300), 3);
    ::close(other);
    EXPECT_EQ(ReadAt(backend, reader, 298, 6), bytes.substr(298, 2) + "abc" + bytes.substr(303, 1))
        << share << ": another program's write";
    ASSERT_EQ(backend.SetFilePointer(writer, 1000, win::FILE_BEGIN), 1000u);
    ASSERT_TRUE(backend.SetEndOfFile(writer));
    EXPECT_EQ(ReadAt(backend, reader, 950, 128), bytes.substr(950, 50)) << share << ": a cut";
    ASSERT_TRUE(backend.CloseHandle(reader));
    ASSERT_TRUE(backend.CloseHandle(writer));
  }
}

// The hold is advisory: a process that ignores it can cut the file. Bytes held from before are
// then served as they were at the fill (up to one window), but nothing is ever served that the
// file did not hold when it was read: a read outside what is held meets the new end.
TEST_F(PosixFileApiTest, AFileCutBehindTheHoldIsReadToItsNewEndOutsideTheHeldBytes) {
  const std::string bytes = Pattern(200000);
  WriteBytes(Path("f"), bytes);
  const win::HANDLE file = Create(Path("f"), win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(ReadAt(backend, file, 0, 128), bytes.substr(0, 128));
  ASSERT_EQ(::truncate(Path("f").c_str(), 70000), 0);
  EXPECT_EQ(ReadAt(backend, file, 69950, 128), bytes.substr(69950, 50));
  EXPECT_EQ(ReadAt(backend, file, 70000, 128), "");
  EXPECT_EQ(ReadAt(backend, file, 150000, 128), "");
  ASSERT_TRUE(backend.CloseHandle(file));
}

}  // namespace
}  // namespace sepswap
