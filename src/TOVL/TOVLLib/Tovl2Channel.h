#pragma once

// The printer channel: the job state that every request carries (client id, printer job id, the
// action and data id counters, the status markers and expected states) and the printer operations.
// Every operation runs through one call discipline (Run, with the operation's choices in a
// ChannelCall):
//   1. negotiate, for the operations that may open a conversation with the printer; the others
//      use the protocol in use and send nothing without one;
//   2. the operation's own step once the protocol is known: counters, the driver text log line;
//   3. dispatch by protocol: the second generation's request (TOVL2 and TOVL2Secure) or the first
//      generation's, where the operation has one;
//   4. the exchange under the connection lock; a missing proxy sends nothing and gives the
//      operation's "not sent" result;
//   5. the answer, mapped by the operation: a SOAP error is reported (trace and driver log) and
//      returned as its number, a refusal (success false) is kTovlRefused or the operation's code;
//   6. after a transport error (a broken or refused connection, an HTTP or TLS failure) or a
//      missing proxy, the operations that reset drop the proxies and the protocol, so that the
//      next operation negotiates again; a refusal by the printer keeps the connection.
// Callers serialise whole operations (the job and printer objects each hold a lock of their own).
//
// The operations are spread over files: Tovl2Channel.cpp (construction, accessors, the
// discipline), Tovl2Channel_Jobs.cpp (start, end, cancel, resume, restart, power, lock and queue
// states), Tovl2Channel_Submit.cpp (actions and data), Tovl2Channel_Retrieval.cpp (information,
// data and messages), Tovl2Channel_Status.cpp (status queries).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TovlChannel.h"
#include "TovlResults.h"

struct soap;
class Tovl1Proxy;
class Tovl2Proxy;
struct PrinterDiscoveryData;
struct PrinterStatusData;

// The job state a request builder receives, copied just before the request.
struct RequestContext {
  std::string clientId;
  std::string printerAddress;
  bool notifyOnComplete = false;
  std::uint32_t printerJobId = 0;
  std::uint32_t actionId = 0;
  std::uint32_t dataId = 0;
};

// The longest wait a busy printer's answer can impose on one start.
inline constexpr std::uint32_t kMaxStartWaitMs = 60000;

// MIME type of a data item by its kind.
const char* DataKindMimeType(int dataKind);
// "300x600" and the like for a resolution pair.
std::string ResolutionText(int resolutionX, int resolutionY);
// The "WorkFlow" value of a colour mode 1 to 4; null for another.
const char* WorkFlowName(int colorMode);

class Tovl2Channel : public TovlChannel {
 public:
  Tovl2Channel(std::string printerAddress, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor);
  ~Tovl2Channel() override;

  std::uint32_t StartJob(std::string client, unsigned printerJobId, std::string settingsGroup, bool exceptionJob,
                         bool notifyOnComplete, int inputHopper) override;
  std::uint32_t ClearNotifyOnComplete() override;
  std::uint32_t SetPrinterJobId(unsigned printerJobId) override;
  std::uint32_t EndJob() override;
  std::uint32_t CancelJob(std::string client, unsigned printerJobId) override;
  std::uint32_t ResumeJob(std::string client, unsigned printerJobId) override;
  std::uint32_t RestartJob(std::string client, unsigned printerJobId) override;
  std::uint32_t PowerControl(int powerState) override;

  std::uint32_t SubmitAction(const char* action, std::string cardSide, std::string hopper, bool checkPrintRibbon,
                             bool checkEmbosser, int resolutionX, int resolutionY, bool secondaryMagStripeHead,
                             bool monochromePanelSelect, int colorMode) override;
  std::uint32_t SubmitActionWithParameters(const char* action, const TovlParameterList& parameters) override;
  std::uint32_t SubmitData(bool moreData, int dataKind, const void* data, int size,
                           const TovlParameterList& parameters) override;
  std::uint32_t GetActionId() override;

  std::uint32_t SetLockState(bool lock, std::string password, std::string newPassword) override;
  std::uint32_t SetJobQueueState(int state, std::string currentPassword, std::string nextPassword) override;

  // Information, data retrieval and message exchange (Tovl2Channel_Retrieval.cpp).
  std::uint32_t GetPrinterInfo(PrinterDiscoveryData* info);
  std::uint32_t RetrieveData(void* buffer, unsigned bufferSize, unsigned* dataSize);
  std::uint32_t ReadLaminatorBarocde(unsigned printerJobId, unsigned actionId, void* buffer, unsigned bufferSize,
                                     unsigned* dataSize);
  std::uint32_t GetServiceCode(unsigned code, char* text, const char* client, unsigned printerJobId);
  std::uint32_t ExchangeMessage(std::string tunnel, std::string type, int maxSeconds,
                                const TovlParameterList& parameters, std::string contentType,
                                const std::vector<unsigned char>* data, std::string* response);

  // Status queries (Tovl2Channel_Status.cpp): the long poll of the printer's status from the
  // channel's markers, the conditions of one printer job, whether a recent job still takes
  // actions (false when the printer does not answer), and the supply order address appended to
  // the text in buffer (602 when it does not fit in capacity bytes).
  std::uint32_t GetPrinterStatus(bool restartMarkers, bool wait, PrinterStatusData* status);
  // One job of this channel's client in the printer's job list (second generation only): whether
  // the printer lists it, its job state and how many actions it holds. Among several jobs of the
  // id, an open one is taken before an ended one, and the latest of those.
  struct OwnJob {
    bool listed = false;
    bool open = false;        // listed and neither cancelled, failed nor succeeded
    std::uint32_t state = 0;  // the second generation's job state number
    std::size_t actions = 0;
    bool succeeded = false;
    std::uint32_t lastActionId = 0;  // the id of the job's newest action; 0 without actions
  };
  std::uint32_t GetOwnJob(unsigned printerJobId, OwnJob* job);
  // True for the SOAP errors after which the connection is negotiated anew: a broken or refused
  // connection, a reply cut short, an HTTP or TLS failure of the transport.
  static bool IsTransportError(int soapError);
  std::uint32_t GetJobConditions(unsigned printerJobId, PrinterStatusData* status);
  bool IsTakingActions();
  std::uint32_t GetSupplyOrderUrl(char* buffer, std::size_t capacity);

  std::uint32_t GetProtocol() override;
  void ReleaseResponses() override;
  void ResetProxies() override;
  void ResetStatusMarkers() override;

 protected:
  // The choices of the call discipline that differ between operations.
  enum class Negotiation {
    Negotiate,           // negotiate first; a failure is the operation's result
    UseCurrentProtocol,  // use the protocol in use; without one nothing is sent
  };
  enum class AfterTransportError {
    Reset,           // forget the protocol after a transport error or a missing proxy
    KeepConnection,  // leave the connection as it is
  };
  // What the exchange met, for the operations that look further than their result.
  struct CallOutcome {
    int soapError = SOAP_OK;
    bool proxyMissing = false;
  };
  // One operation's run of the discipline. The requests run under the connection lock with the
  // protocol's proxy; each returns the operation's result and sets soapError to the SOAP
  // engine's number of its exchange.
  struct ChannelCall {
    Negotiation negotiation = Negotiation::Negotiate;
    AfterTransportError afterTransportError = AfterTransportError::Reset;
    // The result when nothing is sent: no protocol (an operation that does not negotiate), or
    // no proxy for the protocol in use.
    std::uint32_t notSent = kTovlNoConnection;
    // The socket time-out for the request, in seconds, put back before the operation ends;
    // 0 keeps the connection's.
    std::int32_t timeoutSeconds = 0;
    // Runs once the protocol is known, whatever the negotiation's result (counters, log lines).
    std::function<void(std::uint32_t negotiated)> afterNegotiation = nullptr;
    std::function<std::uint32_t(Tovl2Proxy& proxy, int& soapError)> tovl2 = nullptr;
    // Empty for an operation without a first-generation request: on such a printer it sends
    // nothing and returns its negotiation result (or notSent when it does not negotiate).
    std::function<std::uint32_t(Tovl1Proxy& proxy, int& soapError)> tovl1 = nullptr;
    CallOutcome* outcome = nullptr;
  };
  std::uint32_t Run(const ChannelCall& call);

  // Step 6 of the discipline: resets the connection after a transport error (soapError) or a
  // missing proxy.
  void CheckTransportError(int soapError, bool proxyMissing);
  // Step 5 for a failed call: the fault to the trace and the driver log.
  static void ReportCallFailure(struct soap* proxy, const char* operation, int soapError);

  RequestContext MakeContext() const;

  std::string clientId;
  std::string printerAddress;
  bool notifyOnComplete = false;
  std::uint32_t printerJobId = 0;
  std::uint32_t actionId = 0;
  std::uint32_t dataId = 0;
  std::uint32_t conditionMarker = 0;
  std::uint32_t supplyMarker = 0;
  std::string expectedPowerState;
  std::string expectedJobQueueState;
  std::string expectedLockState;

 private:
  // Cancel, resume or restart through the protocol's proxy.
  template <typename Input1, typename Response1, typename Input2, typename Response2>
  std::uint32_t ControlJob(const char* operation, const std::string& client, unsigned jobId,
                           int (Tovl1Proxy::*tovl1Call)(Input1*, Response1&),
                           int (Tovl2Proxy::*tovl2Call)(Input2*, Response2&));
  std::uint32_t StartJobTovl1(Tovl1Proxy& proxy, const RequestContext& context, const std::string& settingsGroup,
                              bool exceptionJob, int& soapError, std::uint32_t& waitMs);
  std::uint32_t StartJobTovl2(Tovl2Proxy& proxy, const RequestContext& context, const std::string& settingsGroup,
                              bool exceptionJob, int inputHopper, int& soapError, std::uint32_t& waitMs);
};
