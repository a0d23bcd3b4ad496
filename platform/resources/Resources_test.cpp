/*
 * Exercises string and resource lookup against a test module opened as a data file. The fixture
 * opens the module before each of its tests and closes it afterwards, and the tests reach it
 * through the shared handle member. Resource bytes are compared with the bitmap file in the source
 * tree, so the built module and that file must stay in step. Several failure cases also check the
 * last error, which tells a missing number from a missing type.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/Resources.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Module.h"
#include "win32/WinError.h"

namespace {

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(u"vlq07restest.dll", nullptr,
                             LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after the assertion in SetUp has failed, when the handle is still null.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(ResourcesTest, LoadStringCopiesCutsAndPoints) {
  struct Case {
    UINT id;
    int buffer;
    std::u16string text;
    int result;
  };
  for (const Case& c : {Case{100, 1024, u"Ribbon out", 10}, Case{100, 5, u"Ribb", 4}, Case{100, 1, u"", 0},
                        Case{15, 1024, u"Cancel", 6},
                        Case{1100, 1024, u"The ribbon has run out. Install a new ribbon and press OK.", 58}}) {
    // The '#' fill makes a missing terminator show up in the comparison below.
    std::vector<WCHAR> buffer(static_cast<std::size_t>(c.buffer), u'#');
    EXPECT_EQ(LoadStringW(module_, c.id, buffer.data(), c.buffer), c.result) << c.id << " / " << c.buffer;
    EXPECT_EQ(std::u16string(buffer.data()), c.text);
  }

  const WCHAR* text = nullptr;
  EXPECT_EQ(LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&text), 0), 10);
  // The text has no NUL of its own to stop at, so the length is passed explicitly.
  EXPECT_EQ(std::u16string(text, 10), u"Ribbon out");

  // A nonzero first character proves that the failing call itself writes the terminator.
  WCHAR buffer[16] = {u'#'};
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_, 999, buffer, 16), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(ResourcesTest, BitmapResourceHoldsTheImageFile) {
  const std::string bytes =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/resources/testdata/tiny.bmp");
  std::vector<BYTE> file(bytes.begin(), bytes.end());
  ASSERT_FALSE(file.empty());

  HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(180), RT_BITMAP);
  ASSERT_NE(info, nullptr);
  // The size must match before the bytes are read, since the comparison below reads file.size()
  // bytes from the resource's address.
  ASSERT_EQ(SizeofResource(module_, info), file.size());
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module_, info)));
  EXPECT_EQ(std::vector<BYTE>(data, data + file.size()), file);

  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(181), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // No entry has this type at all, whereas number 181 above is missing from a type that does have
  // number 180.
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(1), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // A string pointer as the name is refused before any lookup.
  EXPECT_EQ(FindResourceW(module_, u"NAMED", RT_BITMAP), nullptr);
}

TEST_F(ResourcesTest, ResourcesOfANamedType) {
  std::ifstream in(testsupport::SourceFolder() + "/platform/resources/testdata/tiny.bmp", std::ios::binary);
  std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char16_t* type : {u"PNG", u"png"}) {
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(200), type);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(SizeofResource(module_, info), file.size());
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module_, info)));
    EXPECT_EQ(std::vector<BYTE>(data, data + file.size()), file);
  }
  // The bitmap of the same number is not of the named type, nor the other way round.
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(180), u"PNG"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(200), RT_BITMAP), nullptr);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(200), u"JPEG"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(Resources, TheProgramWithoutResourcesHasNone) {
  WCHAR buffer[8];
  EXPECT_EQ(LoadStringW(nullptr, 100, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}
