#pragma once

// The printer channel as the print-job and printer objects see it: one virtual operation per
// printer command, on top of the connection that negotiates the protocol and carries the
// exchanges. Tovl2Channel is the one implementation.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TovlConnection.h"

// Name and value pairs of an action's or a data item's parameters, in the order they are sent.
using TovlParameterList = std::vector<std::pair<std::string, std::string>>;

class TovlChannel : public TovlConnection {
 public:
  TovlChannel(std::string printerAddress, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor)
      : TovlConnection(std::move(printerAddress), std::move(clientId), std::move(executor)) {}
  ~TovlChannel() override = default;

  // Job operations.
  virtual std::uint32_t StartJob(std::string client, unsigned printerJobId, std::string settingsGroup,
                                 bool exceptionJob, bool notifyOnComplete, int inputHopper) = 0;
  virtual std::uint32_t ClearNotifyOnComplete() = 0;
  virtual std::uint32_t SetPrinterJobId(unsigned printerJobId) = 0;
  virtual std::uint32_t EndJob() = 0;
  virtual std::uint32_t CancelJob(std::string client, unsigned printerJobId) = 0;
  virtual std::uint32_t ResumeJob(std::string client, unsigned printerJobId) = 0;
  virtual std::uint32_t RestartJob(std::string client, unsigned printerJobId) = 0;
  virtual std::uint32_t PowerControl(int powerState) = 0;

  // Actions and data.
  virtual std::uint32_t SubmitAction(const char* action, std::string cardSide, std::string hopper,
                                     bool checkPrintRibbon, bool checkEmbosser, int resolutionX, int resolutionY,
                                     bool secondaryMagStripeHead, bool monochromePanelSelect, int colorMode) = 0;
  virtual std::uint32_t SubmitActionWithParameters(const char* action, const TovlParameterList& parameters) = 0;
  virtual std::uint32_t SubmitData(bool moreData, int dataKind, const void* data, int size,
                                   const TovlParameterList& parameters) = 0;
  virtual std::uint32_t GetActionId() = 0;

  // Printer-wide states guarded by a password.
  virtual std::uint32_t SetLockState(bool lock, std::string password, std::string newPassword) = 0;
  virtual std::uint32_t SetJobQueueState(int state, std::string currentPassword, std::string nextPassword) = 0;

  virtual std::uint32_t GetProtocol() = 0;
  virtual void ReleaseResponses() = 0;
  virtual void ResetProxies() = 0;
  virtual void ResetStatusMarkers() = 0;
};
