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
};

DWORD WINAPI Serve(void* argument) {
  PipeServer& server = *static_cast<PipeServer*>(argument);
  ConnectNamedPipe(server.pipe, nullptr);
  DWORD written = 0;
  WriteFile(server.pipe, server.bytes.data(), static_cast<DWORD>(server.bytes.size()), &written,
            nullptr);
  FlushFileBuffers(server.pipe);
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
  PipeServer server{pipe.Get(), "a\tb\rc\rlast", nullptr};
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

}  // namespace
