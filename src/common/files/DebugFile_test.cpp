/*
 * Checks dump names, the rules for writing into the debug folder and the registry switch. The
 * folder test takes one path through successive states: missing, a link, then a real folder. The
 * switch test first stores a value for each printer and then queries them all.
 */
#include "common/files/DebugFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files/LogLocations.h"
#include "testsupport/ReadFile_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

namespace fs = std::filesystem;

std::string DebugFolder() { return win32::MapPath(kDebugFolder); }

// Job 12345 shows that a number wider than four digits is not cut.
TEST(DebugFile, MakeDebugFileName) {
  EXPECT_EQ(MakeDebugFileName("Card", 7, 2, false), "Card_WinJobID_0007_pg_0002_front_");
  EXPECT_EQ(MakeDebugFileName("Card", 12345, 1, true), "Card_WinJobID_12345_pg_0001_back_");
  EXPECT_EQ(MakeDebugFileName("", 0, 0, false), "_WinJobID_0000_pg_0000_front_");
}

TEST(DebugFile, WritesOnlyIntoAnExistingRealFolder) {
  fs::remove_all(DebugFolder());
  const char data[] = "PK\x03\x04";
  // Records traces, as WriteDebugFile returns nothing and an error shows only there.
  trace::TraceCapture capture;
  WriteDebugFile(u"Card.zip", data, 4);
  EXPECT_FALSE(fs::exists(DebugFolder()));
  EXPECT_TRUE(capture.HasError());

  // The debug folder is now a link to an existing folder. A check that followed links would accept
  // it and the dump would land in `elsewhere`.
  const std::string elsewhere = win32::MachineRoot() + "/dumps-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(win32::MachineRoot() + "/c");
  fs::create_directory_symlink(elsewhere, DebugFolder());
  WriteDebugFile(u"Card.zip", data, 4);
  EXPECT_FALSE(fs::exists(elsewhere + "/Card.zip"));
  // Removes only the link, so its name is free for the real folder.
  fs::remove(DebugFolder());

  fs::create_directory(DebugFolder());
  // Drops the errors of the refused writes, so the check below speaks of this write alone.
  capture.Clear();
  WriteDebugFile(u"Card.zip", data, 4);
  EXPECT_EQ(testsupport::ReadFileBytes(DebugFolder() + "/Card.zip"), std::string(data, 4));
  EXPECT_FALSE(capture.HasError());
  // A later dump of that name replaces the earlier one.
  WriteDebugFile(u"Card.zip", "ab", 2);
  EXPECT_EQ(testsupport::ReadFileBytes(DebugFolder() + "/Card.zip"), "ab");
  // Length 0 leaves an empty file.
  WriteDebugFile(u"Empty.bin", data, 0);
  EXPECT_TRUE(capture.HasError());
  EXPECT_TRUE(fs::exists(DebugFolder() + "/Empty.bin"));
  EXPECT_EQ(fs::file_size(DebugFolder() + "/Empty.bin"), 0u);
  // A dump is never written through a link planted under its name.
  fs::create_symlink(elsewhere + "/planted", DebugFolder() + "/Planted.bin");
  WriteDebugFile(u"Planted.bin", data, 4);
  EXPECT_FALSE(fs::exists(elsewhere + "/planted"));
  fs::remove_all(DebugFolder());
  fs::remove_all(elsewhere);
}

// Creates the key with another letter case than the code under test uses ("SYSTEM" against
// "System"), which works because registry key names ignore case. The assertions are fatal only
// within this helper; the calling test goes on.
void SetDriverData(const std::u16string& printer, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  const std::u16string path =
      u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printer + u"\\PrinterDriverData";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"WriteFilesOnDisk", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Dword2 holds 2, so any value other than 0 counts and not just 1. Text1 and Qword1 hold a one of
// the wrong type, and Missing has no key at all.
TEST(DebugFile, WriteFilesOnDiskOnlyAsNonZeroDword) {
  const DWORD two = 2, zero = 0;
  const ULONGLONG wide = 1;
  const char16_t one[] = u"1";
  SetDriverData(u"Dword2", REG_DWORD, &two, sizeof two);
  SetDriverData(u"Dword0", REG_DWORD, &zero, sizeof zero);
  SetDriverData(u"Text1", REG_SZ, one, sizeof one);
  SetDriverData(u"Qword1", REG_QWORD, &wide, sizeof wide);
  struct Case {
    const char16_t* printer;
    bool on;
  } cases[] = {{u"Dword2", true}, {u"dword2", true},  {u"Dword0", false},
               {u"Text1", false}, {u"Qword1", false}, {u"Missing", false}};
  for (const Case& c : cases) EXPECT_EQ(IsWriteFilesOnDiskEnabled(c.printer), c.on);
}

}  // namespace
