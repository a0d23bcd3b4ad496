// Product versions read from real modules' version blocks (as the resource compiler writes them),
// the medium's monitor module, the split helper, and the refresh of an older installed driver over
// a copy of the built medium, pnputil's driver store and WMI.
#include "DriverRefresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverPackages.h"
#include "FileDeployer.h"
#include "Medium_testhelper.h"
#include "WmiSession_testhelper.h"
#include "resources/VersionBlock.h"
#include "spooler/SpoolerStore.h"
#include "system/FakeWmi.h"
#include "testsupport/TestRoot.h"
#include "win32/WideText.h"

namespace driverrefreshtest {

namespace fs = std::filesystem;
using mediumtest::JournalLinesWith;

// The built module whose product version is the text ("1.2.3.4").
std::string VersionModule(std::string version) {
  for (char& c : version)
    if (c == '.') c = '_';
  return testsupport::BinaryFolder() + "/libvlq07version_" + version + ".so";
}

std::string Text(const DriverVersion& v) {
  return std::to_string(v.m_major) + "." + std::to_string(v.m_minor) + "." + std::to_string(v.m_build);
}

TEST(DriverRefresh, ProductVersionsOfModules) {
  struct Case {
    std::string module;
    int result;
    const char* version;
  };
  const Case cases[] = {
      {VersionModule("1.2.3.4"), 0, "1.2.3"},
      {VersionModule("1.2.4.0"), 0, "1.2.4"},
      {VersionModule("2.1.0"), 0, "0.0.0"},  // two dots: two pieces, the "0" is the unsplit rest
      {testsupport::BinaryFolder() + "/libvlq07noproduct.so", 1, "0.0.0"},
      {testsupport::BinaryFolder() + "/no-such-module.so", 1, "0.0.0"},
      {std::string(VLQ07_MEDIUM_DIR) + "/network/vlq07drv.inf", 1, "0.0.0"},  // no version block
  };
  for (const Case& c : cases) {
    DriverVersion version(9, 9, 9);
    EXPECT_EQ(ReadProductVersion(win32::Utf8ToUtf16(c.module), version), c.result) << c.module;
    EXPECT_EQ(Text(version), c.version) << c.module;
  }
}

TEST(DriverRefresh, TheParseOfAVersionBlocksBytes) {
  auto parse = [](const std::vector<std::pair<std::u16string, std::u16string>>& strings, DriverVersion& v) {
    resources::VersionInfoSpec spec;
    spec.strings = strings;
    const std::vector<std::uint8_t> block = resources::BuildVersionBlock(spec);
    return ParseProductVersionBlock(block.data(), block.size(), v);
  };
  DriverVersion v;
  // Dots in the keys after the version make pieces of the rest, and the bytes between them count:
  // the next text's length word (56 bytes, the letter '8') joins the "10".
  EXPECT_EQ(parse({{u"ProductVersion", u"5.10"}, {u"OriginalFilename", u"a.b.dll"}}, v), 0);
  EXPECT_EQ(Text(v), "5.108.0");
  EXPECT_EQ(parse({{u"ProductVersion", u"5 . 10 . 9 . 1"}}, v), 0) << "blanks vanish";
  EXPECT_EQ(Text(v), "5.10.9");
  EXPECT_EQ(parse({{u"ProductVersion", u"a.b.c.d"}}, v), 0);
  EXPECT_EQ(Text(v), "0.0.0");
  EXPECT_EQ(parse({{u"ProductVersion", u"99999999999.-3.7.0"}}, v), 0);
  EXPECT_EQ(Text(v), "2147483647.-3.7") << "held to 32 bits";
  EXPECT_EQ(parse({{u"FileVersion", u"1.2.3.4"}}, v), 1);
  EXPECT_EQ(Text(v), "0.0.0");
  const std::uint8_t garbage[] = {0x00, 0x01, 0xFF, 'P', 'r', 'o', 'd', 'u', 'c', 't', 'V', 'e',
                                  'r',  's',  'i',  'o', 'n', '1', '.', '2', '.', '3', '.'};
  EXPECT_EQ(ParseProductVersionBlock(garbage, sizeof garbage, v), 0);
  EXPECT_EQ(Text(v), "1.2.3");
  EXPECT_EQ(ParseProductVersionBlock(garbage, 0, v), 1);

  EXPECT_TRUE(DriverVersion(1, 2, 3) == DriverVersion(1, 2, 3));
  EXPECT_TRUE(DriverVersion(1, 2, 3) < DriverVersion(1, 2, 4));
  EXPECT_TRUE(DriverVersion(5, 9, 9) < DriverVersion(5, 10, 0));
  EXPECT_FALSE(DriverVersion(1, 3, 0) < DriverVersion(1, 2, 9));
}

TEST(DriverRefresh, SplitPieces) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"1.2.3.4", ".", {"1", "2", "3"}},
      {"1..2.", ".", {"1", "", "2"}},
      {"abc", ".", {}},
      {"", ".", {}},
      {"a.b", "", {}},
      {"a::b::c", "::", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.separator), c.pieces) << c.text;
}

TEST(DriverRefresh, TheMediumsMonitorModule) {
  CFileDeployer deployer;
  deployer.m_workingFolder = u"E:\\AutoPlay";
  EXPECT_EQ(GetMediaModulePath(deployer), u"E:\\\\network\\AMD64\\vlq07mon.dll");
  deployer.m_workingFolder = u"E:\\Setup\\AutoPlay\\Images\\AutoPlay";
  deployer.m_is64Bit = 0;
  EXPECT_EQ(GetMediaModulePath(deployer), u"E:\\Setup\\\\network\\i386\\vlq07mon.dll");
  deployer.m_workingFolder = u"E:\\autoplay";
  EXPECT_EQ(GetMediaModulePath(deployer), u"E:\\autoplay\\network\\i386\\vlq07mon.dll") << "letter case counts";

  // Started from the built medium's AutoPlay folder: the medium's own module, of the build's version.
  const std::string medium = VLQ07_MEDIUM_DIR;
  mediumtest::WorkingFolder cwd(medium + "/AutoPlay");
  CFileDeployer fromAutoPlay;
  EXPECT_EQ(GetMediaModulePath(fromAutoPlay), win32::Utf8ToUtf16(medium) + u"/\\network\\AMD64\\vlq07mon.dll");
  DriverVersion version;
  EXPECT_EQ(GetMediaProductVersion(fromAutoPlay, version), 0);
  EXPECT_EQ(Text(version), "7.0.0");
}

// A machine with an installed monitor module of one version and a medium of another, and older
// driver packages of both kinds published in the driver store.
class Refresh : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    ASSERT_EQ(spooler::SpoolerStore::DeleteDriver(u"Orvanta", u"Windows x64"), ERROR_SUCCESS);
    m_medium = mediumtest::LayOutMedium(false);
    // The older packages: the same INFs with another line, so pnputil publishes them apart.
    const std::string old = testsupport::MakeTempFolder("old");
    fs::copy(m_medium + "/network", old + "/network", fs::copy_options::recursive);
    fs::copy(m_medium + "/USB", old + "/USB", fs::copy_options::recursive);
    for (const char* inf : {"/network/vlq07drv.inf", "/USB/Windows10/vlq07usbdrv.inf"})
      std::ofstream(old + inf, std::ios::app) << "; an older package\n";
    ASSERT_TRUE(AddDriverPackage(win32::Utf8ToUtf16(old + "/network/vlq07drv.inf")));
    ASSERT_TRUE(AddDriverPackage(win32::Utf8ToUtf16(old + "/USB/Windows10/vlq07usbdrv.inf")));
    ASSERT_EQ(Published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
  }

  void SetVersions(const std::string& installed, const std::string& medium) {
    CFileDeployer deployer;
    fs::create_directories(mediumtest::Host(deployer.m_driverDirectory));
    fs::copy_file(VersionModule(installed), mediumtest::Host(deployer.m_driverDirectory + u"\\vlq07mon.dll"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(VersionModule(medium), m_medium + "/network/AMD64/vlq07mon.dll",
                  fs::copy_options::overwrite_existing);
  }

  static std::vector<std::string> Published() {
    std::vector<std::string> names;
    for (const sys::DriverPackageRecord& p : sys::ReadMachineState().driverPackages) names.push_back(p.publishedName);
    return names;
  }

  std::u16string MediumInf() const { return win32::Utf8ToUtf16(m_medium) + u"\\network\\vlq07drv.inf"; }

  std::string m_medium;
};

TEST_F(Refresh, NothingUnlessTheInstalledDriverIsOlder) {
  struct Case {
    const char* installed;
    const char* medium;
  };
  const Case cases[] = {{"1.2.3.4", "1.2.3.9"},
                        {"1.2.3.9", "1.2.3.4"},
                        {"1.3.0.0", "1.2.9.0"},
                        {"1.2.4.0", "1.2.4.0"},
                        {"1.2.3.4", "2.1.0"}};  // the medium's reads 0.0.0
  mediumtest::WorkingFolder cwd(m_medium);
  for (const Case& c : cases) {
    SetVersions(c.installed, c.medium);
    RefreshDriverPackage(nullptr, cimv2, u"Orvanta", MediumInf());
    EXPECT_TRUE(JournalLinesWith("wmi Win32_PrinterDriver").empty()) << c.installed << " " << c.medium;
    EXPECT_TRUE(JournalLinesWith("pnputil").size() == 2u) << "only the two older packages' additions";
    EXPECT_EQ(Published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
  }
  // A working folder off the medium: the medium's version is 0.0.0, nothing is refreshed.
  mediumtest::WorkingFolder elsewhere(testsupport::MakeTempFolder("elsewhere"));
  RefreshDriverPackage(nullptr, cimv2, u"Orvanta", MediumInf());
  EXPECT_TRUE(JournalLinesWith("wmi Win32_PrinterDriver").empty());
}

TEST_F(Refresh, AnOlderDriverGetsBothPackagesAgainAndTheOldOnesGo) {
  SetVersions("1.2.3.4", "1.2.4.0");
  mediumtest::WorkingFolder cwd(m_medium);
  RefreshDriverPackage(nullptr, cimv2, u"Orvanta", MediumInf());
  EXPECT_EQ(JournalLinesStarting("wmi Win32_PrinterDriver.AddPrinterDriver Orvanta ").size(), 1u);
  EXPECT_TRUE(GetPrinterDriverFiles(u"Orvanta"));
  // Deleted after their replacements were in place: the printer driver's after the driver's files
  // were found complete, the USB-LAN one after its package was added again.
  const std::vector<std::string> pnputil = JournalLinesWith("pnputil");
  ASSERT_GE(pnputil.size(), 6u);
  EXPECT_EQ(pnputil[2].rfind("pnputil /delete-driver oem1.inf", 0), 0u) << pnputil[2];
  EXPECT_EQ(pnputil[3].rfind("pnputil /add-driver ", 0), 0u) << pnputil[3];
  EXPECT_NE(pnputil[3].find("vlq07usbdrv.inf"), std::string::npos) << pnputil[3];
  EXPECT_EQ(pnputil.back(), "pnputil /delete-driver oem2.inf");
  std::vector<std::string> originals;
  for (const sys::DriverPackageRecord& p : sys::ReadMachineState().driverPackages) originals.push_back(p.originalName);
  EXPECT_EQ(originals, (std::vector<std::string>{"vlq07drv.inf", "vlq07usbdrv.inf"})) << "only the new packages";
  EXPECT_EQ(Published(), (std::vector<std::string>{"oem3.inf", "oem1.inf"})) << "the lowest free numbers";
}

TEST_F(Refresh, AnIncompleteDriverKeepsItsOldPackage) {
  SetVersions("1.2.3.4", "1.2.4.0");
  sys::ScriptWmiReturnValue("Win32_PrinterDriver.AddPrinterDriver", VT_I4, "5");
  mediumtest::WorkingFolder cwd(m_medium);
  RefreshDriverPackage(nullptr, cimv2, u"Orvanta", MediumInf() + u".missing");
  EXPECT_FALSE(GetPrinterDriverFiles(u"Orvanta"));
  EXPECT_TRUE(JournalLinesWith("pnputil /delete-driver oem1.inf").empty()) << "the printer driver's old package stays";
  EXPECT_EQ(JournalLinesWith("pnputil /delete-driver oem2.inf").size(), 1u) << "the USB-LAN package was added again";
}

}  // namespace driverrefreshtest
