// The data folder deployment on a real file tree under the test's machine root, from a small
// installation medium made by each test.
#include "DataFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "system/shlobj.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/Locale.h"
#include "win32/MachineRoot.h"
#include "win32/Sddl.h"
#include "win32/WideText.h"

namespace datafolderstest {

namespace fs = std::filesystem;

// The result is the host path behind a Windows path, so the tests can reach through the C++ and
// POSIX file calls the same files that the deployment code reaches through the Windows calls.
std::string Host(const std::u16string& windowsPath) { return win32::MapPath(std::u16string_view(windowsPath)); }

// Missing parent folders are made first, because an ofstream does not create them. An existing
// file is cut to the new text, which lets a test replace contents planted earlier.
void Write(const std::u16string& windowsPath, const std::string& text) {
  fs::create_directories(fs::path(Host(windowsPath)).parent_path());
  std::ofstream(Host(windowsPath), std::ios::binary) << text;
}

// A file that cannot be opened leaves the stream failed and gives "<missing>". An empty file gives
// "" instead, so the two cases stay apart in a comparison.
std::string Read(const std::u16string& windowsPath) {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<missing>";
}

// Asking for the attributes answers for folders as well as for files, and the tests use it for
// both.
bool Exists(const std::u16string& windowsPath) {
  return GetFileAttributesW(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The medium lies on the same drive C: as the targets, so a test that wipes the drive between
// cases has to make the medium again.
const std::u16string kMedium = u"C:\\Medium";
const std::u16string kImages = kMedium + u"\\AutoPlay\\Images";

// A medium with every kind of data file; `cardImages` decides whether it has "CRD*.BMP".
void MakeMedium(bool cardImages = true) {
  datafolderstest::Write(kImages + u"\\Orvanta_Driver_Open_Source_Attribution_Table.html", "table");
  // Contents ending in "new" belong to files for which a test plants an "old" version at the
  // target; reading the target afterwards shows which of the two survived.
  datafolderstest::Write(kImages + u"\\Sample.ini", "ini new");
  datafolderstest::Write(kImages + u"\\SampleImages\\Face.png", "face");
  datafolderstest::Write(kImages + u"\\Bitmaps\\Logo.PNG", "logo new");
  // Only this one of the four resolution folders is on the medium, so a copy of all four also has
  // to get past source folders that are not there.
  datafolderstest::Write(kImages + u"\\Bitmaps\\300x600Bitmaps\\Mask.PNG", "mask");
  datafolderstest::Write(kImages + u"\\DriverSampleCardSetup.zip", "zip");
  if (cardImages) {
    datafolderstest::Write(kImages + u"\\CRD1.BMP", "card one new");
    datafolderstest::Write(kImages + u"\\CRD2.BMP", "card two");
  }
}

// A deployer whose installation medium is kMedium, together with its data folder path. The path is
// worked out once in the constructor, so a test that changes the deployer's folders afterwards
// must call DataFolderOf again.
struct Deployment {
  Deployment() {
    deployer.m_workingFolder = kMedium;
    data = DataFolderOf(deployer);
  }
  CFileDeployer deployer;
  std::u16string data;
};

}  // namespace datafolderstest

TEST(DataFolders, CreatesTheFoldersOnceAndStopsAtTheFirstFailure) {
  datafolderstest::Deployment d;
  ASSERT_TRUE(CreateDataFolders(d.deployer));
  for (const char16_t* sub : {u"\\Bitmaps\\300x300Bitmaps", u"\\Bitmaps\\300x600Bitmaps", u"\\Bitmaps\\300x1200Bitmaps",
                              u"\\Bitmaps\\600x600Bitmaps", u"\\SampleINI", u"\\SampleImages", u"\\StaticImages"})
    EXPECT_TRUE(datafolderstest::Exists(d.data + sub)) << win32::Utf16ToUtf8(sub);
  // This file is planted between two runs; finding it unchanged shows that the second run neither
  // empties nor replaces a folder that is already there.
  datafolderstest::Write(d.data + u"\\SampleINI\\kept.ini", "kept");
  EXPECT_TRUE(CreateDataFolders(d.deployer)) << "a second install over the folders succeeds";
  EXPECT_EQ(datafolderstest::Read(d.data + u"\\SampleINI\\kept.ini"), "kept");

  // A file where the bitmap folder belongs: the creation fails and the later folders are not made.
  datafolderstest::Deployment other;
  // The other common folder gives this deployer a tree of its own, untouched by the first half of
  // the test.
  other.deployer.m_commonAppDataFolder = u"C:\\OtherData";
  other.data = DataFolderOf(other.deployer);
  // Write makes the data folder itself on the way, so the run gets as far as "\Bitmaps" and fails
  // there. "\SampleINI" comes later in the order of creation, and its absence shows the stop.
  datafolderstest::Write(other.data + u"\\Bitmaps", "a file");
  EXPECT_FALSE(CreateDataFolders(other.deployer));
  EXPECT_FALSE(datafolderstest::Exists(other.data + u"\\SampleINI"));
}

TEST(DataFolders, TheCardPrinterFolderGetsItsAccessRulesWhenFirstCreated) {
  // CreateDirectoryW makes no missing parent folders, so the drive's own folder has to be there
  // first.
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("C:\\"))));
  ASSERT_TRUE(CreateCardPrinterFolder());
  // The rules are written out here instead of taken from kCardPrinterFolderSddl, so a change of
  // the constant fails the test. They give authenticated users read, write and execute, and
  // administrators full access, both inherited by files and subfolders.
  EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\CardPrinter"), u"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)");
  EXPECT_TRUE(CreateCardPrinterFolder()) << "an existing folder is kept";

  // A folder made before, without rules, keeps them as they were.
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\CardPrinter"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\CardPrinter", nullptr));
  EXPECT_TRUE(CreateCardPrinterFolder());
  EXPECT_EQ(win32::RecordedSecurityDescriptor(u"C:\\CardPrinter"), u"");
}

TEST(DataFolders, CopiesTheMediumsDataKeepingCardImagesAndTheArchive) {
  struct Case {
    const char* name;
    bool mediumCardImages;
    bool existingCardImage;  // CRD1.BMP already in C:\CardPrinter
    bool existingArchive;
    // The archive comes last and, when it is copied, its result replaces that of the card images.
    // Without "CRD*.BMP" the run is therefore false while the archive is already there, but true
    // when the archive had to be copied.
    bool expected;
  };
  const Case cases[] = {
      {"fresh", true, false, false, true},
      {"card image and archive already there", true, true, true, true},
      {"no card images, archive there", false, false, true, false},
      {"no card images, archive copied", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The cases share one machine root, so each starts by wiping the drive, the medium included.
    // The error_code overload keeps a drive folder that cannot be removed from throwing.
    std::filesystem::remove_all(datafolderstest::Host(u"C:\\"), ignored);
    datafolderstest::MakeMedium(c.mediumCardImages);
    datafolderstest::Deployment d;
    ASSERT_TRUE(CreateDataFolders(d.deployer));
    datafolderstest::Write(d.data + u"\\SampleINI\\Sample.ini", "ini old");
    datafolderstest::Write(d.data + u"\\Bitmaps\\Logo.PNG", "logo old");
    // Planting either file also creates "C:\CardPrinter", so these cases meet an existing folder,
    // while the others need it made during the copy.
    if (c.existingCardImage) datafolderstest::Write(u"C:\\CardPrinter\\CRD1.BMP", "card one old");
    if (c.existingArchive) datafolderstest::Write(u"C:\\CardPrinter\\DriverSampleCardSetup.zip", "zip old");

    EXPECT_EQ(CopyUserSettingsFolder(d.deployer), c.expected);
    EXPECT_EQ(datafolderstest::Read(d.data + u"\\Orvanta_Driver_Open_Source_Attribution_Table.html"), "table");
    EXPECT_EQ(datafolderstest::Read(d.data + u"\\SampleINI\\Sample.ini"), "ini new");
    EXPECT_EQ(datafolderstest::Read(d.data + u"\\SampleImages\\Face.png"), "face");
    EXPECT_EQ(datafolderstest::Read(d.data + u"\\Bitmaps\\Logo.PNG"), "logo new");
    EXPECT_EQ(datafolderstest::Read(d.data + u"\\Bitmaps\\300x600Bitmaps\\Mask.PNG"), "mask");
    // The card-image folder keeps what it has, unlike the data folder, where the medium's files
    // replace the old ones.
    EXPECT_EQ(datafolderstest::Read(u"C:\\CardPrinter\\DriverSampleCardSetup.zip"),
              c.existingArchive ? "zip old" : "zip");
    if (c.mediumCardImages) {
      EXPECT_EQ(datafolderstest::Read(u"C:\\CardPrinter\\CRD1.BMP"),
                c.existingCardImage ? "card one old" : "card one new");
      // CRD2.BMP is never planted, so it must arrive even in the case where CRD1.BMP is kept:
      // presence is decided file by file, not for the folder as a whole.
      EXPECT_EQ(datafolderstest::Read(u"C:\\CardPrinter\\CRD2.BMP"), "card two");
    }
  }
}

TEST(DataFolders, MatchingCopiesOverFilesOnly) {
  datafolderstest::Write(u"C:\\Src\\a.txt", "a");
  // This folder's name fits "*.txt", so the search finds it and the copy itself has to pass over
  // it.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Src\\folder.txt", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Dst", nullptr));
  EXPECT_TRUE(CopyMatchingFiles(u"*.txt", u"C:\\Src\\", u"C:\\Dst\\"));
  EXPECT_EQ(datafolderstest::Read(u"C:\\Dst\\a.txt"), "a");
  EXPECT_FALSE(datafolderstest::Exists(u"C:\\Dst\\folder.txt"));
  // The same empty search counts as success for one function and as failure for the other, so a
  // caller cannot swap them without changing its own result.
  EXPECT_TRUE(CopyMatchingFiles(u"*.none", u"C:\\Src\\", u"C:\\Dst\\")) << "nothing found";
  EXPECT_FALSE(CopyMissingMatchingFiles(u"*.none", u"C:\\Src\\", u"C:\\Dst\\")) << "nothing found";
  datafolderstest::Write(u"C:\\Dst\\a.txt", "kept");
  EXPECT_TRUE(CopyMissingMatchingFiles(u"*.txt", u"C:\\Src\\", u"C:\\Dst\\")) << "present counts as done";
  EXPECT_EQ(datafolderstest::Read(u"C:\\Dst\\a.txt"), "kept");
  // The clock moves on by itself when the code sleeps, so the retries take no real time. It is
  // declared before the ScopedClock, which is therefore undone before the clock is destroyed.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);  // the copy's retry pause
  win32::ScopedClock use(clock);
  EXPECT_FALSE(CopyMatchingFiles(u"*.txt", u"C:\\Src\\", u"C:\\Missing\\")) << "a copy that fails";
}

TEST(DataFolders, RemoveOldFilesTakesTheProgramsAndProgramFolders) {
  datafolderstest::Deployment d;
  ASSERT_TRUE(CreateDataFolders(d.deployer));
  // The names cover the rules one by one: programs that go, an extension in capitals and another
  // file type that stay, a program in a subfolder that stays, and the three program folders with
  // files at different depths.
  for (const char16_t* name : {u"\\setup.exe", u"\\Tool.EXE", u"\\lib.dll", u"\\keep.txt", u"\\Bitmaps\\old.exe",
                               u"\\network\\a.exe", u"\\usb\\deep\\b.sys", u"\\Service\\vlq07XPSWinService.exe"})
    datafolderstest::Write(d.data + name, "x");
  ::chmod(datafolderstest::Host(d.data + u"\\usb\\deep\\b.sys").c_str(), 0444);
  EXPECT_TRUE(RemoveOldFiles(d.deployer));
  EXPECT_FALSE(datafolderstest::Exists(d.data + u"\\setup.exe"));
  EXPECT_FALSE(datafolderstest::Exists(d.data + u"\\lib.dll"));
  EXPECT_TRUE(datafolderstest::Exists(d.data + u"\\Tool.EXE")) << "the extension is compared as written";
  EXPECT_TRUE(datafolderstest::Exists(d.data + u"\\keep.txt"));
  EXPECT_TRUE(datafolderstest::Exists(d.data + u"\\Bitmaps\\old.exe")) << "subfolders are not looked at";
  for (const char16_t* folder : {u"\\network", u"\\usb", u"\\Service"})
    EXPECT_FALSE(datafolderstest::Exists(d.data + folder));
  EXPECT_TRUE(RemoveOldFiles(d.deployer)) << "nothing left to remove";
}

TEST(DataFolders, LinksInTheDataFolderLeaveWhatTheyPointToWhole) {
  struct Case {
    const char* name;
    // This picks the rule under test: set, the folder handed to DeleteFolderContents is the link;
    // otherwise the link is an entry met while emptying a real folder.
    bool serviceIsLink;  // else a link inside "\Service"
    bool toFile;         // a link to a file (inside "\Service")
  };
  const Case cases[] = {{"link to a folder inside Service", false, false},
                        {"link to a file inside Service", false, true},
                        {"Service itself a link", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // remove_all does not follow symbolic links, so wiping the drive is no danger to what a
    // leftover link points to.
    std::filesystem::remove_all(datafolderstest::Host(u"C:\\"), ignored);
    datafolderstest::Deployment d;
    ASSERT_TRUE(CreateDataFolders(d.deployer));
    // The folder lies outside the data folder and holds a nested file and a read-only one, so
    // following a link would show up as a lost file or a changed mode.
    datafolderstest::Write(u"C:\\Sentinel\\inner\\precious.txt", "precious");
    datafolderstest::Write(u"C:\\Sentinel\\file.txt", "file");
    ::chmod(datafolderstest::Host(u"C:\\Sentinel\\file.txt").c_str(), 0444);
    const std::string sentinel = datafolderstest::Host(u"C:\\Sentinel");
    // CreateDataFolders does not make "\Service", so the name is free to become either a link or a
    // real folder.
    const std::string service = datafolderstest::Host(d.data) + "/Service";
    if (c.serviceIsLink) {
      ASSERT_EQ(::symlink(sentinel.c_str(), service.c_str()), 0);
      // The direct call comes first, because RemoveOldFiles below takes the link itself away.
      DeleteFolderContents(d.data + u"\\Service");
      EXPECT_EQ(datafolderstest::Read(u"C:\\Sentinel\\inner\\precious.txt"), "precious")
          << "a link handed in is not emptied";
    } else {
      // The write also creates "\Service" as a real folder for the link to go into; own.txt is an
      // ordinary neighbour that has to be deleted.
      datafolderstest::Write(d.data + u"\\Service\\own.txt", "own");
      const std::string target = c.toFile ? sentinel + "/file.txt" : sentinel;
      ASSERT_EQ(::symlink(target.c_str(), (service + "/link").c_str()), 0);
    }
    EXPECT_TRUE(RemoveOldFiles(d.deployer));
    EXPECT_FALSE(datafolderstest::Exists(d.data + u"\\Service"));
    EXPECT_EQ(datafolderstest::Read(u"C:\\Sentinel\\inner\\precious.txt"), "precious");
    EXPECT_EQ(datafolderstest::Read(u"C:\\Sentinel\\file.txt"), "file");
    struct stat st {};
    ASSERT_EQ(::stat((sentinel + "/file.txt").c_str(), &st), 0);
    // The file was set to 0444, and 0444 & 0222 is 0. Clearing the read-only attribute through the
    // link before deleting would have set a write bit here.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "the file pointed to keeps its attributes";
  }
}

TEST(DataFolders, DeleteFolderContentsEmptiesButKeepsTheFolder) {
  datafolderstest::Write(u"C:\\Box\\a.txt", "a");
  // Skipping names that begin with "." covers the "." and ".." entries of a folder listing, and it
  // takes in ordinary files such as this one too.
  datafolderstest::Write(u"C:\\Box\\.hidden", "h");
  datafolderstest::Write(u"C:\\Box\\sub\\sub2\\b.txt", "b");
  ::chmod(datafolderstest::Host(u"C:\\Box\\a.txt").c_str(), 0444);
  DeleteFolderContents(u"C:\\Box");
  EXPECT_TRUE(datafolderstest::Exists(u"C:\\Box"));
  EXPECT_FALSE(datafolderstest::Exists(u"C:\\Box\\a.txt")) << "read-only files go too";
  EXPECT_FALSE(datafolderstest::Exists(u"C:\\Box\\sub"));
  EXPECT_TRUE(datafolderstest::Exists(u"C:\\Box\\.hidden")) << "names beginning with a dot are skipped";
  // A folder that does not exist is accepted; there is no result to check, the call only has to
  // return.
  DeleteFolderContents(u"C:\\NoSuchFolder");
}

TEST(DataFolders, StartMenuShortcutOfTheUninstaller) {
  datafolderstest::Deployment d;
  WCHAR startMenu[MAX_PATH] = {};
  // The expected path comes from the shell call for the all-users Start menu, so the test does not
  // depend on where the machine root puts it.
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, startMenu), S_OK);
  const std::u16string link = std::u16string(startMenu) + u"\\Orvanta\\Orvanta Uninstall.lnk";
  EXPECT_TRUE(CreateStartMenuEntries(d.deployer));
  EXPECT_TRUE(datafolderstest::Exists(link));
  EXPECT_TRUE(CreateStartMenuEntries(d.deployer)) << "an existing shortcut is written again";
  EXPECT_TRUE(datafolderstest::Exists(link));
  EXPECT_TRUE(SUCCEEDED(CreateShortcut(u"C:\\x.exe", u"C:\\x.lnk", u"C:\\", u"x")));
  // CreateShortcut does not make the link's folder, so CreateStartMenuEntries has to provide
  // "\Orvanta" before it saves. The target is no condition: "C:\x.exe" does not exist in the
  // successful call above either.
  EXPECT_TRUE(FAILED(CreateShortcut(u"C:\\x.exe", u"C:\\NoFolder\\x.lnk", u"C:\\", u"x")));
}

TEST(DataFolders, LanguageSettingsOfTheSystemLanguage) {
  struct Case {
    LCID locale;
    const char16_t* abbreviation;
    const char16_t* preferred;  // empty: not written
  };
  // 0x0C0C and 0x040C share the primary language 0x0C, French, and differ only in the region, so
  // the pair shows that the language alone does not lead to "PreferredLanguage".
  const Case cases[] = {{0x0C0C, u"FRC", u"FRC"}, {0x040C, u"FRA", u""}, {0x0409, u"ENU", u""}};
  datafolderstest::Deployment d;
  ASSERT_TRUE(CreateDataFolders(d.deployer));
  for (const Case& c : cases) {
    // Without this, the "FRC" written in the first case would still be in the file when the second
    // one expects no preferred language.
    DeleteFileW(GetPrinterSettingsFilePath().c_str());
    ASSERT_TRUE(SetThreadLocale(c.locale));
    EXPECT_EQ(GetSystemLanguageAbbreviation(), c.abbreviation);
    WriteLanguageSettings();
    std::u16string value;
    ReadIniString(GetPrinterSettingsFilePath(), u"Global", u"Locale", value);
    EXPECT_EQ(value, u"Use System Language");
    // The text read for "Locale" is cleared so that it cannot pass for the value of a key that is
    // absent.
    value.clear();
    ReadIniString(GetPrinterSettingsFilePath(), u"Global", u"PreferredLanguage", value);
    EXPECT_EQ(value, c.preferred);
  }
}
