// The built program on hostile names and inputs: every case gives its result, and the folder
// afterwards holds exactly what it should, byte for byte. (Wildcards, quotes, empty names, a
// folder, a missing folder and the same file by name, ./name, hard and symbolic link are in
// sepswap_e2e_test.cpp.)

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sepswap_runs.h"
#include "support/conversion_cases.h"

namespace sepswap::e2e {
namespace {

using namespace std::string_literals;
using support::Utf16Bytes;

// Every regular file under the folder (symbolic links as "-> target"), by relative name.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadFileBytes(entry.path().string());
    } else if (entry.is_directory()) {
      files[name + "/"] = "";
    }
  }
  return files;
}

// The conversion as the line rules say, written independently of the program: the data ends
// at the first byte 26; a line ends at CR, an LF right after it belongs to the line end; each
// line is written with its tabs as tildes and CR LF after it.
std::string ReferenceConversion(const std::string& input) {
  const std::string data = input.substr(0, input.find('\x1a'));
  std::string out;
  std::string line;
  for (std::size_t p = 0; p < data.size(); ++p) {
    if (data[p] != '\r') {
      line += data[p] == '\t' ? '~' : data[p];
      continue;
    }
    if (p + 1 < data.size() && data[p + 1] == '\n') ++p;
    out += line + "\r\n";
    line.clear();
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// The same for an input of 16-bit units after a UTF-16 mark, walked unit by unit: the rules
// with units for bytes, the line end written in the input's order, and an odd last byte kept
// at the end of the output unless a unit 26 ended the data before it.
std::string ReferenceUnitConversion(const std::string& input, bool bigEndian) {
  const auto unitAt = [&](std::size_t p) {
    const auto first = static_cast<unsigned char>(input[p]);
    const auto second = static_cast<unsigned char>(input[p + 1]);
    return bigEndian ? first << 8 | second : second << 8 | first;
  };
  const std::string lineEnd = bigEndian ? "\0\r\0\n"s : "\r\0\n\0"s;
  const std::string tilde = bigEndian ? "\0~"s : "~\0"s;
  std::string out;
  std::string line;
  std::size_t p = 0;
  for (; p + 1 < input.size(); p += 2) {
    const int unit = unitAt(p);
    if (unit == 26) break;
    if (unit != 13) {
      line += unit == 9 ? tilde : input.substr(p, 2);
      continue;
    }
    if (p + 3 < input.size() && unitAt(p + 2) == 10) p += 2;
    out += line + lineEnd;
    line.clear();
  }
  if (!line.empty()) out += line + lineEnd;
  if (p + 1 == input.size()) out += input.back();
  return out;
}

const std::string kInput = "a\tb\r\nc\r\n";
const std::string kOutput = "a~b\r\nc\r\n";

// A name case: files made first, the arguments, the exit code, and the files expected after
// the run beyond the ones made first (an empty text for a file that must not exist).
struct NameCase {
  std::map<std::string, std::string> made;
  std::vector<std::string> args;
  std::map<std::string, std::string> changed;
  const char* rule;
};

TEST(SepswapHostileNameTest, Table) {
  const std::string n255(255, 'N');
  const std::string o255(255, 'O');
  const std::string o300 = o255 + std::string(45, 'P');
  const std::string controls = "\x1b[2J\x1b]2;t\x07\x01\x7f\xff\r\n"s;
  const NameCase cases[] = {
      {{{"in", kInput}}, {"in", "sub/../out"}, {{"out", kOutput}}, "a path through .. works"},
      {{{"in", kInput}}, {"in", "sub/../in"}, {}, "the same file through .. is refused"},
      {{{"in", kInput}}, {"sub/../sub/./../in", "out"}, {{"out", kOutput}}, "an input through .."},
      {{{n255, kInput}}, {n255, o255}, {{o255, kOutput}}, "names of 255 bytes work"},
      {{{n255, kInput}}, {n255 + "X", "out"}, {}, "a 256-byte input name is refused"},
      {{{"in", kInput}, {o255, "kept"}},
       {"in", o255 + "X"},
       {},
       "a 256-byte output name is refused, the file of its first 255 bytes kept"},
      {{{"in", kInput}, {o255, "kept"}}, {"in", o300}, {}, "so is a 300-byte one"},
      {{{"in" + controls, kInput}},
       {"in" + controls, "out" + controls},
       {{"out" + controls, kOutput}},
       "control bytes and escape sequences are name bytes"},
      {{{"in", kInput}}, {"in", "--help"}, {{"--help", kOutput}}, "there are no options"},
      {{{"-n", kInput}}, {"-n", "-"}, {{"-", kOutput}}, "dashes are names, - is no stream"},
      {{{"in", kInput}}, {"in out"}, {{"out", kOutput}}, "a space in an argument splits it"},
      {{{"in\tx", kInput}}, {"in\tx", "o\tx"}, {{"o\tx", kOutput}}, "a tab is a name byte"},
      {{{"in", kInput}}, {"in", "out "}, {{"out", kOutput}}, "a trailing space ends the field"},
      {{{"in", kInput}}, {"in", "no/such/out"}, {}, "an output in a missing folder"},
      {{{"in", kInput}}, {"no/such/in", "out"}, {}, "an input in a missing folder"},
      {{{"in", kInput}}, {"in/", "out"}, {}, "a file named as a folder"},
      {{{"in", kInput}}, {"in", "out/"}, {}, "an output named as a folder"},
  };
  for (const NameCase& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    for (const auto& [name, bytes] : c.made) WriteFileBytes(dir / name, bytes);
    std::map<std::string, std::string> expected = Snapshot(dir);
    for (const auto& [name, bytes] : c.changed) expected[name] = bytes;
    const RunResult run = RunSepswap(dir, c.args);
    EXPECT_EQ(run.exitCode, 0) << c.rule;
    EXPECT_EQ(Snapshot(dir), expected) << c.rule;
    EXPECT_EQ(run.out + run.err, "") << c.rule;
  }
}

// Devices: the null device reads as empty and swallows output; a full one fails the write.
// Every open of an output that reaches a file by its own name asks to create it (O_CREAT), whether
// it exists or not, so that the kernel's rules for files in sticky folders (protected_regular,
// protected_fifos) apply as they do to a shell's `>`; none that may create follows a symbolic
// link (O_EXCL or O_NOFOLLOW with it); only a link, refused by such an open (ELOOP), is opened
// without O_CREAT; none empties the file (O_TRUNC), as that comes only after the same-file
// check. The opens are read from strace's log.
TEST(SepswapHostileNameTest, EveryOpenOfAnOutputAsksToCreateIt) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace";
  const struct {
    const char* output;
    const char* rule;
  } cases[] = {
      {"new", "a missing output"},
      {"old", "an existing output"},
      {"./old", "an existing output by another path"},
      {"link", "a symbolic link to an existing output"},
      {"/dev/null", "a device"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "in", "a\tb\r\n");
    WriteFileBytes(dir / "old", "old\r\n");
    ASSERT_EQ(symlink("old", (dir / "link").c_str()), 0);
    // LeakSanitizer cannot work under ptrace; the other checks of a sanitized build still run.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const RunResult run =
        RunProgram({"/usr/bin/env",
                    std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                    strace, "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", dir / "log",
                    kSepswap, "in", c.output},
                   dir.path());
    if (run.exitCode != 0) GTEST_SKIP() << "strace cannot trace here: " << run.err;
    std::istringstream log(ReadFileBytes(dir / "log"));
    const std::string quoted = "\""s + c.output + "\"";
    int opens = 0;
    bool refusedAsALink = false;
    for (std::string line; std::getline(log, line);) {
      if (line.find(quoted) == std::string::npos) continue;
      ++opens;
      const bool creates = line.find("O_CREAT") != std::string::npos;
      if (creates) {
        EXPECT_TRUE(line.find("O_EXCL") != std::string::npos ||
                    line.find("O_NOFOLLOW") != std::string::npos)
            << c.rule << ": " << line;
      } else {
        EXPECT_TRUE(refusedAsALink) << c.rule << ": " << line;
      }
      if (creates && line.find("ELOOP") != std::string::npos) refusedAsALink = true;
      EXPECT_EQ(line.find("O_TRUNC"), std::string::npos) << c.rule << ": " << line;
    }
    EXPECT_GE(opens, 1) << c.rule << ": the output's open is in the log";
    EXPECT_EQ(refusedAsALink, c.output == "link"s) << c.rule;
    EXPECT_EQ(ReadFileBytes(dir / "in"), "a\tb\r\n") << c.rule;
    if (c.output[0] != '/') {
      EXPECT_EQ(ReadFileBytes(dir / c.output), "a~b\r\n") << c.rule;
    }
  }
}

// Another process flips the output's name between a symbolic link to an existing file and one
// to a missing file in a folder beside it, as fast as it can, while the program runs a few
// hundred times, in a plain folder and in a sticky world-writable one: the missing file is
// never created through the link, whichever link the open meets, and every run either
// converts into the existing file or is refused.
TEST(SepswapHostileNameTest, NoFileIsCreatedThroughALinkThatChangesUnderTheOpen) {
  constexpr int kRuns = 300;
  for (const bool sticky : {false, true}) {
    TempDir dir;
    if (sticky) {
      ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    }
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    WriteFileBytes(dir / "in", "a\tb\r\n");
    WriteFileBytes(dir / "existing", "old\r\n");
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
      const std::string next = dir / "next";
      for (unsigned i = 0; !stop.load(); ++i) {
        ::unlink(next.c_str());
        if (symlink(i % 2 == 0 ? "existing" : "sub/created", next.c_str()) != 0) continue;
        ::rename(next.c_str(), (dir / "out").c_str());
      }
    });
    int converted = 0;
    int refused = 0;
    for (int run = 0; run < kRuns && !FileExists(dir / "sub/created"); ++run) {
      const RunResult result = RunSepswap(dir, {"in", "out"});
      EXPECT_EQ(result.exitCode, 0);
      if (ReadFileBytes(dir / "existing") == "a~b\r\n") {
        ++converted;
        WriteFileBytes(dir / "existing", "old\r\n");
      } else {
        ++refused;
      }
    }
    stop = true;
    flipper.join();
    EXPECT_FALSE(FileExists(dir / "sub/created"))
        << (sticky ? "sticky folder" : "plain folder") << ": created through the link after "
        << converted + refused << " runs";
    EXPECT_EQ(ReadFileBytes(dir / "in"), "a\tb\r\n");
    std::cout << (sticky ? "sticky" : "plain") << " folder: " << converted << " converted, "
              << refused << " refused\n";
  }
}

TEST(SepswapHostileInputTest, Devices) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::map<std::string, std::string> changed;
    const char* rule;
  } cases[] = {
      {{"/dev/null", "out"}, 0, {{"out", ""}}, "the null device is an empty input"},
      {{"in", "/dev/null"}, 0, {}, "the null device takes the output"},
      {{"in", "/dev/zero"}, 0, {}, "so does the zero device"},
      {{"/dev/null", "/dev/full"}, 0, {}, "nothing to write to a full device"},
      {{"/dev/null", "/dev/null"}, 0, {}, "a device twice"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "in", kInput);
    std::map<std::string, std::string> expected = Snapshot(dir);
    for (const auto& [name, bytes] : c.changed) expected[name] = bytes;
    const RunResult run = RunSepswap(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.rule;
    EXPECT_EQ(Snapshot(dir), expected) << c.rule;
  }
}

void ExpectConverted(const std::string& input, const char* what) {
  TempDir dir;
  WriteFileBytes(dir / "in", input);
  const RunResult run = RunSepswap(dir, {"in", "out"});
  EXPECT_EQ(run.exitCode, 0) << what;
  EXPECT_TRUE(ReadFileBytes(dir / "out") == ReferenceConversion(input)) << what;
  EXPECT_TRUE(ReadFileBytes(dir / "in") == input) << what << ": the input is unchanged";
  EXPECT_EQ(Snapshot(dir).size(), 2u) << what << ": nothing else is created";
}

// Random bytes, dense in the bytes the rules care about or spread over all 256, in sizes that
// cross the 128-byte blocks and the 16 KiB past which a line is read in large reads.
TEST(SepswapHostileInputTest, RandomBytesConvertAsTheRulesSay) {
  std::mt19937 random(20261222);
  const std::string dense =
      "\r\n\t\x1a"
      "a\0"s;
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = random() % (i < 20 ? 600 : 70000);
    std::string input(size, '\0');
    for (char& c : input) {
      const unsigned r = random();
      c = i % 2 == 0 ? dense[r % dense.size()] : static_cast<char>(r & 0xFF);
    }
    // Byte 26 ends the data; most inputs keep theirs far back so that the rest is exercised.
    if (i % 4 != 0) {
      for (char& c : input) c = c == '\x1a' ? 'z' : c;
    }
    ExpectConverted(input, ("random input " + std::to_string(i)).c_str());
  }
}

// Random UTF-16 units behind a mark of either order, dense in the units the rules care about
// (and in units that hold those bytes as a half) or spread over all 65536, in sizes that cross
// the 128-byte blocks and the 64 KiB read-ahead window; every other input has an odd last byte.
TEST(SepswapHostileInputTest, RandomUtf16UnitsConvertAsTheRulesSay) {
  std::mt19937 random(20261224);
  const char16_t dense[] = {13, 10, 9, 26, u'a', 0, 0x0D0A, 0x0A0D, 0x0900, 0x1A00, 0xD800, 0xFEFF};
  for (int i = 0; i < 24; ++i) {
    const bool bigEndian = i % 4 >= 2;
    const std::size_t size = random() % (i < 12 ? 300 : 70000);
    std::u16string units(size, u'\0');
    for (char16_t& u : units) {
      const unsigned r = random();
      u = i % 2 == 0 ? dense[r % std::size(dense)] : static_cast<char16_t>(r & 0xFFFF);
    }
    // A unit 26 ends the data; most inputs keep theirs far back so that the rest is exercised.
    if (i % 3 != 0) {
      for (char16_t& u : units) u = u == 26 ? u'z' : u;
    }
    // FF FE 00 00 is the UTF-32LE mark, so a UTF-16LE text cannot start with U+0000.
    if (!units.empty() && units[0] == 0) units[0] = u'a';
    std::string input = Utf16Bytes(u"\uFEFF" + units, bigEndian);
    if (i % 2 == 1) input += static_cast<char>(random() & 0xFF);
    TempDir dir;
    WriteFileBytes(dir / "in", input);
    const RunResult run = RunSepswap(dir, {"in", "out"});
    const std::string what = "random UTF-16 input " + std::to_string(i);
    EXPECT_EQ(run.exitCode, 0) << what;
    EXPECT_TRUE(ReadFileBytes(dir / "out") == ReferenceUnitConversion(input, bigEndian)) << what;
    EXPECT_TRUE(ReadFileBytes(dir / "in") == input) << what << ": the input is unchanged";
  }
}

TEST(SepswapHostileInputTest, DegenerateInputs) {
  ExpectConverted(std::string(5000, '\r'), "only carriage returns: one empty line each");
  ExpectConverted(std::string(5000, '\x1a'), "only byte 26: nothing");
  ExpectConverted(std::string(5000, '\n'), "only line feeds: one line");
  ExpectConverted(std::string(5000, '\t'), "only tabs: one line of tildes");
  ExpectConverted(std::string(5000, '\0'), "only zero bytes: one line");
  ExpectConverted(std::string(2500, '\r') + std::string(2500, '\n'), "CRs then LFs");
  std::string pairs;
  for (int i = 0; i < 2500; ++i) pairs += "\n\r";
  ExpectConverted(pairs, "LF CR pairs");
}

// 100 MB without a carriage return is one line of 100 MB: it is read, kept and written whole.
// The line is built by doubling, so the time stays linear (bench/ measures it). Without
// sanitizers only: it takes seconds there and minutes under them.
TEST(SepswapHostileInputTest, OneLineOfAHundredMegabytes) {
#ifndef SEPSWAP_LARGE_INPUTS
  GTEST_SKIP() << "large inputs run in the native build only";
#else
  TempDir dir;
  std::string input;
  input.reserve(100u << 20);
  while (input.size() < (100u << 20)) input += "field\tvalue\n";
  WriteFileBytes(dir / "in", input);
  const RunResult run = RunSepswap(dir, {"in", "out"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string output = ReadFileBytes(dir / "out");
  ASSERT_EQ(output.size(), input.size() + 2);
  for (char& c : input) c = c == '\t' ? '~' : c;
  EXPECT_TRUE(output.compare(0, input.size(), input) == 0) << "the one line, tabs replaced";
  EXPECT_EQ(output.substr(input.size()), "\r\n");
#endif
}

}  // namespace
}  // namespace sepswap::e2e
