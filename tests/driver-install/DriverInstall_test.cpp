/*
 * Installs the Orvanta driver from a driver medium, through the emulated pnputil and rundll32
 * programs or directly through sys::InstallDriverFromInf, and checks what the current machine root
 * then holds: published INF files, driver folder, registry keys and spooler records. Nothing is
 * passed between the tests except through that root, and those naming oem1.inf count on starting
 * with no package published. The print road serves as the reference installation, reduced to
 * comparable text rows by InstalledDriverTable. Removal is checked in the order it depends on:
 * queue before driver, and driver before an unforced package delete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "EmulatorTestSupport.h"
#include "InstalledDriver_testhelper.h"
#include "PrintRoad.h"
#include "com/ComBase.h"
#include "resources/Version.h"
#include "spooler/DriverEvents.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/DriverPackage.h"
#include "system/MachineState.h"
#include "system/SystemProgram_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"

namespace fs = std::filesystem;

namespace {

using installeddrivertest::InstalledDriverTable;
using installeddrivertest::Lower;
using installeddrivertest::RegistryText;
using installeddrivertest::Rows;
using sys::ProgramRun;
using sys::RunSystemProgram;

// Must have no trailing slash: the last test appends "-oldversion" to it to reach a sibling
// folder, while the others append "/network" or "/USB".
const std::string kMedium = VLQ07_MEDIUM_DIR;
const std::string kPrinterInf = kMedium + "/network/vlq07drv.inf";

}  // namespace

TEST(DriverInstall, MediumPackageAddedTwiceIsPublishedOnce) {
  // The second pass has to succeed as well and report the same oem1.inf, so adding a known package
  // again counts as success and not as an error.
  for (int i = 0; i < 2; ++i) {
    const ProgramRun run = RunSystemProgram(u"pnputil.exe", "-a '" + kPrinterInf + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Published Name:         oem1.inf"), std::string::npos) << run.output;
  }
  std::vector<std::string> published;
  for (const auto& entry : fs::directory_iterator(win32::MapPath(u"C:\\Windows\\inf")))
    published.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the whole list is
  // compared. Any additional file in the folder, such as an oem2.inf from the second pass, fails
  // the comparison.
  std::sort(published.begin(), published.end());
  EXPECT_EQ(published, (std::vector<std::string>{"oem1.inf", "oem1.pnf"}));
  // The USB-LAN package is the next one.
  const ProgramRun run = RunSystemProgram(u"pnputil.exe", "-a '" + kMedium + "/USB/Windows10/vlq07usbdrv.inf'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The number also shows that the repeated add used none up.
  EXPECT_NE(run.output.find("Published Name:         oem2.inf"), std::string::npos) << run.output;
}

// "/ia" through rundll32 installs what the print road installs, plus the package's own files:
// the precompiled description, the language monitor module and the USB programs.
TEST(DriverInstall, PrintUiInstallMatchesThePrintRoadsDriver) {
  std::set<std::string> road;
  {
    printroad::RoadOptions options;
    options.root = testsupport::MakeTempFolder("road");
    options.binFolder = testsupport::BinaryFolder();
    options.sourceFolder = testsupport::SourceFolder();
    printroad::PrintRoad printRoad;
    std::string error;
    ASSERT_TRUE(printRoad.InstallDriver(options, error)) << error;
    // The table describes whichever machine root is current, so the road's rows have to be
    // collected before Stop.
    road = InstalledDriverTable();
    printRoad.Stop();
  }
  // If the road's root were still current here, the next install would land on top of the road's
  // driver and the comparison would prove nothing.
  ASSERT_EQ(win32::MachineRoot(), testsupport::TestMachineRoot());

  const ProgramRun run =
      RunSystemProgram(u"rundll32.exe", "printui.dll,PrintUIEntry /ia /m \"Orvanta\" /f '" + kPrinterInf + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::set<std::string> medium = InstalledDriverTable();
  std::set<std::string> missing, added;
  // set_difference needs both inputs sorted, which std::set guarantees. A row found only on the
  // road, say "file vlq07ui.dll", lands in missing and is printed by name; a row found only after
  // the medium's install lands in added.
  std::set_difference(road.begin(), road.end(), medium.begin(), medium.end(), std::inserter(missing, missing.end()));
  std::set_difference(medium.begin(), medium.end(), road.begin(), road.end(), std::inserter(added, added.end()));
  EXPECT_EQ(Rows(missing), "") << "print road:\n" << Rows(road) << "medium:\n" << Rows(medium);
  // What the package adds are files only (programs of the medium once built among them).
  for (const std::string& row : added) EXPECT_EQ(row.rfind("file ", 0), 0u) << row;
  // The names are in lower case with an extension because the table stores them so: a program file
  // without a dot in its name is listed with ".exe".
  for (const char* file :
       {"file vlq07drv.bud", "file vlq07mon.dll", "file vlq07usbprinterstatus.exe", "file vlq07xpswinservice.exe"})
    EXPECT_EQ(added.count(file), 1u) << file;
  // Either spelling of the folder is accepted, as the two can be different paths on a
  // case-sensitive host.
  EXPECT_TRUE(fs::exists(win32::MapPath(u"C:\\Windows\\System32\\vlq07mon.dll")) ||
              fs::exists(win32::MapPath(u"C:\\Windows\\system32\\vlq07mon.dll")));
}

// The driver's event reaches the class driver once the files are in place.
TEST(DriverInstall, InstallRaisesTheDriverEventWithTheFilesInPlace) {
  // Static, like classDriver below, so that the handler can use both without capturing anything.
  static std::vector<std::string> events;
  static const spooler::DriverEventHandlers classDriver = spooler::CurrentDriverEventHandlers();
  spooler::DriverEventHandlers recording = classDriver;
  recording.driverEvent = [](const spooler::DriverRecord& driver, DWORD event) {
    const std::string folder = win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\");
    // Whether the data file exists is written down while the event is being handled; a check after
    // the install could not tell whether the file came before or after the event.
    events.push_back(std::to_string(event) + " " + win32::Utf16ToUtf8(driver.name) + " " +
                     win32::Utf16ToUtf8(driver.dataFile) +
                     (fs::exists(folder + win32::Utf16ToUtf8(driver.dataFile)) ? " present" : " missing"));
    // The event is passed on so that the class driver still does its own part of the install.
    if (classDriver.driverEvent) classDriver.driverEvent(driver, event);
  };
  spooler::SetDriverEventHandlers(recording);
  // A non-fatal check, so a failed install still reaches the line that puts the original handlers
  // back.
  EXPECT_EQ(sys::InstallDriverFromInf(u"Orvanta", win32::Utf8ToUtf16(kPrinterInf)), 0u);
  spooler::SetDriverEventHandlers(classDriver);
  // Comparing the whole list also demands exactly one event: a second one, or one ending in
  // "missing", fails.
  EXPECT_EQ(events, std::vector<std::string>{"1 Orvanta vlq07drv.gpd present"});
}

TEST(DriverInstall, PackageDeleteRefusedWhileTheDriverIsInstalledForcedDeleteRemovesIt) {
  ProgramRun run =
      RunSystemProgram(u"rundll32.exe", "printui.dll,PrintUIEntry /ia /m Orvanta /f '" + kPrinterInf + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The refused delete must leave the package intact, since the forced delete afterwards works on
  // the same oem1.inf.
  run = RunSystemProgram(u"pnputil.exe", "-d oem1.inf");
  EXPECT_EQ(run.exitCode, 5) << run.output;
  EXPECT_TRUE(fs::exists(win32::MapPath(u"C:\\Windows\\inf\\oem1.inf")));
  run = RunSystemProgram(u"pnputil.exe", "-f -d oem1.inf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(win32::MapPath(u"C:\\Windows\\inf\\oem1.inf")));
  EXPECT_TRUE(sys::ReadMachineState().driverPackages.empty());
}

// The driver installed from the medium goes as the uninstaller removes it: refused while a queue
// uses it, then with its files and its filters' classes.
TEST(DriverInstall, DriverFromTheMediumIsDeletedWithItsFilesAndClasses) {
  ASSERT_EQ(sys::InstallDriverFromInf(u"Orvanta", win32::Utf8ToUtf16(kPrinterInf)), 0u);
  // The port has to exist before the queue, because the command below names it with /r.
  ASSERT_EQ(spooler::AddTcpPort(u"VLQ07 Network Port", u"127.0.0.1", 9100, u""), 0u);
  const ProgramRun run = RunSystemProgram(
      u"rundll32.exe", "printui.dll,PrintUIEntry /q /if /b \"Orvanta\" /r \"VLQ07 Network Port\" /m \"Orvanta\"");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The same call with the same arguments succeeds further down, so the queue alone accounts for
  // the refusal. The error code is read at once, before another call can replace it.
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), 5, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));

  HANDLE queue = nullptr;
  // Deleting a queue takes a handle opened with administrative access, which opening without
  // defaults would not request.
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(u"Orvanta", &queue, &access));
  EXPECT_TRUE(DeletePrinter(queue)) << GetLastError();
  ClosePrinter(queue);
  EXPECT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"Orvanta"), 5, 0));
  const std::string folder = win32::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
  for (const char* file : {"vlq07PipelineConfig.xml", "vlq07Topcoat.dll", "vlq07drv.gpd", "vlq07UI.dll"})
    EXPECT_FALSE(fs::exists(folder + "/" + file)) << file;
  // "(no key)" means the key itself is gone; a key left behind without its default value would
  // read "(no value)".
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\{1FFD7846-43D2-4621-B6E5-203BB5A8844F}\\InprocServer32", u""),
            "(no key)");
}

// The installed driver's level 6 lists every file of it, each present.
TEST(DriverInstall, DriverFromTheMediumListsEveryFilePresent) {
  ASSERT_EQ(sys::InstallDriverFromInf(u"Orvanta", win32::Utf8ToUtf16(kPrinterInf)), 0u);
  DWORD needed = 0, count = 0;
  // The first call has no buffer and only reports the size needed; its failure is expected, so the
  // result is not checked.
  EnumPrinterDriversW(nullptr, nullptr, 6, nullptr, 0, &needed, &count);
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 6, buffer.data(), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  // The record's strings lie in the same buffer, which must therefore outlive every use of info.
  const auto* info = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.data());
  EXPECT_EQ(win32::Utf16ToUtf8(info->pName), "Orvanta");
  EXPECT_EQ(win32::Utf16ToUtf8(info->pMonitorName), "VLQ Language Monitor");
  EXPECT_EQ(win32::Utf16ToUtf8(info->pszMfgName), "Corvexa");
  std::vector<std::u16string> files = {info->pDataFile, info->pConfigFile};
  // The list is a run of terminated strings closed by an empty one. With "a.dll" and "b.dll", each
  // step moves 5 + 1 characters, the second onto the closing null, which ends the loop. A null
  // list adds nothing.
  for (const char16_t* f = info->pDependentFiles; f && *f; f += std::char_traits<char16_t>::length(f) + 1)
    files.push_back(f);
  // The package's files, and the driver folder's programs once they are built.
  EXPECT_GE(files.size(), 16u);
  // Each as a full path in the driver directory's "3" folder, as Windows reports them.
  for (const std::u16string& file : files) {
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // path begins with the folder.
    EXPECT_EQ(file.rfind(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\", 0), 0u) << win32::Utf16ToUtf8(file);
    EXPECT_TRUE(fs::is_regular_file(win32::MapPath(file))) << win32::Utf16ToUtf8(file);
  }
}

// The medium of an older version differs in its language monitor's product version, which decides
// a driver refresh; the USB-LAN driver carries its own version block.
TEST(DriverInstall, MediaCarryTheirModulesProductVersions) {
  // Failures come back as marker texts instead of stopping the test, so a mismatch shows whether
  // version data was absent or unreadable.
  auto productVersion = [](const std::string& path) -> std::string {
    const std::u16string file = win32::Utf8ToUtf16(path);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return "(none)";
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return "(unreadable)";
    LPVOID text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &text, &length)) return "(none)";
    // The text points into block, so it is converted to a string of its own before block goes away
    // on return.
    return win32::Utf16ToUtf8(static_cast<const char16_t*>(text));
  };
  EXPECT_EQ(productVersion(kMedium + "/network/AMD64/vlq07mon.dll"), VLQ07_VERSION);
  EXPECT_EQ(productVersion(kMedium + "-oldversion/network/AMD64/vlq07mon.dll"), "0.0.1");
  EXPECT_EQ(productVersion(kMedium + "/USB/Windows10/AMD64/vlq07bdblan.sys"), VLQ07_VERSION);
}
