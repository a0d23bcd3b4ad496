/*
 * Runs the removal against files, registry keys, spooler records and driver packages that each
 * test creates for itself, and checks what has to stay as closely as what has to go. Effects are
 * read back from the files and keys, from the journal of the simulated machine for pnputil runs,
 * and from the session manager's pending operations for deletions left to the next start.
 * sys::StartAutomaticServices plays that next start. One test lowers the Windows version to reach
 * the path that works without pnputil.
 */
#include "DriverRemoval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UninstallDiscovery.h"
#include "Uninstall_testhelper.h"
#include "spooler/FakeSpooler.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "win32/FakeOsVersion.h"

namespace driver_removal_test {

const std::u16string kSystem = u"C:\\Windows\\System32\\";
// The folder as DeleteDriverFiles builds it: the directory the spooler returns, followed by the
// version subfolder.
const std::u16string kDriverFolder = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// The case of this path differs from the one in kDrivers, which makes no difference, as registry
// key names are compared without regard to case.
const std::u16string kPrinters = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
const std::u16string kDrivers =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";

// Returns the raw value with all its zeros, so a test can compare the exact layout. A missing key,
// a missing value or data above 8192 bytes gives an empty string.
std::u16string PendingDeletions() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return u"";
  BYTE data[8192] = {};
  DWORD type = 0, size = sizeof data;
  const LSTATUS status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, data, &size);
  RegCloseKey(key);
  // The size is in bytes and a UTF-16 unit takes two, hence the halving.
  return status == ERROR_SUCCESS ? std::u16string(reinterpret_cast<const char16_t*>(data), size / 2) : u"";
}

// Compares whole lines, so a journal entry that merely contains the text does not count.
bool Journalled(const std::string& line) {
  const std::vector<std::string> journal = sys::ReadJournal();
  return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// A published INF of the given text, with its precompiled twin, and its package in the store.
void Publish(const std::u16string& name, const std::string& text) {
  uninstall_test::MakeFile(u"C:\\Windows\\inf\\" + name, text);
  // The twin's name is formed as DeletePublishedInfs forms it, cut at the first dot: oem1.inf
  // gives oem1.pnf.
  uninstall_test::MakeFile(u"C:\\Windows\\inf\\" + name.substr(0, name.find(u'.')) + u".pnf", "pnf");
  // pnputil is given nothing but the published name, so the store needs an entry under that name
  // for a package to be found.
  sys::UpdateMachineState([&](sys::MachineState& state) {
    state.driverPackages.push_back({win32::Utf16ToUtf8(name),
                                    "vlq07drv.inf",
                                    "C:\\Windows\\System32\\DriverStore\\FileRepository\\vlq07drv.inf_amd64_1",
                                    "1",
                                    {}});
  });
}

}  // namespace driver_removal_test

TEST(DriverRemoval, DriverFileListsSplitAtZerosAndBlanks) {
  using uninstall_test::Units;
  // Lists with zeros inside go through Units, because a string built from a plain literal would
  // end at the first zero. The last case is the length limit: 259 characters are kept and 260 are
  // dropped, without ending the list.
  const struct {
    std::u16string list;
    std::vector<std::u16string> names;
  } cases[] = {
      {Units(u"a.dll\0b.dll\0\0"), {u"a.dll", u"b.dll"}},
      {u"a.dll b.dll", {u"a.dll", u"b.dll"}},  // a single space separates two names
      {u"a.dll\t\r\n  b.dll", {u"a.dll", u"b.dll"}},
      {Units(u"a.dll\0\0b.dll\0"), {u"a.dll"}},  // the list ends at an empty string
      {Units(u"a.dll \0b.dll"), {u"a.dll"}},
      {u"vlq07drv.gpd", {u"vlq07drv.gpd"}},  // a single file name
      {Units(u"\0a.dll"), {}},
      {u"", {}},
      {u"   ", {}},
      {u"..\\..\\boot.ini ok.dll C:x.dll sub/x.dll .. .", {u"ok.dll"}},  // nothing outside the folder
      {std::u16string(259, u'n') + u" " + std::u16string(260, u'm'), {std::u16string(259, u'n')}},
  };
  for (const auto& c : cases) EXPECT_EQ(uninstall::SplitDriverFileList(c.list), c.names) << win32::Utf16ToUtf8(c.list);
}

TEST(DriverRemoval, ListedFilesGoExceptTheSystemsOwn) {
  using driver_removal_test::kDriverFolder;
  using uninstall_test::FileExists;
  // Three kinds of file: ones that are listed and go, listed system files that stay, and
  // XPSSVCS.DLL, which is not in the list at all.
  for (const char16_t* name : {u"vlq07UI.dll", u"UNIDRV.DLL", u"unires.dll", u"a.dll", u"b.dll", u"XPSSVCS.DLL"})
    uninstall_test::MakeFile(kDriverFolder + name);
  int restart = 0;
  // Zeros and a blank separate names in the same list. The two system files are listed in another
  // letter case than the files on disk have, and gone.dll does not exist.
  const std::u16string list = uninstall_test::Units(u"vlq07UI.dll\0unidrv.dll\0UNIRES.DLL\0a.dll b.dll\0gone.dll\0\0");
  // The folder without its closing backslash gets one.
  EXPECT_EQ(uninstall::DeleteListedFiles(kDriverFolder.substr(0, kDriverFolder.size() - 1), list, &restart), 1);
  EXPECT_FALSE(FileExists(kDriverFolder + u"vlq07UI.dll"));
  EXPECT_FALSE(FileExists(kDriverFolder + u"a.dll"));
  EXPECT_FALSE(FileExists(kDriverFolder + u"b.dll"));
  EXPECT_TRUE(FileExists(kDriverFolder + u"UNIDRV.DLL")) << "protected in any case";
  EXPECT_TRUE(FileExists(kDriverFolder + u"unires.dll"));
  EXPECT_TRUE(FileExists(kDriverFolder + u"XPSSVCS.DLL")) << "not listed";
  EXPECT_EQ(restart, 0) << "a missing file needs no restart";
  // The flag alone would not show a deletion queued by mistake, so the system's own list is
  // checked as well.
  EXPECT_EQ(driver_removal_test::PendingDeletions(), u"");
  // Several of these are spelled unlike the table, such as uNIdRV.hlp for UniDrv.HLP, so an exact
  // comparison would fail here.
  for (const char16_t* name :
       {u"mxdwdrv.dll", u"FilterPipelinePrintProc.dll", u"UniDrvUI.dll", u"stdnames.gpd", u"LOCALE.GPD",
        u"STDDTYPE.GDL", u"STDSCHEM.GDL", u"STDSCHMX.GDL", u"MSXPSINC.GPD", u"uNIdRV.hlp"})
    EXPECT_TRUE(uninstall::IsProtectedDriverFile(name)) << win32::Utf16ToUtf8(name);
  EXPECT_FALSE(uninstall::IsProtectedDriverFile(u"vlq07UI.dll"));
}

TEST(DriverRemoval, DriverFilesGoFromBothFoldersWithTheDataFilesTwin) {
  using driver_removal_test::kDriverFolder;
  using driver_removal_test::kSystem;
  using uninstall_test::FileExists;
  const char16_t* files[] = {u"vlq07UI.dll",  u"UNIDRV.DLL",   u"vlq07drv.gpd", u"vlq07drv.bud",
                             u"vlq07cfg.ser", u"vlq07mon.dll", u"other.dll"};
  // Both folders get the same files, so a step that handled only one of them would leave something
  // behind.
  for (const std::u16string& folder : {kSystem, kDriverFolder})
    for (const char16_t* name : files) uninstall_test::MakeFile(folder + name);
  int restart = 0;
  // The list names only two files. The .gpd goes as the data file, the .bud as its twin, and the
  // .ser file and vlq07mon.dll as the fixed names.
  uninstall::DeleteDriverFiles(uninstall_test::Units(u"vlq07UI.dll\0UNIDRV.DLL\0\0"), u"vlq07drv.gpd", &restart);
  for (const std::u16string& folder : {kSystem, kDriverFolder}) {
    for (const char16_t* gone : {u"vlq07UI.dll", u"vlq07drv.gpd", u"vlq07drv.bud", u"vlq07cfg.ser", u"vlq07mon.dll"})
      EXPECT_FALSE(FileExists(folder + gone)) << win32::Utf16ToUtf8(folder + gone);
    // Listed, but protected; other.dll below is protected by nothing and stays because no list
    // names it.
    EXPECT_TRUE(FileExists(folder + u"UNIDRV.DLL"));
    EXPECT_TRUE(FileExists(folder + u"other.dll"));
  }
  EXPECT_EQ(restart, 0);

  // A data file without an extension has no twin to delete.
  uninstall_test::MakeFile(kDriverFolder + u"vlq07drv.bud");
  uninstall_test::MakeFile(kDriverFolder + u"plaindata");
  // "plaindata" has no dot, so the twin step is skipped and the .bud file made above must survive.
  uninstall::DeleteDriverFiles(u"", u"plaindata", &restart);
  EXPECT_FALSE(FileExists(kDriverFolder + u"plaindata"));
  EXPECT_TRUE(FileExists(kDriverFolder + u"vlq07drv.bud"));
}

TEST(DriverRemoval, AHeldDriverFileGoesAtTheMachinesNextStart) {
  using driver_removal_test::kDriverFolder;
  const std::u16string held = kDriverFolder + u"vlq07UI.dll";
  uninstall_test::MakeFile(held);
  // The handle does not share deletion, so DeleteFileW fails while it is open and the file has to
  // be queued instead.
  HANDLE open = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  int restart = 0;
  uninstall::DeleteDriverFiles(uninstall_test::Units(u"vlq07UI.dll\0\0"), u"vlq07drv.gpd", &restart);
  EXPECT_EQ(restart, 1);
  EXPECT_TRUE(uninstall_test::FileExists(held));
  // One entry is a pair of strings, source and target. The three zeros end the source, stand for
  // the empty target that means deletion, and close the list. The other names, missing from both
  // folders, add no entry.
  EXPECT_EQ(driver_removal_test::PendingDeletions(), u"\\??\\" + held + uninstall_test::Units(u"\0\0\0"));
  CloseHandle(open);  // the machine goes down
  // The start carries out the queued deletion and clears the value, which works only because the
  // handle was closed first.
  sys::StartAutomaticServices();
  EXPECT_FALSE(uninstall_test::FileExists(held));
  EXPECT_EQ(driver_removal_test::PendingDeletions(), u"");
}

TEST(DriverRemoval, PrinterKeysOfTheProductAreRecognised) {
  using driver_removal_test::kPrinters;
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta", u"Printer Driver", u"Orvanta");
  // This key has a port but no "Printer Driver" value, the shape of a leftover.
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta (Copy 1)", u"Port", u"USB001");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta Office", u"Printer Driver", u"Office Driver");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta Renamed", u"Printer Driver", u"Orvanta V2");
  // 12 bytes are the six characters of "Office" without a terminator. The text is not well formed,
  // so it counts as no driver name; read as "Office" it would keep the key.
  uninstall_test::SetRawValue(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta Broken", u"Printer Driver", REG_SZ, u"Office",
                              12);
  // "Front desk" lacks the product's prefix, so only this set makes it a product key. The entry
  // with ",LocalsplOnly" matches too, since its name is cut at the comma first.
  const std::set<std::u16string> queues = {u"Front desk"};
  const struct {
    std::u16string name;
    bool product;
  } cases[] = {
      {u"Orvanta", true},
      {u"Orvanta (Copy 1)", true},  // a leftover of the driver, its queue already gone
      {u"Orvanta (Copy 2)", true},  // no key at all
      {u"Orvanta Office", false},   // another driver's queue named so stays
      {u"Orvanta Renamed", true},   // the installed driver under its other name
      {u"Orvanta Broken", true},    // no readable driver name: a leftover
      {u"Front desk", true},        // a queue of the driver
      {u"Front desk,LocalsplOnly", true},
      {u"orvanta lower", false},  // the prefix counts letter case
      {u"Other", false},
  };
  // The queue driver name is "Orvanta V2", which is what makes "Orvanta Renamed" a product key
  // although its driver is not plain "Orvanta".
  for (const auto& c : cases)
    EXPECT_EQ(uninstall::IsProductPrinterKey(c.name, queues, u"Orvanta V2"), c.product) << win32::Utf16ToUtf8(c.name);
}

TEST(DriverRemoval, SubkeyTreesAreDeletedBelowTheirParent) {
  using uninstall_test::KeyExists;
  // Two levels below the key to be deleted, so a deletion that handles only keys without subkeys
  // would fail.
  uninstall_test::SetText(HKEY_CURRENT_USER, u"Software\\Mirelda\\Orvanta\\Deep\\Deeper", u"v", u"1");
  uninstall_test::SetText(HKEY_CURRENT_USER, u"Software\\Mirelda\\Keep", u"v", u"1");
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_WRITE, &software), ERROR_SUCCESS);
  // The handle is Software, so Mirelda is opened as the parent and Orvanta is the leaf; its
  // sibling Keep must stay.
  EXPECT_EQ(uninstall::DeleteSubkeyTree(software, u"Mirelda\\Orvanta"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Mirelda\\Orvanta"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Mirelda\\Keep"));
  EXPECT_EQ(uninstall::DeleteSubkeyTree(software, u"Absent\\Leaf"), ERROR_SUCCESS) << "no parent: nothing to do";
  // Here the parent opens and only the leaf is missing, so the status of the deletion comes
  // through, unlike the absent parent above.
  EXPECT_NE(uninstall::DeleteSubkeyTree(software, u"Mirelda\\Absent"), ERROR_SUCCESS);
  // The parent is now the Software handle's own key, and Mirelda goes together with Keep, which
  // was still below it.
  EXPECT_EQ(uninstall::DeleteSubkeyTree(software, u"Mirelda"), ERROR_SUCCESS) << "a path without a backslash";
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Mirelda"));
  RegCloseKey(software);
}

TEST(DriverRemoval, TheDriverItsKeysAndItsPrinterKeysGo) {
  using driver_removal_test::kDrivers;
  using driver_removal_test::kPrinters;
  using uninstall_test::KeyExists;
  spooler::DriverRecord driver;
  driver.name = u"Orvanta";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
  // A queue whose name begins with the product's but whose driver is another one. Both its printer
  // key and its driver's key are expected to stay.
  ASSERT_EQ(spooler::InstallFakeQueue({u"Orvanta Office", u"LPT1:", u"Office Driver"}), ERROR_SUCCESS);
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta (Copy 1)", u"Printer Driver", u"Orvanta");
  // The name has no product prefix; this key goes only because the call below passes it as a
  // queue.
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Front desk", u"Printer Driver", u"Orvanta");
  uninstall_test::SetText(HKEY_LOCAL_MACHINE, kPrinters + u"Elsewhere", u"Printer Driver", u"Office Driver");
  // The same keys are made for the current user and for .DEFAULT, each with a sibling that must
  // stay, so deleting the whole maker's key would be noticed.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_USERS}) {
    const std::u16string base = root == HKEY_USERS ? u".DEFAULT\\Software\\Mirelda\\" : u"Software\\Mirelda\\";
    uninstall_test::SetText(root, base + u"Orvanta\\Settings", u"v", u"1");
    uninstall_test::SetText(root, base + u"Other", u"v", u"1");
  }
  // The queue driver has the product's name here, so the later driver deletions find nothing left.
  // Their failure must not keep the keys from going.
  uninstall::DeleteDriverAndKeys(u"Orvanta", {u"Front desk"});

  spooler::DriverRecord left;
  EXPECT_NE(spooler::SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, left), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDrivers + u"Orvanta"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kDrivers + u"Office Driver"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta (Copy 1)"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPrinters + u"Front desk"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kPrinters + u"Orvanta Office")) << "another driver's queue stays";
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kPrinters + u"Elsewhere"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Mirelda\\Orvanta"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Mirelda\\Other"));
  EXPECT_FALSE(KeyExists(HKEY_USERS, u".DEFAULT\\Software\\Mirelda\\Orvanta"));
  EXPECT_TRUE(KeyExists(HKEY_USERS, u".DEFAULT\\Software\\Mirelda\\Other"));
}

TEST(DriverRemoval, PublishedInfsOfTheDriverGoThroughPnputilFromWindowsSixOn) {
  using driver_removal_test::Journalled;
  using driver_removal_test::Publish;
  // Both texts stand on one line, close enough to fall into the same piece.
  Publish(u"oem1.inf", "[Version]\n; Orvanta = INSTALL_VLQ_WIN10\n");
  // The two texts more than 99 characters apart on one line: different pieces, no match.
  Publish(u"oem2.inf", "Orvanta" + std::string(100, ' ') + "INSTALL_VLQ_WIN10\n");
  // Holds the first text but another second one; both are needed for a match.
  Publish(u"oem3.inf", "Orvanta = INSTALL_VLQ_WIN7\n");
  // A file the pattern finds that the system never published reaches no command line.
  uninstall_test::MakeFile(u"C:\\Windows\\inf\\oem 4 x.inf", "Orvanta INSTALL_VLQ_WIN10\n");
  uninstall::DeletePublishedInfs(u"Orvanta", u"INSTALL_VLQ_WIN10");
  // The simulated machine journals the run in pnputil's newer spelling, although the command is
  // given as -f -d.
  EXPECT_TRUE(Journalled("pnputil /delete-driver oem1.inf /force"));
  // On this path DeletePublishedInfs deletes no file itself, so the INF is gone through pnputil's
  // run.
  EXPECT_FALSE(uninstall_test::FileExists(u"C:\\Windows\\inf\\oem1.inf"));
  // "oem" and "4" are words that "oem 4 x.inf" would break into on a command line, so neither may
  // appear as a package name.
  for (const char* other : {"oem2.inf", "oem3.inf", "oem", "4"})
    EXPECT_FALSE(Journalled(std::string("pnputil /delete-driver ") + other + " /force")) << other;
  EXPECT_TRUE(uninstall_test::FileExists(u"C:\\Windows\\inf\\oem2.inf"));
  EXPECT_TRUE(uninstall_test::FileExists(u"C:\\Windows\\inf\\oem 4 x.inf"));
}

TEST(DriverRemoval, PublishedInfsAreDeletedWithTheirTwinBeforeWindowsSix) {
  using uninstall_test::FileExists;
  // Version 5.1 lies below 6.0, which selects the branch that deletes the files directly.
  ASSERT_TRUE(win32::SetFakeOsVersion(5, 1));
  driver_removal_test::Publish(u"oem1.inf", "Orvanta.DeviceDesc = \"Orvanta High Speed USB Connection\"\n");
  // Has the first text without the second, so it and its twin must stay.
  driver_removal_test::Publish(u"oem2.inf", "Orvanta.DeviceDesc = \"Another\"\n");
  // A read-only file would make DeleteFileW fail; the INF can go only because its attributes are
  // reset first.
  SetFileAttributesW(u"C:\\Windows\\inf\\oem1.inf", FILE_ATTRIBUTE_READONLY);
  uninstall::DeletePublishedInfs(u"Orvanta.DeviceDesc", u"Orvanta High Speed USB Connection");
  EXPECT_FALSE(FileExists(u"C:\\Windows\\inf\\oem1.inf"));
  EXPECT_FALSE(FileExists(u"C:\\Windows\\inf\\oem1.pnf"));
  EXPECT_TRUE(FileExists(u"C:\\Windows\\inf\\oem2.inf"));
  EXPECT_TRUE(FileExists(u"C:\\Windows\\inf\\oem2.pnf"));
  // The files would also vanish if pnputil had removed them, so the journal must show that it was
  // not run.
  const std::vector<std::string> journal = sys::ReadJournal();
  EXPECT_TRUE(
      std::none_of(journal.begin(), journal.end(), [](const std::string& l) { return l.rfind("pnputil", 0) == 0; }));
}
