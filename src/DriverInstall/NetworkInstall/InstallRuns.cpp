/*
 * Carries out the runs: installing a printer, reinstalling over an existing driver, starting the
 * medium's uninstaller and printing a sample card on a queue. The install runs deploy data files,
 * enable the process privileges, call InstallPrinter with a WMI session they own, and then start
 * the web proxy program. The order matters, since later steps use what the earlier ones put in
 * place and a failed step keeps the following ones from running. The smaller functions report
 * through a bool or an exit code, and most failures are also traced.
 */
#include "InstallRuns.h"

#include <memory>

#include "DataFolders.h"
#include "DriverRefresh.h"
#include "FileDeployer.h"
#include "InstallMode.h"
#include "PrinterInstall.h"
#include "ProcessStarters.h"
#include "SpoolerControl.h"
#include "WmiOperations.h"
#include "WmiSession.h"
#include "common/UserSession.h"
#include "common/files/PackageNames.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "win32/Files.h"

namespace {

const std::u16string kWebProxyProgramName = u"vlq07XPSWinService.exe";
const std::u16string kSpoolerProgramName = u"spoolsv.exe";

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool RunNetworkInstall(std::int32_t mode, bool skipPropertiesDialog, std::string printerAddress, bool driverInstalled,
                       bool printSampleCard, bool displayDashboard) {
  CFileDeployer deployer;
  // Read before anything here can start the program, because the last step decides by this first
  // state.
  const bool webProxyRan = IsProcessRunning(kWebProxyProgramName);

  if (mode == 2) {
    DriverVersion installed, media;
    GetInstalledDriverVersion(deployer, installed);
    GetMediaProductVersion(deployer, media);
    // Neither version is less than the other, so they are equal, for example 5.1.3 and 5.1.3. A
    // USB install then ends after the web proxy calls, without data deployment or InstallPrinter.
    if (!(installed < media) && !(media < installed)) {
      TRACE_INFO("RunNetworkInstall: the USB install finds the medium's driver installed; the web proxy only");
      if (webProxyRan) {
        RunWebProxyServiceProgram(u" -k");
        RunWebProxyServiceProgram(u" -s");
      } else {
        RunWebProxyServiceProgram(u" -i");
      }
      return true;
    }
  }

  bool succeeded = true;
  if (!driverInstalled) {
    // The steps stop at the first failure, so the settings are not copied when a folder could not
    // be created.
    succeeded = CreateDataFolders(deployer) && CreateCardPrinterFolder() && CopyUserSettingsFolder(deployer);
    if (succeeded) {
      CreateStartMenuEntries(deployer);
      if (!IsProcessRunning(kSpoolerProgramName)) RestartSpooler(true);
    }
    // Written whether or not the deployment succeeded.
    WriteLanguageSettings();
    if (!succeeded) TRACE_ERROR("RunNetworkInstall: the data deployment failed");
  }

  if (succeeded) {
    auto* session = new CWmiSession();
    const DWORD privileges = EnableAllTokenPrivileges();
    if (privileges != 0) {
      TRACE_ERROR("RunNetworkInstall: the privileges cannot be enabled (error %u)", privileges);
      session->Release();
      succeeded = false;
    } else {
      if (mode == 2) printerAddress.clear();
      succeeded = InstallPrinter(session, skipPropertiesDialog, mode == 2, printerAddress, false, printSampleCard,
                                 displayDashboard);
    }
    // The session belongs to this function and is deleted on both paths, so InstallPrinter must
    // not delete it.
    delete session;
  }

  if (!webProxyRan && succeeded) RunWebProxyServiceProgram(u" -i");
  TRACE_INFO("RunNetworkInstall: %s", succeeded ? "succeeded" : "failed");
  return succeeded;
}

// Replaces the files of an existing installation and installs the printer again. The checks that
// can refuse the run come first, before files are removed; from the first web proxy call on there
// is no way back to the old state.
bool PrepareReinstall(bool usb) {
  CFileDeployer deployer;
  bool purged = true;
  // With no waiting jobs there is nothing to purge, and the preset true lets the run go on.
  if (AnyDriverQueueHasJobs()) purged = PurgePendingPrintJobs();

  auto* session = new CWmiSession();
  const DWORD privileges = EnableAllTokenPrivileges();
  if (privileges != 0 || !purged) {
    TRACE_ERROR("PrepareReinstall: privileges (error %u) or the purge of the pending jobs failed", privileges);
    session->Release();
    delete session;
    return false;
  }
  // The deployed copy has to be called before RemoveOldFiles, which clears the old programs out of
  // the data folder.
  RunDeployedWebProxyServiceProgram(u" -k");
  RunDeployedWebProxyServiceProgram(u" -u");
  RestartSpooler(false);
  TRACE_INFO("PrepareReinstall: the old programs and program folders of the data folder go");
  RemoveOldFiles(deployer);
  // Follows the removal because it creates the data folders and copies the settings anew.
  RefreshDataFiles();
  WriteLanguageSettings();
  RestartSpooler(true);
  TRACE_INFO("PrepareReinstall: the printer install step of the upgrade");

  const std::string address = usb ? std::string() : std::string("0.0.0.0");
  // The fifth argument is true here and false in RunNetworkInstall. The dialog is skipped, and
  // neither a sample card nor the dashboard is asked for.
  const bool installed = InstallPrinter(session, true, usb, address, true, false, false);
  delete session;
  if (!installed) {
    TRACE_ERROR("PrepareReinstall: the printer install step failed");
    return false;
  }
  CreateStartMenuEntries(deployer);
  RunWebProxyServiceProgram(u" -i");
  return true;
}

bool DeleteInstalledBudFile() {
  CFileDeployer deployer;
  const std::u16string bud = deployer.m_driverDirectory + kDriverBudFile;
  if (!FileExists(bud)) return true;
  if (DeleteFileW(bud.c_str())) return true;
  // A null target together with the delay flag has Windows delete the file at the next start. This
  // covers a file that is still in use, and it counts as success.
  if (MoveFileExW(bud.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    TRACE_WARNING(u"DeleteInstalledBudFile: %s goes at the next start", bud.c_str());
    return true;
  }
  TRACE_ERROR(u"DeleteInstalledBudFile: %s stays (error %u)", bud.c_str(), GetLastError());
  return false;
}

// Runs all its steps even when one fails: the results are only traced and the function returns
// true. The calls stand inside the trace arguments, so removing a trace line would remove the step
// with it.
bool RefreshDataFiles() {
  CFileDeployer deployer;
  TRACE_INFO("RefreshDataFiles: bud file %d", DeleteInstalledBudFile());
  TRACE_INFO("RefreshDataFiles: data folders %d", CreateDataFolders(deployer));
  TRACE_INFO("RefreshDataFiles: card-image folder %d", CreateCardPrinterFolder());
  TRACE_INFO("RefreshDataFiles: settings files %d", CopyUserSettingsFolder(deployer));
  const std::u16string pipeline = deployer.m_driverDirectory + kPipelineConfigFile;
  if (FileExists(pipeline) && !DeleteFileW(pipeline.c_str()))
    TRACE_WARNING(u"RefreshDataFiles: %s stays (error %u)", pipeline.c_str(), GetLastError());
  return true;
}

std::int32_t RunMediaUninstaller() {
  CFileDeployer deployer;
  const std::u16string path =
      deployer.m_workingFolder + kMediumNetworkFolder + kProcessorAmd64Folder + kUninstallerFile;
  WCHAR shortPath[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
  // 0 means the path does not exist or cannot be read; a value of MAX_PATH or more is the size
  // needed, and the buffer then holds no usable path.
  if (length == 0 || length >= MAX_PATH) {
    TRACE_ERROR(u"RunMediaUninstaller: no uninstaller at %s", path.c_str());
    return 4;
  }
  // The path is quoted so that a medium folder with blanks stays one program name.
  const DWORD code = RunProcessAndWait(sys::JoinCommandLine({shortPath}) + u" -q");
  TRACE_INFO("RunMediaUninstaller: the uninstaller ended with %u", code);
  if (code == 0) return 0;
  // Codes 0 and 100 are passed on and the rest become 1, so an uninstaller that ends with 5 gives
  // 1; 4 is kept for a missing uninstaller.
  if (code == 100) return 100;
  return 1;
}

// Gives 0 when the queue uses the expected driver, 1 when it does not or its data cannot be read,
// and 5 when the queue cannot be opened.
std::int32_t CheckQueueUsesDriver(const std::u16string& queueName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(queueName.c_str(), &printer, nullptr)) {
    TRACE_ERROR(u"CheckQueueUsesDriver: %s cannot be opened (error %u)", queueName.c_str(), GetLastError());
    return 5;
  }
  std::int32_t result = 1;
  DWORD needed = 0;
  // The first call has no buffer and is expected to fail; it reports the size needed, which
  // includes the strings the structure points to.
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]());
    if (GetPrinterW(printer, 2, buffer.get(), needed, &needed)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get());
      // The driver name points into the buffer, so it is compared while the buffer is alive. The
      // whole name must match, including case.
      if (info->pDriverName && std::u16string(info->pDriverName) == u"Orvanta") result = 0;
    }
  }
  ClosePrinter(printer);
  TRACE_INFO(u"CheckQueueUsesDriver: %s gives %d", queueName.c_str(), result);
  return result;
}

std::int32_t PrintSampleCardOnQueue(const std::u16string& queueName) {
  const std::int32_t check = CheckQueueUsesDriver(queueName);
  // A queue that cannot be opened (5) or has another driver (1) ends here, before a command is
  // started.
  if (check != 0) return check;
  CFileDeployer deployer;
  // Each argument is quoted by the command-line rules, so that a queue name holding quotes
  // reaches the plug-in as one argument.
  const std::u16string command =
      u"/C " +
      sys::JoinCommandLine({u"rundll32", deployer.m_driverDirectory + kUiPluginFile + u",PrintSampleCard", queueName});
  return RunCmdCommand(command) ? 0 : 1;
}
