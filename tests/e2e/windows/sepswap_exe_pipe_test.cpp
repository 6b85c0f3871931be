// sepswap.exe reading a named pipe: the end of the data as a pipe server gives it, and a run
// that waits on a pipe that is still open.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
