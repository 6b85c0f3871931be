// The built program when the world changes under it: killed part-way, its input removed or cut
// short by another process, its output on a file system it may not write, another run on the
// same output, the same file under two names with locks that fail. In every case the
// input is never changed by the program, the output is a prefix of the full conversion, and the
// run ends (time bounds here are hang checks only, far above any normal run).

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/running.h"
#include "e2e/sepswap_runs.h"

namespace sepswap::e2e {
namespace {

std::size_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Waits until the file holds at least `bytes` bytes; false at the hang bound.
bool WaitForSize(const std::string& path, std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FileSize(path) < bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Killed while lines still arrive through a FIFO: every line that was in the output before the
// kill is still there, and the output is a prefix of the conversion of what was sent.
TEST(SepswapKillTest, KilledWhileReadingAFifoKeepsEveryWrittenLine) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Running run(dir, "fifo", "out");
  const int fd = open((dir / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string sent;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "line\t" + std::to_string(i) + "\r\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    sent += line;
  }
  // The first 20 lines are written once their carriage returns have arrived (the LF after each
  // starts the next line on a FIFO); half of a 21st line follows, then the kill.
  const std::string half = "\nhalf\tof a line";
  ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  std::string converted;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) converted += '\n';
    converted.append("line~").append(std::to_string(i)).append("\r\n");
  }
  ASSERT_TRUE(WaitForSize(dir / "out", converted.size()));
  const std::string before = ReadFileBytes(dir / "out");
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  close(fd);
  const std::string after = ReadFileBytes(dir / "out");
  EXPECT_EQ(after, converted) << "the lines written before the kill, whole and nothing more";
  EXPECT_TRUE(IsPrefix(before, after));
}

// Killed at some moment of a long conversion from a disk file: the output is a prefix of the
// full conversion (it may end inside a line), and the input is untouched.
TEST(SepswapKillTest, KilledPartWayThroughADiskFileLeavesAPrefix) {
  TempDir dir;
  const std::string input = ManyLines(200000);
  WriteFileBytes(dir / "in", input);
  const std::string full = Converted(input);
  for (const std::size_t killAfter : {std::size_t{1}, std::size_t{100000}, full.size() / 2}) {
    Running run(dir, "in", "out");
    ASSERT_TRUE(WaitForSize(dir / "out", killAfter));
    run.Signal(SIGKILL);
    const int code = run.Wait();
    const std::string output = ReadFileBytes(dir / "out");
    if (code == 0) {
      EXPECT_EQ(output, full) << "finished before the kill";
    } else {
      EXPECT_EQ(code, 128 + SIGKILL);
      EXPECT_GE(output.size(), killAfter);
      EXPECT_TRUE(IsPrefix(output, full)) << "killed after " << output.size() << " bytes";
    }
    EXPECT_EQ(ReadFileBytes(dir / "in"), input) << "the input is unchanged";
  }
}

// Another process removes or cuts the input while the program is stopped part-way.
class SepswapInputChangedTest : public ::testing::Test {
 protected:
  // Starts the conversion of `input`, stops the program once `progress` bytes are out, runs
  // `change` and lets the program go on. Gives the exit code; the output stays in dir/out.
  int ConvertWithChange(const std::string& input, std::size_t progress,
                        const std::function<void()>& change) {
    WriteFileBytes(dir / "in", input);
    Running run(dir, "in", "out");
    EXPECT_TRUE(WaitForSize(dir / "out", progress));
    run.Stop();
    stoppedAt = FileSize(dir / "out");
    change();
    run.Signal(SIGCONT);
    return run.Wait();
  }

  TempDir dir;
  std::size_t stoppedAt = 0;
};

// On Linux an open file that is unlinked stays readable until closed: the conversion runs to
// its end and gives the whole output, and the name is gone as the other process wanted.
TEST_F(SepswapInputChangedTest, AnInputRemovedPartWayIsStillConvertedWhole) {
  const std::string input = ManyLines(200000);
  const int code = ConvertWithChange(input, 4096, [&] { unlink((dir / "in").c_str()); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), Converted(input));
  EXPECT_FALSE(FileExists(dir / "in"));
}

// Cut short ahead of the reader: the reader meets the new end as the end of the data, so the
// run ends cleanly with the conversion of exactly what is left.
TEST_F(SepswapInputChangedTest, AnInputCutAheadOfTheReaderEndsCleanlyAtTheNewEnd) {
  const std::string input = ManyLines(200000);
  const std::size_t cut = input.size() / 2 + 7;  // inside a line
  const int code =
      ConvertWithChange(input, 4096, [&] { ASSERT_EQ(truncate((dir / "in").c_str(), cut), 0); });
  ASSERT_LT(stoppedAt, cut) << "the program was stopped before it reached the cut";
  EXPECT_EQ(code, 0);
  std::string expected = Converted(input.substr(0, cut));
  expected += "\r\n";  // the cut line is the last one and gets its line end
  EXPECT_EQ(ReadFileBytes(dir / "out"), expected);
  EXPECT_EQ(ReadFileBytes(dir / "in"), input.substr(0, cut)) << "the program changed nothing";
}

// Cut to nothing behind the reader, which is well inside: it finds no bytes where it goes on,
// which is the end of the data. The output is a prefix of the conversion; at most the block
// already in hand follows what was written before the stop, never bytes from elsewhere.
TEST_F(SepswapInputChangedTest, AnInputEmptiedBehindTheReaderEndsCleanly) {
  const std::string input = ManyLines(200000);
  const int code =
      ConvertWithChange(input, 100000, [&] { ASSERT_EQ(truncate((dir / "in").c_str(), 0), 0); });
  EXPECT_TRUE(code == 0 || code == 1) << "a clean end or a reported read failure, got " << code;
  const std::string output = ReadFileBytes(dir / "out");
  const std::string full = Converted(input);
  EXPECT_GE(output.size(), stoppedAt);
  // The reader may still hand out what it had read ahead of the cut (the POSIX layer's 64 KiB
  // window for a file held without sharing), but never more, and never anything made up.
  constexpr std::size_t kReadAhead = 64 * 1024;
  EXPECT_LE(output.size(), stoppedAt + kReadAhead + 128 + 2 + 64)
      << "only what was read ahead follows";
  // The last line may be cut where the block in hand ended and given its line end.
  const std::string body = output.substr(0, output.size() - 2);
  EXPECT_TRUE(IsPrefix(body, full));
  EXPECT_EQ(output.substr(output.size() - 2), "\r\n");
}

// The command that runs the rest of its arguments in a private mount namespace where this
// process may mount: as root a namespace of its own, otherwise one inside a user namespace that
// maps this user to root there. Empty when the machine allows neither.
std::vector<std::string> PrivateMounts(const TempDir& dir) {
  std::vector<std::string> unshare = {"/usr/bin/unshare", "-m", "--propagation", "private"};
  if (geteuid() != 0) unshare.insert(unshare.begin() + 1, "-r");
  std::vector<std::string> probe = unshare;
  probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs ro"});
  if (RunProgram(probe, dir.path()).exitCode != 0) return {};
  return unshare;
}

// An output folder that may not be written: the output cannot be created, which is a refusal
// (exit code 0, nothing created), and an existing output there is left as it was. The folder is
// a read-only mount in a private namespace: neither root (whom no permission bit stops) nor the
// owner of a writable file in a 555 folder could otherwise be kept from the existing output.
// Where no namespace can be had, the permission bits of the folder and of the file say it.
TEST(SepswapReadOnlyOutputTest, AFolderThatCannotBeWrittenRefusesTheOutput) {
  TempDir dir;
  const std::string input = "a\tb\r\n";
  WriteFileBytes(dir / "in", input);
  ASSERT_EQ(mkdir((dir / "ro").c_str(), 0755), 0);
  WriteFileBytes(dir / "ro/kept", "old contents\r\n");

  // Each run: a new output name, then the existing one.
  const std::string runs =
      "\"$0\" in ro/new; echo $? >new.rc; \"$0\" in ro/kept; echo $? >kept.rc; "
      "ls -a ro >listing";
  RunResult run;
  std::vector<std::string> command = PrivateMounts(dir);
  if (!command.empty()) {
    command.insert(command.end(),
                   {"/bin/sh", "-c", "mount --bind ro ro && mount -o remount,bind,ro ro && " + runs,
                    kSepswap});
    run = RunProgram(command, dir.path());
  } else {
    if (geteuid() == 0) GTEST_SKIP() << "no private mount namespace for a read-only mount";
    ASSERT_EQ(chmod((dir / "ro/kept").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
    run = RunProgram({"/bin/sh", "-c", runs, kSepswap}, dir.path());
    chmod((dir / "ro").c_str(), 0755);
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "new.rc"), "0\n") << "a refusal, not a failure";
  EXPECT_EQ(ReadFileBytes(dir / "kept.rc"), "0\n");
  EXPECT_EQ(ReadFileBytes(dir / "listing"), ".\n..\nkept\n") << "nothing is created";
  EXPECT_EQ(ReadFileBytes(dir / "ro/kept"), "old contents\r\n") << "the existing output stays";
  EXPECT_EQ(ReadFileBytes(dir / "in"), input);
}

// Waits until `done` holds; false at the hang bound.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The process that holds a flock on the file of `inode`, as /proc/locks tells; 0 for none.
pid_t FlockHolder(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, id;
    fields >> number >> kind >> advisory >> mode >> pid >> id;
    if (kind == "FLOCK" && id.substr(id.rfind(':') + 1) == std::to_string(inode)) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return 0;
}

const std::string kInputA = "first\trun\r\n" + ManyLines(40);
const std::string kInputB = "second\trun\r\n" + ManyLines(30);

// Two runs started together onto the same new output, many times over: whichever creates the
// file, it ends up holding one run's whole output, never nothing or a mixture. Pairs run side
// by side in batches.
TEST(SepswapSharedOutputTest, TwoRunsOntoOneNewOutputLeaveOneWholeOutput) {
  constexpr int kPairs = 2000;
  constexpr int kPairsAtOnce = 16;
  TempDir dir;
  int fromA = 0;
  int fromB = 0;
  int lost = 0;
  for (int first = 0; first < kPairs; first += kPairsAtOnce) {
    std::vector<std::unique_ptr<Running>> runs;
    for (int pair = first; pair < first + kPairsAtOnce; ++pair) {
      // Each run its own input: the inputs are held too.
      const std::string number = std::to_string(pair);
      WriteFileBytes(dir / ("a" + number), kInputA);
      WriteFileBytes(dir / ("b" + number), kInputB);
      runs.push_back(std::make_unique<Running>(dir, "a" + number, "out" + number));
      runs.push_back(std::make_unique<Running>(dir, "b" + number, "out" + number));
    }
    for (const auto& run : runs) ASSERT_EQ(run->Wait(), 0);
    for (int pair = first; pair < first + kPairsAtOnce; ++pair) {
      const std::string output = dir / ("out" + std::to_string(pair));
      const std::string bytes = ReadFileBytes(output);
      if (bytes == Converted(kInputA)) {
        ++fromA;
      } else if (bytes == Converted(kInputB)) {
        ++fromB;
      } else {
        ++lost;
        ADD_FAILURE() << "pair " << pair << ": the output "
                      << (FileExists(output) ? "holds " : "is gone, ") << bytes.size() << " bytes";
      }
      for (const char* name : {"a", "b", "out"})
        unlink((dir / (name + std::to_string(pair))).c_str());
    }
  }
  EXPECT_EQ(lost, 0);
  std::printf("%d pairs: %d outputs of the first run, %d of the second\n", kPairs, fromA, fromB);
}

// The same race made certain: the first run creates the output and its lock on it is delayed
// by a second (strace), the second run meanwhile opens and locks it and waits for its input.
// The first run is refused and removes nothing; the output is the second run's, whole.
TEST(SepswapSharedOutputTest, ARunWhoseLockComesLateLeavesTheOutputToTheRunThatHoldsIt) {
  const std::string strace = "/usr/bin/strace";
  const std::vector<std::string> delayOutputLock = {
      strace, "-f", "-o", "/dev/null", "-e", "inject=flock:delay_enter=1000000:when=2"};
  TempDir dir;
  std::vector<std::string> probe = delayOutputLock;
  probe.back() = "inject=flock:delay_enter=1:when=2";
  probe.push_back("/bin/true");
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace";
  const RunResult traced = RunProgram(probe, dir.path());
  if (traced.exitCode != 0) GTEST_SKIP() << "strace cannot trace here: " << traced.err;

  WriteFileBytes(dir / "a", kInputA);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The second run's input: both ends open here, so that its open does not wait, and fed once
  // the first run has ended.
  const int fifo = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  // LeakSanitizer cannot work under ptrace; the other checks of a sanitized build still run.
  const char* sanitizer = getenv("ASAN_OPTIONS");
  std::vector<std::string> command = {
      "/usr/bin/env",
      std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"};
  command.insert(command.end(), delayOutputLock.begin(), delayOutputLock.end());
  command.insert(command.end(), {kSepswap, "a", "out"});
  Running late(dir, command);
  ASSERT_TRUE(WaitUntil([&] { return FileExists(dir / "out"); }));
  struct stat created;
  ASSERT_EQ(stat((dir / "out").c_str(), &created), 0);
  Running holder(dir, "fifo", "out");
  ASSERT_TRUE(WaitUntil([&] { return FlockHolder(created.st_ino) != 0; }));
  const bool windowMet = FlockHolder(created.st_ino) == holder.pid();
  EXPECT_EQ(late.Wait(), 0);
  const std::string fed = "second\trun\rfed\tthrough a FIFO\r";
  ASSERT_EQ(write(fifo, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
  close(fifo);
  EXPECT_EQ(holder.Wait(), 0);
  const std::string fromFifo = "second~run\r\nfed~through a FIFO\r\n";
  const std::string output = ReadFileBytes(dir / "out");
  if (!windowMet) {
    EXPECT_TRUE(output == Converted(kInputA) || output == fromFifo) << output.size() << " bytes";
    GTEST_SKIP() << "the second run locked the output only after the delayed lock";
  }
  EXPECT_TRUE(FileExists(dir / "out")) << "the refused run removed the output";
  EXPECT_EQ(output, fromFifo);
}

// Named as input and output, a FIFO would be read for ever for what the run writes into it:
// the output is refused at once, and nothing is read from the FIFO or written to it.
TEST(SepswapSameFileTest, AFifoNamedAsInputAndOutputIsRefusedAtOnce) {
  const struct {
    const char* input;
    const char* output;
    const char* rule;
  } cases[] = {
      {"fifo", "fifo", "the same name"},
      {"fifo", "link", "a symbolic link to it as output"},
      {"link", "fifo", "a symbolic link to it as input"},
  };
  const std::string waiting = "a\tb\r\n";
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir / "link").c_str()), 0);
    // Both ends open here, so that the run's open of its input does not wait; a line waits in
    // the FIFO.
    const int ends = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ends, 0);
    ASSERT_EQ(write(ends, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    Running run(dir, c.input, c.output);
    EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 0) << c.rule << ": the run ends";
    std::string left(64, '\0');
    const ssize_t n = read(ends, left.data(), left.size());
    left.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(left, waiting) << c.rule << ": the FIFO holds what it held";
    close(ends);
  }
}

// Where flock fails for another reason than a holder (NFS gives EBADF for a descriptor open only
// for reading, preloaded here), the input is used unlocked; the same file as output is still
// refused, by its identity, and left as it was. Another process's hold on the input is then
// not seen, which the last case shows.
TEST(SepswapSameFileTest, WithTheInputLockFailingTheSameFileIsStillRefused) {
  // The CPU time and file size limits end a run that reads its own output.
  const std::string preload = std::string("export LD_PRELOAD='") + FLOCK_SHIM +
                              "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                              "verify_asan_link_order=0\"; ulimit -t 20; ulimit -f 2048";
  const struct {
    std::vector<std::string> args;
    bool heldElsewhere;
    bool converts;
    const char* rule;
  } cases[] = {
      {{"data.tsv", "data.tsv"}, false, false, "the same name"},
      {{"data.tsv", "./data.tsv"}, false, false, "the same file by a path"},
      {{"data.tsv", "hard.tsv"}, false, false, "through a hard link"},
      {{"data.tsv", "sym.tsv"}, false, false, "through a symbolic link"},
      {{"data.tsv", "out.tsv"}, false, true, "an unlocked input converts"},
      {{"data.tsv", "out.tsv"}, true, true, "another process's hold is not seen unlocked"},
  };
  const std::string input = "a\tb\r\nc\td\r\n";
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "data.tsv", input);
    ASSERT_EQ(link((dir / "data.tsv").c_str(), (dir / "hard.tsv").c_str()), 0);
    ASSERT_EQ(symlink("data.tsv", (dir / "sym.tsv").c_str()), 0);
    const int held = open((dir / "data.tsv").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(c.heldElsewhere ? flock(held, LOCK_EX | LOCK_NB) : 0, 0);
    std::vector<std::string> argv{kSepswap};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = RunProgram(argv, dir.path(), preload);
    close(held);
    EXPECT_EQ(run.exitCode, 0) << c.rule << ": " << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "data.tsv"), input) << c.rule << ": the input is unchanged";
    EXPECT_EQ(FileExists(dir / "out.tsv"), c.converts) << c.rule;
    EXPECT_EQ(ReadFileBytes(dir / "out.tsv"), c.converts ? Converted(input) : "") << c.rule;
  }
}

// The output's name is looked up before it is opened; when it leads elsewhere by the time of the
// open (swapped, preloaded here as a look-up that sees a decoy) and no lock can tell, the check
// made again on the descriptor opened refuses the held input, which is left as it was.
TEST(SepswapSameFileTest, ANameThatLeadsToTheInputOnlyAtTheOpenIsRefused) {
  const std::string preload =
      std::string("export LD_PRELOAD='") + LOOKUP_SHIM +
      "' SEPSWAP_SHIM_LOOKUP=alias.tsv SEPSWAP_SHIM_DECOY=decoy.tsv "
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"; "
      "ulimit -t 20; ulimit -f 2048";
  const std::string input = ManyLines(100);
  TempDir dir;
  WriteFileBytes(dir / "data.tsv", input);
  WriteFileBytes(dir / "decoy.tsv", "decoy\r\n");
  ASSERT_EQ(link((dir / "data.tsv").c_str(), (dir / "alias.tsv").c_str()), 0);
  const RunResult run = RunSepswap(dir, {"data.tsv", "alias.tsv"}, preload);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("lookup shim: swapped"), std::string::npos)
      << "the look-up of the output saw the decoy: " << run.err;
  // Compared whole, not printed: a failure would show megabytes.
  EXPECT_TRUE(ReadFileBytes(dir / "data.tsv") == input) << "the input changed";
  EXPECT_EQ(ReadFileBytes(dir / "decoy.tsv"), "decoy\r\n");
}

// One unreadable region in the middle of an input (preloaded: every pread that touches it fails
// with EIO) ends the run with the read error at the block that holds it, as reading block by
// block would, with every line before that block converted. The read-ahead window that meets
// the region falls back to direct reads once: two failing reads in all (that fill, and the
// block), and no more direct reads than a window holds blocks.
TEST(SepswapReadErrorTest, AnUnreadableRegionCostsOneFailedFillAndEndsAtItsBlock) {
  constexpr std::size_t kBadStart = 150000;
  constexpr std::size_t kBlock = 128;
  constexpr std::size_t kWindow = 64 * 1024;
  TempDir dir;
  const std::string input = ManyLines(12000);
  ASSERT_GT(input.size(), kBadStart + kWindow);
  WriteFileBytes(dir / "data.tsv", input);
  const std::string prefix =
      "export LD_PRELOAD='" + std::string(BAD_REGION_SHIM) +
      "' BAD_REGION_FILE=/data.tsv BAD_REGION_START=" + std::to_string(kBadStart) +
      " BAD_REGION_LENGTH=512 BAD_REGION_LOG='" + (dir / "reads.log") +
      "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
      "verify_asan_link_order=0\"";
  const RunResult run = RunSepswap(dir, {"data.tsv", "out.txt"}, prefix);
  EXPECT_EQ(run.exitCode, 1) << run.err;

  // The block that holds the region's first byte fails; a line whose end lies before it is
  // written, and the line whose CR is that block's last byte before it waits for its LF.
  const std::size_t badBlock = kBadStart / kBlock * kBlock;
  const std::string before = input.substr(0, badBlock);
  EXPECT_EQ(ReadFileBytes(dir / "out.txt"), Converted(before.substr(0, before.rfind("\r\n") + 2)));
  EXPECT_EQ(ReadFileBytes(dir / "data.tsv"), input);

  std::istringstream log(ReadFileBytes(dir / "reads.log"));
  int reads = 0;
  int failed = 0;
  long long offset = 0;
  long long count = 0;
  long long result = 0;
  while (log >> offset >> count >> result) {
    ++reads;
    if (result < 0) ++failed;
  }
  ASSERT_GT(reads, 0) << "the shim saw no read";
  EXPECT_EQ(failed, 2) << reads << " reads";
  EXPECT_LE(reads, static_cast<int>(badBlock / kWindow + 1 + kWindow / kBlock + 1));
}

// An unreadable region inside a line longer than a piece: some pieces of that line were
// written when the read fails, and the output file is cut back to where the line began, so
// that it holds the lines before it whole, as for a short line.
TEST(SepswapReadErrorTest, AReadErrorInsideALongLineCutsTheOutputBackToTheLinesStart) {
  TempDir dir;
  const std::string before = ManyLines(100);
  const std::string input = before + std::string(3 << 20, 'L') + "\r\nafter\r\n";
  WriteFileBytes(dir / "data.tsv", input);
  WriteFileBytes(dir / "out.txt", std::string(10 << 20, 'o'));  // longer than what is written
  const std::string prefix =
      "export LD_PRELOAD='" + std::string(BAD_REGION_SHIM) +
      "' BAD_REGION_FILE=/data.tsv BAD_REGION_START=" + std::to_string(before.size() + (2 << 20)) +
      " BAD_REGION_LENGTH=512 ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
      "verify_asan_link_order=0\"";
  const RunResult run = RunSepswap(dir, {"data.tsv", "out.txt"}, prefix);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::string output = ReadFileBytes(dir / "out.txt");
  EXPECT_TRUE(output == Converted(before)) << output.size() << " bytes";
  EXPECT_EQ(ReadFileBytes(dir / "data.tsv"), input);
}

}  // namespace
}  // namespace sepswap::e2e
