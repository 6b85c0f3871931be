/*
 * Checks that the POSIX process layer joins argc and argv into one command line from which the
 * tail finder recovers the arguments, and that its thread slots and memory blocks answer as their
 * Win32 counterparts do. The first test is a table run through a static function and needs no
 * object. The second builds an object and follows one block from allocation, through a thread
 * slot, to release.
 */
#include "platform/posix/posix_process_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/command_tail.h"

namespace sepswap {
namespace {

// Takes the arguments by value because argv needs writable pointers into strings that stay alive
// through the call. The closing null is in the array but not in argc.
std::string Line(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return PosixProcessApi::BuildCommandLine(static_cast<int>(args.size()), argv.data());
}

// The rebuilt line must give back the arguments as the tail, whatever the program name holds.
TEST(PosixProcessApiTest, RebuildsTheCommandLineAWindowsShellWouldPass) {
  const struct {
    std::vector<std::string> argv;
    std::string line;
    std::string tail;
    const char* rule;
  } cases[] = {
      {{"sepswap", "in.txt", "out.txt"}, "sepswap in.txt out.txt", "in.txt out.txt", "plain"},
      {{"./build/sepswap"}, "./build/sepswap", "", "no arguments"},
      {{"my dir/sepswap", "a"}, "\"my dir/sepswap\" a", "a", "a name with a space is quoted"},
      {{"", "a", "b"}, "\"\" a b", "a b", "an empty name is quoted"},
      {{"se\tp", "a"}, "\"se\tp\" a", "a", "a control byte in the name is quoted too"},
      {{"a\"b c", "x"}, "\"ab c\" x", "x", "quotes in the name cannot end the quoting"},
      {{"p", "my file", "o"}, "p my file o", "my file o", "arguments pass byte for byte"},
      {{"p", "", "o"}, "p  o", "o", "an empty argument leaves two spaces"},
      {{"p", "\x1b[2J\t"}, "p \x1b[2J\t", "\x1b[2J\t", "control bytes in arguments stay"},
  };
  for (const auto& c : cases) {
    const std::string line = Line(c.argv);
    EXPECT_EQ(line, c.line) << c.rule;
    // The quoted name has to be skipped as one unit: for "my dir/sepswap" a the tail is a, not the
    // part after the first space.
    EXPECT_STREQ(FindCommandTail(line.c_str()), c.tail.c_str()) << c.rule;
  }
}

TEST(PosixProcessApiTest, ThreadSlotAndZeroFilledBlock) {
  std::vector<std::string> args{"p"};
  char* argv[] = {args[0].data(), nullptr};
  PosixProcessApi process(1, argv);
  const win::DWORD slot = process.TlsAlloc();
  ASSERT_NE(slot, win::TLS_OUT_OF_INDEXES);
  auto* block = static_cast<unsigned char*>(process.GlobalAlloc(win::GPTR, 256));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  EXPECT_TRUE(process.TlsSetValue(slot, block));
  EXPECT_EQ(process.TlsGetValue(slot), block);
  // Null means success here, as in Win32, where a failed GlobalFree hands the handle back.
  EXPECT_EQ(process.GlobalFree(block), nullptr);
  EXPECT_TRUE(process.TlsFree(slot));
}

}  // namespace
}  // namespace sepswap
