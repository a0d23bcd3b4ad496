#include "win32/Sddl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "win32/Files.h"
#include "win32/LocalMemory.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace sddltest {

// The canonical text of a converted descriptor, or the error of the conversion.
struct Converted {
  bool ok = false;
  DWORD error = 0;
  std::u16string text;
};

// Runs one conversion and releases its block, so the result owns nothing that a test must free.
// The error is filled only on failure and the text only on success.
Converted Convert(const char16_t* sddl, DWORD revision = SDDL_REVISION_1) {
  Converted c;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  c.ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, revision, &sd, &size) != FALSE;
  if (!c.ok) {
    c.error = GetLastError();
    // The output pointer starts as null and must still be null after a failure, so there is
    // nothing to free on this path.
    EXPECT_EQ(sd, nullptr);
    return c;
  }
  EXPECT_GT(size, 0u);
  EXPECT_TRUE(win32::SecurityDescriptorText(sd, c.text));
  // The text has been copied out by now, so it outlives the block. LocalFree returns null when it
  // succeeds.
  EXPECT_EQ(LocalFree(sd), nullptr);
  return c;
}

}  // namespace sddltest

TEST(Sddl, ReadsTheDescriptorsOfTheGrammar) {
  struct Case {
    const char16_t* sddl;
    const char16_t* canonical;
  };
  // Beyond plain round trips, the cases cover lower-case input, the 0x prefix that turns into 0X,
  // three parts in a row without separators, a DACL without ACEs, and empty text, which is valid
  // and stays empty.
  const Case cases[] = {
      {u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)", u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)"},
      {u"d:(a;oici;grgwgx;;;au)", u"D:(A;OICI;GRGWGX;;;AU)"},
      {u"O:BAG:SYD:P(D;;FA;;;WD)(A;ID;0x1F01FF;;;S-1-5-32-544)",
       u"O:BAG:SYD:P(D;;FA;;;WD)(A;ID;0X1F01FF;;;S-1-5-32-544)"},
      {u"D:", u"D:"},
      {u"D:AIAR", u"D:AIAR"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const sddltest::Converted r = sddltest::Convert(c.sddl);
    EXPECT_TRUE(r.ok) << win32::Utf16ToUtf8(c.sddl);
    EXPECT_EQ(r.text, c.canonical) << win32::Utf16ToUtf8(c.sddl);
  }
}

TEST(Sddl, RefusesMalformedTextAndOtherRevisions) {
  // Each entry breaks one rule of an otherwise acceptable string, so a check that stops working
  // shows up as its own failure. The last one has two good ACEs before an open parenthesis, which
  // shows that a valid beginning does not save the rest.
  const char16_t* malformed[] = {
      u"D:(A;OICI;GRGWGX;;;AU",  // unclosed ACE
      u"D:(A;OICI;GRGWGX;;AU)",  // a field missing
      u"D:(X;OICI;GA;;;AU)",     // unknown type
      u"D:(A;ZZ;GA;;;AU)",       // unknown flag
      u"D:(A;OICI;;;;AU)",       // no rights
      u"D:(A;OICI;GQ;;;AU)",     // unknown right
      u"D:(A;OICI;0x;;;AU)",     // a number without digits
      u"D:(A;OICI;GA;;;XX)",     // unknown alias
      u"D:(A;OICI;GA;;;S-1-)",   // a sid without numbers
      u"D:(A;OICI;GA;g;;AU)",    // object guid
      u"D:(A;OICI;GA;;;AU)x",    // text after the ACEs
      u"D:(A;OICI;GA;;;AU)D:",   // a part twice
      u"Q:BA",                   // unknown part
      u"D (A;OICI;GA;;;AU)",     // blank
      u"D:(A;OICI;GA;;;AU)(A;;GA;;;BA)(",
  };
  for (const char16_t* text : malformed) {
    const sddltest::Converted r = sddltest::Convert(text);
    EXPECT_FALSE(r.ok) << win32::Utf16ToUtf8(text);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER) << win32::Utf16ToUtf8(text);
  }
  // The text is valid here, so only the revision can cause the refusal.
  EXPECT_EQ(sddltest::Convert(u"D:", 2).error, ERROR_UNKNOWN_REVISION);
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Called directly because the null string is the point of the check; the size pointer is null as
  // well, which the function permits.
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &sd, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::u16string text;
  // Zeros do not match the block's mark, so the buffer is refused as a descriptor.
  char other[64] = {};
  EXPECT_FALSE(win32::SecurityDescriptorText(other, text));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
}

TEST(Sddl, AFolderCreatedWithADescriptorRecordsItAndKeepsItsMode) {
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("C:\\"))));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  // The fields are, in order, the structure's size, the descriptor and the inherit flag.
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  ASSERT_TRUE(CreateDirectoryW(u"C:\\CardPrinter", &sa));
  // Freed before the record is read, so the text compared next comes from the file and not from
  // this block.
  EXPECT_EQ(LocalFree(sd), nullptr);
  EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\CardPrinter"), u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)");
  struct stat st {};
  ASSERT_EQ(::stat(win32::MapPath(std::u16string_view(u"C:\\CardPrinter")).c_str(), &st), 0);
  // 0200 is the owner's write bit. The DACL names only AU and BA, yet the folder keeps its usual
  // mode.
  EXPECT_EQ(st.st_mode & 0200, 0200u) << "the owner still writes";

  // Without a descriptor nothing is recorded; removing a folder removes its record.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Plain", nullptr));
  EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\Plain"), u"");
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\CardPrinter"));
  // The folder is gone by now, so an empty result means its record file went with it.
  EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\CardPrinter"), u"");

  // A descriptor this layer did not make is refused before anything is created.
  char other[64] = {};
  SECURITY_ATTRIBUTES bad{sizeof bad, other, FALSE};
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Bad", &bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
  // Checks that the refusal left no folder behind, not just that the call failed.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Bad"), INVALID_FILE_ATTRIBUTES);
}

// The link points to a folder with something inside, so a removal that followed it would either
// fail or destroy the contents.
TEST(Sddl, RemovingAFolderThatIsALinkRemovesOnlyTheLink) {
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("C:\\"))));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Sentinel", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Sentinel\\Inside", nullptr));
  const std::string sentinel = win32::MapPath(std::string_view("C:\\Sentinel"));
  const std::string link = win32::MapPath(std::string_view("C:\\Link"));
  ASSERT_EQ(::symlink(sentinel.c_str(), link.c_str()), 0);
  const DWORD attributes = GetFileAttributesW(u"C:\\Link");
  // Both bits must be set: the link counts as a folder and is also marked as a reparse point. The
  // mask leaves other attributes out of the comparison.
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Link"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Link"), INVALID_FILE_ATTRIBUTES);
  // The inner folder is looked up by its real path, which proves that the target and its contents
  // survived.
  EXPECT_NE(GetFileAttributesW(u"C:\\Sentinel\\Inside"), INVALID_FILE_ATTRIBUTES);

  // A link to a file is no folder.
  ASSERT_EQ(::symlink("/etc/hostname", win32::MapPath(std::string_view("C:\\FileLink")).c_str()), 0);
  // The refusal must carry ERROR_DIRECTORY, which separates a link to a file from a link to a
  // folder.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\FileLink"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}
