// sepswap.exe reading a named pipe: the end of the data as a pipe server gives it, a run that
// waits on a pipe that is still open, and a long run fed at a steady pace, which shows its
// count while it works.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/windows/exe_harness.h"

namespace {

using namespace sepswap::exe_testing;

std::string PipeName(const char* what) {
  return "\\\\.\\pipe\\sepswap-exe-" + std::string(what) + "-" +
         std::to_string(GetCurrentProcessId());
}

// The server's side: it waits for the client, writes its bytes and, unless told to hold the
// pipe open, ends the standard way (flush until the client has read all, disconnect, close).
struct PipeServer {
  HANDLE pipe;
  std::string bytes;
  HANDLE release;  // with a hold: set when the server may end
  HANDLE flushed;  // set once the client has read every byte
};

DWORD WINAPI Serve(void* argument) {
  PipeServer& server = *static_cast<PipeServer*>(argument);
  ConnectNamedPipe(server.pipe, nullptr);
  DWORD written = 0;
  WriteFile(server.pipe, server.bytes.data(), static_cast<DWORD>(server.bytes.size()), &written,
            nullptr);
  FlushFileBuffers(server.pipe);
  if (server.flushed != nullptr) SetEvent(server.flushed);
  if (server.release != nullptr) WaitForSingleObject(server.release, kHangCheckMilliseconds);
  DisconnectNamedPipe(server.pipe);
  return 0;
}

// Every line is converted and the run ends as at the end of a file: the server's disconnect is
// the end of the data, not a read failure.
TEST_F(SepswapExeTest, APipeThatItsServerDisconnectsEndsTheData) {
  const std::string name = PipeName("disconnect");
  const Handle pipe(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 1 << 16, 0, 0, nullptr));
  ASSERT_TRUE(pipe.IsValid()) << GetLastError();
  PipeServer server{pipe.Get(), "a\tb\rc\rlast", nullptr, nullptr};
  const Handle thread(CreateThread(nullptr, 0, Serve, &server, 0, nullptr));
  ASSERT_TRUE(thread.IsValid());
  ScreenBuffer buffer(50, 3);
  ASSERT_READY(buffer);
  const Outcome outcome = Run(name + " out.txt", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "a disconnected pipe");
  WaitForSingleObject(thread.Get(), kHangCheckMilliseconds);
  EXPECT_EQ(Folder::ReadBytes(folder_ / "out.txt"), "a~b\r\nc\r\nlast\r\n");
  const std::string dots(50, '.');
  ExpectScreen(buffer, {Wrote(dots, 0, CountRow(3)), Untouched(dots), Untouched(dots)},
               "a disconnected pipe");
}

// The driver shares its console with the program, so a Ctrl+C reaches it too: it ignores the
// event with a handler of its own (a handler routine, unlike the ignore flag, is not inherited).
BOOL WINAPI IgnoreInDriver(DWORD) {
  return TRUE;
}

// A Ctrl+C key press as the console's input receives it from the keyboard.
bool TypeCtrlC(HANDLE input) {
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    keys[i].Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW('C', 0));
    keys[i].Event.KeyEvent.uChar.UnicodeChar = 3;
    keys[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  return WriteConsoleInputW(input, keys, 2, &written) && written == 2;
}

// A run waiting on a pipe ends at a Ctrl+C where processed input was on when it started (the
// console then raises the event; the default handler ends the process), and the console has
// the modes found back afterwards. Where processed input was off, Ctrl+C stays a key and the
// run goes on to the end of its data. (Ctrl+Break and the console's close go through the same
// handler; Wine 8 can raise neither for a test: GenerateConsoleCtrlEvent fails there.)
TEST_F(SepswapExeTest, CtrlCEndsARunWaitingOnAPipeWhereProcessedInputIsOn) {
  ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreInDriver, TRUE));
  const struct {
    DWORD inputMode;
    bool ends;
    const char* rule;
  } cases[] = {
      {kInputModeBefore, true, "processed input on: Ctrl+C ends the run"},
      {ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT, false, "processed input off: Ctrl+C is a key"},
  };
  for (const auto& c : cases) {
    const std::string name = PipeName("ctrl-c");
    const Handle pipe(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr));
    ASSERT_TRUE(pipe.IsValid()) << GetLastError();
    const Handle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const Handle flushed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    PipeServer server{pipe.Get(), "a\tb\r", release.Get(), flushed.Get()};
    const Handle thread(CreateThread(nullptr, 0, Serve, &server, 0, nullptr));
    ASSERT_TRUE(thread.IsValid());
    ScreenBuffer buffer(50, 3);
    ASSERT_READY(buffer);
    ASSERT_TRUE(SetConsoleMode(buffer.Get(), ENABLE_PROCESSED_OUTPUT));
    ASSERT_TRUE(SetConsoleMode(consoleInput_.Get(), c.inputMode));

    std::string line = "\"" + programPath + "\" " + name + " out.txt";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = consoleInput_.Get();
    startup.hStdOutput = buffer.Get();
    startup.hStdError = buffer.Get();
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessA(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder_.Path().c_str(), &startup, &child))
        << GetLastError();
    const Handle process(child.hProcess);
    const Handle childThread(child.hThread);

    // The program has read the first line (the server's flush returns once the client has
    // taken every byte) and waits for more.
    EXPECT_EQ(WaitForSingleObject(flushed.Get(), kHangCheckMilliseconds), WAIT_OBJECT_0) << c.rule;
    EXPECT_EQ(InputMode(), c.inputMode & ENABLE_PROCESSED_INPUT)
        << c.rule << ": line input and echo off while the run lasts, processed input as found";
    ASSERT_TRUE(TypeCtrlC(consoleInput_.Get())) << GetLastError();
    const DWORD waited = WaitForSingleObject(process.Get(), c.ends ? kHangCheckMilliseconds : 1000);
    SetEvent(release.Get());
    if (waited != WAIT_OBJECT_0) {
      WaitForSingleObject(process.Get(), kHangCheckMilliseconds);
    }
    WaitForSingleObject(thread.Get(), kHangCheckMilliseconds);
    EXPECT_EQ(waited == WAIT_OBJECT_0, c.ends) << c.rule;
    DWORD exitCode = 0;
    GetExitCodeProcess(process.Get(), &exitCode);
    const std::string dots(50, '.');
    if (c.ends) {
      // Ended by the system's default handler, not at the end of the data: nothing shown.
      // Windows ends such a process with STATUS_CONTROL_C_EXIT, Wine 8 with 0.
      EXPECT_TRUE(exitCode == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) || exitCode == 0)
          << c.rule << ": " << exitCode;
      ExpectScreen(buffer, {Untouched(dots), Untouched(dots), Untouched(dots)}, c.rule);
    } else {
      EXPECT_EQ(exitCode, 0u) << c.rule;
      ExpectScreen(buffer, {Wrote(dots, 0, CountRow(1)), Untouched(dots), Untouched(dots)}, c.rule);
    }
    EXPECT_EQ(Folder::ReadBytes(folder_ / "out.txt"), "a~b\r\n") << c.rule;
    EXPECT_EQ(InputMode(), c.inputMode) << c.rule << ": standard input's mode given back";
    EXPECT_EQ(buffer.Mode(), static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT))
        << c.rule << ": the display's mode given back";
    FlushConsoleInputBuffer(consoleInput_.Get());
  }
  SetConsoleCtrlHandler(IgnoreInDriver, FALSE);
}

// The server of a long run: `chunks` pieces of 500 lines ("a", tab, "b", CR), one every
// 10 ms, so that the run lasts as long as the test says; it stops early when the client goes.
// The pace is slower than the program reads, so the server never waits in a write.
struct PacedServer {
  HANDLE pipe;
  int chunks;
};

DWORD WINAPI ServePaced(void* argument) {
  PacedServer& server = *static_cast<PacedServer*>(argument);
  ConnectNamedPipe(server.pipe, nullptr);
  std::string chunk;
  for (int i = 0; i < 500; ++i) chunk += "a\tb\r";
  for (int i = 0; i < server.chunks; ++i) {
    DWORD written = 0;
    if (!WriteFile(server.pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &written,
                   nullptr)) {
      break;
    }
    Sleep(10);
  }
  FlushFileBuffers(server.pipe);
  DisconnectNamedPipe(server.pipe);
  return 0;
}

// A long run of sepswap.exe on a buffer of its own, from a paced pipe.
class LongRun {
 public:
  LongRun(const char* what, int chunks, const Folder& folder, HANDLE input,
          const ScreenBuffer& buffer, const std::string& output = "out.txt")
      : name_(PipeName(what)) {
    pipe_ = Handle(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    1, 1 << 16, 0, 0, nullptr));
    server_ = PacedServer{pipe_.Get(), chunks};
    thread_ = Handle(CreateThread(nullptr, 0, ServePaced, &server_, 0, nullptr));
    std::string line = "\"" + programPath + "\" " + name_ + " " + output;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = buffer.Get();
    startup.hStdError = buffer.Get();
    PROCESS_INFORMATION child{};
    if (CreateProcessA(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.Path().c_str(), &startup, &child)) {
      process_ = Handle(child.hProcess);
      CloseHandle(child.hThread);
    }
  }
  ~LongRun() {
    if (process_.IsValid() && WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_.Get(), 99);
    }
    if (thread_.IsValid()) WaitForSingleObject(thread_.Get(), kHangCheckMilliseconds);
  }

  bool Started() const { return pipe_.IsValid() && thread_.IsValid() && process_.IsValid(); }
  HANDLE Process() const { return process_.Get(); }

  // Waits for the run to end; its exit code, or 99 when it did not end.
  DWORD Wait() const {
    if (WaitForSingleObject(process_.Get(), kHangCheckMilliseconds) != WAIT_OBJECT_0) return 99;
    DWORD exitCode = 99;
    GetExitCodeProcess(process_.Get(), &exitCode);
    return exitCode;
  }

 private:
  std::string name_;
  Handle pipe_;
  PacedServer server_{};
  Handle thread_;
  Handle process_;
};

// The characters (as the console holds them, ReadConsoleOutputW) and the attribute marks ('s'
// the program's, 'p' the prefill) of one row.
Row RowOf(const ScreenBuffer& buffer, SHORT y) {
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(buffer.Width()));
  SMALL_RECT region{0, y, static_cast<SHORT>(buffer.Width() - 1), y};
  ReadConsoleOutputW(buffer.Get(), cells.data(), COORD{buffer.Width(), 1}, COORD{0, 0}, &region);
  Row row;
  for (const CHAR_INFO& cell : cells) {
    const WCHAR character = cell.Char.UnicodeChar;
    row.text += character < 0x80 ? static_cast<char>(character) : '?';
    row.marks += cell.Attributes == kPrefillAttribute   ? 'p'
                 : cell.Attributes == kProgramAttribute ? 's'
                                                        : '?';
  }
  return row;
}

// The count a live row on row `y` shows, or 0 while none does.
unsigned LiveCountOn(const ScreenBuffer& buffer, SHORT y) {
  const std::string text = RowOf(buffer, y).text;
  const std::string caption = "  # Lines:  ";
  if (text.compare(0, caption.size(), caption) != 0) return 0;
  return static_cast<unsigned>(std::stoul(text.substr(caption.size())));
}

// Waits up to 10 s for the live row on row `y`; its count, or 0.
unsigned AwaitLiveRow(const ScreenBuffer& buffer, SHORT y) {
  for (int i = 0; i < 200; ++i) {
    if (const unsigned count = LiveCountOn(buffer, y); count != 0) return count;
    Sleep(50);
  }
  return 0;
}

// Read back at two moments, the row stands on the cursor's row in the program's attribute, the
// cursor unmoved, and its count grows; the end is the screen of a short run, cell for cell:
// the cells the row covered beyond the count row are as the driver laid them.
TEST_F(SepswapExeTest, ALongRunShowsItsCountInPlaceAndEndsOnTheScreenOfAShortOne) {
  ScreenBuffer buffer(50, 4);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(0, 1);
  const LongRun run("live", 300, folder_, consoleInput_.Get(), buffer);
  ASSERT_TRUE(run.Started()) << GetLastError();

  const unsigned first = AwaitLiveRow(buffer, 1);
  ASSERT_NE(first, 0u) << "no live row: \"" << RowOf(buffer, 1).text << "\"";
  // The caption and the count in the program's attribute, and after them the cells as they
  // were: the row's trailing blank shows what lies under it.
  const Row shown = RowOf(buffer, 1);
  const std::size_t text = shown.text.find('.', 12);
  ASSERT_NE(text, std::string::npos) << shown.text;
  EXPECT_EQ(shown.marks, std::string(text, 's') + std::string(50 - text, 'p'));
  EXPECT_EQ(shown.text.substr(text), std::string(50 - text, '.'));
  ExpectCursor(buffer, 0, 1, "while the row shows");
  Sleep(700);
  const unsigned second = LiveCountOn(buffer, 1);
  EXPECT_GT(second, first) << "the count grows";

  EXPECT_EQ(run.Wait(), 0u);
  const std::string dots(50, '.');
  ExpectScreen(
      buffer, {Untouched(dots), Wrote(dots, 0, CountRow(150000)), Untouched(dots), Untouched(dots)},
      "the end of a long run");
  ExpectCursor(buffer, 0, 2, "the end of a long run");
}

// Ctrl+C while the row shows: the control handler lays back the cells it covered, so the
// buffer is as the driver left it, and gives the modes back.
TEST_F(SepswapExeTest, CtrlCWhileTheLiveRowShowsLeavesTheBufferAsItWas) {
  ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreInDriver, TRUE));
  ScreenBuffer buffer(50, 3);
  ASSERT_READY(buffer);
  ASSERT_TRUE(SetConsoleMode(buffer.Get(), ENABLE_PROCESSED_OUTPUT));
  buffer.PlaceCursor(0, 1);
  {
    const LongRun run("live-ctrl-c", 1500, folder_, consoleInput_.Get(), buffer);
    ASSERT_TRUE(run.Started()) << GetLastError();
    ASSERT_NE(AwaitLiveRow(buffer, 1), 0u) << "no live row: \"" << RowOf(buffer, 1).text << "\"";
    ASSERT_TRUE(TypeCtrlC(consoleInput_.Get())) << GetLastError();
    const DWORD exitCode = run.Wait();
    EXPECT_TRUE(exitCode == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) || exitCode == 0) << exitCode;
  }
  const std::string dots(50, '.');
  ExpectScreen(buffer, {Untouched(dots), Untouched(dots), Untouched(dots)}, "after Ctrl+C");
  ExpectCursor(buffer, 0, 1, "after Ctrl+C");
  EXPECT_EQ(InputMode(), kInputModeBefore) << "standard input's mode given back";
  EXPECT_EQ(buffer.Mode(), static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT))
      << "the display's mode given back";
  FlushConsoleInputBuffer(consoleInput_.Get());
  SetConsoleCtrlHandler(IgnoreInDriver, FALSE);
}

// Two long runs on one buffer: at most one row shows at a time, and the end is two whole count
// rows, one below the other, where the runs began. The second run is longer, so the two ends
// do not meet: the console gives a run no way to lay its rows and move the cursor in one step,
// so two ends at the same moment can lay their rows on one row, as two of any console
// program's can.
TEST_F(SepswapExeTest, TwoLongRunsInOneConsoleEndWithTwoWholeCountRows) {
  ScreenBuffer buffer(50, 5);
  ASSERT_READY(buffer);
  buffer.PlaceCursor(0, 1);
  {
    const LongRun first("two-a", 300, folder_, consoleInput_.Get(), buffer, "a.txt");
    const LongRun second("two-b", 450, folder_, consoleInput_.Get(), buffer, "b.txt");
    ASSERT_TRUE(first.Started() && second.Started()) << GetLastError();
    ASSERT_NE(AwaitLiveRow(buffer, 1), 0u) << "no live row: \"" << RowOf(buffer, 1).text << "\"";
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(LiveCountOn(buffer, 2), 0u) << "a second row: \"" << RowOf(buffer, 2).text << "\"";
      Sleep(200);
    }
    EXPECT_EQ(first.Wait(), 0u);
    EXPECT_EQ(second.Wait(), 0u);
  }
  for (SHORT y = 1; y <= 2; ++y) {
    const std::string count = CountRow(y == 1 ? 150000 : 225000);
    const Row row = RowOf(buffer, y);
    EXPECT_EQ(row.text.substr(0, count.size()), count) << "row " << y;
    EXPECT_EQ(row.marks.substr(0, count.size()), std::string(count.size(), 's')) << "row " << y;
  }
  const std::string dots(50, '.');
  EXPECT_EQ(RowOf(buffer, 0).text, dots);
  EXPECT_EQ(RowOf(buffer, 3).text, dots);
  ExpectCursor(buffer, 0, 3, "after both runs");
}

}  // namespace
