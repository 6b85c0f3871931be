// Reads the version record of the executable named on the command line, the way Explorer and
// installers read it (GetFileVersionInfoA, VerQueryValueA), and checks every entry.
//
//   version_record_test PROGRAM.exe [gtest options]

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows_wrapper.h"

namespace {

std::string programPath;

class VersionRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(programPath.empty()) << "usage: version_record_test PROGRAM.exe";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(programPath.c_str(), &ignored);
    ASSERT_NE(size, 0u) << programPath << " has no version record (error " << GetLastError() << ")";
    record_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(programPath.c_str(), 0, size, record_.data()));
  }

  // The string entry `name` of the 040904E4 block, or a failure naming what is missing.
  testing::AssertionResult StringEntry(const std::string& name, std::string* value) {
    const std::string path = "\\StringFileInfo\\040904E4\\" + name;
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(record_.data(), path.c_str(), &text, &length) || text == nullptr) {
      return testing::AssertionFailure() << "no entry " << path;
    }
    *value = static_cast<const char*>(text);
    return testing::AssertionSuccess();
  }

  std::vector<char> record_;
};

struct StringCase {
  const char* name;
  const char* expected;
};

// Every string the record holds, byte for byte. The Comments lines end with CR LF.
constexpr StringCase kStrings[] = {
    {"Comments",
     "This program will take a tab-delmited file and convert it to a tilde-delimited file.\r\n"
     "\r\n"
     "The Format of the command line is:\r\n"
     " sepswap [infile] [outfile]"},
    {"FileDescription", "Utility to convert tab-delimited file"},
    {"FileVersion", "1.0.2.0"},
    {"InternalName", "Sepswap"},
    {"LegalTrademarks", "None"},
    {"OriginalFilename", "sepswap.exe"},
    {"ProductName", "Sepswap"},
    {"ProductVersion", "1.0.2.0"},
};

TEST_F(VersionRecordTest, EveryStringIsExact) {
  for (const StringCase& entry : kStrings) {
    std::string value;
    ASSERT_TRUE(StringEntry(entry.name, &value));
    EXPECT_EQ(value, entry.expected) << entry.name;
  }
}

TEST_F(VersionRecordTest, TranslationIsUsEnglishInCodePage1252) {
  void* data = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(record_.data(), "\\VarFileInfo\\Translation", &data, &length));
  // One language and code-page pair, nothing else.
  ASSERT_EQ(length, 4u);
  WORD pair[2];
  std::memcpy(pair, data, sizeof(pair));
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 1252);
}

TEST_F(VersionRecordTest, FixedPartCarriesTheSameVersionForAnApplication) {
  void* data = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(record_.data(), "\\", &data, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, data, sizeof(fixed));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // 1.0.2.0: major and minor in the high word, build and revision in the low one.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00020000u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00020000u);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "no debug or pre-release flag";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) programPath = argv[1];
  return RUN_ALL_TESTS();
}
