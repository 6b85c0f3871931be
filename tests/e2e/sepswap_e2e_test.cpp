// The built program on real files. Standard output and standard error are files here, not
// terminals, so the program shows nothing: every case also checks that both stay empty.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e/running.h"
#include "e2e/sepswap_runs.h"
#include "support/conversion_cases.h"

namespace sepswap::e2e {
namespace {

using namespace std::string_literals;
using support::ConversionCases;
using support::Utf16Le;

void ExpectSilent(const RunResult& run, const std::string& what) {
  EXPECT_EQ(run.out, "") << what << ": nothing goes to standard output";
  EXPECT_EQ(run.err, "") << what << ": nothing goes to standard error";
}

TEST(SepswapConversionTest, Table) {
  for (const auto& c : ConversionCases()) {
    TempDir dir;
    WriteFileBytes(dir / "in.tsv", c.input);
    WriteFileBytes(dir / "out.txt", "old contents that must go\r\n" + std::string(5000, 'z'));
    const RunResult run = RunSepswap(dir, {"in.tsv", "out.txt"});
    EXPECT_EQ(run.exitCode, 0) << c.rule;
    EXPECT_EQ(ReadFileBytes(dir / "out.txt"), c.output) << c.rule;
    EXPECT_EQ(ReadFileBytes(dir / "in.tsv"), c.input) << c.rule << ": the input is unchanged";
    ExpectSilent(run, c.rule);
  }
}

TEST(SepswapConversionTest, CreatesAMissingOutputAndIgnoresExtraArguments) {
  TempDir dir;
  WriteFileBytes(dir / "in", "x\ty\r\n");
  const RunResult run = RunSepswap(dir, {"in", "out", "extra", "more"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "x~y\r\n");
  EXPECT_FALSE(FileExists(dir / "extra"));
  ExpectSilent(run, "extra arguments");
}

// Every refusal leaves the files as they were and creates nothing; the exit code stays 0.
TEST(SepswapRefusalTest, Table) {
  const struct {
    std::vector<std::string> args;
    const char* rule;
  } cases[] = {
      {{}, "no arguments"},
      {{"missing.tsv", "out.txt"}, "a missing input creates no output"},
      {{"in.tsv"}, "an input name alone"},
      {{"in.tsv", "", "out.txt"}, "an empty second name"},
      {{"in.tsv", "in.tsv"}, "the same name twice"},
      {{"in.tsv", "./in.tsv"}, "the same file by a relative path"},
      {{"in.tsv", "link.tsv"}, "the same file through a hard link"},
      {{"in.tsv", "sym.tsv"}, "the same file through a symbolic link"},
      {{"in.tsv", "dangling.tsv"}, "a symbolic link to a missing file is not created through"},
      {{"in.tsv", "deep.tsv"}, "nor is one to a missing file in a folder"},
      {{"in.tsv", "no/such/dir/out.txt"}, "an output in a missing folder"},
      {{"sub", "out.txt"}, "a folder as input"},
      {{"in.tsv", "sub"}, "a folder as output"},
      {{"*.tsv", "out.txt"}, "a wildcard in the input name"},
      {{"in.tsv", "out?.txt"}, "a wildcard in the output name"},
      {{"\"in.tsv out.txt\""}, "quotes do not group a name"},
  };
  const std::string input = "a\tb\r\nc\td\r\n";
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "in.tsv", input);
    ASSERT_EQ(link((dir / "in.tsv").c_str(), (dir / "link.tsv").c_str()), 0);
    ASSERT_EQ(symlink("in.tsv", (dir / "sym.tsv").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.tsv", (dir / "dangling.tsv").c_str()), 0);
    ASSERT_EQ(symlink("sub/nowhere.tsv", (dir / "deep.tsv").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // The CPU-time limit turns a run that spins into a failure instead of a hang.
    const RunResult run = RunSepswap(dir, c.args, "ulimit -t 20");
    EXPECT_EQ(run.exitCode, 0) << c.rule;
    EXPECT_EQ(ReadFileBytes(dir / "in.tsv"), input) << c.rule << ": the input is unchanged";
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      entries.insert(entry.path().filename());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"dangling.tsv", "deep.tsv", "in.tsv", "link.tsv",
                                              "sub", "sym.tsv"}))
        << c.rule << ": nothing is created";
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dangling.tsv"), "nowhere.tsv") << c.rule;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub")) << c.rule;
    ExpectSilent(run, c.rule);
  }
}

TEST(SepswapFaultTest, AFullDeviceIsReported) {
  TempDir dir;
  WriteFileBytes(dir / "in", "a\tb\r\n");
  const RunResult run = RunSepswap(dir, {"in", "/dev/full"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadFileBytes(dir / "in"), "a\tb\r\n");
  ExpectSilent(run, "/dev/full");
}

// An input that exists and opens but whose first block cannot be read is a read failure (exit
// 1, the output created and empty), not a missing input (exit 0, nothing created): the memory
// of the process itself, unmapped at offset 0, and a file whose every read fails with EIO
// (strace injects it into the reads of that file alone).
TEST(SepswapFaultTest, AnInputThatOpensButCannotBeReadIsAReadFailure) {
  TempDir dir;
  const RunResult memory = RunSepswap(dir, {"/proc/self/mem", "out"});
  EXPECT_EQ(memory.exitCode, 1);
  EXPECT_TRUE(FileExists(dir / "out"));
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
  ExpectSilent(memory, "/proc/self/mem");

  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace";
  WriteFileBytes(dir / "in", "a\tb\r\n");
  // LeakSanitizer cannot work under ptrace; the other checks of a sanitized build still run.
  const char* sanitizer = getenv("ASAN_OPTIONS");
  const RunResult failing =
      RunProgram({"/usr/bin/env",
                  std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                  strace, "-f", "-qq", "-o", dir / "log", "-P", dir / "in", "-e", "trace=pread64",
                  "-e", "inject=pread64:error=EIO", kSepswap, dir / "in", "failed"},
                 dir.path());
  const std::string log = ReadFileBytes(dir / "log");
  if (log.find("INJECTED") == std::string::npos) {
    GTEST_SKIP() << "strace cannot inject here: " << failing.err;
  }
  EXPECT_EQ(failing.exitCode, 1) << log;
  EXPECT_TRUE(FileExists(dir / "failed"));
  EXPECT_EQ(ReadFileBytes(dir / "failed"), "");
  EXPECT_EQ(ReadFileBytes(dir / "in"), "a\tb\r\n");
}

// A file-size limit makes the disk fill part-way: the run reports it with exit code 1 and the
// output holds exactly what was written before, a prefix of the full conversion.
TEST(SepswapFaultTest, AFileSizeLimitMidwayIsReportedAndKeepsWhatWasWritten) {
  TempDir dir;
  const std::string input = ManyLines(2000);
  WriteFileBytes(dir / "in", input);
  const RunResult run = RunSepswap(dir, {"in", "out"}, "ulimit -f 8");
  EXPECT_EQ(run.exitCode, 1);
  const std::string output = ReadFileBytes(dir / "out");
  EXPECT_EQ(output.size(), 8u * 512);
  EXPECT_EQ(Converted(input).substr(0, output.size()), output);
  EXPECT_EQ(ReadFileBytes(dir / "in"), input);
  ExpectSilent(run, "file-size limit");
}

// A real full file system: a small tmpfs in a private mount namespace, where the machine
// allows one. The output is copied out before the namespace goes.
TEST(SepswapFaultTest, AFullFileSystemIsReported) {
  TempDir dir;
  const std::string input = ManyLines(5000);
  WriteFileBytes(dir / "in", input);
  ASSERT_EQ(mkdir((dir / "small").c_str(), 0755), 0);
  const RunResult probe = RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private",
                                      "/bin/sh", "-c", "mount -t tmpfs -o size=16k tmpfs small"},
                                     dir.path());
  if (probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  const RunResult run =
      RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=16k tmpfs small && \"$0\" in small/out; rc=$?; "
                  "cp small/out copied; exit $rc",
                  kSepswap},
                 dir.path());
  EXPECT_EQ(run.exitCode, 1);
  const std::string output = ReadFileBytes(dir / "copied");
  EXPECT_GT(output.size(), 0u);
  EXPECT_LT(output.size(), Converted(input).size());
  EXPECT_EQ(Converted(input).substr(0, output.size()), output);
  EXPECT_EQ(ReadFileBytes(dir / "in"), input);
}

bool WaitForFile(const std::string& path, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFileBytes(path) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// From a FIFO each line reaches the output as soon as its carriage return arrives, before the
// input has ended.
TEST(SepswapStreamTest, LinesFromAFifoReachTheOutputAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Running run(dir, "fifo", "out");
  const int fd = open((dir / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one\t1\r", 6), 6);
  EXPECT_TRUE(WaitForFile(dir / "out", "one~1\r\n")) << "the first line is written at once";
  ASSERT_EQ(write(fd, "two\r", 4), 4);
  EXPECT_TRUE(WaitForFile(dir / "out", "one~1\r\ntwo\r\n")) << "so is the second";
  close(fd);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "one~1\r\ntwo\r\n");
}

// UTF-16 from a FIFO: units are read as they come, also when a unit arrives in two writes, each
// line is written once its unit 13 has arrived, and the unit 10 after it starts the next line.
TEST(SepswapStreamTest, Utf16LinesFromAFifoReachTheOutputAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Running run(dir, "fifo", "out");
  const int fd = open((dir / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string first = Utf16Le(u"\uFEFFone\t1\r");
  ASSERT_EQ(write(fd, first.data(), 3), 3) << "the mark and half a unit";
  ASSERT_EQ(write(fd, first.data() + 3, first.size() - 3), static_cast<ssize_t>(first.size() - 3));
  EXPECT_TRUE(WaitForFile(dir / "out", Utf16Le(u"\uFEFFone~1\r\n")))
      << "the first line is written at once";
  const std::string second = Utf16Le(u"\ntwo\r");
  ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  EXPECT_TRUE(WaitForFile(dir / "out", Utf16Le(u"\uFEFFone~1\r\n\ntwo\r\n"))) << "so is the second";
  close(fd);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), Utf16Le(u"\uFEFFone~1\r\n\ntwo\r\n"));
}

// With a FIFO as the output too, the reader of the output gets each line in one piece, with its
// line end, as soon as the line's carriage return has arrived: one write per line, so a line of
// up to PIPE_BUF bytes with its end is never split between reads.
TEST(SepswapStreamTest, AReaderOfAFifoOutputGetsEachLineWhole) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
  Running run(dir, "in", "out");
  // The program opens its input first, then its output; each open waits for this end.
  const int in = open((dir / "in").c_str(), O_WRONLY);
  ASSERT_GE(in, 0);
  const int out = open((dir / "out").c_str(), O_RDONLY);
  ASSERT_GE(out, 0);
  const std::string longest(PIPE_BUF - 2, 'x');
  const struct {
    std::string sent, read;
    const char* rule;
  } cases[] = {
      {"one\t1\r", "one~1\r\n", "a line"},
      {"\r", "\r\n", "an empty line is its line end"},
      // On a FIFO the line feed after a carriage return starts the next line.
      {"\ntwo\t\r", "\ntwo~\r\n", "a line feed is data"},
      {longest + "\r", longest + "\r\n", "PIPE_BUF bytes with the line end"},
  };
  char buffer[2 * PIPE_BUF];
  for (const auto& c : cases) {
    ASSERT_EQ(write(in, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    pollfd ready{out, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << c.rule << ": hang check";
    const ssize_t n = read(out, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), c.read) << c.rule;
  }
  close(in);
  EXPECT_EQ(read(out, buffer, sizeof(buffer)), 0) << "nothing more, and the output is closed";
  close(out);
  EXPECT_EQ(run.Wait(), 0);
}

// A long line to a FIFO whose reader leaves part-way: the write the reader left is a failure
// like any other write's ("Cannot write output file", exit code 1), never a death by SIGPIPE.
TEST(SepswapStreamTest, AReaderLeavingPartWayThroughALongLineIsAWriteFailure) {
  TempDir dir;
  WriteFileBytes(dir / "in", "short\tline\r\n" + std::string(1 << 20, 'L') + "\r\nlast\r\n");
  ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
  struct sigaction fallback = {};
  struct sigaction previous = {};
  fallback.sa_handler = SIG_DFL;  // the run inherits the default: death, unless it prevents it
  sigaction(SIGPIPE, &fallback, &previous);
  Running run(dir, "in", "out");
  sigaction(SIGPIPE, &previous, nullptr);
  const int out = open((dir / "out").c_str(), O_RDONLY);
  ASSERT_GE(out, 0);
  std::string got;
  char buffer[65536];
  while (got.size() < 100000) {
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(out);
  EXPECT_EQ(run.Wait(), 1) << "a write failure, not 128 + SIGPIPE";
  EXPECT_TRUE(IsPrefix("short~line\r\n" + std::string(1000, 'L'), got));
}

// A long line's pieces to a FIFO whose reader is slow, while the run is stopped and continued:
// the system takes the writes in several parts, and every byte arrives.
TEST(SepswapStreamTest, AWriteTakenInSeveralPartsCompletes) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 3; ++i) input += std::string(700000, static_cast<char>('a' + i)) + "\t\r\n";
  WriteFileBytes(dir / "in", input);
  ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
  Running run(dir, "in", "out");
  const int out = open((dir / "out").c_str(), O_RDONLY);
  ASSERT_GE(out, 0);
  std::string got;
  char buffer[8192];
  for (int round = 0;; ++round) {
    pollfd ready{out, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << "hang check";
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (round % 40 == 0) {
      // Stopped and continued while blocked in a write that the pipe has taken part of.
      run.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      run.Signal(SIGCONT);
    }
  }
  close(out);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(got == Converted(input)) << got.size() << " bytes of " << input.size();
}

// `count` short lines with a tab each, ended by a carriage return alone (as a FIFO gives the
// same lines as a file), and what the run writes of them.
struct Rows {
  std::string sent;
  std::string written;
};
Rows TabbedRows(int count) {
  Rows rows;
  for (int i = 0; i < count; ++i) {
    rows.sent += "row\t" + std::to_string(i) + "\r";
    rows.written += "row~" + std::to_string(i) + "\r\n";
  }
  return rows;
}

// From a pipe nothing is taken past what was read: a 26 at a line's start ends the data, and
// what follows it is still in the FIFO for its next reader.
TEST(SepswapStreamTest, WhatFollowsA26AtALineStartStaysInTheFifo) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Running run(dir, "fifo", "out");
  const int writer = open((dir / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const Rows rows = TabbedRows(500);
  std::string sent = rows.sent;
  const std::string& expected = rows.written;
  sent +=
      "\x1a"
      "left\tfor the next reader\r\n";
  ASSERT_EQ(write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(ReadFileBytes(dir / "out") == expected);
  const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char buffer[256];
  const ssize_t n = read(reader, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "left\tfor the next reader\r\n");
  close(reader);
  close(writer);
}

// The lines a peek showed are written before they are taken, and taken before the run waits:
// while it waits for more, the FIFO holds nothing of what it has read and written.
TEST(SepswapStreamTest, WhileItWaitsTheFifoHoldsNothingItRead) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Running run(dir, "fifo", "out");
  const int writer = open((dir / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const Rows rows = TabbedRows(300);
  const std::string& sent = rows.sent;
  const std::string& expected = rows.written;
  ASSERT_EQ(write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  // A hang check, not a measure: the lines are written long before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFileBytes(dir / "out") != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ReadFileBytes(dir / "out") == expected);
  int waiting = -1;
  // The run takes what it wrote right after its last write; give it that moment.
  for (int i = 0; i < 400 && waiting != 0; ++i) {
    ASSERT_EQ(ioctl(writer, FIONREAD, &waiting), 0);
    if (waiting != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(waiting, 0) << "bytes read and written are still in the FIFO";
  ASSERT_EQ(write(writer, "last\r", 5), 5);
  close(writer);
  EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(ReadFileBytes(dir / "out") == expected + "last\r\n");
}

}  // namespace
}  // namespace sepswap::e2e
