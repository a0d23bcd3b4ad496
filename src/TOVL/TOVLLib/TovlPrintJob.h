// The protocol library's print job object: it turns a card job into the printer's job life (start
// a printer job and pick a card, one action and its data items per panel or finishing step, card
// exit, end of the printer job) and runs the short stand-alone printer jobs. Every printer request
// goes through the object's own channel, under the object's lock; the start and pick of a card also
// hold the printer's operation lock, shared with every object of the same address in the process.
//
// The operations are spread over files by concern: TovlPrintJob.cpp (job life, short jobs, locks),
// TovlPrintJob_CardMovement.cpp (card exit, cleaning), TovlPrintJob_Finishing.cpp (lamination,
// impress, ultraviolet, retransfer, debow), TovlPrintJob_Imaging.cpp (panels, colour workflows,
// image origin, stripes), TovlPrintJob_JobData.cpp (emboss, indent, park, stripe read, counts,
// colour adjustment, laminator steps), TovlPrintJob_CardSide.cpp (the card side sequences),
// TovlPrintJob_Settings.cpp (settings, activity log, wake, sleep), TovlPrintJob_SmartCard.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "IPrintJob.h"
#include "PrinterMutexHold.h"
#include "Tovl2Channel.h"
#include "common/system/PrinterMutex.h"

class IUsbTransactionExecutor;

class TovlPrintJob final : public IPrintJob {
 public:
  using Parameters = TovlParameterList;

  // Highest number of starts of one card job.
  static constexpr int kStartAttempts = 60;
  // Short jobs take their ids from 101 to 500; after each "Job ID already in use" the id moves by
  // kShortJobIdStep, for at most one pass over the range.
  static constexpr int kFirstShortJobId = 101;
  static constexpr int kLastShortJobId = 500;
  static constexpr int kShortJobIdStep = 20;
  static constexpr int kShortJobStartTries = (kLastShortJobId - kFirstShortJobId + 1) / kShortJobIdStep;
  // The activity log buffer; a log this large or larger is not saved.
  static constexpr std::uint32_t kLogBufferSize = 1048576;

  TovlPrintJob(std::string address, std::string clientId, std::shared_ptr<IUsbTransactionExecutor> executor);
  ~TovlPrintJob();
  TovlPrintJob(const TovlPrintJob&) = delete;
  TovlPrintJob& operator=(const TovlPrintJob&) = delete;

  // IPrintJob
  std::uint32_t StartJob(std::uint32_t printerJobId, std::int32_t side, const char* settingsGroup, bool exceptionJob,
                         bool checkPrintRibbon, bool checkEmbosser, bool notifyOnComplete, const char* inputHopper,
                         bool laminator, bool reserved, bool kiosk, std::int32_t ejectPage, std::int32_t colorMode,
                         std::int32_t uvMode, bool secondaryMagStripeModule, std::int32_t outputTray) override;
  std::uint32_t ClearNotifyOnComplete(std::uint32_t printerJobId, std::int32_t side, bool laminator, bool reserved,
                                      bool kiosk, std::int32_t reserved2, std::int32_t colorMode) override;
  std::uint32_t SetPrinterJobId(std::uint32_t printerJobId, std::int32_t side, bool laminator, bool reserved,
                                bool kiosk, std::int32_t reserved2, std::int32_t colorMode) override;
  std::uint32_t EndJob() override;
  std::uint32_t Wake() override;
  std::uint32_t Sleep() override;
  std::uint32_t PrintCardSide(CardSideJob job) override;
  std::uint32_t MagStripeEncode(const char* data, std::int32_t size, std::int32_t side, bool secondaryModule) override;
  std::uint32_t SubmitSettings(const char* data, std::int32_t size) override;
  std::uint32_t RetrieveLog(std::u16string* path) override;
  std::uint32_t Emboss(const char* data, int length, int topCard) override;
  std::uint32_t GetActionId() override;
  std::uint32_t ParkCard(int unit, int side) override;
  std::uint32_t MagStripeRead(void* buffer, std::uint32_t bufferSize, std::uint32_t* dataSize, int side,
                              bool useModule) override;
  std::uint32_t CleanPrinter(bool rejectCard, bool laminator, bool feedFromHopper2) override;
  std::uint32_t CleanLaminator() override;
  std::uint32_t ResetCardCounts(std::uint32_t printerJobId, bool option1, bool option2) override;
  std::uint32_t SetColorAdjust(std::vector<unsigned char> red, std::vector<unsigned char> green,
                               std::vector<unsigned char> blue) override;
  std::uint32_t EnableBarcodeRead() override;
  std::uint32_t EnableBarcodeVerify() override;
  void ReleaseResponses() override;
  void Disconnect() override;
  std::uint32_t SCardConnect(int unit, std::uint32_t maxSeconds, std::string protocol, std::string* response) override;
  std::uint32_t SCardDisconnect(int unit, std::uint32_t maxSeconds, std::string disposition,
                                std::string* response) override;
  std::uint32_t SCardGetAttrib(int unit, std::uint32_t maxSeconds, std::string attribute,
                               std::string* response) override;
  std::uint32_t SCardReconnect(int unit, std::uint32_t maxSeconds, std::string protocol, std::string initialization,
                               std::string* response) override;
  std::uint32_t SCardStatus(int unit, std::uint32_t maxSeconds, std::string* response) override;
  std::uint32_t SCardTransmit(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                              std::string* response) override;
  std::uint32_t SCardControl(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                             std::string* response) override;
  std::uint32_t ChangeLockPassword(bool lock, const char* const* currentPassword,
                                   const char* const* nextPassword) override;
  std::uint32_t SetLockState(bool lock, const char* const* currentPassword) override;
  std::uint32_t SetJobQueueState(std::int32_t state) override;
  void Release() override;

  // The input hopper number a start request carries for the hopper text, on a printer with
  // (true) or without the card stocks capability.
  static int InputHopperNumber(const char* inputHopper, bool cardStocks);
  // The short job id that follows `current` after a step of `step`, kept within 101 to 500.
  static int NextShortJobId(int current, int step);
  // The "WorkFlow" value of a colour mode for the action "CMYK" or "CMY"; empty for none.
  static std::string WorkFlowValue(std::int32_t colorMode, bool cmyk);
  // "ActivityLog_YYYYMMDD_hhmmss.txt" for a local time.
  static std::u16string ActivityLogFileName(const SYSTEMTIME& localTime);

 private:
  using Locked = PrinterMutexHold;

  // Action helpers.
  std::uint32_t SubmitJobAction(const char* action, const std::string& hopper, bool checkPrintRibbon,
                                bool checkEmbosser, std::int32_t resolutionX, std::int32_t resolutionY,
                                bool secondaryMagStripeHead, bool customMonochromePanel);
  std::uint32_t SubmitJobActionWithParameters(const char* action, const Parameters& parameters);
  std::uint32_t SubmitActionAndData(const char* action, const char* data, std::int32_t size, const char* content,
                                    std::int32_t resolutionX, std::int32_t resolutionY, bool secondaryMagStripeHead,
                                    bool customMonochromePanel);
  std::uint32_t SubmitImageData(const char* data, std::int32_t size, bool moreData, int kind, const char* content,
                                bool sendOrigin);
  void ReportFailure(std::uint32_t code, const char* what);

  // Short jobs: starts a printer job with a fresh id from 101 to 500 (moving on after each "Job
  // ID already in use"). Returns the start's result; id receives the id used.
  std::uint32_t StartShortJob(int hopperNumber, std::uint32_t& id);
  // Runs `body` as a short job under the lock: start, body, end. A failed start is returned
  // without an end.
  std::uint32_t RunShortJob(const char* name, const std::function<std::uint32_t()>& body);

  // Card movement.
  std::uint32_t CardExit();

  // The end of a card whose card exit or end request got no answer (the connection dropped under
  // it): what the printer did is read from its job list once it answers again, and what it never
  // heard is sent again. Each returns the step's result.
  std::uint32_t ExitAfterLostRequest(std::uint32_t failure);
  std::uint32_t EndAfterLostRequest(std::uint32_t failure);
  // Asks the printer for this job until it answers, for at most kLostRequestLimitMs; false when
  // it never did.
  bool AwaitOwnJob(Tovl2Channel::OwnJob& job);

  // Finishing.
  std::uint32_t Laminate(int station, int page);
  std::uint32_t LaminateByValue(int station, int value);
  std::uint32_t Impress(bool tactile, int page, int position);
  std::uint32_t ActionOnPage(const char* action, int page);
  std::uint32_t UltravioletPass();
  std::uint32_t Retransfer();
  std::uint32_t Debow();
  std::uint32_t RetransferPasses(const CardSideJob& job);

  // Imaging.
  bool ImageOrigin(bool defaultImageOrigin);
  Parameters ImageParameters(const char* content, bool sendOrigin) const;
  std::uint32_t PrintCmyk(const CardSideJob& job);
  std::uint32_t PrintCmy(const CardSideJob& job);
  std::uint32_t PrintMonochrome(const CardSideJob& job);
  std::uint32_t ColorDispatch(const CardSideJob& job, bool& printed);
  std::uint32_t LayerStep(const CardSideJob& job, std::int32_t kind, std::int32_t otherKind, const char* action,
                          const char* otherAction, bool tryNext);
  std::uint32_t PeelOffStep(const CardSideJob& job);
  std::uint32_t PanelStep(const CardSideJob& job, std::int32_t kind, const char* action, bool withResolution);
  std::uint32_t FluorescentStep(const CardSideJob& job);
  std::uint32_t MonochromeStep(const CardSideJob& job);
  std::uint32_t TextOnlyMonochromeStep(const CardSideJob& job);
  std::uint32_t CloakStep(const CardSideJob& job);
  std::uint32_t MagStripeStep(const CardSideJob& job);

  // Job data steps of a card side.
  std::uint32_t EmbossStep(const CardSideJob& job);
  std::uint32_t IndentStep(const CardSideJob& job);
  std::uint32_t SubmitIndent(const char* data, std::int32_t size, std::int32_t horizontalOffset);
  std::uint32_t LaminatorStation1Step(const CardSideJob& job);
  std::uint32_t LaminatorStation2Step(const CardSideJob& job);
  std::uint32_t LaminatorImpressStep(const CardSideJob& job);
  std::uint32_t ImpressStep(const CardSideJob& job);
  std::uint32_t LaminatorDebowStep(const CardSideJob& job);

  // The card side sequences.
  std::uint32_t ExtendedSequence(CardSideJob job);
  std::uint32_t StandardSequence(CardSideJob job);

  // Smart card.
  std::uint32_t SmartCardExchange(const char* type, int unit, std::uint32_t maxSeconds, const Parameters& parameters,
                                  const std::vector<unsigned char>& data, std::string* response);

  void SetSide(std::int32_t side) { sideText = side == 1 ? "1" : "2"; }

  bool cardHandedToEmbosser = false;
  bool laminator = false;
  bool kiosk = false;
  std::int32_t shortJobId = 0;
  std::int32_t uvMode = 0;
  std::int32_t outputTray = 0;
  bool monochromePrinted = false;
  bool secondaryMagStripeModule = false;
  std::string sideText = "1";
  std::unique_ptr<Tovl2Channel> channel;
  CPrinterMutex lock;
  std::shared_ptr<std::mutex> operationLock;
  std::uint32_t printerJobId = 0;
  std::string clientId;
  std::string address;
  bool barcodeRead = false;
  bool barcodeVerify = false;
  double originX = 0;
  double originY = 0;
  std::int32_t ejectPage = 0;
  std::int32_t colorMode = 0;
  bool reservedFlag = false;  // overwritten by ResetCardCounts, not read
};
