// What the network installer's tests share: a medium of their own with a language monitor module
// of a chosen product version (the process's working folder while it lives), and the installed
// driver's module and USB components placed in the machine root's folders.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FileDeployer.h"
#include "common/files/PackageNames.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

namespace netinstalltest {

namespace fs = std::filesystem;

// The module of that product version ("5.1.2"), built for these tests.
inline std::string VersionModule(std::string version) {
  for (char& c : version)
    if (c == '.') c = '_';
  return testsupport::BinaryFolder() + "/libnetinstall_version_" + version + ".so";
}

inline void PlaceFile(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << source << " -> " << target << ": " << ec.message();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// A medium whose driver (and USB-LAN driver) is of the version given; an empty version leaves the
// module out, "text" puts a file without a version block in its place. The working folder is the
// medium (or its subfolder `workIn`) while the object lives.
class TestMedium {
 public:
  explicit TestMedium(const std::string& driverVersion, const std::string& usbLanVersion = "5.1.3",
                      const std::string& workIn = "") {
    root_ = testsupport::MakeTempFolder("medium");
    Put(root_ + "/network/AMD64/vlq07mon.dll", driverVersion);
    Put(root_ + "/USB/Windows10/AMD64/vlq07bdblan.sys", usbLanVersion);
    std::error_code ec;
    fs::create_directories(root_ + "/" + workIn, ec);
    previous_ = fs::current_path(ec);
    fs::current_path(root_ + "/" + workIn, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  ~TestMedium() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }
  TestMedium(const TestMedium&) = delete;
  TestMedium& operator=(const TestMedium&) = delete;

  const std::string& Root() const { return root_; }

  static void Put(const std::string& path, const std::string& version) {
    std::error_code ec;
    fs::remove(path, ec);
    if (version.empty()) return;
    if (version == "text") return WriteText(path, "no version block");
    PlaceFile(VersionModule(version), path);
  }

 private:
  std::string root_;
  fs::path previous_;
};

// The installed driver's language monitor module of the version (empty: none installed).
inline void InstallDriverModule(const std::string& version) {
  CFileDeployer deployer;
  TestMedium::Put(win32::MapPath(deployer.m_driverDirectory + kMonitorFile), version);
}

// The installed USB-LAN kernel driver of the version and the deployed web proxy program (empty:
// neither).
inline void InstallUsbComponents(const std::string& version) {
  CFileDeployer deployer;
  TestMedium::Put(win32::MapPath(deployer.m_system32Folder + kDriversFolder + kUsbLanDriverFile), version);
  const std::string proxy =
      win32::MapPath(deployer.m_commonAppDataFolder + u"\\Mirelda\\Orvanta\\Service" + kWebProxyServiceFile);
  std::error_code ec;
  fs::remove(proxy, ec);
  if (!version.empty()) WriteText(proxy, "program");
}

// The recording stand-in as the program at the path (a Linux path), ending with `exitCode`; what
// it records starts empty.
inline void PlaceRecorder(const std::string& path, int exitCode) {
  PlaceFile(testsupport::BinaryFolder() + "/vlq07ProgramRecorder", path);
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  const std::string base = win32::MachineRoot() + "/" + fs::path(path).filename().string();
  WriteText(base + ".exit", std::to_string(exitCode));
  fs::remove(base + ".txt", ec);
}

// What the recorder at a path of that file name recorded, one line per run.
inline std::string Recorded(const std::string& fileName) {
  std::ifstream in(win32::MachineRoot() + "/" + fileName + ".txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace netinstalltest
