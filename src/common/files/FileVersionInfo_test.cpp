#include "common/files/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/files/DriverFileFolder_testhelper.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

std::string Built(const std::string& module) { return testsupport::BinaryFolder() + "/lib" + module + ".so"; }

// Puts a copy of a built module into the driver's file folder as the user-interface plug-in, or
// removes the plug-in for an empty name.
void InstallUi(const std::string& module) {
  ASSERT_TRUE(win32::CreateFolders(DriverFileFolder()));
  std::string target = DriverFileFolder() + "/libvlq07ui.so";
  std::remove(target.c_str());
  if (!module.empty()) std::filesystem::copy_file(Built(module), target);
}

// The build's version, as the English library carries it.
std::string BuildVersion() {
  CFileVersionInfo info;
  EXPECT_TRUE(info.Load(Built("vlq07enu")));
  return info.QueryString("FileVersion");
}

}  // namespace

TEST(FileVersionInfo, CompareVersionNumbers) {
  struct Case {
    std::string a, b;
    int result;
  };
  const std::string longPart = "123456789012345678901234567890";
  for (const Case& c :
       {Case{"5.3.0.12", "5.3.0.12", 0}, Case{"5.3.1", "5.3.0.99", 1}, Case{"5.3", "5.3.0.1", -1}, Case{"", "0.0", 0},
        Case{"1.10", "1.9", 1}, Case{"1a", "58", 1}, Case{"1a", "59", 0}, Case{"1.2", "1.2.0", 0},
        Case{"5.3.0.12", "5.3.0.12.0", 0}, Case{"2", "10", -1}, Case{"1.", "1", 0}, Case{"7.0.0.1", "", 1},
        // Very long parts stay defined: held at the bound, they compare equal.
        Case{"1." + longPart, "1." + longPart, 0}, Case{"1." + longPart, "1.2", 1},
        Case{"1." + longPart, "1." + longPart + "9", 0}, Case{longPart, "9" + longPart, 0}, Case{"1.-", "1.0", -1}}) {
    EXPECT_EQ(CompareVersionNumbers(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersionNumbers(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(FileVersionInfo, LoadReadsTheTranslationAndItsStrings) {
  CFileVersionInfo info;
  EXPECT_EQ(info.QueryString("FileVersion"), "");
  ASSERT_TRUE(info.Load(Built("vlq07enu")));
  std::string version = info.QueryString("FileVersion");
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(info.QueryString("ProductVersion"), version);
  EXPECT_EQ(info.QueryString("OriginalFilename"), "vlq07enu.dll");
  EXPECT_EQ(info.QueryString("NoSuchString"), "");

  // A module without a translation table loads, but its strings cannot be addressed.
  CFileVersionInfo plain;
  EXPECT_TRUE(plain.Load(Built("vlq07notrans")));
  EXPECT_EQ(plain.QueryString("FileVersion"), "");

  trace::TraceCapture capture;
  EXPECT_FALSE(info.Load(Built("vlq07missing")));
  EXPECT_EQ(info.QueryString("FileVersion"), "");
  EXPECT_TRUE(capture.HasError());
}

TEST(FileVersionInfo, GetProductVersionSearchesTheBlock) {
  std::string version = BuildVersion();
  EXPECT_EQ(GetProductVersion(Built("vlq07enu")), version);
  EXPECT_EQ(GetProductVersion(Built("vlq07notrans")), version);
  EXPECT_EQ(GetProductVersion(Built("vlq07oldversion")), "0.0.1");
  EXPECT_EQ(GetProductVersion(Built("vlq07noproduct")), "");
  EXPECT_EQ(GetProductVersion(Built("vlq07missing")), "");

  // By the Windows path of the driver's file folder, through the module naming rule.
  InstallUi("vlq07enu");
  EXPECT_EQ(GetProductVersion("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlq07ui.dll"), version);
}

TEST(FileVersionInfo, UiVersionMustMatchTheLoadedMonitor) {
  CFileVersionInfo info;
  trace::TraceCapture capture;
  EXPECT_FALSE(info.IsUiVersionMatchingMonitor());  // no monitor in this process yet
  EXPECT_TRUE(capture.HasError());

  // The monitor: a module of this build loaded under the monitor's name.
  std::string folder = testsupport::MakeTempFolder("monitor");
  std::filesystem::copy_file(Built("vlq07enu"), folder + "/libvlq07mon.so");
  HMODULE monitor = LoadLibraryW(win32::Utf8ToUtf16(folder + "/libvlq07mon.so").c_str());
  ASSERT_NE(monitor, nullptr) << GetLastError();

  struct Case {
    std::string ui;  // built module installed as the plug-in; empty: none
    bool matching;
  };
  for (const Case& c : {Case{"vlq07enu", true}, Case{"vlq07notrans", true}, Case{"vlq07oldversion", false},
                        Case{"vlq07noproduct", false}, Case{"", false}}) {
    InstallUi(c.ui);
    EXPECT_EQ(info.IsUiVersionMatchingMonitor(), c.matching) << c.ui;
  }
  FreeLibrary(monitor);
}
