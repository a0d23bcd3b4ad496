/*
 * Controls the print spooler and the service program for the installers. A restart sends a net
 * command and then polls the process list, because the command's own result is not used. The job
 * functions share one path: ListPrinters fills a raw buffer, ForEachDriverQueueWithJobs picks the
 * driver's queues with the help of CountPrinterJobs, and a callback notes or purges them. The
 * service program is looked up in one of two folders and, when found, run and followed by a fixed
 * pause. No state is kept between calls.
 */
#include "SpoolerControl.h"

#include <vector>

#include "com/OleAuto.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "common/files/PackageNames.h"
#include "common/files/ServiceFolder.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/WinError.h"

namespace {

const std::u16string kSpoolerProcess = u"spoolsv.exe";
const std::u16string kDriverName = u"Orvanta";
constexpr DWORD kServiceProgramPauseMs = 2000;

// The local, connected and network queues at level 2 in a zeroed buffer; false when the listing
// fails (the size query failing with another error than ERROR_INSUFFICIENT_BUFFER included).
bool ListPrinters(std::vector<BYTE>& buffer, DWORD& count) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;
  DWORD needed = 0;
  count = 0;
  // This call only asks for the size. With no queues it can succeed outright and leave needed at
  // 0; the second call then gets a null buffer.
  if (!EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      TRACE_ERROR("EnumPrintersW size query failed (error %u)", GetLastError());
      return false;
    }
  }
  buffer.assign(needed, 0);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.empty() ? nullptr : buffer.data(), needed, &needed, &count)) {
    TRACE_ERROR("EnumPrintersW failed (error %u)", GetLastError());
    return false;
  }
  return true;
}

// The driver's queues that have jobs.
template <typename Each>
void ForEachDriverQueueWithJobs(const std::vector<BYTE>& buffer, DWORD count, Each each) {
  // The records lie at the front of the buffer and their string pointers lead into the same
  // buffer, so it must stay unchanged during the walk.
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& p = printers[i];
    if (!p.pPrinterName || !p.pDriverName || kDriverName != p.pDriverName) continue;
    if (CountPrinterJobs(p.pPrinterName) == 0) continue;
    // The callback returns false to end the walk early, true to go on to the next queue.
    if (!each(std::u16string(p.pPrinterName))) return;
  }
}

void RunServiceProgram(const std::u16string& program, const std::u16string& arguments) {
  if (!RunCmdCommand(u"/C " + program + arguments))
    TRACE_ERROR(u"the web proxy service program %s%s could not be run", program.c_str(), arguments.c_str());
  Sleep(kServiceProgramPauseMs);
}

}  // namespace

void RestartSpooler(bool start) {
  RunCmdCommand(start ? u" /C net start spooler /y" : u" /C net stop spooler /y");
  const ULONGLONG begin = GetTickCount64();
  // One comparison serves both directions. The first look comes before any sleep, so a state
  // already reached costs no wait; after that the looks come at about 1000, 2000 and so on up to
  // 60000 ms, where the wait ends.
  while (IsProcessRunning(kSpoolerProcess) != start) {
    if (GetTickCount64() - begin >= kSpoolerWaitLimitMs) {
      TRACE_ERROR("RestartSpooler: the spooler did not %s within %u ms", start ? "start" : "stop", kSpoolerWaitLimitMs);
      return;
    }
    Sleep(1000);
  }
  TRACE_INFO("RestartSpooler: the spooler %s", start ? "runs" : "is stopped");
}

DWORD CountPrinterJobs(const std::u16string& queueName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(queueName.c_str(), &printer, nullptr)) return 0;
  DWORD count = 0;
  DWORD needed = 0;
  DWORD returned = 0;
  // The result is ignored because a size query normally fails. A queue without jobs leaves needed
  // at 0, and the count stays 0. At most 0xFFFF jobs are asked for.
  EnumJobsW(printer, 0, 0xFFFF, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> jobs(needed, 0);
  if (EnumJobsW(printer, 0, 0xFFFF, 1, jobs.empty() ? nullptr : jobs.data(), needed, &needed, &returned))
    count = returned;
  ClosePrinter(printer);
  return count;
}

bool AnyDriverQueueHasJobs() {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!ListPrinters(buffer, count)) return false;
  bool found = false;
  ForEachDriverQueueWithJobs(buffer, count, [&](const std::u16string&) {
    found = true;
    return false;
  });
  return found;
}

bool PurgePendingPrintJobs() {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!ListPrinters(buffer, count)) return false;
  // This counts the queues of all drivers, so the function returns true even when none of them
  // belongs to this driver.
  if (count == 0) {
    TRACE_INFO("PurgePendingPrintJobs: no printers");
    return false;
  }
  ForEachDriverQueueWithJobs(buffer, count, [](const std::u16string& queue) {
    // Purging needs administrative access to the queue, which a handle opened with default rights,
    // as in CountPrinterJobs, need not have.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(queue.c_str(), &printer, &defaults)) {
      TRACE_ERROR(u"PurgePendingPrintJobs: cannot open %s (error %u)", queue.c_str(), GetLastError());
      return true;
    }
    if (!SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE))
      TRACE_ERROR(u"PurgePendingPrintJobs: purging %s failed (error %u)", queue.c_str(), GetLastError());
    else
      TRACE_INFO(u"PurgePendingPrintJobs: purged %s", queue.c_str());
    ClosePrinter(printer);
    return true;
  });
  return true;
}

DWORD RunWebProxyServiceProgram(const std::u16string& arguments) {
  // The constant starts with a backslash, needed when it is appended to a folder below; here the
  // bare file name is passed, hence the + 1.
  BSTR path = GetDriverFilePath(SysAllocString(kWebProxyServiceFile.c_str() + 1));
  const std::u16string program = path ? std::u16string(path) : std::u16string();
  SysFreeString(path);
  if (program.empty() || !FileExists(program)) {
    TRACE_INFO(u"RunWebProxyServiceProgram: %s is missing, nothing run", program.c_str());
    return 0;
  }
  RunServiceProgram(program, arguments);
  return 0;
}

DWORD RunDeployedWebProxyServiceProgram(const std::u16string& arguments) {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    TRACE_ERROR("RunDeployedWebProxyServiceProgram: no common application-data folder");
    return 0;
  }
  const std::u16string program =
      std::u16string(folder) + u"\\Mirelda\\" + kDriverName + kServiceFolder + kWebProxyServiceFile;
  WCHAR shortPath[MAX_PATH] = {};
  // A missing file has no short path and gives 0, so this is also the existence check. A length of
  // MAX_PATH or more means the buffer was too small and holds no usable path.
  const DWORD length = GetShortPathNameW(program.c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    TRACE_INFO(u"RunDeployedWebProxyServiceProgram: %s is missing, nothing run", program.c_str());
    return 0;
  }
  RunServiceProgram(shortPath, arguments);
  return 0;
}
