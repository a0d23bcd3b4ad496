// The protocol library's printer object: printer-wide questions and commands that belong to no
// single print job, each run through the object's own channel under the object's lock. Cancelling
// a job by its id also takes the printer's operation lock, shared with every object of the same
// address in the process, so that it never lands in the middle of another object's job start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IPrinter.h"
#include "TovlResults.h"
#include "common/system/PrinterMutex.h"
#include "win32/WinTypes.h"

class IUsbTransactionExecutor;
class Tovl2Channel;

class TovlPrinter final : public IPrinter {
 public:
  // The job id that cancels every job at once.
  static constexpr std::uint32_t kCancelAllJobsId = 10009;
  // Cancelling every job (job id 0) first waits, polling in steps of kIdlePollMs for at most
  // kIdleWaitLimitMs, until the printer takes no more actions, then kIdleSettleMs more when it
  // had to wait.
  static constexpr DWORD kIdleWaitLimitMs = 20000;
  static constexpr DWORD kIdlePollMs = 100;
  static constexpr DWORD kIdleSettleMs = 5000;

  TovlPrinter(std::string printerAddress, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor);
  ~TovlPrinter();
  TovlPrinter(const TovlPrinter&) = delete;
  TovlPrinter& operator=(const TovlPrinter&) = delete;

  // IPrinter
  std::uint32_t GetPrinterInfo(PrinterDiscoveryData* info) override;
  std::uint32_t GetPrinterStatus(std::uint32_t wait, PrinterStatusData* status, int restartMarkers) override;
  std::uint32_t GetJobConditions(std::uint32_t printerJobId, PrinterStatusData* status) override;
  std::uint32_t GetSupplyOrderUrl(char* buffer, std::size_t capacity) override;
  std::uint32_t ReadLaminatorBarocde(std::uint32_t printerJobId, std::uint32_t actionId, void* buffer,
                                     std::uint32_t bufferSize, std::uint32_t* dataSize) override;
  std::uint32_t GetServiceCode(std::uint32_t code, char* text, const char* client, std::uint32_t printerJobId) override;
  std::uint32_t CancelAllJobs() override;
  std::uint32_t CancelJob(std::uint32_t printerJobId, const char* clientId) override;
  std::uint32_t ResumeJob(int printerJobId, const char* clientId) override;
  std::uint32_t RestartJob(std::uint32_t printerJobId, const char* clientId) override;
  std::uint32_t PowerControl(std::uint32_t powerState) override;
  std::uint32_t SetClientId(const char* clientId) override;
  void ReleaseResponses() override;
  void Disconnect() override;
  std::uint32_t GetProtocol() override;
  void ResetStatusMarkers() override;
  void Release() override;

 private:
  // Holds the object's lock for a scope (re-entrant for its owner thread).
  class Locked {
   public:
    explicit Locked(CPrinterMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~Locked() { m_mutex.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    CPrinterMutex& m_mutex;
  };

  void WaitUntilPrinterIdle();
  // Sends a cancel, resume or restart of one job with the client identifier the printer's
  // protocol expects: the caller's with TOVL2, the object's own with TOVL1; nothing (0) without a
  // protocol.
  template <typename Operation>
  std::uint32_t ControlJob(std::uint32_t printerJobId, const char* clientId, Operation operation);

  std::string ClientId() const;

  mutable std::mutex clientLock;  // guards clientId alone
  std::string clientId;
  std::string printerAddress;
  CPrinterMutex printerLock;
  std::shared_ptr<std::mutex> operationLock;
  std::unique_ptr<Tovl2Channel> channel;
};
