/*
 * Drives the font table through the public calls, with font files made and deleted through the
 * Windows file functions. The first test follows one file through two loads and two removals, the
 * second the refused names.
 */
#include "win32/FontResources.h"

#include <gtest/gtest.h>

#include "win32/Files.h"
#include "win32/WinError.h"

namespace font_resources_test {

void MakeFont(const char16_t* path) {
  // Folders are made from the root down, since CreateDirectoryW creates one level at a time; the
  // results are ignored because the folders may already exist.
  CreateDirectoryW(u"C:\\", nullptr);
  CreateDirectoryW(u"C:\\Windows", nullptr);
  CreateDirectoryW(u"C:\\Windows\\Fonts", nullptr);
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

}  // namespace font_resources_test

TEST(FontResources, ALoadedFontCannotBeDeletedUntilEveryLoadIsUndone) {
  font_resources_test::MakeFont(u"C:\\Windows\\Fonts\\ZMT04_T1.ttf");
  EXPECT_EQ(AddFontResourceW(u"ZMT04_T1.ttf"), 1) << "a bare name is a file of the font folder";
  // The spelling differs in case from the file made above, so the counts below hold only if both
  // names map to the same line of the table.
  EXPECT_EQ(AddFontResourceW(u"C:\\Windows\\Fonts\\zmt04_t1.TTF"), 1) << "the same file by its path";
  EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\Fonts\\ZMT04_T1.ttf"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(RemoveFontResourceW(u"ZMT04_T1.ttf"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\Fonts\\ZMT04_T1.ttf")) << "loaded once more";
  EXPECT_TRUE(RemoveFontResourceW(u"ZMT04_T1.ttf"));
  EXPECT_FALSE(RemoveFontResourceW(u"ZMT04_T1.ttf")) << "no load left";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\Fonts\\ZMT04_T1.ttf"));
}

TEST(FontResources, MissingFontsAndBadNames) {
  EXPECT_EQ(AddFontResourceW(u"ZMT04_JIS.ttf"), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveFontResourceW(u"ZMT04_JIS.ttf"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(AddFontResourceW(nullptr), 0);
  EXPECT_EQ(AddFontResourceW(u""), 0);
  EXPECT_FALSE(RemoveFontResourceW(nullptr));
  EXPECT_EQ(AddFontResourceW(u"C:\\Windows\\Fonts"), 0) << "a folder is no font";
}
