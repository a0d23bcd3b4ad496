// The spooler's store: printers (queues), ports, drivers, printer data, the driver directories
// and the jobs of the machine, in one SQLite database, <machine root>/spooler/spooler.db; each
// job's spool data is a file beside it (<machine root>/spooler/jobs/<id>.spl).
//
// Why a database of its own rather than registry keys: the spooler's records are rows with
// several columns (a queue's ports, driver, attributes, devmode, status) that are read and
// changed together, and later jobs join them; one transaction per change keeps a queue and its
// printer data consistent when a process dies in the middle. The database runs in WAL mode with a
// busy timeout, so every process of the machine reads and writes it at the same time.
//
// Names of printers, ports, drivers, keys and values compare without regard to ASCII letter
// case, as the Windows spooler does. The client interface (winspool.h) and installers and tests
// (to seed ports and drivers, which have no client call here) use this class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/WinTypes.h"

namespace spooler {

struct PrinterRecord {
  std::u16string name;  // "Card Printer", or "\\server\queue" for a connection
  std::u16string shareName;
  std::u16string ports;  // "USB001" or "USB001,USB002" (pooled)
  std::u16string driver;
  std::u16string comment;
  std::u16string location;
  std::u16string sepFile;
  std::u16string printProcessor = u"winprint";
  std::u16string datatype = u"RAW";
  std::u16string parameters;
  DWORD attributes = 0;
  DWORD priority = 1;
  DWORD defaultPriority = 0;
  DWORD startTime = 0;
  DWORD untilTime = 0;
  DWORD status = 0;
  std::vector<BYTE> devmode;  // the whole device mode (public part and driver extra), or empty
};

struct PortRecord {
  std::u16string name;     // "USB001", "IP_192.168.10.25", "nul:", "C:\OUT.XPS"
  std::u16string monitor;  // "USB Monitor", "Standard TCP/IP Port", "Local Port", or a language monitor
  std::u16string description;
  // Where the port monitor reaches the printer: for a USB port the device (a Unix socket such as
  // the printer emulator's USB front end, or a USB printer node), for a local port the file name;
  // a Standard TCP/IP port keeps its address in its registry key instead.
  std::u16string device;
};

struct DriverRecord {
  std::u16string name;
  std::u16string environment = u"Windows x64";
  DWORD version = 3;
  std::u16string driverPath;
  std::u16string dataFile;
  std::u16string configFile;
  // The language monitor the spooler loads for the driver's queues ("VLQ Language Monitor"), or
  // empty for none.
  std::u16string monitor;
  std::u16string helpFile;
  std::vector<std::u16string> dependentFiles;  // full paths, in the order the driver lists them
  std::u16string defaultDataType;
  std::u16string manufacturer;
  std::u16string infPath;  // the setup information file the driver was installed from
  // The filter classes registered for the driver ("{CLSID}"), which go when it is deleted.
  std::vector<std::u16string> filterClasses;
};

// A job's way through the spooler.
enum class JobStage : DWORD {
  kSpooling = 0,  // StartDocPrinter done, data still coming
  kQueued = 1,    // EndDocPrinter done, waiting for its queue's turn
  kPrinting = 2,  // handed to the port
  kPrinted = 3,   // past EndDocPort: never run again, whatever its status says
  kFailed = 4,    // ended without reaching the port's end
};

struct JobRecord {
  DWORD id = 0;
  std::u16string printer;
  std::u16string machine;
  std::u16string user;
  std::u16string document;
  std::u16string datatype = u"RAW";
  std::u16string outputFile;
  std::u16string statusText;
  DWORD status = 0;  // JOB_STATUS_ bits
  DWORD priority = 1;
  DWORD position = 0;  // 1-based place in its queue (filled when read)
  DWORD size = 0;      // bytes spooled
  DWORD pagesPrinted = 0;
  JobStage stage = JobStage::kSpooling;
  std::uint64_t submitted = 0;  // FILETIME ticks
  // The process that spools the job (0 once its document has ended), and that process's start
  // time, so a client that dies mid-document is recognised even when its id is reused.
  std::int64_t ownerPid = 0;
  std::int64_t ownerStart = 0;
};

// What the store keeps of a job once it is deleted.
struct JobOutcome {
  DWORD id = 0;
  std::u16string printer;
  std::u16string document;
  DWORD status = 0;
  std::u16string statusText;
  bool printed = false;  // it had passed the port's end of document
};

struct PrinterDataValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The key of the plain GetPrinterData / SetPrinterData calls.
inline constexpr char16_t kPrinterDriverDataKey[] = u"PrinterDriverData";
inline constexpr char16_t kDefaultEnvironment[] = u"Windows x64";

// Every operation works on the database of the current machine root (the calling thread keeps its
// connection open while the file stays the same), runs in one transaction and returns a Win32
// error code: ERROR_SUCCESS, a spooler error, or RPC_S_SERVER_UNAVAILABLE when the store cannot
// be opened or read.
class SpoolerStore {
 public:
  // Printers. AddPrinter checks that each port of the list and the driver exist.
  static DWORD AddPrinter(const PrinterRecord& printer);
  static DWORD GetPrinter(std::u16string_view name, PrinterRecord& out);
  // Replaces the record of the queue `name` (which may rename it; its printer data follows).
  static DWORD UpdatePrinter(std::u16string_view name, const PrinterRecord& printer);
  static DWORD DeletePrinter(std::u16string_view name);
  static DWORD ListPrinters(std::vector<PrinterRecord>& out);

  static DWORD AddPort(const PortRecord& port);
  static DWORD GetPort(std::u16string_view name, PortRecord& out);
  static DWORD DeletePort(std::u16string_view name);
  // Every port, in name order.
  static DWORD ListPorts(std::vector<PortRecord>& out);

  static DWORD AddDriver(const DriverRecord& driver);
  static DWORD GetDriver(std::u16string_view name, std::u16string_view environment, DriverRecord& out);
  // The drivers of an environment, in name order.
  static DWORD ListDrivers(std::u16string_view environment, std::vector<DriverRecord>& out);
  // ERROR_UNKNOWN_PRINTER_DRIVER when there is none of that name.
  static DWORD DeleteDriver(std::u16string_view name, std::u16string_view environment);

  // The printer-driver directory (a Windows path) of an environment; ERROR_INVALID_ENVIRONMENT for
  // an environment the machine does not have. "Windows x64" is always there.
  static DWORD SetDriverDirectory(std::u16string_view environment, std::u16string_view path);
  static DWORD GetDriverDirectory(std::u16string_view environment, std::u16string& out);

  // Printer data of a queue (printer "" is the server's own data).
  static DWORD SetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value,
                              const PrinterDataValue& data);
  static DWORD GetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value,
                              PrinterDataValue& out);
  static DWORD DeletePrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value);
  // The value names of a key with their data, in name order.
  static DWORD ListPrinterData(std::u16string_view printer, std::u16string_view key,
                               std::vector<std::pair<std::u16string, PrinterDataValue>>& out);

  // Jobs. AddJob gives the job its id (never reused on this machine) and creates its empty spool
  // file; the job's spool data lives in that file, appended by AppendJobData.
  static DWORD AddJob(JobRecord& job);
  static DWORD GetJob(DWORD id, JobRecord& out);
  // The queue's jobs in the order they print (priority, then submission); `printer` empty: all.
  static DWORD ListJobs(std::u16string_view printer, std::vector<JobRecord>& out);
  static DWORD CountJobs(std::u16string_view printer, DWORD& count);
  // Writes the changeable fields (document, datatype, status, status text, priority, pages,
  // stage, owner) of the job.
  static DWORD UpdateJob(const JobRecord& job);
  static DWORD SetJobStatus(DWORD id, DWORD status, std::u16string_view statusText);
  static DWORD SetJobStage(DWORD id, JobStage stage);
  // Appends bytes to the job's spool file and counts them.
  static DWORD AppendJobData(DWORD id, const BYTE* data, DWORD size);
  static std::string JobDataPath(DWORD id);
  // Removes the job and its spool file, keeping its last status and text in the job history.
  static DWORD DeleteJob(DWORD id);
  // The outcome of a deleted job; ERROR_INVALID_PARAMETER when the store never deleted one so.
  static DWORD GetJobOutcome(DWORD id, JobOutcome& out);

  // The number of job writes (added, changed, deleted; any queue) this process has made, and a
  // wait for the next: a process that runs the spooler embedded follows its jobs' status without
  // polling the store. WaitForJobChange waits (platform clock) until the count is no longer
  // `seen`; false on time-out.
  static std::uint64_t JobChangeCount();
  static bool WaitForJobChange(std::uint64_t seen, DWORD timeoutMs);

  // The database file of the current machine root.
  static std::string DatabasePath();
};

}  // namespace spooler
