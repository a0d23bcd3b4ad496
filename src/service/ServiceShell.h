// The program vlq07XPSWinService: a console program that is also the Windows service
// "OrvantaUSBWatcher". Started with a switch it acts on the service control manager (install,
// stop, uninstall, start, self test) and ends; started without one (as the manager starts it) it
// runs the service, which keeps the USB web proxy host and the USB printer status program
// vlq07USBPrinterStatus alive and hands its device events to the host.
//
// Threads: the main thread runs the control dispatcher, which calls ServiceCtrlHandlerEx; the
// dispatcher runs ServiceMain on a thread of its own; the watchdog has its own. The status
// program's record is read and written under its mutex, the watchdog's run flag is atomic, and
// the current host is changed under the shell's mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "UsbWebProxyHost.h"
#include "system/Processes.h"
#include "system/winsvc.h"
#include "win32/WinTypes.h"

namespace usb_web_proxy {

inline constexpr char16_t kServiceName[] = u"OrvantaUSBWatcher";
inline constexpr char16_t kStatusProgramName[] = u"vlq07USBPrinterStatus.exe";
inline constexpr DWORD kImagePathMax = 500;

enum class ServiceSwitch { Install, Stop, Uninstall, Start, SelfTest, RunService };

// The switch a first argument names, compared without regard to case; anything else, or none,
// runs the service.
ServiceSwitch ParseServiceSwitch(std::u16string_view firstArgument);

// The image path from the module's file name: the name when its fourth character from the end is
// "." (a three-letter extension), else empty.
std::u16string ImagePathFromModuleName(std::u16string_view moduleName);
// The image path with everything from its last "." replaced by ".log"; empty for an empty path.
std::u16string LogPathOf(std::u16string_view imagePath);
// The folder of a path, up to and including its last "\" or "/"; empty without one.
std::u16string FolderOf(std::u16string_view path);

// The state of the process, one instance.
struct ServiceProcessState {
  std::u16string imagePath;
  std::u16string logPath;
  std::u16string firstArgument;
  std::u16string statusProgramCommand = kStatusProgramName;

  // The last status program this process launched and watches; no process handle until then.
  std::mutex statusProgramMutex;
  PROCESS_INFORMATION statusProgram{};

  std::atomic<bool> watchdogRun{true};

  // The status record, the status handle and the current host, under the shell's mutex.
  std::mutex shellMutex;
  SERVICE_STATUS serviceStatus{};
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::shared_ptr<UsbWebProxyHost> currentHost;
};

ServiceProcessState& ProcessState();

// Fills the image path, the log path and the first argument (args[0] is the program).
void InitProcessState(const std::vector<std::u16string>& args);

// Acts on the first argument; the process's exit code: 0 when the switch did its work (the
// service ran and stopped), 1 when it did not.
int RunServiceProgram(const std::vector<std::u16string>& args);

// The manager operations. Each failure is traced.
// Creates the service (a failure, such as an existing service, only traced) and starts it; true
// when it was started or runs already.
bool InstallService();
// Sends the stop control; true when it was accepted. Does not wait for the service to stop.
bool StopService();
// Stops and deletes the service; only after a successful deletion its two registry keys go; the
// log file goes in every case. True when the service was deleted.
bool UninstallService();
// Opens the service, up to 30 times 1000 ms apart, and starts it once; true when it was started
// or runs already.
bool StartServiceWithRetry();
// Uninstall, install, start, launch of the status program by its bare name and its end, then
// uninstall; writes the verdict to standard output. True when the status program started.
bool RunSelfTest();

// The service.
void ServiceMain(DWORD argc, LPWSTR* argv);
DWORD ServiceCtrlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
// Makes `host` the current host; the previous one, if any, is stopped and destroyed.
void ResetProxyHost(std::shared_ptr<UsbWebProxyHost> host);

// The status program.
bool LaunchStatusProgram();
bool LaunchStatusProgramFromDriverDirectory();
void TerminateStatusProgram();
void StatusProgramWatchdog();

}  // namespace usb_web_proxy
