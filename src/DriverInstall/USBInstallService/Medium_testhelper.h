// What the installer tests that install from the medium share: a copy of the built medium in a
// working folder of the test's (with the tests' stand-in of the USB install service program as
// network\AMD64\vlq07USBInstallSvc.exe), the current folder set to a folder for a while, files
// under Windows paths, and the end of the services a test started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace mediumtest {

namespace fs = std::filesystem;

// The Linux path of a Windows path under the machine root.
inline std::string Host(const std::u16string& windowsPath) { return win32::MapPath(std::u16string_view(windowsPath)); }

inline void WriteFile(const std::u16string& windowsPath, const std::string& bytes) {
  fs::create_directories(fs::path(Host(windowsPath)).parent_path());
  std::ofstream(Host(windowsPath), std::ios::binary) << bytes;
}

inline bool Exists(const std::u16string& windowsPath) { return fs::exists(Host(windowsPath)); }

// A copy of the built medium in a fresh folder of the test's: its path. With `serviceProgram`, the
// stand-in program lies in network\AMD64 in place of the built one, else none does (and, for a
// 32-bit machine, the stand-in lies in network\i386 when asked).
inline std::string LayOutMedium(bool serviceProgram = true, bool i386 = false) {
  const std::string medium = testsupport::MakeTempFolder("medium") + "/medium";
  fs::copy(VLQ07_MEDIUM_DIR, medium, fs::copy_options::recursive);
  if (serviceProgram) {
    fs::copy_file(VLQ07_INSTALL_SERVICE_STANDIN, medium + "/network/AMD64/vlq07USBInstallSvc.exe",
                  fs::copy_options::overwrite_existing);
  } else {
    fs::remove(medium + "/network/AMD64/vlq07USBInstallSvc.exe");  // the built medium has the real one
  }
  if (i386) {
    fs::create_directories(medium + "/network/i386");
    fs::copy_file(VLQ07_INSTALL_SERVICE_STANDIN, medium + "/network/i386/vlq07USBInstallSvc.exe");
  }
  return medium;
}

// The current folder is `folder` for the object's life.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) {
    WCHAR cwd[MAX_PATH] = {};
    m_previous = _wgetcwd(cwd, MAX_PATH) ? cwd : u"";
    EXPECT_TRUE(SetCurrentDirectoryW(win32::Utf8ToUtf16(folder).c_str())) << folder;
  }
  ~WorkingFolder() { SetCurrentDirectoryW(m_previous.c_str()); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::u16string m_previous;
};

// The current folder as the installers read it.
inline std::u16string CurrentFolder() {
  WCHAR cwd[MAX_PATH] = {};
  return _wgetcwd(cwd, MAX_PATH) ? cwd : u"";
}

// The journal's lines that hold the text.
inline std::vector<std::string> JournalLinesWith(const std::string& part) {
  std::vector<std::string> lines;
  for (const std::string& line : sys::ReadJournal())
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

// The service's current state (0 when it cannot be opened).
inline DWORD ServiceState(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return state;
}

// Waits (bounded) until the started service reports it runs.
inline bool ServiceComesToRun(const char16_t* name) {
  return testsupport::Eventually([&] { return ServiceState(name) == SERVICE_RUNNING; });
}

// Stops every service the test started (their processes would outlive the test).
class ServicesStopper {
 public:
  ServicesStopper() = default;
  ~ServicesStopper() { sys::StopRunningServices(); }
  ServicesStopper(const ServicesStopper&) = delete;
  ServicesStopper& operator=(const ServicesStopper&) = delete;
};

}  // namespace mediumtest
