// The monitor's memory of one printer, one per open port: who the printer is, the printer object
// through which it is asked, the last status and information answers and what was mapped from
// them, the port's job list, the hopper reader, the pending user message and the notification
// client that shows it. A worker thread of lowest priority runs one monitoring run each time it is
// woken; the print worker and the bidirectional handlers call in from their own threads.
//
// Every member is public data for the monitor's other parts. Locks: the worker lock (base) guards
// `running`; `printerLock` guards only the copy and the replacement of `printer` (take a copy
// with CurrentPrinter and call it without any lock; the object goes when its last holder drops
// it); `updateLock`
// makes one status update at a time (read, mapping and condition handling); `stateLock` before the
// job list's lock; `messageMutex` guards `pendingMessages` and is never held while the printer
// object is called.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AsyncNotifyClient.h"
#include "IPrinter.h"
#include "NotificationMessage.h"
#include "PrintJob.h"
#include "PrinterDiscoveryData.h"
#include "PrinterStatusData.h"
#include "WorkerThread.h"
#include "common/system/PrinterMutex.h"
#include "win32/WinTypes.h"

class CHopperStatus;
class CPortAddressWatcher;
class IUsbTransactionExecutor;
class CPrinterInfo;
class CPrinterInfo3;
class CSuppliesStatus;
class CCounterStatus;

// One row of the ribbon-type table; code 0 marks an empty row.
struct RibbonTypeEntry {
  std::string name;          // the printer's ribbon type name
  std::uint32_t code = 0;    // ribbon code
  std::string resourceName;  // the string resource of the ribbon type
  std::string displayName;   // the short name shown and written into the status records
};

// One supply as the tracker keeps it.
struct TrackerSupply {
  std::uint8_t installed = 0;
  std::uint8_t supported = 0;
  std::uint32_t typeCode = 0;   // the supply code (the retransfer film's supply code)
  std::uint32_t remaining = 0;  // percent remaining
  std::uint32_t partNumber = 0;
  std::uint32_t regionCode = 0;    // print ribbon
  std::uint32_t uvCurable = 0;     // print ribbon: "UVCurableRibbon"
  std::uint32_t percentReady = 0;  // retransfer film: heater readiness
  std::u16string lotCode;
  std::u16string serialNumber;
};

// The printer's counters, in the tracker's order.
enum TrackerCounter : std::size_t {
  kCardsPickedInputHopper1,
  kCardsPickedInputHopper2,
  kCardsPickedInputHopper3,
  kCardsPickedInputHopper4,
  kCardsPickedInputHopper5,
  kCardsPickedInputHopper6,
  kGoodCards,
  kCardsExitedMainHopper,
  kCardsExitedOutputHopper1,
  kCardsExitedOutputHopper2,
  kCardsExitedOutputHopper3,
  kLostCards,
  kSameCardSecondSidePicks,
  kCardsPickedInputHopperException,
  kCardsPickedRear,
  // The printer's resettable counters: the fifteen above with a leading "r".
  krCardsPickedInputHopper1,
  krCardsPickedInputHopper2,
  krCardsPickedInputHopper3,
  krCardsPickedInputHopper4,
  krCardsPickedInputHopper5,
  krCardsPickedInputHopper6,
  krGoodCards,
  krCardsExitedMainHopper,
  krCardsExitedOutputHopper1,
  krCardsExitedOutputHopper2,
  krCardsExitedOutputHopper3,
  krLostCards,
  krSameCardSecondSidePicks,
  krCardsPickedInputHopperException,
  krCardsPickedRear,
  kCardsPickedSinceCleaningCard,
  kCleaningCardsRun,
  kTrackerCounterCount
};
// The printer's name of each counter, in the order above.
extern const std::array<const char*, kTrackerCounterCount> kTrackerCounterNames;

// Printer states of the tracker.
enum TrackerPrinterState : std::uint32_t {
  PRINTER__Idle = 0,
  PRINTER__Busy = 1,
  PRINTER__Suspended = 2,
  PRINTER__Paused = 3,
  PRINTER__Initialize = 4,
  PRINTER__Shutdown = 5,
};

class CPrinterStateTracker : public CWorkerThread {
 public:
  CPrinterStateTracker();
  ~CPrinterStateTracker() override;

  // ---- object, thread, start and stop ----
  void Start(const std::u16string& printerName, const std::string& printerAddress, const std::string& clientId,
             CPortAddressWatcher* addressWatcher, std::shared_ptr<IUsbTransactionExecutor> executor);
  // A new printer object for the current address, client id and executor, or the current one when
  // no printer can be addressed. The object's owner disconnects and releases it when the last
  // holder drops it.
  std::shared_ptr<IPrinter> GetPrinter();
  // The current printer object (a copy of the shared owner, taken under the worker lock).
  std::shared_ptr<IPrinter> CurrentPrinter();
  // Replaces the printer object under the worker lock; the old one goes when its last holder ends.
  void ReplacePrinter(std::shared_ptr<IPrinter> next);
  void Stop();
  static DWORD ThreadProc(CWorkerThread* tracker);
  void AddJob(const JobEntry* entry);
  bool DismissMessageAndWait();
  void BuildRibbonNameMap();
  // The text of a user message number from the language library; empty without one.
  std::u16string MessageText(std::uint32_t messageNumber);
  // The display name of a ribbon code; empty when the code is not in the table.
  std::string RibbonDisplayName(std::uint32_t code) const;

  // ---- job list and Windows job control ----
  void FlagPrinterJob(std::uint32_t windowsJobId);
  bool IsWindowsJobEnded(std::uint32_t windowsJobId);
  void SetPrinterJobActive(bool active);
  void SetActivePrinterJob(std::uint32_t printerJobId);
  void SetBarcodeReadWait(bool on);
  void SetBarcodeVerifyWait(bool on);

  // ---- printer change publication and capability settings ----
  void LoadCapabilities();
  void PrinterChangeEvent(const std::u16string& newPrinterName);
  bool HasQueuedWindowsJobs();
  void CheckDriverEnableOption();
  bool HasLaminator();
  bool HasKiosk();
  std::uint32_t GetHopperKind();

  // ---- printer data mapping ----
  void MapPrinterInformation();
  void MapStatusData();
  void SetPrinterState(std::uint32_t state);
  std::uint32_t GetPrinterStatusCode();
  std::uint32_t GetInputHopperKind();
  void ProcessEvents();
  void HandleActionEvent(std::size_t conditionIndex);
  void UpdateJobStates();
  void SetJobEntryState(std::uint32_t printerJobId, std::uint32_t state);
  void ReadJobData(std::uint32_t printerJobId, std::uint32_t actionId);
  bool BuildColorProfileList();
  void LoadColorProfiles();
  void SaveColorProfiles();
  void EnsureRibbonCode();
  void RemapLaminatorRibbonCode();
  bool IsPrintRibbon(const std::string& supplyName, std::size_t supplyCount);
  bool IsA1Model();
  bool IsKioskOnlyA1();
  void ReadSetting(const std::u16string& key, std::uint32_t& value);
  std::u16string ReadSettingText(const std::u16string& key);
  void WriteSetting(const std::u16string& key, std::uint32_t value);
  void WriteSettingText(const std::u16string& key, const std::u16string& value);
  void ResetSupplyCache();

  // ---- status cycle ----
  // The locals of one monitoring run.
  struct MonitoringRun {
    DWORD failureStart = 0;      // tick count; 0: no failure streak
    DWORD windowsWaitStart = 0;  // tick count; 0: not waiting
    bool reconnectFirst = false;
    bool draining = false;  // the port stopped while printer jobs of it were unfinished
    DWORD drainStart = 0;
  };
  void StatusThread();
  // One pass of the monitoring loop; false when the run ends.
  bool MonitoringPass(MonitoringRun& run);
  bool UpdateStatus(std::uint32_t wait, bool fullRefresh, bool reconnectFirst);
  bool ReadStatus(std::uint32_t wait, bool fullRefresh);
  bool ReadPrinterInformation();
  bool EnsureStatus();
  bool RefreshClientId();
  void ProcessStatus();
  void ProcessPausedJob();
  void ShowBusyConditions();
  void LogConditions();
  void UpdateCurrentError();
  bool IsBusy();
  bool HasPendingWork();
  bool HasUnfinishedPrinterJobs();
  // Unfinished printer jobs of this port only: records of lastStatus whose job is in the job list.
  bool HasUnfinishedOwnPrinterJobs();
  bool CanStartJob();
  bool HasSubmittedJobs();
  std::uint32_t CountPendingJobs();
  void CheckWaitingWindowsJobs(DWORD& windowsWaitStart);
  void ResetWhenPrinterOff();
  bool RecoverAfterFailures(DWORD& windowsWaitStart);
  bool ShowJobMessage(const JobEntry& job);

  // ---- printer status document and user messages ----
  std::u16string WritePrinterStatusXml(std::u16string& text, bool saveToFile, const std::string& dataFromPrinter,
                                       std::uint32_t messageNumber);
  bool ShowPrinterMessage(const std::string& clientIdText, std::uint32_t windowsJobId, std::uint32_t printerJobId,
                          std::uint32_t messageNumber, std::uint32_t severity);
  void GetMessagePrinterName(std::u16string& name);
  bool GetJobMessagePrinterName(std::uint32_t printerJobId, std::u16string& name);
  void GetDataFromPrinter(std::uint32_t messageNumber, std::string& data);
  std::u16string GetModelSuffix();
  bool HasPendingPrinterError();
  void CheckSmartCardJobs();
  bool FindWaitingSmartCardJob(std::uint32_t& printerJobId, bool& parkComplete);
  bool IsJobTakingActions(std::uint32_t printerJobId);
  void CancelSmartCardJob(std::uint32_t printerJobId, std::uint32_t windowsJobId);

  // ---- job status document and waits ----
  void ReadJobStatusXml(const std::u16string& request, std::int32_t& printerJobId);
  std::string GetJobStatusXml(bool debugCopy, const std::u16string& request);
  bool HasJobInProgress();
  bool HasBlockingMessage();
  std::uint32_t CheckJobWait(DWORD startTick, DWORD limitMs, std::uint32_t printerJobId);
  std::uint32_t WaitForBarcodeRead(std::uint32_t printerJobId, DWORD limitMs, void* buffer, std::uint32_t& length);
  // 0 when the awaited step happened (or the printer does not report completions), else the
  // CheckJobWait result that ended the wait.
  std::uint32_t WaitForJobState(std::uint32_t kind, std::uint32_t actionId);

  // ---- status record fillers ----
  std::u16string GetPrinterOptionsXml(bool debugCopy);
  std::u16string GetPrinterOptions2Xml(bool debugCopy);
  std::u16string GetPrinterOptions3Xml(bool debugCopy);
  std::u16string FillPrinterInfo(CPrinterInfo& record, bool debugCopy);
  std::u16string FillPrinterInfo3(CPrinterInfo3& record, bool debugCopy);
  void FillSuppliesStatus(bool debugCopy, CSuppliesStatus& record);
  std::u16string FillCounterStatus(CCounterStatus& record, bool debugCopy);
  std::u16string GetCounterStatus2Xml(bool debugCopy, bool firstFormat);
  std::u16string WriteHopperStatusXml(bool saveFile);
  std::u16string PublishPrintOptionsToRenderJobs(bool debugCopy);
  void FillConnectionInfo(CPrinterInfo& record);

  // ---- error bookkeeping and user actions ----
  bool RemovePendingMessage(std::uint32_t printerJobId, std::uint32_t messageNumber);
  bool HasMessageForJob(std::uint32_t printerJobId);
  bool HasMessage(std::uint32_t printerJobId, std::uint32_t messageNumber);
  bool IsInitializationJobMessage(std::uint32_t printerJobId, std::string& clientIdText);
  bool SendUserAction(std::uint32_t printerJobId, std::uint32_t answer, const std::string& clientIdText);
  void HandleUserAnswer(std::uint32_t printerJobId, std::uint32_t messageNumber, std::uint32_t answer, bool flag);
  void FinishAnsweredJob(std::uint32_t printerJobId, std::uint32_t windowsJobId, std::uint32_t messageNumber,
                         std::uint32_t answer);
  void CompletePrinterJob(std::uint32_t windowsJobId, std::uint32_t printerJobId, std::uint32_t messageNumber);
  void ClearJobMessage(std::uint32_t printerJobId, std::uint32_t messageNumber);
  void ClearAllPendingMessages();
  void DismissJobMessage(std::uint32_t printerJobId);
  bool ShowConditionMessage(std::uint32_t printerJobId);
  bool HasConditionForJob(std::uint32_t printerJobId);
  void HandleResolvedMessages();
  void CheckPrinterLocked();
  // True when an override answered a condition (the condition handling of this read ends).
  bool ApplyErrorOverrides();
  void SetClientId(const std::string& clientIdText, std::uint32_t count);
  bool ReplacePrinterJobId(std::uint32_t oldPrinterJobId, std::uint32_t newPrinterJobId);
  bool SetWindowsJobId(std::uint32_t windowsJobId, std::uint32_t printerJobId);
  void MarkWindowsJobPrinted(const std::u16string& printerName, std::uint32_t printerJobId);

  // ---- cancels the printer did not take ----
  // Cancels a printer job through the printer object; false when the cancel did not reach the
  // printer: refused, failed, or not sent because no protocol is agreed with the printer (the
  // printer object then answers 0 without a request).
  bool CancelPrinterJob(std::uint32_t printerJobId, const std::string& clientIdText);
  // A cancel of a printer job the print worker gave up, which did not reach the printer (it was
  // out of reach): the printer holds the job's card until it hears it. It is sent again before
  // the worker's next printer job, and after every status read the printer answers while that
  // answer lists the job unfinished; it is done once an answer lists the job ended, and given up
  // after kCancelTries answers that list the job unfinished or not at all. While one waits, the
  // monitoring run reads on, also while the printer does not answer, so that no next job is
  // needed for it to go out. (A cancel that seemed to go out may not have: the printer object
  // answers 0 unsent when the connection drops under it, so only the printer's answer ends it.)
  void AddUnsentCancel(std::uint32_t printerJobId, const std::string& clientIdText);
  // afterStatusRead: the last status answer is fresh; it decides, and the tries are counted.
  void SendUnsentCancels(bool afterStatusRead = false);
  bool HasUnsentCancels();

  // ---- members ----
  std::string printerAddress;  // empty or "0.0.0.0": unknown
  std::string clientId;
  std::u16string printerName;
  HANDLE queueHandle = nullptr;
  PrinterStatusData lastStatus;
  PrinterDiscoveryData lastInfo;
  std::unique_ptr<CPrintJob> jobList;
  // Given to the job list that Start makes (CPrintJob::holdsWindowsJob); set before Start.
  std::function<bool(std::uint32_t windowsJobId)> windowsJobHeld;
  std::shared_ptr<IPrinter> printer;

  std::u16string firmwareVersion;             // "AppVersion"
  std::u16string embossFirmwareVersion;       // "EmbossAppVersion"
  std::u16string multiHopperFirmwareVersion;  // "MultihopperModuleFW"
  std::u16string laminatorVersion;            // "LaminatorVersion"
  std::u16string laserSoftwareVersion;        // "LaserSBCAppSW"
  std::u16string serialNumber;                // "SerialNumber"
  std::u16string productCode = u"000000000";  // "ProductCode", upper-cased
  std::u16string colorProfiles;               // "PrinterColorMode"
  std::u16string magStripeKind;               // "None", "MagstripeISO" or "MagStripeJIS"
  std::uint32_t optionValue1 = 0;
  std::uint32_t Duplex = 0;  // "Auto Duplex", "AutoDuplex"
  std::uint32_t optionValue3 = 0;
  std::u16string modelName;

  // Capability block: the named ones are keys of the queue's section of "PrinterSettings.ini".
  std::uint32_t Color300x300 = 0;
  std::uint32_t Color300x600 = 0;
  std::uint32_t Monochrome300x300 = 0;
  std::uint32_t Monochrome300x600 = 0;
  std::uint32_t Monochrome300x1200 = 0;
  std::uint32_t Color600x600 = 0;
  std::uint32_t Color600x300 = 0;
  std::uint32_t Monochrome600x600 = 0;
  std::uint32_t Monochrome600x300 = 0;
  std::uint32_t Topcoat300x300 = 0;
  std::uint32_t Topcoat600x600 = 0;
  std::uint32_t Fluorescent300x300 = 0;
  std::uint32_t Fluorescent600x600 = 0;
  std::uint32_t Luster300x300 = 0;
  std::uint32_t Luster600x600 = 0;
  std::uint32_t LaminatorDetected = 0;
  std::uint32_t KioskDetected = 0;
  std::uint32_t RearInputDetected = 0;

  std::u16string smartCardKind;  // "None", "Installed" or "Single wire"

  // Option block: flags from the printer's option words.
  std::uint32_t ExceptionSlot = 0;
  std::uint32_t OneInputHopper = 0;
  std::uint32_t ThreeInputHopper = 0;
  std::uint32_t SixInputHopper = 0;
  std::uint32_t HopperAutoDetect = 0;
  std::uint32_t PrintEngine = 0;        // print engine type, 0 or 1
  std::uint32_t ObscureBlackPanel = 0;  // "SecureMonoPanel"
  std::uint32_t SingleFeed = 0;
  std::uint32_t OptionPrinterBarcodeReader = 0;  // "Barcode"
  std::uint32_t printHeadState = 0;              // "DTCPrintHead", "PrintHead"; 1 after each mapping
  std::uint32_t OptionSecondaryMagstripeJIS = 0;
  std::uint32_t TOVL1 = 0;
  std::uint32_t TOVL2 = 0;
  std::uint32_t TOVL1Secure = 0;
  std::uint32_t TOVL2Secure = 0;
  std::uint32_t Rejecthopper = 0;
  std::uint32_t hasLocksOption = 0;  // "Locks"
  std::uint32_t MagstripeAamvaEncoding = 0;
  std::uint32_t MagstripeSaflokEncoding = 0;
  std::uint32_t MagstripeTimeloxEncoding = 0;
  std::uint32_t MagstripeVingEncoding = 0;
  std::uint32_t SmartCardContactSwitch = 0;
  std::uint32_t SmartCardDualiDeAbcm = 0;
  std::uint32_t SmartCardTunnel = 0;
  std::uint32_t EmbossModule = 0;  // "EmbossEngineType1", "EmbossModule"
  std::uint32_t EmbossModuleEmboss = 0;
  std::uint32_t EmbossModuleExpected = 0;
  std::uint32_t EmbossModuleIndent = 0;
  std::uint32_t EmbossModuleTop = 0;
  std::uint32_t EmbossModuleLocks = 0;
  std::uint32_t Indent = 0;           // "Indenter"
  std::uint32_t L1Laminate = 0;       // "LaminatorEngineType1", "LaminatorL1Module"
  std::uint32_t L2Laminate = 0;       // "LaminatorEngineType2", "LaminatorL2Module"
  std::uint32_t laminatorOption = 0;  // a laminator option word was seen
  std::uint32_t LaminatorImpresser = 0;
  std::uint32_t TactileImpresser = 0;  // "Impresser"
  std::uint32_t LaminatorScanner = 0;  // "SerializedLaminates"
  std::uint32_t CustomMonoChromePanelSupport = 0;
  std::uint32_t EnhancedDTCPrinter = 0;  // "PrintEngineType4"
  std::uint32_t Kiosk = 0;               // a word containing "KioskSupport"
  std::uint32_t RearPick = 0;            // "RearInput"
  std::uint32_t MagstripeModule = 0;     // "MagStripeModule"
  std::uint32_t LaserModule = 0;         // "LaserModule25"
  std::uint32_t LaserVisionRegistration = 0;
  std::uint32_t cloakingOption = 0;  // "Cloaking"
  // The hopper status object reported the three-input three-output module.
  std::uint32_t threeInputThreeOutputHopper = 0;
  // 1 first protocol generation, 2 and 3 second; 0 none (handled as second).
  std::atomic<std::uint32_t> protocolKind{0};

  // Supply records.
  TrackerSupply printRibbon;
  TrackerSupply retransferFilm;
  TrackerSupply indentRibbon;
  TrackerSupply topperFoil;
  TrackerSupply impresserFoil;
  TrackerSupply l1Laminate;
  TrackerSupply l2Laminate;
  std::uint32_t laminatorHeaterReady = 0;
  std::uint32_t retransferHeaterReady = 0;
  std::uint32_t impresserHeaterReady = 0;

  std::uint32_t printerMode = 0;
  std::uint32_t powerState = 0;
  std::uint32_t jobQueueState = 0;
  std::uint32_t lockState = 0;
  std::uint32_t renderRibbonCode = 0;            // "RibbonCode"
  std::uint32_t rewritableFeatureInstalled = 0;  // "RewritableFeatureInstalled" ("RewritableCard")
  bool notifiesCompletion = false;
  std::atomic<std::uint32_t> printerState{PRINTER__Idle};
  std::array<std::uint32_t, kTrackerCounterCount> counters{};
  bool isPrinterConnection = false;

  CPrinterMutex stateLock;    // unnamed; guards activePrinterJobId and the job waits
  std::mutex messageMutex;    // guards pendingMessages
  CPrinterMutex dismissLock;  // unnamed; guards dismissAnswer
  std::u16string currentJobMachine;
  std::u16string currentJobComputer;
  std::atomic<bool> statusOk{false};
  struct UnsentCancel {
    std::uint32_t printerJobId = 0;
    std::string clientId;
    int tries = 0;
  };
  static constexpr int kCancelTries = 5;
  std::mutex unsentCancelMutex;  // guards unsentCancels; never held while the printer is called
  std::vector<UnsentCancel> unsentCancels;
  std::atomic<bool> printerJobActive{false};
  std::atomic<std::uint32_t> activePrinterJobId{0};
  std::uint32_t parkActionId = 0;
  std::uint32_t barcodeParkActionId = 0;
  bool uvCureModule = false;  // "Uvcure"
  std::atomic<bool> barcodeReadWait{false};
  std::atomic<bool> barcodeVerifyWait{false};
  std::atomic<std::uint32_t> barcodeJobId{0};
  std::uint32_t dismissAnswer = 0;
  std::uint32_t lastShownCondition = 0;
  // 2 unknown, 0 this driver is enabled for the model, 1 not enabled.
  std::atomic<std::uint32_t> driverEnableState{2};
  std::uint32_t silentMode = 0;
  bool driverEnableOption = false;  // "DriverEnable"
  NotificationMessage message{};
  std::uint32_t currentErrorMessageId = 0;
  std::uint32_t currentErrorJobId = 0;
  // Set on the calling thread while it answers one of the user interface's read requests: the
  // status read on that thread then asks the printer to answer at once instead of waiting for a
  // change. The flag is per call, so that requests running side by side on one port do not
  // change each other's reads.
  class UiReadRequestScope {
   public:
    explicit UiReadRequestScope(bool on);
    ~UiReadRequestScope();
    UiReadRequestScope(const UiReadRequestScope&) = delete;
    UiReadRequestScope& operator=(const UiReadRequestScope&) = delete;

   private:
    bool previous_;
  };
  static bool uiReadRequest();
  std::unique_ptr<std::list<NotificationMessage>> pendingMessages;
  CPortAddressWatcher* addressWatcher = nullptr;  // not owned
  std::map<std::uint32_t, std::string> ribbonNames;
  std::array<RibbonTypeEntry, 100> ribbonTypes;
  std::shared_ptr<CHopperStatus> hopperStatus;
  CAsyncNotifyClient notifyClient;
  HMODULE languageModule = nullptr;
  std::shared_ptr<IUsbTransactionExecutor> executor;

  // One status update at a time: the read into lastStatus or lastInfo, the mapping and the
  // condition handling that follows it.
  std::recursive_mutex updateLock;
  std::mutex printerLock;
  std::atomic<bool> stopRequested{false};

  // Printer objects made by the trackers of this process and not yet given up.
  static long LivePrinterObjects();

 private:
  // Creates and drops the hopper reader (its class lives with the hopper status document).
  void CreateHopperStatus();
  void ReleaseHopperStatus();
  // The option flags of the information mapping: each is 0 unless an option word of the printer
  // sets it.
  std::vector<std::uint32_t*> OptionFlags();
  bool CanAddressPrinter();
};

// The tracker's 75-row ribbon-type table.
extern const std::array<RibbonTypeEntry, 75> kRibbonTypeRows;

// User message severities.
std::uint32_t MessageSeverity(std::uint32_t messageNumber);
std::optional<std::uint32_t> GetSeverityOverride(std::uint32_t messageNumber);
