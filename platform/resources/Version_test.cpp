/*
 * Checks version information on two levels: through the file-name calls on built test modules, and
 * directly on a block made by BuildVersionBlock. ReadVersion performs the size and copy calls, and
 * Query turns a path into text, with a fixed marker for a failed lookup, so that tests can compare
 * plain strings. The expected version comes from VLQ07_VERSION, which must match the one built
 * into the modules. Those modules must be found by name when the tests run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resources/Version.h"
#include "resources/VersionBlock.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

std::vector<BYTE> ReadVersion(const std::u16string& module) {
  // Starting at 1 makes the check for 0 below meaningful.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(module.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoW(module.c_str(), 0, size, block.data()));
  }
  return block;
}

// The text value at a path, or "<none>".
std::u16string Query(const std::vector<BYTE>& block, const std::u16string& path) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length)) return u"<none>";
  return length ? std::u16string(static_cast<const char16_t*>(value)) : u"";
}

}  // namespace

TEST(Version, BuiltModulesCarryTheBuildsVersion) {
  std::vector<BYTE> block = ReadVersion(u"vlq07restest.dll");
  ASSERT_FALSE(block.empty());

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  // The language is stored first, so on a little-endian machine it is the low word: the pair reads
  // as 0x04B00409.
  DWORD pair = *static_cast<DWORD*>(value);
  EXPECT_EQ(pair & 0xFFFF, 0x0409u);
  EXPECT_EQ(pair >> 16, 0x04b0u);

  EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904b0\\ProductVersion"), win32::Utf8ToUtf16(VLQ07_VERSION));
  EXPECT_EQ(Query(block, u"\\stringfileinfo\\040904B0\\FILEVERSION"), win32::Utf8ToUtf16(VLQ07_VERSION));
  EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904b0\\OriginalFilename"), u"vlq07restest.dll");
  EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904b0\\FileDescription"), u"Resource test module");
  EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904b0\\Comments"), u"<none>");
  // The name exists, but only under another table, so the lookup already stops at the table's key.
  EXPECT_EQ(Query(block, u"\\StringFileInfo\\04070000\\ProductVersion"), u"<none>");

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
                fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  EXPECT_EQ(std::string(text), VLQ07_VERSION);
}

// A module copied onto an installation medium under its Windows name is read by that name, in a
// folder of any letter case.
TEST(Version, AModuleUnderItsWindowsName) {
  const std::string built = win32::ModuleFilePath(u"vlq07restest.dll");
  ASSERT_FALSE(built.empty());
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath("C:\\Medium\\network\\AMD64")));
  // Overwriting lets the test run again on a root that still holds the copy.
  std::filesystem::copy_file(built, win32::MapPath("C:\\Medium\\network\\AMD64\\vlq07mon.dll"),
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<BYTE> block = ReadVersion(u"c:\\medium\\NETWORK\\amd64\\VLQ07MON.dll");
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904b0\\ProductVersion"), win32::Utf8ToUtf16(VLQ07_VERSION));
}

TEST(Version, ModulesWithoutTranslationOrProductVersion) {
  std::vector<BYTE> plain = ReadVersion(u"vlq07notrans.dll");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(Query(plain, u"\\VarFileInfo\\Translation"), u"<none>");
  EXPECT_EQ(Query(plain, u"\\StringFileInfo\\040904b0\\ProductVersion"), win32::Utf8ToUtf16(VLQ07_VERSION));

  std::vector<BYTE> noProduct = ReadVersion(u"vlq07noproduct.dll");
  ASSERT_FALSE(noProduct.empty());
  EXPECT_EQ(Query(noProduct, u"\\StringFileInfo\\040904b0\\ProductVersion"), u"<none>");
  EXPECT_EQ(Query(noProduct, u"\\StringFileInfo\\040904b0\\FileVersion"), win32::Utf8ToUtf16(VLQ07_VERSION));
}

TEST(Version, FilesWithoutVersionBlock) {
  std::string junk = testsupport::MakeTempFolder("version") + "/libjunk.so";
  std::ofstream(junk) << "not a module at all";
  std::string programFolder = testsupport::BinaryFolder();
  struct Case {
    std::u16string file;
    DWORD error;
  };
  // The cases separate three failures: no such file, a file that is not a module, and a program
  // without a version block.
  for (const Case& c :
       {Case{u"vlq07missing.dll", ERROR_FILE_NOT_FOUND},
        Case{u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07ui.dll", ERROR_FILE_NOT_FOUND},
        Case{win32::Utf8ToUtf16(junk), ERROR_BAD_FORMAT},
        Case{win32::Utf8ToUtf16(programFolder + "/platform_resources_tests"), ERROR_RESOURCE_TYPE_NOT_FOUND}}) {
    // Clearing the error keeps one case from passing on the code left by the case before.
    SetLastError(0);
    DWORD handle;
    EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), &handle), 0u) << win32::Utf16ToUtf8(c.file);
    EXPECT_EQ(GetLastError(), c.error) << win32::Utf16ToUtf8(c.file);
  }
}

TEST(Version, AShortenedCopyIsQueriedWithinItsLength) {
  DWORD size = GetFileVersionInfoSizeW(u"vlq07restest.dll", nullptr);
  // The block must be longer than the 120 bytes asked for below, or nothing would be cut.
  ASSERT_GT(size, 200u);
  std::vector<BYTE> block(size, 0xEE);
  ASSERT_TRUE(GetFileVersionInfoW(u"vlq07restest.dll", 0, 120, block.data()));
  EXPECT_EQ(block[120], 0xEE);
  // The root takes 40 bytes for its header and key and 52 for its value, so its first child starts
  // at 92. That child claims more than the 28 bytes left before 120, so the search fails.
  EXPECT_EQ(Query(block, u"\\VarFileInfo\\Translation"), u"<none>");
}

TEST(VersionBlock, LaysOutTheStringsAsTextAfterTheirNames) {
  resources::VersionInfoSpec spec;
  spec.fileVersion = "5.3.0.12";
  spec.strings = {{u"FileVersion", u"5.3.0.12"}, {u"ProductVersion", u"5.3.0.12"}};
  std::vector<std::uint8_t> block = resources::BuildVersionBlock(spec);
  ASSERT_EQ(block.size() % 4, 0u);
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(block.size()));

  // The name, its NUL and the value follow each other in the block's UTF-16 text.
  std::u16string text(reinterpret_cast<const char16_t*>(block.data()), block.size() / 2);
  std::size_t at = text.find(u"ProductVersion");
  ASSERT_NE(at, std::u16string::npos);
  // Six header bytes and fifteen UTF-16 units make 36, a multiple of 4, so no padding separates
  // name and value. The ten units are a NUL, eight characters and a NUL; the escape \000 takes
  // three octal digits, leaving the 5 as text.
  EXPECT_EQ(text.substr(at + 14, 10), std::u16string(u"\0005.3.0.12\0", 10));

  const void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(resources::FindVersionValue(block.data(), block.size(), u"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00050003u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x0000000Cu);
  ASSERT_TRUE(resources::FindVersionValue(block.data(), block.size(), u"\\StringFileInfo\\040904b0\\FileVersion",
                                          &value, &length));
  // Eight characters and the NUL.
  EXPECT_EQ(length, 9u);

  // Cut blocks and lying lengths are refused, never read beyond.
  for (std::size_t cut : {0u, 5u, 40u, 100u}) {
    // Cuts of 0 and 5 cannot hold the six-byte header; at 40 and 100 the root's length word
    // exceeds the size passed.
    std::vector<std::uint8_t> shorter(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(resources::FindVersionValue(shorter.data(), shorter.size(),
                                             u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
  }
}
