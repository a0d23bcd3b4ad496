/*
 * Runs an XPS job of the spooler through the filter pipeline of its queue's driver. The job
 * handler follows queue, driver and driver directory to the configuration, loads the whole spool
 * file into memory and runs a PipelineHost, whose final output reaches the port writer through a
 * sink. A failure comes back as a Win32 error code together with a status text.
 * ConnectSpoolerPipeline has to set the handler before the spooler can call it.
 */
#include "xps/SpoolerPipeline.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/ShellPath.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/filterpipeline.h"

namespace xps {

namespace {

// The last filter's output, straight to the spooler's port writer (which already cuts it into
// chunks of varying size for WritePort and writes the rest of a short write).
class SpoolerPortSink final : public PipelineSink {
 public:
  // Keeps only a reference, so the port writer must outlive the sink; in RunSpoolerXpsJob both
  // last for the whole of host.Run.
  explicit SpoolerPortSink(const spooler::PortWriter& write) : write_(write) {}
  HRESULT Write(const BYTE* data, ULONG size) override {
    if (size == 0) return S_OK;
    return write_(data, size) ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }

 private:
  const spooler::PortWriter& write_;
};

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::u16string PipelineConfigPathOfQueue(const std::u16string& printer) {
  spooler::PrinterRecord queue;
  if (spooler::SpoolerStore::GetPrinter(printer, queue) != ERROR_SUCCESS) return {};
  spooler::DriverRecord driver;
  if (spooler::SpoolerStore::GetDriver(queue.driver, spooler::kDefaultEnvironment, driver) != ERROR_SUCCESS) return {};
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The buffer size is counted in bytes here, hence sizeof folder and not the number of
  // characters.
  if (!GetPrinterDriverDirectoryW(nullptr, driver.environment.c_str(), 1, reinterpret_cast<LPBYTE>(folder),
                                  sizeof folder, &needed))
    return {};
  // The driver's files lie in the version folder of the driver directory.
  if (!PathAppendW(folder, u"3") || !PathAppendW(folder, kPipelineConfigFileName)) return {};
  return folder;
}

DWORD RunSpoolerXpsJob(const spooler::XpsJob& job, const spooler::PortWriter& write, std::u16string& statusText) {
  PipelineJob pipeline;
  pipeline.configPath = PipelineConfigPathOfQueue(job.printer);
  if (pipeline.configPath.empty() || GetFileAttributesW(pipeline.configPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    TRACE_ERROR("job %u: the driver of \"%S\" has no filter pipeline configuration", job.jobId, job.printer.c_str());
    statusText = u"The printer's driver has no filter pipeline configuration.";
    return ERROR_FILE_NOT_FOUND;
  }
  auto spool = std::make_shared<std::string>();
  if (!ReadWholeFile(job.spoolFile, *spool)) {
    TRACE_ERROR("job %u: cannot read the spool file", job.jobId);
    statusText = u"The job's spool file cannot be read.";
    return ERROR_READ_FAULT;
  }
  pipeline.spoolData = std::move(spool);
  pipeline.jobId = job.jobId;
  pipeline.printerName = job.printer;
  PipelineHost host(std::move(pipeline));
  SpoolerPortSink sink(write);
  const PipelineResult result = host.Run(sink);
  if (SUCCEEDED(result.hr)) return ERROR_SUCCESS;
  std::u16string text = win32::Utf8ToUtf16(result.message);
  // A filter Markup with the message "no page" gives "Markup: no page". The general sentence below
  // is used only when there is neither a filter name nor a message.
  if (!result.failedFilterName.empty()) text = result.failedFilterName + u": " + text;
  statusText = text.empty() ? u"The filter pipeline failed." : text;
  TRACE_ERROR("job %u: filter pipeline failed (0x%08X): %s", job.jobId, static_cast<unsigned>(result.hr),
              result.message.c_str());
  // Cancellation is tested before the filter index, so a cancelled job is reported as cancelled
  // even when a filter is named. After that a negative index gives ERROR_INVALID_DATA, and 0 or
  // above gives ERROR_GEN_FAILURE.
  if (result.cancelled || result.hr == HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)) return ERROR_PRINT_CANCELLED;
  if (result.failedFilter < 0) return ERROR_INVALID_DATA;
  return ERROR_GEN_FAILURE;
}

void ConnectSpoolerPipeline() { spooler::SpoolerService::SetXpsJobHandler(&RunSpoolerXpsJob); }

}  // namespace xps
