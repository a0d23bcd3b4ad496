// The network installer's entry: the Start-menu folder, the shortcuts of the older package, the
// parse of the command line and the dispatch on the mode, with the exit code of the whole run.
#include <exception>

#include "FileDeployer.h"
#include "InstallCommandLine.h"
#include "InstallRuns.h"
#include "common/files/PackageNames.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"

namespace {

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The older package kept its shortcuts in "\Mirelda Printers"; they go, the folder stays.
void DeleteOldShortcuts(const std::u16string& startMenu) {
  const std::u16string folder = startMenu + u"\\Mirelda Printers";
  if (!IsFolder(folder)) return;
  for (const std::u16string& name : {kUninstallShortcutFile, u"\\" + kDashboardShortcutFile}) {
    const std::u16string link = folder + name;
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!DeleteFileW(link.c_str()))
      TRACE_WARNING(u"DeleteOldShortcuts: %s stays (error %u)", link.c_str(), GetLastError());
  }
}

// The run of the mode and the sample-card step after it; the exit code.
int Dispatch(const InstallRequest& request) {
  CFileDeployer deployer;
  deployer.m_installMode = request.mode;
  bool succeeded = true;
  switch (request.mode) {
    case 3: return RunMediaUninstaller();
    case 4: return PrepareReinstall(false) ? 0 : 1;
    case 5: succeeded = PrepareReinstall(true); break;
    case 1:
    case 2:
      succeeded = RunNetworkInstall(request.mode, request.skipPropertiesDialog, request.printerAddress,
                                    request.driverInstalled, request.printSampleCard, request.displayDashboard);
      break;
    default: break;
  }
  if (!succeeded) return 1;
  if (request.printSampleCard && !request.printerName.empty()) return PrintSampleCardOnQueue(request.printerName);
  return 0;
}

}  // namespace

int NetworkInstallerMain(const char* commandLine) {
  WCHAR startMenu[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, startMenu))) {
    TRACE_ERROR("vlq07netinstall: the all-users Start-menu folder cannot be found");
    return -1;
  }
  DeleteOldShortcuts(startMenu);

  InstallRequest request;
  int exitCode = 0;
  try {
    // The parse reads what is installed through a file deployer, which raises an error when a
    // system folder cannot be had: that ends the run like a failed run.
    exitCode = ParseInstallerCommandLine(commandLine ? commandLine : "", request);
    if (exitCode != 0) {
      TRACE_ERROR("vlq07netinstall: the command line ends the run with %d", exitCode);
      return exitCode;
    }
    TRACE_INFO("vlq07netinstall: mode %d, address %s", request.mode, request.printerAddress.c_str());
    exitCode = Dispatch(request);
  } catch (const std::exception& e) {
    TRACE_ERROR("vlq07netinstall: %s", e.what());
    exitCode = 1;
  } catch (...) {
    TRACE_ERROR("vlq07netinstall: an error that is no standard exception ended the run");
    exitCode = 1;
  }
  TRACE_INFO("vlq07netinstall: exit code %d", exitCode);
  return exitCode;
}
