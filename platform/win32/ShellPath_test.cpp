/*
 * Tests of the path routines, mostly tables of inputs with the exact text expected back. The text
 * tests work on local buffers and need no files. The last test creates a real folder under the
 * machine root and looks it up again by its Windows path.
 */
#include "win32/ShellPath.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/Files.h"
#include "win32/MachineRoot.h"

namespace {

// Runs PathAppendW on a copy, so that literals can be used as the path. std::u16string::copy
// writes no terminator; the zeroed buffer and the limit of MAX_PATH - 1 supply it.
std::u16string Append(std::u16string path, const char16_t* more, BOOL* ok = nullptr) {
  WCHAR buffer[MAX_PATH] = {};
  path.copy(buffer, MAX_PATH - 1);
  const BOOL r = PathAppendW(buffer, more);
  if (ok) *ok = r;
  return buffer;
}

}  // namespace

TEST(ShellPath, AppendPutsOneBackslashBetweenParts) {
  // Covers the join rules: leading backslashes of the second path are dropped but its trailing one
  // is kept, a UNC or drive path replaces the first, and surplus ".." parts stop at the root.
  const struct {
    const char16_t* path;
    const char16_t* more;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\ProgramData", u"\\Mirelda\\", u"C:\\ProgramData\\Mirelda\\"},
      {u"C:\\ProgramData\\Mirelda\\", u"Orvanta", u"C:\\ProgramData\\Mirelda\\Orvanta"},
      {u"C:\\ProgramData\\Mirelda\\Orvanta", u"PrinterSettings.ini",
       u"C:\\ProgramData\\Mirelda\\Orvanta\\PrinterSettings.ini"},
      {u"C:\\a\\", u"\\\\server\\b", u"\\\\server\\b"},  // a UNC path stands alone
      {u"C:\\a", u"", u"C:\\a"},
      {u"C:\\", u"b", u"C:\\b"},
      {u"C:\\Windows\\System32\\spool\\DRIVERS\\x64", u"3", u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3"},
      {u"C:\\a\\b", u"..\\c", u"C:\\a\\c"},
      {u"C:\\ProgramData\\Mirelda\\Orvanta", u"..\\..\\..\\Users\\Public\\x", u"C:\\Users\\Public\\x"},
      {u"C:\\a", u"..\\..\\..\\x", u"C:\\x"},  // never above the root
      {u"C:\\a", u".\\b", u"C:\\a\\b"},
      {u"C:\\a", u"D:\\b", u"D:\\b"},
      {u"", u"b", u"b"},
  };
  for (const auto& c : cases) {
    // Starts at the opposite of the expected result, as does the TRUE in the too-long case, so a
    // pass shows that the call's own result was stored.
    BOOL ok = FALSE;
    EXPECT_EQ(Append(c.path, c.more, &ok), c.expected) << win32::MapPath(std::u16string_view(c.path));
    EXPECT_TRUE(ok);
  }
  // Too long: FALSE, the path unchanged.
  const std::u16string longPath = u"C:\\" + std::u16string(250, u'a');
  BOOL ok = TRUE;
  // The path has 3 + 250 = 253 characters; the backslash and the added name take it past the
  // limit. Getting longPath back shows that the failed join did not touch the buffer.
  EXPECT_EQ(Append(longPath, u"bbbbbbbbbbbbbbbbbbbbbb", &ok), longPath);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(PathAppendW(nullptr, u"x"));
}

TEST(ShellPath, CombineAndCanonicalize) {
  // Reused by the calls below, so each expectation depends on the call just before it having
  // written its result.
  WCHAR out[MAX_PATH];
  EXPECT_EQ(PathCombineW(out, u"C:\\a", u"b.txt"), out);
  EXPECT_EQ(std::u16string(out), u"C:\\a\\b.txt");
  EXPECT_EQ(std::u16string(PathCombineW(out, u"C:\\a\\b", u"\\x")), u"C:\\x");  // from the drive's root
  // One null side counts as empty; the call fails when both are null, as checked below.
  EXPECT_EQ(std::u16string(PathCombineW(out, u"C:\\a", nullptr)), u"C:\\a");
  EXPECT_EQ(std::u16string(PathCombineW(out, nullptr, u"C:\\z")), u"C:\\z");
  EXPECT_EQ(PathCombineW(out, nullptr, nullptr), nullptr);
  // "C:\a\." loses its last backslash while "C:\a\" keeps it, "C:\.." stays at the root, and the
  // empty path becomes "\".
  const struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\a\\.\\b", u"C:\\a\\b"}, {u"C:\\a\\..\\b", u"C:\\b"}, {u"C:\\a\\..", u"C:\\"}, {u"C:\\a\\.", u"C:\\a"},
      {u"C:\\..", u"C:\\"},          {u"C:\\a\\", u"C:\\a\\"},    {u"a\\..\\b", u"b"},     {u"", u"\\"},
  };
  for (const auto& c : cases) {
    // Stops the test on failure, because out would still hold the text of an earlier case.
    ASSERT_TRUE(PathCanonicalizeW(out, c.path));
    EXPECT_EQ(std::u16string(out), c.expected);
  }
}

TEST(ShellPath, RemoveFileSpecFindFileNameAndExtension) {
  // The FALSE rows are a bare root and an empty path, where nothing is left to cut. "C:\a\" loses
  // just its backslash, as its last part is empty.
  const struct {
    const char16_t* path;
    const char16_t* expected;
    BOOL removed;
  } cases[] = {
      {u"C:\\a\\b.txt", u"C:\\a", TRUE},
      {u"C:\\a\\", u"C:\\a", TRUE},
      {u"C:\\a", u"C:\\", TRUE},
      {u"C:\\", u"C:\\", FALSE},
      {u"\\a", u"\\", TRUE},
      {u"a.txt", u"", TRUE},
      {u"", u"", FALSE},
  };
  for (const auto& c : cases) {
    // PathRemoveFileSpecW cuts the text in place, so it gets a writable copy.
    WCHAR buffer[MAX_PATH] = {};
    std::u16string(c.path).copy(buffer, MAX_PATH - 1);
    EXPECT_EQ(PathRemoveFileSpecW(buffer), c.removed) << win32::MapPath(std::u16string_view(c.path));
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
  EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\a\\b.txt")), u"b.txt");
  EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\a\\")), u"a\\");
  EXPECT_EQ(std::u16string(PathFindFileNameW(u"b.txt")), u"b.txt");
  EXPECT_EQ(std::u16string(PathFindExtensionW(u"C:\\a.d\\b.txt")), u".txt");
  // The dot belongs to the folder "a.d". The result is a pointer to the terminator, not null, so
  // it can be read as an empty string.
  EXPECT_EQ(std::u16string(PathFindExtensionW(u"C:\\a.d\\b")), u"");

  WCHAR slash[MAX_PATH] = u"C:\\a";
  EXPECT_NE(PathAddBackslashW(slash), nullptr);
  EXPECT_EQ(std::u16string(slash), u"C:\\a\\");
  // The second call finds the backslash in place and must not add another.
  PathAddBackslashW(slash);
  EXPECT_EQ(std::u16string(slash), u"C:\\a\\");
  PathRemoveBackslashW(slash);
  EXPECT_EQ(std::u16string(slash), u"C:\\a");
  WCHAR root[MAX_PATH] = u"C:\\";
  // Here the backslash is part of the root, so removing it would change what the path means.
  PathRemoveBackslashW(root);
  EXPECT_EQ(std::u16string(root), u"C:\\");
}

TEST(ShellPath, ExistenceGoesThroughTheMachineRoot) {
  // The folder is made through the mapped path but looked up by its Windows path, so the checks
  // below hold when both lead to the same place. The assertion stops the test if there is no
  // folder to look for.
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::u16string_view(u"c:\\CardPrinter"))));
  EXPECT_TRUE(PathFileExistsW(u"c:\\CardPrinter"));
  // Asks with a capital drive letter for the folder created with a small one.
  EXPECT_TRUE(PathIsDirectoryW(u"C:\\CardPrinter"));
  // The folder exists but the file in it does not, so finding the parent is not enough.
  EXPECT_FALSE(PathFileExistsW(u"c:\\CardPrinter\\CRDLandTopcoatFront.bmp"));
  EXPECT_FALSE(PathIsDirectoryW(u"c:\\NoSuchFolder"));
}
