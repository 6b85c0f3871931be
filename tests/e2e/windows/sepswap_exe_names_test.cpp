// sepswap.exe given names outside the ANSI code page, as a Windows user types them: the
// command line goes to the program as Unicode (CreateProcessW), and the files are made and read
// back through the Unicode functions. Each name must open exactly the file typed, never a
// look-alike that a best-fit conversion would make of it.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/windows/exe_harness.h"

namespace {

using namespace sepswap::exe_testing;

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? units : 0);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string bytes(wide.size() * 4 + 1, '\0');
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(count > 0 ? count : 0);
  return bytes;
}

bool WriteWide(const std::wstring& path, const std::string& bytes) {
  return WriteAllTo(Handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)),
                    bytes);
}

std::string ReadWide(const std::wstring& path) {
  return ReadAllOf(
      Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr)));
}

// Every file under `folder`, by its path from there in UTF-8, with its contents; a folder as
// "<folder>", and what is in it after it.
std::map<std::string, std::string> Tree(const std::wstring& folder,
                                        const std::string& prefix = "") {
  std::map<std::string, std::string> entries;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string shown = prefix + Utf8(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries[shown] = "<folder>";
      entries.merge(Tree(folder + L"\\" + name, shown + "\\"));
    } else {
      entries[shown] = ReadWide(folder + L"\\" + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

void RemoveWide(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveWide(folder + L"\\" + name);
      RemoveDirectoryW((folder + L"\\" + name).c_str());
    } else {
      DeleteFileW((folder + L"\\" + name).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// sepswap.exe with `tail` after its name, the command line handed over as Unicode.
Outcome RunWide(const std::wstring& tail, const Folder& folder, HANDLE input, HANDLE screen) {
  Outcome outcome;
  const std::wstring program = Wide(programPath);
  std::wstring line = L"\"" + program + L"\" " + tail;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      Wide(folder.Path()).c_str(), &startup, &child)) {
    outcome.problem = "CreateProcessW failed with " + std::to_string(GetLastError());
    return outcome;
  }
  const Handle process(child.hProcess);
  const Handle thread(child.hThread);
  if (WaitForSingleObject(process.Get(), kHangCheckMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 99);
    WaitForSingleObject(process.Get(), kHangCheckMilliseconds);
    outcome.problem = "still running after " + std::to_string(kHangCheckMilliseconds) + " ms";
    return outcome;
  }
  GetExitCodeProcess(process.Get(), &outcome.exitCode);
  outcome.finished = true;
  return outcome;
}

class SepswapExeNamesTest : public SepswapExeTest {
 protected:
  void SetUp() override {
    SepswapExeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = Wide(folder_.Path());
  }

  // The scratch folder removes only what the ANSI functions can name.
  void TearDown() override {
    if (!root_.empty()) RemoveWide(root_);
    SepswapExeTest::TearDown();
  }

  // The folder before each run: the look-alikes a best-fit conversion makes of the names,
  // each holding bytes that must survive.
  void Lay() {
    RemoveWide(root_);
    CreateDirectoryW((root_ + L"\\sub").c_str(), nullptr);
    ASSERT_TRUE(WriteWide(root_ + L"\\Omega.txt", "precious\r\n"));
    ASSERT_TRUE(WriteWide(root_ + L"\\sub\\x1.txt", "inside sub\r\n"));
    ASSERT_TRUE(WriteWide(root_ + L"\\a", "a file named a\r\n"));
    ASSERT_TRUE(WriteWide(root_ + L"\\cafe.txt", "no accent\r\n"));
    ASSERT_TRUE(WriteWide(root_ + L"\\x\uFFFDy.txt", "the replacement character\r\n"));
  }

  Outcome Run(const std::string& tail, const ScreenBuffer& buffer) {
    return RunWide(Wide(tail), folder_, consoleInput_.Get(), buffer.Get());
  }

  std::wstring root_;
};

// Each name, as input and as output: exactly the file typed is read or written, and every
// other file, the look-alikes above all, stays byte for byte as it was.
TEST_F(SepswapExeNamesTest, EachNameOpensExactlyTheFileTyped) {
  const struct {
    const char* name;
    const char* rule;
  } cases[] = {
      {"\xCE\xA9mega.txt", "Greek capital omega, whose best fit is O"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "Japanese, with no best fit at all (question marks)"},
      {"sub\xEF\xBC\xBCx1.txt", "a fullwidth backslash, whose best fit enters the folder sub"},
      {"a\xE3\x80\x80"
       "b.txt",
       "an ideographic space, whose best fit splits the name"},
      {"\xEF\xBC\xAE\xEF\xBC\xB5\xEF\xBC\xAC", "fullwidth NUL, whose best fit is the null device"},
      {"caf\xC3\xA9.txt", "an accent the ANSI code page has"},
      {"\xCE\xA9-\xE6\x97\xA5\xE6\x9C\xAC-caf\xC3\xA9-\xD0\x96-\xF0\x9F\x98\x80.txt",
       "scripts mixed, and a character beyond the first 65,536"},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // As input.
    Lay();
    ASSERT_TRUE(WriteWide(root_ + L"\\" + Wide(name), "typed\tfile\r\n"));
    auto expected = Tree(root_);
    expected["out.txt"] = "typed~file\r\n";
    {
      ScreenBuffer buffer(40, 3);
      ASSERT_READY(buffer);
      const Outcome outcome = Run(name + " out.txt", buffer);
      ASSERT_EXITED_WITH(outcome, 0, c.rule);
      EXPECT_EQ(Tree(root_), expected) << c.rule << ": as input";
      const std::string dots(40, '.');
      ExpectScreen(buffer, {Wrote(dots, 0, CountRow(1)), Untouched(dots), Untouched(dots)}, c.rule);
    }
    // As output.
    Lay();
    ASSERT_TRUE(WriteWide(root_ + L"\\in.tsv", "a\tb\r\nc\r\n"));
    expected = Tree(root_);
    expected[name] = "a~b\r\nc\r\n";
    {
      ScreenBuffer buffer(40, 3);
      ASSERT_READY(buffer);
      const Outcome outcome = Run("in.tsv " + name, buffer);
      ASSERT_EXITED_WITH(outcome, 0, c.rule);
      EXPECT_EQ(Tree(root_), expected) << c.rule << ": as output";
      const std::string dots(40, '.');
      ExpectScreen(buffer, {Wrote(dots, 0, CountRow(2)), Untouched(dots), Untouched(dots)}, c.rule);
    }
  }
}

// The limit of 255 counts what Windows names are made of, UTF-16 units, not UTF-8 bytes: 90
// Japanese characters in a name (two of 45 here, a folder and a file in it, as the host file
// system under Wine takes 255 bytes a part) are 95 units and 275 bytes, and convert; a name of
// 255 units converts, one of 256 is refused whole, never cut to another name.
TEST_F(SepswapExeNamesTest, TheNameLimitCountsUtf16Units) {
  const auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string sun = "\xE6\x97\xA5";
  const std::string folder45 = repeat(sun, 45);
  const std::string name95 = folder45 + "\\" + folder45 + ".txt";
  const std::string folder80 = repeat(sun, 80);
  const std::string deep = folder80 + "\\" + folder80 + "\\" + folder80;
  const std::string name255 = deep + "\\" + std::string(12, 'a');
  const std::string name256 = name255 + "a";
  const struct {
    std::string output;
    bool converts;
    const char* rule;
  } cases[] = {
      {name95, true, "95 units, 275 bytes"},
      {name255, true, "255 units, 735 bytes"},
      {name256, false, "256 units"},
  };
  for (const auto& c : cases) {
    RemoveWide(root_);
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\" + Wide(folder45)).c_str(), nullptr));
    std::wstring made = root_;
    for (int level = 0; level < 3; ++level) {
      made += L"\\" + Wide(folder80);
      ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr)) << GetLastError();
    }
    ASSERT_TRUE(WriteWide(root_ + L"\\in.tsv", "a\tb\r\n"));
    auto expected = Tree(root_);
    if (c.converts) expected[c.output] = "a~b\r\n";
    ScreenBuffer buffer(300, 3);
    ASSERT_READY(buffer);
    const Outcome outcome = Run("in.tsv " + c.output, buffer);
    ASSERT_EXITED_WITH(outcome, 0, c.rule);
    EXPECT_EQ(Tree(root_), expected) << c.rule << (c.converts ? "" : ": nothing created");
  }
}

// A name in the file namespace (\\?\ and a whole path) goes to the system as it stands: its
// question mark is the path's form, not a wildcard, as input and as output. A wildcard after
// the prefix is still refused.
TEST_F(SepswapExeNamesTest, AFileNamespacePathIsNoWildcard) {
  const std::string root = Utf8(root_);
  const std::string prefix = "\\\\?\\";
  RemoveWide(root_);
  ASSERT_TRUE(WriteWide(root_ + L"\\in.tsv", "a\tb\r\n"));
  {
    ScreenBuffer buffer(300, 3);
    ASSERT_READY(buffer);
    const Outcome outcome = Run(prefix + root + "\\in.tsv " + prefix + root + "\\out.txt", buffer);
    ASSERT_EXITED_WITH(outcome, 0, "both names in the file namespace");
    EXPECT_EQ(Tree(root_),
              (std::map<std::string, std::string>{{"in.tsv", "a\tb\r\n"}, {"out.txt", "a~b\r\n"}}));
  }
  {
    ScreenBuffer buffer(300, 3);
    ASSERT_READY(buffer);
    const std::string wild = prefix + root + "\\in?.tsv";
    const Outcome outcome = Run(wild + " out2.txt", buffer);
    ASSERT_EXITED_WITH(outcome, 0, "a wildcard after the prefix");
    const std::string dots(300, '.');
    ExpectScreen(
        buffer,
        {Wrote(dots, 0, "No input file: " + wild), Wrote(dots, 0, CountRow(0)), Untouched(dots)},
        "a wildcard after the prefix");
  }
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::u16string Repeated16(const std::u16string& text, int times) {
  std::u16string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A name shows as its characters in the console's cells, whatever the code page: a wide one in
// two cells with the leading and trailing flags, one beyond U+FFFF in the cells of its
// surrogates. The display still counts a cell a byte, so the cells the characters save are
// blanks after the name, the text of a row that goes on laid on where the row above left them;
// a character that the row's end cuts short is laid whole on the row with room for it.
TEST_F(SepswapExeNamesTest, ANameShowsAsItsCharacters) {
  const std::u16string caption = u"No input file: ";
  const std::string program15(15, 's');
  const std::u16string count = u"  # Lines:  0 ";
  const struct {
    SHORT width, row;  // of the buffer, and where the cursor starts
    std::string name;
    std::vector<std::pair<std::u16string, std::string>> rows;  // from the top
    const char* rule;
  } cases[] = {
      {40,
       0,
       "\xCE\xA9x\xE6\x97\xA5.tsv",
       {{caption + u"\u03a9x\u65e5\u65e5.tsv  " + std::u16string(15, u'.'),
         program15 + "ssLTssssss" + std::string(15, 'p')}},
       "Omega, x and a wide character"},
      {40,
       0,
       "\xF0\x9F\x98\x80.tsv",
       {{caption + u"\xd83d\xde00.tsv  " + std::u16string(17, u'.'),
         program15 + "LTssssss" + std::string(17, 'p')}},
       "beyond U+FFFF"},
      {20,
       0,
       "abcd\xE6\x97\xA5.tsv",
       {{caption + u"abcd ", program15 + "sssss"},
        {u"\u65e5\u65e5.tsv" + std::u16string(14, u'.'), "LTssss" + std::string(14, 'p')},
        {count + std::u16string(6, u'.'), std::string(14, 's') + std::string(6, 'p')}},
       "one byte on the first row: the character on the next"},
      {20,
       0,
       "abc\xE6\x97\xA5.tsv",
       {{caption + u"abc\u65e5\u65e5", program15 + "sssLT"},
        {u".tsv " + std::u16string(15, u'.'), "sssss" + std::string(15, 'p')}},
       "two bytes on the first row: the character there"},
      {20,
       0,
       "\xE6\x97\xA5\xE6\x97\xA5"
       "abcdefghijkl",
       {{caption + u"\u65e5\u65e5\u65e5\u65e5a", program15 + "LTLTs"},
        {u"bcdefghijkl  " + std::u16string(7, u'.'), std::string(13, 's') + std::string(7, 'p')}},
       "the next row's text goes on where the characters left blanks"},
      {80,
       0,
       Repeated("\xE6\x97\xA5", 30) + ".tsv",
       {{caption + Repeated16(u"\u65e5\u65e5", 30) + u".tsv ",
         program15 + Repeated("LT", 30) + "sssss"},
        {std::u16string(29, u' ') + std::u16string(51, u'.'),
         std::string(29, 's') + std::string(51, 'p')},
        {count + std::u16string(66, u'.'), std::string(14, 's') + std::string(66, 'p')}},
       "a name over two rows of the console on one, as on a terminal"},
      {20,
       3,
       "abcd\xE6\x97\xA5.tsv",
       {{caption + u"abcd ", program15 + "sssss"},
        {u"\u65e5\u65e5.tsv" + std::u16string(14, u' '), "LTssss" + std::string(14, 's')},
        {count + std::u16string(6, u' '), std::string(20, 's')},
        {std::u16string(20, u' '), std::string(20, 's')}},
       "the same on the bottom row, with the scroll between the rows"},
  };
  const UINT codePage = GetConsoleOutputCP();
  int pages = 0;
  for (const UINT page : {437u, 1252u, 65001u}) {
    if (!SetConsoleOutputCP(page)) continue;
    ++pages;
    for (const auto& c : cases) {
      Lay();
      ScreenBuffer buffer(c.width, 4);
      ASSERT_READY(buffer);
      buffer.PlaceCursor(0, c.row);
      const Outcome outcome = Run(c.name + " out.txt", buffer);
      ASSERT_EXITED_WITH(outcome, 0, c.rule);
      for (std::size_t row = 0; row < c.rows.size(); ++row) {
        const auto [units, marks] = buffer.WideRow(static_cast<SHORT>(row));
        EXPECT_EQ(units, c.rows[row].first) << c.rule << ", code page " << page << ": row " << row;
        EXPECT_EQ(marks, c.rows[row].second) << c.rule << ", code page " << page << ": row " << row;
      }
    }
  }
  SetConsoleOutputCP(codePage);
  EXPECT_GT(pages, 0) << "no code page could be set";
}

// A long name shows whole in the cells: the display lays it in runs of 255 bytes, the second
// going on with the text of the first, and the cells the characters save are blanks after it.
TEST_F(SepswapExeNamesTest, ALongNameShowsWholeOverRunsOfTheDisplay) {
  std::string longest;
  for (int i = 0; i < 85; ++i) longest += "\xE6\x97\xA5";
  const std::string missing = longest + "\xE6\x97\xA5";  // 258 bytes, 86 units
  RemoveWide(root_);
  ASSERT_TRUE(WriteWide(root_ + L"\\in.tsv", "a\tb\r\n"));
  ScreenBuffer buffer(300, 3);
  ASSERT_READY(buffer);
  Outcome outcome = Run(missing + " out.txt", buffer);
  ASSERT_EXITED_WITH(outcome, 0, "258 bytes");
  EXPECT_EQ(Tree(root_), (std::map<std::string, std::string>{{"in.tsv", "a\tb\r\n"}}))
      << "nothing created";
  std::u16string wide;
  std::string marks(15, 's');
  for (int i = 0; i < 86; ++i) {
    wide += u"\u65e5\u65e5";
    marks += "LT";
  }
  const auto [units, shown] = buffer.WideRow(0);
  EXPECT_EQ(units, u"No input file: " + wide + std::u16string(86, u' ') + std::u16string(27, u'.'));
  EXPECT_EQ(shown, marks + std::string(86, 's') + std::string(27, 'p'));
  EXPECT_EQ(buffer.WideRow(1).second, std::string(14, 's') + std::string(286, 'p'));

  // A run of 255 bytes that ends inside a character: the next run completes it on the row.
  const std::string cut = "ab" + longest;  // 257 bytes: the first run ends after 1 of the last 3
  ScreenBuffer third(300, 3);
  ASSERT_READY(third);
  outcome = Run(cut + " out.txt", third);
  ASSERT_EXITED_WITH(outcome, 0, "cut by the run");
  const auto [cutUnits, cutMarks] = third.WideRow(0);
  EXPECT_EQ(cutUnits, u"No input file: ab" + wide.substr(2) + std::u16string(85, u' ') +
                          std::u16string(28, u'.'));
  EXPECT_EQ(cutMarks,
            std::string(17, 's') + marks.substr(17) + std::string(85, 's') + std::string(28, 'p'));
}

// An unpaired surrogate has no exact UTF-8 form: the name is refused, as input and as output,
// and no file is guessed for it (the replacement character's look-alike stays unread).
TEST_F(SepswapExeNamesTest, AnUnpairedSurrogateIsRefused) {
  const std::wstring lone = std::wstring(L"x") + static_cast<wchar_t>(0xD800) + L"y.txt";
  const std::string shown = "x\xED\xA0\x80y.txt";
  const struct {
    std::wstring tail;
    std::string message;
    const char* rule;
  } cases[] = {
      {lone + L" out.txt", "No input file: " + shown, "as input"},
      {L"in.tsv " + lone, "Cannot create output file: " + shown, "as output"},
  };
  for (const auto& c : cases) {
    Lay();
    ASSERT_TRUE(WriteWide(root_ + L"\\in.tsv", "a\tb\r\n"));
    const auto before = Tree(root_);
    ScreenBuffer buffer(50, 3);
    ASSERT_READY(buffer);
    const Outcome outcome = RunWide(c.tail, folder_, consoleInput_.Get(), buffer.Get());
    ASSERT_EXITED_WITH(outcome, 0, c.rule);
    EXPECT_EQ(Tree(root_), before) << c.rule << ": nothing read, created or changed";
    const std::string dots(50, '.');
    ExpectScreen(buffer, {Wrote(dots, 0, c.message), Wrote(dots, 0, CountRow(0)), Untouched(dots)},
                 c.rule);
  }
}

}  // namespace
