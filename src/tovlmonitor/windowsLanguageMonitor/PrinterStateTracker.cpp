// The tracker object: construction, start and stop, the thread, the printer object, the two small
// waits and the ribbon-type table.
#include "PrinterStateTracker.h"

#include <vector>

#include "PortAddressWatcher.h"
#include "TovlLibrary.h"
#include "com/OleAuto.h"
#include "common/UserSession.h"
#include "common/files/DriverFiles.h"
#include "common/files/LanguageResource.h"
#include "resources/Resources.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Thread.h"

namespace {

// Brings one printer's tracker up, runs its worker thread and takes it down again. Start fills the
// state, makes the printer object and does a first status read on the caller's thread; only then
// does it create the worker and wake it once through AddJob. From then on each wake gives one
// StatusThread run, and the printer object is shared through CurrentPrinter copies, so
// ReplacePrinter can swap it while a reader still uses the old one. Stop ends the worker before it
// releases what the monitoring runs use. The ribbon table is copied into each tracker and turned
// into a lookup from code to display name.
constexpr DWORD kFirstWakeDelayMs = 5000;
constexpr DWORD kAddJobLimitMs = 60000;
constexpr DWORD kAddJobStepMs = 100;
constexpr DWORD kDismissFirstWaitMs = 1000;
constexpr DWORD kDismissLimitMs = 30000;
constexpr DWORD kDismissStepMs = 1000;

// Counts for the whole process, not per tracker. GetPrinter counts up and the shared owner's
// deleter counts down, so an object already replaced still counts while a reader holds it.
std::atomic<long> g_livePrinterObjects{0};

// N comes from the array itself, so a field filled to its last character without a terminator is
// read no further than its end. An array of 8 holding "AB" and a zero gives a text of length 2.
template <std::size_t N>
std::u16string FixedText(const WCHAR (&text)[N]) {
  std::size_t n = 0;
  while (n < N && text[n]) ++n;
  return std::u16string(text, n);
}

}  // namespace

// Codes are unique but display names are not: 0x010B0001 and 0x01460001 both give "YMCK", so a
// name cannot be turned back into one code. When adding a row, raise the count here and in the
// header, and stay within the 100 slots of `ribbonTypes`.
const std::array<RibbonTypeEntry, 75> kRibbonTypeRows = {{
    {"CMYK", 0x090D0001, "IDS_RIBBON_TYPE_CMYK", "CMYK"},
    {"CMYKK", 0x090E0001, "IDS_RIBBON_TYPE_CMYKK", "CMYK-K"},
    {"CMYKP", 0x09030001, "IDS_RIBBON_TYPE_CMYKP", "CMYKP"},
    {"CMYKP_KP", 0x09040001, "IDS_RIBBON_TYPE_CMYKP_KP", "CMYKP-KP"},
    {"CMYKP_KPi", 0x090B0001, "IDS_RIBBON_TYPE_CMYKP_KPi", "CMYKP-KPi"},
    {"CMYKR", 0x09110001, "IDS_RIBBON_TYPE_CMYKR", "CMYKR"},
    {"CMYK_Ki", 0x090F0001, "IDS_RIBBON_TYPE_CMYK_Ki", "CMYK-Ki"},
    {"CMYP_KPi", 0x090A0001, "IDS_RIBBON_TYPE_CMYP_KPi", "CMYP-KPi"},
    {"CurableBlack", 0x01494001, "", ""},
    {"CurableBlackCassette", 0x0149C001, "", ""},
    {"CurableGoldMetallic", 0x01524001, "", ""},
    {"CurableGoldMetallicCassette", 0x0152C001, "", ""},
    {"CurableSilverMetallic", 0x01514001, "", ""},
    {"CurableSilverMetallicCassette", 0x0151C001, "", ""},
    {"CurableWhite", 0x01504001, "", ""},
    {"CurableWhiteCassette", 0x0150C001, "", ""},
    {"FCMYP_KP", 0x09090001, "IDS_RIBBON_TYPE_FCMYP_KP", "FCMYP-KP"},
    {"GTKT", 0x010F0003, "IDS_RIBBON_TYPE_GTKT", "GTKT"},
    {"GTKT_Cassette", 0x010F8003, "", ""},
    {"GTKTcloak", 0x010F0C03, "IDS_RIBBON_TYPE_GTKTcloak", "GTKT_cloak"},
    {"KT", 0x01030001, "IDS_RIBBON_TYPE_01030001", "KT"},
    {"KTT", 0x010D0001, "IDS_RIBBON_TYPE_010D0001", "KTT"},
    {"KTT_Cassette", 0x010D8001, "", ""},
    {"KTcloak", 0x01030C01, "IDS_RIBBON_TYPE_KTcloak", "KT_cloak"},
    {"MT", 0x01120001, "IDS_RIBBON_TYPE_01120001", "MT"},
    {"MTKT_1", 0x010F0001, "IDS_RIBBON_TYPE_STKT", "STKT"},
    {"MTKT_2", 0x010F0002, "IDS_RIBBON_TYPE_MTKT", "MT-KT"},
    {"MTKT_3", 0x010F0004, "IDS_RIBBON_TYPE_MTKT", "MT-KT"},
    {"MTKT_4", 0x010F0008, "IDS_RIBBON_TYPE_MTKT", "MT-KT"},
    {"MTKT_5", 0x010F0010, "IDS_RIBBON_TYPE_MTKT", "MT-KT"},
    {"MTKT_6", 0x010F0020, "IDS_RIBBON_TYPE_MTKT", "MT-KT"},
    {"Mass_Transfer_Black", 0x01040001, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_Black_ISEGA", 0x01040003, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_HQ_Black", 0x01040002, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_Metallic", 0x01060001, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_ScratchOff", 0x01070001, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_Silver_Matte", 0x01050006, "", ""},
    {"Mass_Transfer_SpotColor", 0x01050001, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_SpotColor_Extra_Power", 0x01050002, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_ThirdParty", 0x01080001, "IDS_RIBBON_TYPE_01080001", "GenericMonochrome"},
    {"Mass_Transfer_White_HD", 0x01050005, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Mass_Transfer_White_ISEGA", 0x01050004, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Monochrome_Ribbon_Metallic", 0x01060002, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"Monochrome_Spot_Color", 0x01050003, "IDS_RIBBON_TYPE_Monochrome", "Monochrome"},
    {"RetransferFilm", 0x09810001, "", ""},
    {"RetransferFilmDNP", 0x09820001, "", ""},
    {"STKT_Cassette", 0x010F8001, "IDS_RIBBON_TYPE_STKT", "STKT"},
    {"STKTcloak", 0x010F0C01, "IDS_RIBBON_TYPE_STKTcloak", "STKT_cloak"},
    {"STcloak", 0x01120C01, "IDS_RIBBON_TYPE_STcloak", "ST_cloak"},
    {"WKcloak", 0x01130C01, "IDS_RIBBON_TYPE_WKcloak", "WK_cloak"},
    {"WTT", 0x01130001, "IDS_RIBBON_TYPE_WTT", "WTT"},
    {"WTT_Cassette", 0x01138001, "", ""},
    {"White_ISEGA_Cassette", 0x01058004, "", ""},
    {"YMCK", 0x010B0001, "IDS_RIBBON_TYPE_010B0001", "YMCK"},
    {"YMCK98ni", 0x01460001, "IDS_RIBBON_TYPE_010B0001", "YMCK"},
    {"YMCKFKT", 0x010E0001, "IDS_RIBBON_TYPE_010E0001", "YMCKF-KT"},
    {"YMCKFKT98ni", 0x01480001, "IDS_RIBBON_TYPE_010E0001", "YMCKF-KT"},
    {"YMCKFKT98ni_LAMINATOR", 0x11480001, "IDS_RIBBON_TYPE_010E0001", "YMCKF-KT"},
    {"YMCKFT", 0x01430001, "IDS_RIBBON_TYPE_01430001", "YMCKFT"},
    {"YMCKK", 0x010C0001, "IDS_RIBBON_TYPE_010C0001", "YMCK-K"},
    {"YMCKK98ni", 0x01470001, "IDS_RIBBON_TYPE_010C0001", "YMCK-K"},
    {"YMCKLKT98ni", 0x01450001, "IDS_RIBBON_TYPE_YMCKLKT", "YMCKL-KT"},
    {"YMCKLKT98ni_LAMINATOR", 0x11450001, "IDS_RIBBON_TYPE_YMCKLKT", "YMCKL-KT"},
    {"YMCKT", 0x01010001, "IDS_RIBBON_TYPE_01010001", "YMCKT"},
    {"YMCKT98ni", 0x01410001, "IDS_RIBBON_TYPE_01410001", "YMCKT"},
    {"YMCKTK", 0x010A0001, "IDS_RIBBON_TYPE_010A0001", "YMCKT-K"},
    {"YMCKTKT", 0x01090001, "IDS_RIBBON_TYPE_01090001", "YMCKT-KT"},
    {"YMCKTKT_98", 0x01100001, "IDS_RIBBON_TYPE_01090001", "YMCKT-KT"},
    {"YMCKTKT_Cassette", 0x01108001, "", ""},
    {"YMCKTShort98ni", 0x01420001, "IDS_RIBBON_TYPE_01420001", "ymcKT"},
    {"YMCKT_Cassette", 0x01418001, "", ""},
    {"YMCKT_PETG", 0x01410002, "IDS_RIBBON_TYPE_YMCKT_PETG", "YMCKT-PETG"},
    {"YMCKT_Short_Panel", 0x01020001, "IDS_RIBBON_TYPE_01020001", "ymcKT"},
    {"YMCXK", 0x01440001, "IDS_RIBBON_TYPE_01440001", "YMCX-K"},
    {"ymcKTKT_98", 0x01110001, "IDS_RIBBON_TYPE_01110001", "ymcKT-KT"},
}};

CPrinterStateTracker::CPrinterStateTracker() {
  message.Clear();
  // Fills 75 of the 100 slots; the rest keep code 0, which BuildRibbonNameMap skips.
  for (std::size_t i = 0; i < kRibbonTypeRows.size(); ++i) ribbonTypes[i] = kRibbonTypeRows[i];
}

// Stop returns early when the tracker was never started or is already stopped, so an explicit Stop
// before destruction does no harm. The executor goes last, after the tracker has let go of the
// printer object that was created with it.
CPrinterStateTracker::~CPrinterStateTracker() {
  Stop();
  executor.reset();
}

long CPrinterStateTracker::LivePrinterObjects() { return g_livePrinterObjects.load(); }

// Blocks the caller for more than five seconds, because of the sleep before the first wake.
// `windowsJobHeld` must be set beforehand, since it is copied into the new job list here.
void CPrinterStateTracker::Start(const std::u16string& name, const std::string& address, const std::string& client,
                                 CPortAddressWatcher* watcher, std::shared_ptr<IUsbTransactionExecutor> usbExecutor) {
  // Stop leaves this true; without the reset, AddJob would give up at once whenever the new thread
  // is not yet running.
  stopRequested = false;
  printerName = name;
  // Dropped before the new address is stored: GetPrinter falls back to the current object when no
  // printer can be addressed, and would otherwise hand back the one from an earlier start.
  ReplacePrinter(nullptr);
  printerJobActive = false;
  printerAddress = address;
  clientId = client;
  addressWatcher = watcher;
  executor = std::move(usbExecutor);

  jobList = std::make_unique<CPrintJob>();
  jobList->holdsWindowsJob = windowsJobHeld;
  {
    std::lock_guard<std::mutex> hold(messageMutex);
    pendingMessages = std::make_unique<std::list<NotificationMessage>>();
  }
  isPrinterConnection = false;
  CreateHopperStatus();
  BuildRibbonNameMap();

  magStripeKind = u"None";
  smartCardKind = u"None";
  optionValue1 = 0;
  notifiesCompletion = false;
  renderRibbonCode = 0;
  colorProfiles.clear();
  ResetSupplyCache();
  LoadCapabilities();
  currentErrorMessageId = 0;

  driverEnableState = 2;
  ReplacePrinter(GetPrinter());

  // The language library holds the message texts; without it the tracker runs on with empty texts.
  const std::u16string languageName = GetLanguageDllName();
  BSTR path = GetDriverFilePath(SysAllocString(languageName.c_str()));
  // Copied out before the BSTR is freed. A null path becomes an empty text, which skips the load
  // below.
  const std::u16string languagePath = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
  SysFreeString(path);
  // Loaded as data only: LoadStringW can read the resources, but no code of the library runs. The
  // exclusive flag keeps other processes from opening the file for writing until Stop frees it.
  languageModule = languagePath.empty()
                       ? nullptr
                       : LoadLibraryExW(languagePath.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!languageModule)
    TRACE_ERROR("CPrinterStateTracker::Start: %ls: the language library %ls did not load (error %u)",
                printerName.c_str(), languagePath.c_str(), GetLastError());

  silentMode = 0;
  HKEY key = nullptr;
  // The value sits on the key above the single printers, so it applies to every tracker on the
  // machine. It is read only here, so a change takes effect at the next Start.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Printers\\", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    // `size` limits the read to four bytes, and a value of another type is ignored, which leaves
    // silent mode off.
    if (RegQueryValueExW(key, u"VLQ07SilentMode", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      silentMode = value;
    RegCloseKey(key);
  }
  // Only 1 turns silent mode on; a stored 2, for example, becomes 0.
  if (silentMode != 1) silentMode = 0;

  StartClientNotify();
  notifyClient.Load(printerName);
  // The notification client is up before the first status read below and before the worker thread
  // exists.
  notifyClient.WaitUntilRunning();
  TRACE_INFO("CPrinterStateTracker::Start: %ls: silent mode %s", printerName.c_str(), silentMode ? "Yes" : "No");

  stateLock.Open("");
  dismissLock.Open("");

  // Runs on the calling thread while there is no worker yet, so the first monitoring run starts
  // from filled state. Without a printer object or a watcher this is skipped and the tracker
  // starts with its defaults.
  if (CurrentPrinter() && addressWatcher) {
    UpdateStatus(0, true, true);
    BuildColorProfileList();
  }

  if (CWorkerThread::Start(&CPrinterStateTracker::ThreadProc)) {
    SetThreadPriority(m_thread, THREAD_PRIORITY_LOWEST);
  } else {
    TRACE_ERROR("CPrinterStateTracker::Start: %ls: the tracker thread did not start", printerName.c_str());
  }

  Sleep(kFirstWakeDelayMs);
  // The first wake needs the thread running. The wait of AddJob is bounded on the clock, and a
  // clock that moves faster than the thread gets scheduled would let it give up on a thread that
  // is only about to start; a created thread always sets running, so wait for it without a bound.
  WaitUntilRunning();
  // A null entry adds no job; it only wakes the thread for its first monitoring run.
  AddJob(nullptr);
}

// A USB port needs neither address nor client id. Any other port needs both: a known address with
// an empty client id still gives false.
bool CPrinterStateTracker::CanAddressPrinter() {
  if (addressWatcher && addressWatcher->IsUsbPort()) return true;
  return !printerAddress.empty() && printerAddress != "0.0.0.0" && !clientId.empty();
}

// The two ways of getting no new object differ. When no printer can be addressed the current
// object comes back, so ReplacePrinter(GetPrinter()) keeps it; when creation fails the result is
// null, and the same call drops the current one.
std::shared_ptr<IPrinter> CPrinterStateTracker::GetPrinter() {
  if (!CanAddressPrinter()) return CurrentPrinter();
  // The call gets writable, zero-terminated buffers of its own, so nothing can change the members
  // through these pointers. They live only until GetPrinter returns.
  std::vector<char> address(printerAddress.begin(), printerAddress.end());
  address.push_back('\0');
  std::vector<char> client(clientId.begin(), clientId.end());
  client.push_back('\0');
  IPrinter* raw = GetPrinterInformation(address.data(), client.data(), executor);
  if (!raw) {
    TRACE_ERROR("CPrinterStateTracker::GetPrinter: %ls: no printer object for %s", printerName.c_str(),
                printerAddress.c_str());
    return nullptr;
  }
  // Counted before the shared_ptr exists: if the shared_ptr cannot allocate its control block it
  // runs the deleter, which counts down, so the two stay in balance.
  ++g_livePrinterObjects;
  TRACE_INFO("CPrinterStateTracker::GetPrinter: %ls: printer object for %s", printerName.c_str(),
             printerAddress.c_str());
  // The last holder gives the object up: disconnect, then free it.
  return std::shared_ptr<IPrinter>(raw, [](IPrinter* p) {
    // Disconnect must come first, as the object may be gone after Release. The deleter captures
    // nothing of the tracker, so it can run on any reader's thread, even after the tracker is
    // destroyed.
    p->Disconnect();
    p->Release();
    --g_livePrinterObjects;
  });
}

// Can return null, for example before Start, after Stop or when GetPrinter could not make an
// object. Take one copy and keep using it: a second call may return a different object.
std::shared_ptr<IPrinter> CPrinterStateTracker::CurrentPrinter() {
  std::lock_guard<std::mutex> hold(printerLock);
  return printer;
}

void CPrinterStateTracker::ReplacePrinter(std::shared_ptr<IPrinter> next) {
  // Declared outside the locked block on purpose. Assigning straight over `printer` could run
  // Disconnect under `printerLock` and hold up every CurrentPrinter call meanwhile.
  std::shared_ptr<IPrinter> previous;
  {
    std::lock_guard<std::mutex> hold(printerLock);
    previous = std::move(printer);
    printer = std::move(next);
  }
  // `previous` is given up here, outside the lock, unless a reader still holds it.
}

void CPrinterStateTracker::Stop() {
  TRACE_INFO("CPrinterStateTracker::Stop: %ls", printerName.c_str());
  // Start makes the job list early and Stop drops it, so with no thread either, the tracker is not
  // started or already stopped.
  if (!jobList && !m_thread) {
    TRACE_INFO("CPrinterStateTracker::Stop: %ls: nothing to stop", printerName.c_str());
    return;
  }
  // Set before the thread is stopped, so that an AddJob waiting on another thread leaves its loop
  // at the next check.
  stopRequested = true;
  // The worker goes first, because everything released below is in use by monitoring runs.
  CWorkerThread::Stop();
  stateLock.Close();
  dismissLock.Close();
  if (languageModule) FreeLibrary(languageModule);
  // With the handle cleared, MessageText answers with empty texts instead of using a freed module.
  languageModule = nullptr;
  // Stop also runs from the destructor, where an escaping exception would end the process. An
  // exception skips the releases that follow it in this block.
  try {
    ReplacePrinter(nullptr);
    ReleaseHopperStatus();
    jobList.reset();
    {
      std::lock_guard<std::mutex> hold(messageMutex);
      pendingMessages.reset();
    }
    if (queueHandle) ClosePrinter(queueHandle);
    queueHandle = nullptr;
    notifyClient.Unload();
  } catch (...) {
    TRACE_ERROR("CPrinterStateTracker::Stop: %ls: an exception while releasing was ignored", printerName.c_str());
  }
  TRACE_INFO("CPrinterStateTracker::Stop: %ls: stopped", printerName.c_str());
}

DWORD CPrinterStateTracker::ThreadProc(CWorkerThread* worker) {
  auto* self = static_cast<CPrinterStateTracker*>(worker);
  // Lets Start go on from WaitUntilRunning and opens AddJob for callers.
  self->SetRunning();
  TRACE_INFO("CPrinterStateTracker::ThreadProc: %ls: thread %u", self->printerName.c_str(), GetCurrentThreadId());
  for (;;) {
    if (!self->WaitForWork()) {
      TRACE_ERROR("CPrinterStateTracker::ThreadProc: %ls: the wait failed", self->printerName.c_str());
      break;
    }
    // The wait can also end because of a stop, so the flag is checked before another run begins.
    if (!self->IsRunning()) {
      TRACE_INFO("CPrinterStateTracker::ThreadProc: %ls: stopping", self->printerName.c_str());
      break;
    }
    TRACE_VERBOSE("CPrinterStateTracker::ThreadProc: %ls: monitoring run", self->printerName.c_str());
    // An exception ends only this run. The loop goes back to waiting, and the next wake starts a
    // fresh run; let out of the thread function, it would take the process down.
    try {
      self->StatusThread();
    } catch (const std::exception& e) {
      TRACE_ERROR("CPrinterStateTracker::ThreadProc: %ls: monitoring run ended by %s", self->printerName.c_str(),
                  e.what());
    } catch (...) {
      TRACE_ERROR("CPrinterStateTracker::ThreadProc: %ls: monitoring run ended by an exception",
                  self->printerName.c_str());
    }
  }
  // Reached from both breaks. An AddJob still waiting sees HasExited and gives up without using
  // its full minute.
  self->SetExited();
  return 0;
}

// Has no result: when the thread does not run, the job is dropped and only the trace tells.
void CPrinterStateTracker::AddJob(const JobEntry* entry) {
  // Waits for the thread, a little at a time; gives up on stop or after a minute.
  const DWORD start = GetTickCount();
  while (!IsRunning()) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, or 512 ms.
    if (stopRequested || HasExited() || static_cast<DWORD>(GetTickCount() - start) > kAddJobLimitMs) {
      if (entry)
        TRACE_ERROR("CPrinterStateTracker::AddJob: %ls: the tracker thread does not run; printer job %u dropped",
                    printerName.c_str(), entry->printerJobId);
      else
        TRACE_ERROR("CPrinterStateTracker::AddJob: %ls: the tracker thread does not run", printerName.c_str());
      return;
    }
    Sleep(kAddJobStepMs);
  }
  TRACE_VERBOSE("CPrinterStateTracker::AddJob: %ls: printer job %u", printerName.c_str(),
                entry ? entry->printerJobId : 0u);
  // The job goes into the list before the signal, so the run it wakes can find it. The two names
  // below keep only the latest job's values.
  if (entry && jobList) {
    jobList->Add(*entry);
    currentJobMachine = FixedText(entry->machineName);
    currentJobComputer = FixedText(entry->clientComputer);
  }
  SignalWork();
}

// Tells the notification client to dismiss the current message, then polls `dismissAnswer`, which
// another thread sets. True only for answer 5; any other answer, or none in time, gives false.
bool CPrinterStateTracker::DismissMessageAndWait() {
  dismissLock.Lock();
  // Cleared before the request goes out, or an answer left from an earlier dismissal would end the
  // wait at once.
  dismissAnswer = 0;
  dismissLock.Unlock();
  notifyClient.Dismiss(printerName, FixedText(message.clientComputerName), true);
  Sleep(kDismissFirstWaitMs);
  // The limit counts from after the first wait and is checked once a second, so without an answer
  // the method returns roughly 31 to 32 seconds after the request.
  const DWORD start = GetTickCount();
  std::uint32_t answer = 0;
  for (;;) {
    // Held only for the read and never across the sleep, so the answering thread can get in.
    dismissLock.Lock();
    answer = dismissAnswer;
    dismissLock.Unlock();
    if (answer != 0) break;
    if (static_cast<DWORD>(GetTickCount() - start) > kDismissLimitMs) break;
    TRACE_VERBOSE("CPrinterStateTracker::DismissMessageAndWait: %ls: waiting for the answer", printerName.c_str());
    Sleep(kDismissStepMs);
  }
  TRACE_INFO("CPrinterStateTracker::DismissMessageAndWait: %ls: answer %u", printerName.c_str(), answer);
  return answer == 5;
}

void CPrinterStateTracker::BuildRibbonNameMap() {
  // Cleared so that a repeated Start builds the map anew. If two rows ever shared a code, the
  // later one would win.
  ribbonNames.clear();
  for (const RibbonTypeEntry& entry : ribbonTypes)
    if (entry.code > 0) ribbonNames[entry.code] = entry.displayName;
  for (const auto& [code, name] : ribbonNames)
    TRACE_VERBOSE("CPrinterStateTracker::BuildRibbonNameMap: 0x%08X %s", code, name.c_str());
}

// 0x010C0001 gives "YMCK-K". A code such as 0x01494001 is in the table with an empty name, so the
// caller cannot tell it from an unknown code.
std::string CPrinterStateTracker::RibbonDisplayName(std::uint32_t code) const {
  auto it = ribbonNames.find(code);
  return it == ribbonNames.end() ? std::string() : it->second;
}

// Texts longer than 1023 characters are cut to fit the buffer with its terminator. A number
// without a string makes LoadStringW return 0, which gives an empty text.
std::u16string CPrinterStateTracker::MessageText(std::uint32_t messageNumber) {
  if (!languageModule || messageNumber == 0) return {};
  WCHAR buffer[1024] = {};
  const int length = LoadStringW(languageModule, messageNumber, buffer, 1024);
  return length > 0 ? std::u16string(buffer, static_cast<std::size_t>(length)) : std::u16string();
}
