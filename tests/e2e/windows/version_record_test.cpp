// Reads the version record of the executable named on the command line, the way Explorer and
// installers read it (GetFileVersionInfoA, VerQueryValueA), and checks every entry; and its
// application manifest, as a resource and as the loader understands it.
//
//   version_record_test PROGRAM.exe [gtest options]

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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
    {"FileVersion", SEPSWAP_VERSION_TEXT},
    {"InternalName", "Sepswap"},
    {"LegalTrademarks", "None"},
    {"OriginalFilename", "sepswap.exe"},
    {"ProductName", "Sepswap"},
    {"ProductVersion", SEPSWAP_VERSION_TEXT},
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
  // The project's version: major and minor in the high word, build and revision in the low one.
  constexpr DWORD kParts[4] = {SEPSWAP_VERSION_PARTS};
  const DWORD high = kParts[0] << 16 | kParts[1];
  const DWORD low = kParts[2] << 16 | kParts[3];
  EXPECT_EQ(fixed.dwFileVersionMS, high);
  EXPECT_EQ(fixed.dwFileVersionLS, low);
  EXPECT_EQ(fixed.dwProductVersionMS, high);
  EXPECT_EQ(fixed.dwProductVersionLS, low);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "no debug or pre-release flag";
}

// The Windows versions the manifest declares, as supportedOS Ids: the program was made for each,
// so none of them applies the compatibility shims of an older one.
struct SupportedOs {
  const char* name;
  const char* id;
};

constexpr SupportedOs kSupportedOs[] = {
    {"Windows 7", "35138b9a-5d96-4fbd-8e2d-a2440225f93a"},
    {"Windows 8", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38"},
    {"Windows 8.1", "1f676c76-80e1-4239-95bb-83d0f6d0da78"},
    {"Windows 10 and 11", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"},
};

// The text of the program's application manifest, resource 1 of type RT_MANIFEST.
class ManifestTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(programPath.empty()) << "usage: version_record_test PROGRAM.exe";
    module_ = LoadLibraryExA(programPath.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << programPath << " (error " << GetLastError() << ")";
    HRSRC found = FindResourceA(module_, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(found, nullptr) << programPath << " has no manifest (error " << GetLastError() << ")";
    HGLOBAL loaded = LoadResource(module_, found);
    ASSERT_NE(loaded, nullptr);
    const void* bytes = LockResource(loaded);
    ASSERT_NE(bytes, nullptr);
    text_.assign(static_cast<const char*>(bytes), SizeofResource(module_, found));
  }

  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The element that begins with `start` (up to its closing "/>"), or an empty text.
  std::string Element(const std::string& start) const {
    const std::size_t begin = text_.find(start);
    if (begin == std::string::npos) return {};
    const std::size_t end = text_.find("/>", begin);
    if (end == std::string::npos) return {};
    return text_.substr(begin, end + 2 - begin);
  }

  HMODULE module_ = nullptr;
  std::string text_;
};

TEST_F(ManifestTest, RequestsTheInvokersRightsWithoutUiAccess) {
  const std::string element = Element("<requestedExecutionLevel ");
  ASSERT_FALSE(element.empty()) << text_;
  EXPECT_NE(element.find(" level=\"asInvoker\""), std::string::npos) << element;
  EXPECT_NE(element.find(" uiAccess=\"false\""), std::string::npos) << element;
}

TEST_F(ManifestTest, DeclaresEveryWindowsFromSevenOn) {
  for (const SupportedOs& os : kSupportedOs) {
    const std::string element = "<supportedOS Id=\"{" + std::string(os.id) + "}\"/>";
    EXPECT_NE(text_.find(element), std::string::npos) << os.name << ": no " << element;
  }
}

// Long paths are declared in the namespace Windows 10 reads them from: a relative name inside a
// folder deeper than 260 characters then opens where the system allows long paths.
TEST_F(ManifestTest, DeclaresLongPathAwareness) {
  const std::size_t settings = text_.find(
      "<windowsSettings xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">");
  ASSERT_NE(settings, std::string::npos) << text_;
  EXPECT_NE(text_.find("<ws2:longPathAware>true</ws2:longPathAware>", settings), std::string::npos)
      << text_;
}

// A GUID in the manifest's lower-case notation, without braces.
std::string GuidText(const GUID& guid) {
  char text[37];
  std::snprintf(text, sizeof(text), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

// What the loader makes of the manifest: the activation context it builds from the resource.
// A manifest it cannot parse fails here, as it would fail the program's start.
TEST_F(ManifestTest, TheLoaderReadsTheLevelAndTheVersions) {
  ACTCTXA request = {};
  request.cbSize = sizeof(request);
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = programPath.c_str();
  request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  const HANDLE context = CreateActCtxA(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  const std::unique_ptr<void, decltype(&ReleaseActCtx)> release(context, &ReleaseActCtx);

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  SIZE_T written = 0;
  EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof(level), &written))
      << "error " << GetLastError();
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);

  // The compatibility list: a count, then as many entries of a GUID and a type. Windows 10 1903
  // and later, and Wine, add a 64-bit MaxVersionTested to each entry, which also aligns the
  // entries on 8 bytes; the size tells which layout this is.
  SIZE_T size = 0;
  QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &size);
  std::vector<char> buffer(size);
  ASSERT_GE(size, sizeof(DWORD));
  ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                           buffer.data(), buffer.size(), &size))
      << "error " << GetLastError();
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof(count));
  struct Layout {
    std::size_t first;
    std::size_t stride;
  };
  const Layout layout = size == 8 + count * 32 ? Layout{8, 32} : Layout{4, 20};
  ASSERT_EQ(size, layout.first + count * layout.stride) << count << " entries";
  std::vector<std::string> ids;
  for (DWORD i = 0; i < count; ++i) {
    const char* entry = buffer.data() + layout.first + i * layout.stride;
    GUID id;
    std::memcpy(&id, entry, sizeof(id));
    DWORD type = 0;
    std::memcpy(&type, entry + sizeof(id), sizeof(type));
    if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) ids.push_back(GuidText(id));
  }
  std::vector<std::string> expected;
  for (const SupportedOs& os : kSupportedOs) expected.push_back(os.id);
  EXPECT_EQ(ids, expected);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) programPath = argv[1];
  return RUN_ALL_TESTS();
}
