// The driver packages of the medium: published INF names and their marker lines, the medium's
// folders (working folder, optical drives, the published fallback), an installed driver's files,
// and both Ensure operations over a copy of the built medium, pnputil's driver store, WMI, the
// print UI and the service control manager.
#include "DriverPackages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileDeployer.h"
#include "Medium_testhelper.h"
#include "UsbInstallServiceSetup.h"
#include "WmiSession_testhelper.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace driverpackagestest {

using namespace std::string_literals;
using mediumtest::Exists;
using mediumtest::JournalLinesWith;
using mediumtest::WriteFile;

// The trailing backslash lets the tests append a bare file name.
constexpr char16_t kInfFolder[] = u"C:\\Windows\\inf\\";

// The published names of the driver store's packages, in the order they were added.
std::vector<std::string> PublishedNames() {
  std::vector<std::string> names;
  // The machine state is read anew on each call, so the list shows what the pnputil commands run
  // so far have left.
  for (const sys::DriverPackageRecord& p : sys::ReadMachineState().driverPackages) names.push_back(p.publishedName);
  return names;
}

// Removes the folder itself and not only its files, which the "no inf folder" expectation relies
// on.
void ClearInfFolder() { mediumtest::fs::remove_all(mediumtest::Host(kInfFolder)); }

TEST(DriverPackages, PublishedInfNames) {
  struct Case {
    const char16_t* name;
    bool published;
  };
  // The refused names each break one part of the pattern: "oem.inf" has no digits, "oem-1.inf" has
  // a sign, "xoem1.inf" has text before the prefix and "oem12.inf.bak" has text after the ending.
  const Case cases[] = {{u"oem1.inf", true},      {u"OEM12.INF", true},
                        {u"oem123456.inf", true}, {u"oem.inf", false},
                        {u"oem1a.inf", false},    {u"oem12.inf.bak", false},
                        {u"vlq07drv.inf", false}, {u"xoem1.inf", false},
                        {u"oem1.in", false},      {u"", false},
                        {u"oem-1.inf", false}};
  for (const Case& c : cases) EXPECT_EQ(IsOemInfName(c.name), c.published) << win32::Utf16ToUtf8(c.name);
}

TEST(DriverPackages, PublishedInfMarkersOnOneLine) {
  // The quoted marker takes 9 characters and the blanks 95. A piece ends after 99, so the first
  // holds the marker and 90 blanks, and the second starts with the last 5 blanks before the
  // section name. No piece holds both texts.
  const std::string farApart = "\"Orvanta\"" + std::string(95, ' ') + " = INSTALL_VLQ_WIN10\n";
  // Both texts lie within the first 30 characters, so the first piece of 99 holds them although
  // the whole line is far longer.
  const std::string closeOnALongLine = "\"Orvanta\" = INSTALL_VLQ_WIN10," + std::string(150, 'x') + "\n";
  struct Case {
    const char16_t* file;
    std::string text;
    bool found;
  };
  // Letter case is ignored in the file name (OEM12.INF is found) but counts in the marker texts
  // (the lower-case ones in oem7.inf are not). The file vlq07drv.inf holds both texts and is still
  // passed over, because its name is not a published one.
  const Case cases[] = {
      {u"oem3.inf", "[Models]\r\n\"Orvanta\" = INSTALL_VLQ_WIN10, USBPRINT\\X\r\n", true},
      {u"OEM12.INF", "\"Orvanta\" = INSTALL_VLQ_WIN10\n", true},
      {u"oem4.inf", "\"Orvanta\" =\nINSTALL_VLQ_WIN10\n", false},
      {u"oem5.inf", farApart, false},
      {u"oem6.inf", closeOnALongLine, true},
      {u"oem7.inf", "\"orvanta\" = install_vlq_win10\n", false},
      {u"vlq07drv.inf", "\"Orvanta\" = INSTALL_VLQ_WIN10\n", false},
      {u"oem8.inf", "", false},
  };
  for (const Case& c : cases) {
    // Without this the matching oem3.inf of the first case would still be there and would be found
    // in the cases that expect nothing.
    ClearInfFolder();
    WriteFile(kInfFolder + std::u16string(c.file), c.text);
    // A value that no search returns, so the check below shows that a miss leaves the caller's
    // text alone. On a hit the name comes back in the letter case of the file on disk.
    std::u16string name = u"kept";
    EXPECT_EQ(FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, name), c.found) << win32::Utf16ToUtf8(c.file);
    EXPECT_EQ(name, c.found ? c.file : u"kept");
  }

  // The USB-LAN package's markers, in the package's own INF published under its number.
  ClearInfFolder();
  // An INF with neither marker, which the search has to pass over. Writing it also brings the
  // folder back, which copy_file needs because it creates no directories.
  WriteFile(u"C:\\Windows\\inf\\oem2.inf", "[Version]\nClass=Printer\n");
  mediumtest::fs::copy_file(std::string(VLQ07_MEDIUM_DIR) + "/USB/Windows10/vlq07usbdrv.inf",
                            mediumtest::Host(u"C:\\Windows\\inf\\oem9.inf"));
  std::u16string name;
  EXPECT_TRUE(FindPublishedInf(kUsbLanInfMarker, kUsbLanInfDescription, name));
  EXPECT_EQ(name, u"oem9.inf");
  // "Orvanta" alone would match here, since it is the start of the "Orvanta.DeviceDesc" found just
  // above. It is the second text that keeps the two packages apart.
  EXPECT_FALSE(FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, name));
  ClearInfFolder();
  EXPECT_FALSE(FindPublishedInf(kPrinterInfMarker, kPrinterInfSection, name)) << "no inf folder";
}

TEST(DriverPackages, MarkerMatchingOverABytesText) {
  // The bytes travel in a std::string with their size, so zero bytes inside them reach the
  // function.
  auto matches = [](const std::string& bytes) {
    return PublishedInfTextMatches(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), u"Orvanta",
                                   u"INSTALL_VLQ_WIN10");
  };
  std::string utf16 = "\xFF\xFE";
  // Little-endian order, as the mark FF FE announces: the letter's byte first, then a zero byte,
  // so "O" becomes 4F 00.
  for (char c : std::string("\"Orvanta\" = INSTALL_VLQ_WIN10\r\n")) utf16 += std::string{c, '\0'};
  EXPECT_TRUE(matches(utf16)) << "a UTF-16 INF";
  // The last line has no line end and must be matched all the same.
  EXPECT_TRUE(matches("x\n\"Orvanta\" = INSTALL_VLQ_WIN10"));
  EXPECT_FALSE(matches(""));
  // The s suffix is needed: converted from a plain literal, the string would stop at the zero byte
  // and the second marker would never be passed.
  EXPECT_FALSE(matches("Orvanta\0INSTALL_VLQ_WIN10"s)) << "a piece ends at a terminator";
  // The line feed falls inside the second marker, so neither piece holds the whole of it.
  EXPECT_FALSE(matches("Orvanta\rINSTALL\n_VLQ_WIN10"));
}

TEST(DriverPackages, MediumFoldersOfTheWorkingFolderAndTheOpticalDrives) {
  const std::string medium = VLQ07_MEDIUM_DIR;
  const std::u16string medium16 = win32::Utf8ToUtf16(medium);
  // An optical drive D: with the printer driver in "network", no USB-LAN package.
  sys::SetCdromDrives("D");
  // The folder "d" under the test machine's root is what the code under test sees as drive D:.
  const std::string cdrom = testsupport::TestMachineRoot() + "/d";
  mediumtest::fs::create_directories(cdrom);
  mediumtest::fs::copy(medium + "/network", cdrom + "/network", mediumtest::fs::copy_options::recursive);

  std::u16string folder, file;
  {
    mediumtest::WorkingFolder cwd(medium);
    EXPECT_EQ(FindNetworkFolder(folder), 0);
    EXPECT_EQ(folder, medium16 + u"\\network\\");
    EXPECT_EQ(FindUsbDriverFolder(folder), 0);
    EXPECT_EQ(folder, medium16 + u"\\usb\\Windows10\\");
    EXPECT_EQ(FindNetworkDriverInf(folder, file), 0);
    EXPECT_EQ(folder + file, medium16 + u"\\network\\vlq07drv.inf") << "the working folder before the optical drive";
    EXPECT_EQ(FindUsbDriverInf(folder, file), 0);
    EXPECT_EQ(folder + file, medium16 + u"\\usb\\Windows10\\vlq07usbdrv.inf");
  }
  const std::string elsewhere = testsupport::MakeTempFolder("elsewhere");
  {
    mediumtest::WorkingFolder cwd(elsewhere);
    // The search fails, yet the folder text is overwritten with the path that was tried, so a
    // caller must go by the result and not by the text.
    EXPECT_EQ(FindNetworkFolder(folder), 2);
    EXPECT_EQ(folder, win32::Utf8ToUtf16(elsewhere) + u"\\network\\") << "the long form stays";
    EXPECT_EQ(FindNetworkFolderOnCdrom(folder), 0);
    EXPECT_EQ(folder, u"D:\\network\\");
    file = u"kept";
    EXPECT_EQ(FindNetworkDriverInf(folder, file), 0);
    EXPECT_EQ(folder + file, u"D:\\network\\vlq07drv.inf");
    EXPECT_EQ(FindUsbDriverInf(folder, file), 0);
    EXPECT_EQ(folder + file, u"D:\\network\\vlq07usbdrv.inf") << "the USB-LAN name joined with the drive's folder";

    // No optical drive: the published printer driver package, else nothing.
    sys::SetCdromDrives("");
    EXPECT_EQ(FindNetworkFolderOnCdrom(folder), 2);
    file = u"kept";
    EXPECT_EQ(FindUsbDriverInf(folder, file), 3);
    // A failed search for the USB-LAN INF empties the name, unlike the printer driver's search
    // below, which keeps it.
    EXPECT_EQ(file, u"");
    folder = u"before";
    file = u"kept";
    // The result is 0 although nothing was found, so a caller can tell a miss only by the texts it
    // passed in.
    EXPECT_EQ(FindNetworkDriverInf(folder, file), 0);
    EXPECT_EQ(file, u"kept") << "nothing found: the name passed in stays";
    // The first package in an empty store is published as oem1.inf. With no "network" folder and
    // no optical drive, the search then finds that copy by its marker texts.
    ASSERT_TRUE(AddDriverPackage(medium16 + u"\\network\\vlq07drv.inf"));
    EXPECT_EQ(PublishedNames(), (std::vector<std::string>{"oem1.inf"}));
    EXPECT_EQ(FindNetworkDriverInf(folder, file), 0);
    EXPECT_EQ(folder + file, u"C:\\Windows\\inf\\oem1.inf");
  }
  EXPECT_EQ(CheckFileExists(u"C:\\Windows\\inf\\oem1.inf"), 0);
  EXPECT_EQ(CheckFileExists(u"C:\\Windows\\inf\\oem2.inf"), 2);
  EXPECT_EQ(CheckFileExists(u""), 2);
}

TEST(DriverPackages, PackagesAddedAndDeletedThroughPnputil) {
  const std::u16string medium16 = win32::Utf8ToUtf16(VLQ07_MEDIUM_DIR);
  EXPECT_FALSE(AddDriverPackage(medium16 + u"\\network\\missing.inf")) << "no short form of a missing file";
  // The numbers follow the order of adding: the USB-LAN package becomes oem1.inf and the printer
  // driver oem2.inf, which the deletion below relies on.
  ASSERT_TRUE(AddDriverPackage(medium16 + u"\\usb\\Windows10\\vlq07usbdrv.inf"));
  ASSERT_TRUE(AddDriverPackage(medium16 + u"\\network\\vlq07drv.inf"));
  EXPECT_EQ(PublishedNames(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
  // "oem2.inf.bak" begins with the name of a package that is in the store, so a check of the
  // beginning alone would let it through.
  for (const char16_t* refused : {u"oem1a.inf", u"vlq07drv.inf", u"oem2.inf.bak"}) {
    EXPECT_FALSE(DeleteDriverPackage(refused)) << win32::Utf16ToUtf8(refused);
  }
  EXPECT_TRUE(JournalLinesWith("pnputil /delete-driver").empty()) << "refused names never reach pnputil";
  EXPECT_TRUE(DeleteDriverPackage(u"OEM1.INF"));
  EXPECT_EQ(PublishedNames(), (std::vector<std::string>{"oem2.inf"}));
  EXPECT_TRUE(DeleteDriverPackage(u"oem7.inf")) << "pnputil's own failure is not known here";
}

TEST(DriverPackages, AnInstalledDriversFiles) {
  const std::u16string folder = u"C:\\drivers\\3\\";
  // One byte is enough, since only the presence of the files is tested. The names none.hlp and
  // gone.dll used below are left out on purpose.
  for (const char16_t* file : {u"drv.dll", u"ui.dll", u"data.gpd", u"help.hlp", u"dep1.dll", u"dep2.dll"})
    WriteFile(folder + file, "x");
  // A path that exists but is no file, so a plain test for existence would wrongly accept it.
  mediumtest::fs::create_directories(mediumtest::Host(folder + u"adir"));
  struct Case {
    const char* what;
    std::u16string help;
    std::vector<std::u16string> dependent;
    bool complete;
  };
  // In the case of the missing dependent file, gone.dll stands between two files that exist, so
  // the check must neither stop after the first entry nor go by the last.
  const Case cases[] = {
      {"every file there", folder + u"help.hlp", {folder + u"dep1.dll", folder + u"dep2.dll"}, true},
      {"an empty help file", u"", {folder + u"dep1.dll"}, true},
      {"a missing help file", folder + u"none.hlp", {}, false},
      {"a missing dependent file", u"", {folder + u"dep1.dll", folder + u"gone.dll", folder + u"dep2.dll"}, false},
      {"a folder as a file", u"", {folder + u"adir"}, false},
  };
  for (const Case& c : cases) {
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.driverPath = folder + u"drv.dll";
    driver.configFile = folder + u"ui.dll";
    driver.dataFile = folder + u"data.gpd";
    driver.helpFile = c.help;
    driver.dependentFiles = c.dependent;
    // Takes away the record of the case before, so that the one checked is the one added next.
    spooler::SpoolerStore::DeleteDriver(u"Orvanta", u"Windows x64");
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    // Asked for in capitals although it was added as "Orvanta": the driver's name is found without
    // regard to letter case.
    EXPECT_EQ(GetPrinterDriverFiles(u"ORVANTA"), c.complete) << c.what;
  }
  EXPECT_FALSE(GetPrinterDriverFiles(u"Another")) << "no such driver";
  spooler::SpoolerStore::DeleteDriver(u"Orvanta", u"Windows x64");
  EXPECT_FALSE(GetPrinterDriverFiles(u"Orvanta")) << "no driver at all";
}

// Starts each test without the "Orvanta" driver that the base set-up provides. If it stayed,
// GetPrinterDriverFiles could report a complete driver that no install had put there.
class EnsureDrivers : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    ASSERT_EQ(spooler::SpoolerStore::DeleteDriver(u"Orvanta", u"Windows x64"), ERROR_SUCCESS);
    // Another driver, for queues that are not the installers' own.
    spooler::DriverRecord other;
    other.name = u"Other";
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(other), ERROR_SUCCESS);
  }
  mediumtest::ServicesStopper m_stopper;
};

// Each install runs in a test of its own: a module the driver event loaded in this process must
// not be copied over by a second install.
std::u16string MediumPrinterInf() { return win32::Utf8ToUtf16(VLQ07_MEDIUM_DIR) + u"\\network\\vlq07drv.inf"; }

TEST_F(EnsureDrivers, ThePrinterDriverThroughWmi) {
  EXPECT_TRUE(EnsureNetworkDriverInstalled(cimv2, u"Orvanta", MediumPrinterInf()));
  // The blank after the name ends it, so a driver whose name merely begins with "Orvanta" would
  // not count.
  EXPECT_EQ(JournalLinesStarting("wmi Win32_PrinterDriver.AddPrinterDriver Orvanta ").size(), 1u);
  EXPECT_TRUE(GetPrinterDriverFiles(u"Orvanta"));
  spooler::DriverRecord driver;
  ASSERT_EQ(spooler::SpoolerStore::GetDriver(u"Orvanta", u"Windows x64", driver), ERROR_SUCCESS);
  std::u16string directory;
  ASSERT_EQ(spooler::SpoolerStore::GetDriverDirectory(u"Windows x64", directory), ERROR_SUCCESS);
  // After an install the record holds a path relative to this folder, whereas
  // AnInstalledDriversFiles stores full paths.
  EXPECT_TRUE(Exists(directory + u"\\3\\" + driver.driverPath)) << "files in the driver folder";
}

TEST_F(EnsureDrivers, ThePrinterDriverThroughThePrintUiWhenWmiRefuses) {
  // A result other than 0 counts as a failed WMI install, which sends EnsureNetworkDriverInstalled
  // on to the print UI.
  sys::ScriptWmiReturnValue("Win32_PrinterDriver.AddPrinterDriver", VT_I4, "5");
  // Both refusing: rundll32 ends with 0 whatever the entry point did, so the print UI counts as
  // done, and the driver's files tell the truth.
  EXPECT_TRUE(EnsureNetworkDriverInstalled(cimv2, u"Orvanta", MediumPrinterInf() + u".missing"));
  EXPECT_FALSE(GetPrinterDriverFiles(u"Orvanta"));
  // The good INF has to come second: had it been installed first, the driver's files would already
  // be there and the check after the missing INF would prove nothing.
  EXPECT_TRUE(EnsureNetworkDriverInstalled(cimv2, u"Orvanta", MediumPrinterInf()));
  EXPECT_TRUE(GetPrinterDriverFiles(u"Orvanta"));
}

TEST_F(EnsureDrivers, NothingWithAQueueOnTheNetworkPort) {
  // The queue uses the driver "Other", so the port alone decides. The true returned below
  // therefore does not mean that the named driver is installed, as the last check shows.
  AddQueue(u"Orvanta", u"VLQ07 Network Port", u"Other");
  EXPECT_TRUE(EnsureNetworkDriverInstalled(cimv2, u"Orvanta", MediumPrinterInf()));
  EXPECT_TRUE(JournalLinesStarting("wmi Win32_PrinterDriver.AddPrinterDriver").empty());
  EXPECT_FALSE(GetPrinterDriverFiles(u"Orvanta"));
}

TEST_F(EnsureDrivers, TheUsbLanPackageTheLandingFilesAndTheService) {
  const std::string medium = mediumtest::LayOutMedium();
  mediumtest::WorkingFolder cwd(medium);
  // Must be created after the change of working folder, because the deployer takes its
  // m_workingFolder from the current folder when it is constructed.
  CFileDeployer deployer;
  mediumtest::fs::create_directories(mediumtest::Host(deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta"));

  // A queue on the USB port: nothing.
  AddQueue(u"Orvanta", u"VLQ07 USB Port", u"Other");
  EXPECT_TRUE(EnsureUsbDriverInstalled(deployer));
  // The empty store and journal show that the true above came from the early exit and not from an
  // install.
  EXPECT_TRUE(PublishedNames().empty());
  EXPECT_TRUE(JournalLinesWith("service OrvantaUSBInstall").empty());
  // With the queue still there the second call would leave early as well.
  ASSERT_EQ(spooler::SpoolerStore::DeletePrinter(u"Orvanta"), ERROR_SUCCESS);

  EXPECT_TRUE(EnsureUsbDriverInstalled(deployer));
  std::vector<sys::DriverPackageRecord> packages = sys::ReadMachineState().driverPackages;
  // An ASSERT, because the two lines after it index the list. They also fix the order: the USB-LAN
  // package goes in before the printer driver's.
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].originalName, "vlq07usbdrv.inf");
  EXPECT_EQ(packages[1].originalName, "vlq07drv.inf");
  EXPECT_TRUE(Exists(deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta\\USBLandingPage"));
  EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  EXPECT_EQ(JournalLinesWith("install service stand-in").size(), 1u);
}

TEST_F(EnsureDrivers, WithoutAMediumNothingIsInstalled) {
  mediumtest::WorkingFolder cwd(testsupport::MakeTempFolder("nomedium"));
  CFileDeployer deployer;
  EXPECT_FALSE(EnsureUsbDriverInstalled(deployer));
  EXPECT_TRUE(PublishedNames().empty());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(OpenServiceW(manager, kUsbInstallServiceName, SERVICE_QUERY_STATUS), nullptr);
  // Tells a service that does not exist from one that could not be opened for another reason. It
  // has to be read before CloseServiceHandle, which may change the last error.
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(manager);
}

}  // namespace driverpackagestest
