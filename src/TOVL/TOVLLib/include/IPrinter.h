// The printer object of the protocol library as its callers see it: the printer's information and
// status, the conditions of one printer job, the supply order address, service codes, the
// laminator's barcode, job control (cancel, resume, restart) and the power state. Results are 0
// for success or the code of the printer operation that failed. The owner calls Disconnect when
// it is done with the printer and Release to free the object; the object must not be used after
// Release.
#pragma once

#include <cstddef>
#include <cstdint>

struct PrinterDiscoveryData;
struct PrinterStatusData;

class IPrinter {
 public:
  virtual std::uint32_t GetPrinterInfo(PrinterDiscoveryData* info) = 0;
  // wait 0: a quick query (2-second time-outs); otherwise a long poll that the printer answers
  // when something changed or after a few seconds. restartMarkers not 0 asks for the whole status.
  virtual std::uint32_t GetPrinterStatus(std::uint32_t wait, PrinterStatusData* status, int restartMarkers) = 0;
  virtual std::uint32_t GetJobConditions(std::uint32_t printerJobId, PrinterStatusData* status) = 0;
  // Appends the printer's supply order address to the zero-terminated text in buffer (capacity
  // bytes, terminator included). 602 when it does not fit (the buffer is then unchanged).
  virtual std::uint32_t GetSupplyOrderUrl(char* buffer, std::size_t capacity) = 0;
  virtual std::uint32_t ReadLaminatorBarocde(std::uint32_t printerJobId, std::uint32_t actionId, void* buffer,
                                             std::uint32_t bufferSize, std::uint32_t* dataSize) = 0;
  // text: at least 260 bytes.
  virtual std::uint32_t GetServiceCode(std::uint32_t code, char* text, const char* client,
                                       std::uint32_t printerJobId) = 0;
  virtual std::uint32_t CancelAllJobs() = 0;
  // Job id 0 cancels every job once the printer has finished what it is doing; 10009 cancels every
  // job at once.
  virtual std::uint32_t CancelJob(std::uint32_t printerJobId, const char* clientId) = 0;
  virtual std::uint32_t ResumeJob(int printerJobId, const char* clientId) = 0;
  virtual std::uint32_t RestartJob(std::uint32_t printerJobId, const char* clientId) = 0;
  // 0 On, 1 Reset, 2 ResetDeferred, 3 Shutdown, 4 ShutdownDeferred.
  virtual std::uint32_t PowerControl(std::uint32_t powerState) = 0;
  // A null pointer is ignored. Always 1.
  virtual std::uint32_t SetClientId(const char* clientId) = 0;
  virtual void ReleaseResponses() = 0;
  // Closes the connection to the printer; a later operation connects and negotiates again.
  virtual void Disconnect() = 0;
  // Negotiates when needed; 0 none, 1 TOVL1, 2 TOVL2, 3 TOVL2Secure.
  virtual std::uint32_t GetProtocol() = 0;
  virtual void ResetStatusMarkers() = 0;
  // Frees the object (and with it its connection and its share of the USB executor).
  virtual void Release() = 0;

 protected:
  ~IPrinter() = default;
};
