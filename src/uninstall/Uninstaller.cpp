/*
 * Removes the whole product in one run: printers, devices, published INF files, services, driver,
 * ports, files, shortcuts and fonts, and returns an exit code. RunUninstaller first loads the
 * message texts and reads the switches, then gathers the driver's name, files, queues and ports
 * before it deletes anything, because later steps work from those facts after their registry keys
 * may be gone. The order of steps matters, above all around the spooler calls and the release of
 * the language library. Steps that fail are mostly traced and passed over, so the run goes on to
 * the end.
 */
#include "Uninstaller.h"

#include <set>

#include "DriverRemoval.h"
#include "PrinterRemoval.h"
#include "SpoolerControl.h"
#include "SystemRemoval.h"
#include "UninstallDiscovery.h"
#include "WmiOperations.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "common/files/LanguageResource.h"
#include "spooler/winspool.h"
#include "system/Sessions.h"
#include "trace/Trace.h"
#include "ui/WinUser.h"
#include "win32/Module.h"
#include "win32/Token.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace uninstall {

namespace {

// The command line is read into this many characters, the terminator included.
constexpr std::size_t kCommandLineLength = MAX_PATH;
// Message texts are read into this many characters.
constexpr int kTextLength = MAX_PATH;

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// The text after the program's path and the blanks that follow it, as CommandLineToArgvW reads
// the first argument: a path beginning with a double quote runs to the next one (or the end),
// any other to the first blank or tab.
std::u16string_view AfterProgramPath(std::u16string_view line) {
  std::size_t end = 0;
  if (!line.empty() && line[0] == u'"') {
    const std::size_t close = line.find(u'"', 1);
    end = close == std::u16string_view::npos ? line.size() : close + 1;
  } else {
    while (end < line.size() && line[end] != u' ' && line[end] != u'\t') ++end;
  }
  while (end < line.size() && (line[end] == u' ' || line[end] == u'\t')) ++end;
  return line.substr(end);
}

// One message text of the loaded library (or of the program, which holds none); empty when the
// string is missing.
bool LoadText(HMODULE module, UINT id, std::u16string& text) {
  // LoadStringW cuts a longer text to 259 characters and returns 0 for a missing one, which
  // empties the caller's string.
  WCHAR buffer[kTextLength] = {};
  const int length = LoadStringW(module, id, buffer, kTextLength);
  text.assign(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
  return length > 0;
}

// Whether the module loader finds a module for the path (the file of "x\\vlq07enu.DLL" is the
// library's own file name in that folder).
bool ModuleExists(const std::u16string& path) { return !path.empty() && !win32::ModuleFilePath(path).empty(); }

void ShowBox(const std::u16string& text, const std::u16string& caption, UINT style, UINT id) {
  TRACE_INFO("RunUninstaller: box %u", id);
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_SETFOREGROUND | MB_SYSTEMMODAL | style);
}

// Enables the shutdown privilege in the process token; false (traced) when the token cannot be
// opened or the privilege not enabled.
bool EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TRACE_ERROR("RunUninstaller: cannot open the process token (%u)", GetLastError());
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also succeeds when the token does not hold the privilege; only
  // GetLastError, read straight after it, tells the two apart.
  bool enabled = LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                 GetLastError() == ERROR_SUCCESS;
  if (!enabled) TRACE_ERROR("RunUninstaller: cannot enable SeShutdownPrivilege (%u)", GetLastError());
  CloseHandle(token);
  return enabled;
}

// The spooler's printer-driver directory followed by "\3\"; false when the spooler cannot name it.
bool ReadDriverDirectory(std::u16string& directory) {
  // The size is passed in bytes, 520 for the 260 characters.
  WCHAR buffer[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &needed)) {
    TRACE_ERROR("RunUninstaller: no printer-driver directory (%u)", GetLastError());
    return false;
  }
  directory = std::u16string(buffer) + u"\\3\\";
  return true;
}

}  // namespace

UninstallSwitches ReadUninstallSwitches(std::u16string_view commandLine) {
  // At most 259 characters count, so a switch beyond them has no effect.
  const std::u16string_view cut = commandLine.substr(0, kCommandLineLength - 1);
  const std::u16string_view arguments = AfterProgramPath(cut);
  UninstallSwitches switches;
  // The switches are looked for anywhere in the arguments, with regard to case: "-qs" sets quiet
  // but not the job count. The program's path is left out because a folder such as "my-setup"
  // would otherwise match "-s".
  switches.quiet = Contains(arguments, u"-q");
  switches.automatic = Contains(arguments, u"-a");
  switches.jobCount = Contains(arguments, u"-s");
  return switches;
}

// With the code "DEU" the names tried are "vlq07DEU.DLL", or "vlq07UIDEU.DLL" for the variant, and
// then the zmt04 library, whose name does not depend on the language. The caller must free the
// module returned; null means that none was found or loaded.
HMODULE LoadUiResourceDll(bool uiVariant) {
  const std::u16string code = GetUiLanguageCode();
  std::u16string name;
  if (win32::EqualIgnoreCaseOrdinal(code, u"ENU"))
    name = uiVariant ? u"vlq07UI.DLL" : u"vlq07enu.DLL";
  else
    name = (uiVariant ? u"vlq07UI" : u"vlq07") + code + u".DLL";
  BSTR path = GetDriverFilePath(SysAllocString(name.c_str()));
  if (!path) {
    TRACE_ERROR("LoadUiResourceDll: the driver directory is unknown");
    return nullptr;
  }
  std::u16string file = path;
  SysFreeString(path);
  if (!ModuleExists(file)) {
    path = GetDriverFilePath(SysAllocString(uiVariant ? u"zmt04UI.DLL" : u"zmt04enu.DLL"));
    file = path ? path : u"";
    SysFreeString(path);
    if (!ModuleExists(file)) {
      TRACE_WARNING("LoadUiResourceDll: no language resource library");
      return nullptr;
    }
  }
  // Loaded as data, the library gives its strings without running any of its code.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) TRACE_ERROR(u"LoadUiResourceDll: cannot load %s (%u)", file.c_str(), GetLastError());
  return module;
}

int RunUninstaller(std::u16string_view commandLine) {
  const bool usbPortAtStart = AnyPortStartsWith(kUsbPortPrefix);

  HMODULE resources = LoadUiResourceDll(false);
  std::u16string caption;
  // A library without the caption string is given up for the variant. If that has none either, the
  // run turns quiet, since there are no texts to show.
  if (!LoadText(resources, kCaptionString, caption)) {
    if (resources) FreeLibrary(resources);
    resources = LoadUiResourceDll(true);
  }
  bool quiet = !LoadText(resources, kCaptionString, caption);
  const UninstallSwitches switches = ReadUninstallSwitches(commandLine);
  quiet = quiet || switches.quiet;
  const bool automatic = switches.automatic;
  const bool interactive = !quiet && !automatic;

  std::u16string driverName;
  if (!FindInstalledDriverName(driverName)) driverName = kProductDriverName;
  // Asking for the job count ends the run here, before anything is changed, and the count itself
  // is the exit code.
  if (switches.jobCount) {
    const DWORD jobs = CountPrinterJobs(driverName);
    TRACE_INFO(u"RunUninstaller: %u jobs in %s", jobs, driverName.c_str());
    if (resources) FreeLibrary(resources);
    return static_cast<int>(jobs);
  }

  std::u16string queueDriverName;
  // The driver's name is used here as a queue name. If a queue of that name exists, its driver is
  // the one whose files and keys are removed.
  if (!GetQueueDriverName(driverName, queueDriverName)) queueDriverName = driverName;
  std::u16string dependentFiles, dataFile;
  if (!ReadDriverFileLists(queueDriverName.c_str(), dependentFiles, dataFile)) {
    dependentFiles.clear();
    dataFile = kProductDataFile;
  }
  LoadText(resources, kCaptionString, caption);
  // Must come before the printers are deleted, because the sets are read from the queues' own
  // registry keys.
  const DriverQueues sets = FindDriverQueuesInRegistry();

  if (IsDataFileInUse(dataFile)) {
    PurgePendingPrintJobs();
    DeleteProductPrinters();
    TRACE_INFO("RunUninstaller: printers deleted");
  } else if (!quiet) {
    std::u16string text;
    // This box needs only a run that is not quiet, so it can appear with "-a"; the next one
    // cannot.
    if (usbPortAtStart) {
      LoadText(resources, kUsbPortString, text);
      ShowBox(text, caption, MB_ICONINFORMATION, kUsbPortString);
    }
    if (!automatic && LoadText(resources, kNoPrinterString, text))
      ShowBox(text, caption, MB_ICONINFORMATION, kNoPrinterString);
  }

  RemoveQueueDevices(sets.queues);
  EnableAllTokenPrivileges();
  std::u16string driverDirectory;
  // Without the directory the run still goes on; the failure only changes the exit code and, in an
  // interactive run, adds a box at the end.
  const bool haveDriverDirectory = ReadDriverDirectory(driverDirectory);
  if (haveDriverDirectory) RememberDriverDirectory(driverDirectory);

  TRACE_INFO("RunUninstaller: spooler cycle");
  RestartSpooler(false);
  RestartSpooler(true);
  RemoveEnumeratedUsbDevices();
  // One of the two Vista sections is chosen by version, while the WIN7 and WIN10 ones are tried on
  // every system.
  DeletePublishedInfs(u"Orvanta", IsVistaOrLater() ? u"INSTALL_VLQ_VISTA" : u"INSTALL_VLQ_PRE_VISTA");
  DeletePublishedInfs(u"Orvanta", u"INSTALL_VLQ_WIN7");
  DeletePublishedInfs(u"Orvanta", u"INSTALL_VLQ_WIN10");
  DeletePublishedInfs(u"OrvantaUSBLan.DeviceDesc", u"Orvanta High Speed USB Connection");
  DeletePublishedInfs(u"Orvanta.DeviceDesc", u"Orvanta High Speed USB Connection");

  // Shared by the two calls that receive its address, here and at the driver files, and read only
  // after both.
  int restartNeeded = 0;
  RemoveSiblingUsbLanService(&restartNeeded);
  DeleteSystemFiles();
  StopAndDeleteServices();
  DeleteDriverAndKeys(queueDriverName, sets.queues);
  RemovePortsAndMonitor(sets.ports);
  TRACE_INFO("RunUninstaller: driver, ports and monitor removed");
  StopClientNotify();
  RestartSpooler(false);

  // The texts are copied out now because the library lies among the driver files, and Windows does
  // not delete a file that is still loaded.
  std::u16string removedText, restartText, noDirectoryText;
  LoadText(resources, kRemovedString, removedText);
  LoadText(resources, kRestartString, restartText);
  LoadText(resources, kNoDriverDirectoryString, noDirectoryText);
  if (resources) FreeLibrary(resources);
  resources = nullptr;
  TRACE_INFO("RunUninstaller: language resource library released");

  DeleteDriverFiles(dependentFiles, dataFile, &restartNeeded);
  RemoveDataFolder();
  RemoveShortcutsAndFolders();
  TRACE_INFO("RunUninstaller: files, folders and shortcuts removed");
  RestartSpooler(true);
  RemoveMagstripeFonts();
  TRACE_INFO("RunUninstaller: fonts removed");

  if (interactive) ShowBox(removedText, caption, MB_ICONINFORMATION, kRemovedString);
  if (restartNeeded && interactive) {
    TRACE_INFO("RunUninstaller: box %u", kRestartString);
    if (MessageBoxW(nullptr, restartText.c_str(), caption.c_str(),
                    MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_ICONQUESTION | MB_YESNO) == IDYES) {
      // ExitWindowsEx needs this privilege. A failure to enable it is not checked here, as the
      // refused restart is traced below.
      EnableShutdownPrivilege();
      RemoveEnumeratedUsbDevices();
      if (!ExitWindowsEx(EWX_REBOOT, 0)) TRACE_ERROR("RunUninstaller: the restart was refused (%u)", GetLastError());
    }
  }
  // A missing driver directory outranks a needed restart, so that code replaces the one set here.
  int exitCode = restartNeeded ? kUninstallRestartNeeded : kUninstallDone;
  if (!haveDriverDirectory) {
    if (interactive) ShowBox(noDirectoryText, caption, MB_ICONINFORMATION, kNoDriverDirectoryString);
    exitCode = kUninstallNoDriverDirectory;
  }
  RemoveEnumeratedUsbDevices();
  TRACE_INFO("RunUninstaller: exit code %d", exitCode);
  return exitCode;
}

}  // namespace uninstall
