// The print spooler's service: it loads the language monitors, opens the port of every queue
// whose driver names one, runs each queue's jobs in order on the queue's port, routes
// bidirectional requests to the ports, and stops cleanly. One runs per process: embedded (tests
// and the main job call Start and Stop) or as the daemon vlq07-spooler, which also serves the
// spooler socket for the other processes of the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spooler/winsplp.h"

namespace spooler {

// An XPS job as the filter pipeline host receives it: the job, its queue, and the spool file
// that holds the XPS package.
struct XpsJob {
  DWORD jobId = 0;
  std::u16string printer;
  std::u16string document;
  std::u16string datatype;
  std::string spoolFile;
};

// Writes the pipeline's output to the job's port: the bytes go to WritePort in chunks of varying
// size, the rest of a short write following it. False when the port failed; the pipeline should
// then stop (the job ends in error).
using PortWriter = std::function<bool(const BYTE* data, std::size_t size)>;

// Runs one XPS job through the filter pipeline; ERROR_SUCCESS or the error that ends the job
// with JOB_STATUS_ERROR (its text in `statusText` when given).
using XpsJobHandler = std::function<DWORD(const XpsJob& job, const PortWriter& write, std::u16string& statusText)>;

// The data type of jobs whose spool file is an XPS package for the filter pipeline.
inline constexpr char16_t kXpsDatatype[] = u"XPS_PASS";

struct SpoolerOptions {
  // Serve the spooler socket under the machine root, so other processes reach this service.
  bool serveSocket = true;
  // Seed of the chunk sizes the job runner hands WritePort (1 byte to 64 KiB).
  std::uint32_t chunkSeed = 1;
  // How long a busy port is asked again to close at stop (platform clock, milliseconds).
  DWORD closeRetryMs = 30000;
};

class SpoolerService {
 public:
  // Starts the service of this process. ERROR_ALREADY_EXISTS when one runs; ERROR_BUSY when the
  // socket is served by another process (a daemon runs: this process uses it instead).
  static DWORD Start(const SpoolerOptions& options = {});
  // Closes every port, waits for the port calls in flight, shuts the monitors down and unloads
  // them. Jobs not yet run stay queued in the store.
  static void Stop();
  static bool IsRunning();

  // The seam of the XPS job path: the filter pipeline host sets its handler here. Without one an
  // XPS job ends with JOB_STATUS_ERROR and a text that says so.
  static void SetXpsJobHandler(XpsJobHandler handler);

  // Waits (platform clock) until no job of the queue is spooled, queued or printing; false on
  // time-out. For tests and the main job.
  static bool WaitForQueueIdle(std::u16string_view printer, DWORD timeoutMs);
};

}  // namespace spooler
