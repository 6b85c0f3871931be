#pragma once

// The harness of the sepswap.exe tests: scratch folders, console screen buffers of the driver's
// making, the rows expected on them, and a fixture that starts sepswap.exe on them and waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/windows_wrapper.h"

namespace sepswap::exe_testing {

// The program under test, as its path is given on the command line.
inline std::string programPath;

constexpr DWORD kHangCheckMilliseconds = 60000;
// How long RunSepswap waits for a run before it ends it; the harness's own test makes it short.
inline DWORD runBound = kHangCheckMilliseconds;
// What the driver lays into a buffer before a run, so that every cell the program writes
// stands out: yellow on blue, never the program's light grey on black (7).
constexpr WORD kPrefillAttribute = 0x1E;
constexpr WORD kProgramAttribute = 7;
constexpr DWORD kInputModeBefore = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

inline SECURITY_ATTRIBUTES Inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (IsValid()) CloseHandle(handle_);
  }
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Every byte of `file`, just opened for reading, or "<cannot open: code>" when the open failed
// (the last error is still the open's).
inline std::string ReadAllOf(const Handle& file) {
  if (!file.IsValid()) return "<cannot open: " + std::to_string(GetLastError()) + ">";
  std::string bytes;
  char block[65536];
  DWORD count = 0;
  while (ReadFile(file.Get(), block, sizeof(block), &count, nullptr) && count > 0) {
    bytes.append(block, count);
  }
  return bytes;
}

// Writes all of `bytes` to `file`, just opened for writing; false when the open or the write
// failed.
inline bool WriteAllTo(const Handle& file, const std::string& bytes) {
  DWORD count = 0;
  return file.IsValid() &&
         WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
         count == bytes.size();
}

// A scratch folder under the temporary folder, removed with everything in it at the end.
class Folder {
 public:
  Folder() {
    static int serial = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + "sepswap-exe-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++serial);
    created_ = CreateDirectoryA(path_.c_str(), nullptr) != FALSE;
  }
  ~Folder() { RemoveTree(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool Created() const { return created_; }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  // The names in the folder (not below it), each with its contents; a folder as "<folder>".
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                          ? "<folder>"
                          : ReadBytes(*this / name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
  }

  static std::string ReadBytes(const std::string& path) {
    return ReadAllOf(
        Handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr)));
  }

  static bool WriteBytes(const std::string& path, const std::string& bytes) {
    return WriteAllTo(Handle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)),
                      bytes);
  }

 private:
  static void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string inner = path + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(inner);
        } else {
          SetFileAttributesA(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(inner.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }

  std::string path_;
  bool created_ = false;
};

// A screen buffer of a given size, every cell '.' in the prefill attribute, and the cursor
// where the test puts it. Inheritable, so that it can be the child's standard output.
class ScreenBuffer {
 public:
  ScreenBuffer(SHORT width, SHORT height) : width_(width), height_(height) {
    SECURITY_ATTRIBUTES inherit = Inheritable();
    buffer_ = Handle(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                               CONSOLE_TEXTMODE_BUFFER, nullptr));
    if (!buffer_.IsValid()) {
      problem_ = "CreateConsoleScreenBuffer failed with " + std::to_string(GetLastError());
      return;
    }
    // The window must fit the buffer at every step: the window shrinks first, then the buffer
    // takes its size (the other order fails with ERROR_INVALID_PARAMETER), then the window
    // grows to the whole buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    const SMALL_RECT small{0, 0, static_cast<SHORT>(std::min<SHORT>(info.dwSize.X, width) - 1),
                           static_cast<SHORT>(std::min<SHORT>(info.dwSize.Y, height) - 1)};
    if (!SetConsoleWindowInfo(buffer_.Get(), TRUE, &small)) {
      problem_ = "SetConsoleWindowInfo failed with " + std::to_string(GetLastError());
      return;
    }
    if (!SetConsoleScreenBufferSize(buffer_.Get(), COORD{width, height})) {
      problem_ = "SetConsoleScreenBufferSize failed with " + std::to_string(GetLastError());
      return;
    }
    const SMALL_RECT whole{0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    SetConsoleWindowInfo(buffer_.Get(), TRUE, &whole);
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    if (info.dwSize.X != width || info.dwSize.Y != height) {
      problem_ =
          "the buffer is " + std::to_string(info.dwSize.X) + " x " + std::to_string(info.dwSize.Y);
      return;
    }
    std::vector<std::string> rows(height, std::string(width, '.'));
    Fill(rows);
    SetConsoleMode(buffer_.Get(), 0);
  }

  // Empty when the buffer is ready; else what went wrong.
  const std::string& Problem() const { return problem_; }
  HANDLE Get() const { return buffer_.Get(); }
  SHORT Width() const { return width_; }
  SHORT Height() const { return height_; }

  // Lays the rows into the buffer in the prefill attribute.
  void Fill(const std::vector<std::string>& rows) {
    std::vector<CHAR_INFO> cells;
    for (const std::string& row : rows) {
      for (unsigned char byte : row) {
        CHAR_INFO cell{};
        cell.Char.AsciiChar = static_cast<CHAR>(byte);
        cell.Attributes = kPrefillAttribute;
        cells.push_back(cell);
      }
    }
    SMALL_RECT region{0, 0, static_cast<SHORT>(width_ - 1), static_cast<SHORT>(height_ - 1)};
    WriteConsoleOutputA(buffer_.Get(), cells.data(), COORD{width_, height_}, COORD{0, 0}, &region);
  }

  void PlaceCursor(SHORT x, SHORT y) { SetConsoleCursorPosition(buffer_.Get(), COORD{x, y}); }

  COORD Cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_.Get(), &info);
    return info.dwCursorPosition;
  }

  DWORD Mode() const {
    DWORD mode = 0xFFFFFFFF;
    GetConsoleMode(buffer_.Get(), &mode);
    return mode;
  }

  std::vector<CHAR_INFO> Cells() const {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width_) * height_);
    SMALL_RECT region{0, 0, static_cast<SHORT>(width_ - 1), static_cast<SHORT>(height_ - 1)};
    ReadConsoleOutputA(buffer_.Get(), cells.data(), COORD{width_, height_}, COORD{0, 0}, &region);
    return cells;
  }

  // The cells of row `y` as the console holds them: UTF-16 units, and for each an attribute
  // mark: 'p' the prefill attribute, 's' the program's (7), 'L' and 'T' the program's with the
  // leading or the trailing flag of a wide character.
  std::pair<std::u16string, std::string> WideRow(SHORT y) const {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width_));
    SMALL_RECT region{0, y, static_cast<SHORT>(width_ - 1), y};
    ReadConsoleOutputW(buffer_.Get(), cells.data(), COORD{width_, 1}, COORD{0, 0}, &region);
    std::u16string units;
    std::string marks;
    for (const CHAR_INFO& cell : cells) {
      units.push_back(static_cast<char16_t>(cell.Char.UnicodeChar));
      const WORD flags = cell.Attributes & (COMMON_LVB_LEADING_BYTE | COMMON_LVB_TRAILING_BYTE);
      const WORD colours = cell.Attributes & 0xFF;
      marks += colours == kPrefillAttribute && flags == 0 ? 'p'
               : colours != kProgramAttribute             ? '?'
               : flags == COMMON_LVB_LEADING_BYTE         ? 'L'
               : flags == COMMON_LVB_TRAILING_BYTE        ? 'T'
               : flags == 0                               ? 's'
                                                          : '?';
    }
    return {units, marks};
  }

 private:
  Handle buffer_;
  SHORT width_;
  SHORT height_;
  std::string problem_;
};

// One expected row: its characters, and for each an attribute mark: 'p' the prefill
// attribute, 's' the program's (7).
struct Row {
  std::string text;
  std::string marks;
};

// A row the program wrote `written` into from column `from`, the rest as it was
// (`before`, in the prefill attribute).
inline Row Wrote(const std::string& before, std::size_t from, const std::string& written) {
  Row row{before, std::string(before.size(), 'p')};
  row.text.replace(from, written.size(), written);
  row.marks.replace(from, written.size(), std::string(written.size(), 's'));
  return row;
}

inline Row Untouched(const std::string& text) {
  return Row{text, std::string(text.size(), 'p')};
}

// A row that a scroll blanked, with the program's attribute, and `written` laid over it.
inline Row Blanked(std::size_t width, const std::string& written = "") {
  Row row{std::string(width, ' '), std::string(width, 's')};
  row.text.replace(0, written.size(), written);
  return row;
}

inline std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char byte : text) {
    if (byte < 32 || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      shown += hex;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

// The whole buffer against the rows expected, row by row: characters, then attributes.
inline void ExpectScreen(const ScreenBuffer& buffer, const std::vector<Row>& rows,
                         const char* what) {
  const std::vector<CHAR_INFO> cells = buffer.Cells();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(buffer.Height())) << what;
  for (SHORT y = 0; y < buffer.Height(); ++y) {
    std::string text;
    std::string marks;
    for (SHORT x = 0; x < buffer.Width(); ++x) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(y) * buffer.Width() + x];
      text += static_cast<char>(cell.Char.AsciiChar);
      marks += cell.Attributes == kPrefillAttribute   ? 'p'
               : cell.Attributes == kProgramAttribute ? 's'
                                                      : '?';
    }
    EXPECT_EQ(Printable(text), Printable(rows[y].text)) << what << ": characters of row " << y;
    EXPECT_EQ(marks, rows[y].marks)
        << what << ": attributes of row " << y << " (p prefill, s the program's 7)";
  }
}

inline void ExpectCursor(const ScreenBuffer& buffer, SHORT x, SHORT y, const char* what) {
  const COORD cursor = buffer.Cursor();
  EXPECT_EQ(cursor.X, x) << what << ": cursor column";
  EXPECT_EQ(cursor.Y, y) << what << ": cursor row";
}

// The count row as the program lays it: the caption, a sign place, the digits, a space.
inline std::string CountRow(unsigned count) {
  return "  # Lines:  " + std::to_string(count) + " ";
}

struct Outcome {
  bool finished = false;
  DWORD exitCode = 0;
  std::string problem;
};

// The console input, opened for reading and writing: Wine refuses SetConsoleMode on a
// "CONIN$" handle with read access alone, and the program sets the mode of its standard input.
inline Handle OpenConsoleInput() {
  SECURITY_ATTRIBUTES inherit = Inheritable();
  return Handle(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
}

// An inheritable handle to a file that takes a redirected stream.
inline Handle OpenStreamFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = Inheritable();
  return Handle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs sepswap.exe with `tail` after its name, in `folder`, with the three standard handles
// given, and waits for it to end.
inline Outcome RunSepswap(const std::string& tail, const Folder& folder, HANDLE input,
                          HANDLE output, HANDLE error) {
  Outcome outcome;
  std::string line = "\"" + programPath + "\"";
  if (!tail.empty()) line += " " + tail;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  // The run goes into a job that kills it when the job's last handle closes: at the end of this
  // function, and when the test driver itself is killed. It starts suspended, so that it does
  // nothing outside the job.
  const Handle job(CreateJobObjectA(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  const bool jobReady =
      job.IsValid() && SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof(limits));
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, folder.Path().c_str(), &startup, &child)) {
    outcome.problem = "CreateProcessA failed with " + std::to_string(GetLastError());
    return outcome;
  }
  const Handle process(child.hProcess);
  const Handle thread(child.hThread);
  if (!jobReady || !AssignProcessToJobObject(job.Get(), process.Get())) {
    TerminateProcess(process.Get(), 99);
    outcome.problem = "the run could not be put in a job: " + std::to_string(GetLastError());
    return outcome;
  }
  ResumeThread(thread.Get());
  if (WaitForSingleObject(process.Get(), runBound) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 99);
    WaitForSingleObject(process.Get(), kHangCheckMilliseconds);
    outcome.problem = "still running after " + std::to_string(runBound) + " ms";
    return outcome;
  }
  GetExitCodeProcess(process.Get(), &outcome.exitCode);
  outcome.finished = true;
  return outcome;
}

class SepswapExeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(programPath.empty()) << "usage: sepswap_exe_tests PATH-TO-sepswap.exe";
    ASSERT_TRUE(folder_.Created()) << folder_.Path() << ": " << GetLastError();
    consoleInput_ = OpenConsoleInput();
    if (!consoleInput_.IsValid()) GTEST_SKIP() << "no console (run under run-under-wine)";
    // A mode the program changes while it runs (to 0) and must give back.
    ASSERT_TRUE(SetConsoleMode(consoleInput_.Get(), kInputModeBefore)) << GetLastError();
  }

  void TearDown() override {
    if (consoleInput_.IsValid()) SetConsoleMode(consoleInput_.Get(), kInputModeBefore);
  }

  // A run on `buffer` as standard output and standard error.
  Outcome Run(const std::string& tail, const ScreenBuffer& buffer) {
    return RunSepswap(tail, folder_, consoleInput_.Get(), buffer.Get(), buffer.Get());
  }

  DWORD InputMode() const {
    DWORD mode = 0xFFFFFFFF;
    GetConsoleMode(consoleInput_.Get(), &mode);
    return mode;
  }

  Folder folder_;
  Handle consoleInput_;
};

#define ASSERT_READY(buffer) ASSERT_EQ((buffer).Problem(), "")

#define ASSERT_EXITED_WITH(outcome, code, what)                           \
  do {                                                                    \
    ASSERT_TRUE((outcome).finished) << what << ": " << (outcome).problem; \
    EXPECT_EQ((outcome).exitCode, static_cast<DWORD>(code)) << what;      \
  } while (0)

}  // namespace sepswap::exe_testing
