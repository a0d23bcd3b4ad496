// The print worker's operations for the raw-command path and the bidirectional requests.
#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ClientId.h"
#include "IPrintJob.h"
#include "PrintJob.h"
#include "PrinterStateTracker.h"
#include "TovlMonitor.h"
#include "TovlResults.h"
#include "common/text/VersionText.h"
#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

// Written without angle brackets, so that one search finds the name in the opening tag and in the
// closing one.
const std::string kStripeElement = "TOVLMagStripe:MagStripe";
const std::string kStripeReplacement = "magstripe";

// Reads decimal text with optional blanks around it and leaves value untouched when it returns
// false. " 42 " gives 42, while "42x", "" and a null pointer are refused.
bool ParseUnsigned(const char* text, std::uint32_t& value) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  // The first character must be a digit because strtoull itself accepts a sign: "-1" would
  // otherwise be converted to a huge number instead of being refused.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // 4294967295 still passes and 4294967296 does not. ERANGE covers the numbers that overflow even
  // unsigned long long, and errno is cleared beforehand because strtoull leaves it alone on
  // success.
  if (errno == ERANGE || n > 0xFFFFFFFFull) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  value = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

// Never reports failure to the caller: text that does not parse, or a root other than
// PrinterAction, gives the values PrinterActionValues starts with. ApplyPrinterAction goes on with
// whatever comes back.
PrinterActionValues ParsePrinterActionXml(const std::string& text) {
  PrinterActionValues values;
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    TRACE_ERROR("ParsePrinterActionXml: %s", document.ErrorStr());
    return values;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root || std::strcmp(root->Name(), "PrinterAction") != 0) return values;
  std::uint32_t* targets[] = {&values.action, &values.printerJobId, &values.errorCode};
  const char* names[] = {"Action", "PrinterJobID", "ErrorCode"};
  for (int i = 0; i < 3; ++i) {
    const tinyxml2::XMLElement* element = root->FirstChildElement(names[i]);
    // The elements are looked up in the order of names, and the first missing one ends the search.
    // Without PrinterJobID, a present ErrorCode is not read either and keeps its starting value;
    // an unreadable number, by contrast, becomes 0 and the loop goes on.
    if (!element) break;
    if (!ParseUnsigned(element->GetText(), *targets[i])) {
      TRACE_ERROR("ParsePrinterActionXml: %s is no unsigned 32-bit number", names[i]);
      *targets[i] = 0;
    }
  }
  return values;
}

// Rewrites the stripe element's name in place. Returning true also covers "nothing to change", in
// which case buffer and length stay as they were.
bool ChangeStripeTag(char* buffer, std::uint32_t size, std::uint32_t& length) {
  if (!buffer || size == 0) return true;
  // The answer ends at its terminator or at its length, whichever comes first.
  const std::uint32_t bounded = length < size ? length : size;
  std::string text(buffer, bounded);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  std::size_t count = 0;
  for (std::size_t at = text.find(kStripeElement); at != std::string::npos;
       at = text.find(kStripeElement, at + kStripeElement.size()))
    ++count;
  // Only a single element, one opening and one closing tag, is renamed. Each replacement turns 23
  // characters into 9, so a text of 100 characters becomes one of 72.
  if (count != 2) return true;
  std::string changed;
  std::size_t from = 0;
  // Copies the stretch before each match, then the new name, and resumes behind the old name. The
  // search runs over the unchanged text, so positions stay valid while the result grows
  // separately.
  for (std::size_t at = text.find(kStripeElement); at != std::string::npos; at = text.find(kStripeElement, from)) {
    changed.append(text, from, at - from);
    changed += kStripeReplacement;
    from = at + kStripeElement.size();
  }
  changed.append(text, from, std::string::npos);
  if (changed.size() + 1 > size) {
    TRACE_ERROR("ReadMagStripe: the stripe text of %zu characters does not fit", changed.size());
    return false;
  }
  std::memcpy(buffer, changed.c_str(), changed.size() + 1);
  // The new length leaves out the terminator that was copied along with the text.
  length = static_cast<std::uint32_t>(changed.size());
  return true;
}

// StartJob and CleanPrinter call this while holding m_jobLock. When the name is unknown, the
// server name is emptied but the client name keeps its earlier value.
void CTovlMonitor::FillComputerNames() {
  std::u16string name;
  GetLocalComputerName(name);
  if (!name.empty()) {
    m_serverComputerName = m_clientComputerName = name;
  } else {
    TRACE_ERROR("FillComputerNames: the computer's name is not known");
    m_serverComputerName.clear();
  }
}

// "r1" passes through unchanged and everything else becomes a number for HopperNameFor. Empty text
// means 1, "Exception" and "0" mean 0, and "2" means 2. Text that does not begin with a number
// also ends up as 0, because atol returns 0 for it. Without a tracker, hopper kind 3 is assumed.
std::string CTovlMonitor::SelectInputHopper(const std::string& hopperText) {
  if (hopperText == "r1") return "r1";
  std::uint32_t number = 0;
  if (hopperText.empty())
    number = 1;
  else if (hopperText == "Exception" || hopperText == "0")
    number = 0;
  else
    number = static_cast<std::uint32_t>(std::atol(hopperText.c_str()));
  return HopperNameFor(m_tracker ? static_cast<int>(m_tracker->GetHopperKind()) : 3, number);
}

std::uint32_t CTovlMonitor::StartJob(bool checkRibbon, bool checkEmboss, bool notifiesCompletion,
                                     const std::string& hopperText, const std::string& sideText,
                                     const std::string& outputTrayText) {
  // Checked before anything is changed, so a refused start leaves the computer names and the
  // shared-printer mark as they were.
  if (m_tracker && m_tracker->HasBlockingMessage()) {
    TRACE_ERROR("CTovlMonitor::StartJob: a blocking printer message is pending");
    return 521;
  }
  m_jobLock.Lock();
  FillComputerNames();
  m_sharedPrinter = m_tracker && m_tracker->isPrinterConnection;
  // The lock covers only the members set above; StartPrinterJob is called after its release.
  m_jobLock.Unlock();
  const bool frontOutputTray = m_tracker && m_tracker->IsKioskOnlyA1() && outputTrayText == "FrontOutputTray";
  // Any text other than "front" or "back", including an empty one, gives 0.
  const std::uint32_t ejectSide = sideText == "front" ? 1 : sideText == "back" ? 2 : 0;
  return StartPrinterJob(0, checkRibbon, checkEmboss, notifiesCompletion, SelectInputHopper(hopperText), ejectSide, 0,
                         frontOutputTray);
}

// A starting job also ends both barcode waits. EnableBarcodeRead(false) clears the tracker's mark
// without taking m_jobLock or calling the print job.
void CTovlMonitor::SetJobStarted(bool started) {
  m_rawJobStarted = started;
  if (m_tracker) m_tracker->SetPrinterJobActive(started);
  if (started) {
    EnableBarcodeRead(false);
    if (m_tracker) m_tracker->SetBarcodeVerifyWait(false);
  }
  TRACE_INFO("SetJobStarted: %s", started ? "Started" : "Ended");
}

// Kind 0 cleans the printer and kind 1 cleans the laminator, the latter only when laminator is
// set. Other combinations, or no print job, keep the result kNoPrintJob.
std::uint32_t CTovlMonitor::CleanPrinter(int kind, bool rejectCard, bool laminator, bool exceptionSlot) {
  TRACE_INFO("CTovlMonitor::CleanPrinter: kind %d, reject %d, laminator %d, exception slot %d", kind, rejectCard,
             laminator, exceptionSlot);
  RefreshPrinterConnection();
  m_jobLock.Lock();
  // Cleared first, so that a cleaning that fails does not leave the previous job's number behind.
  m_printerJobId = 0;
  m_currentWindowsJobId = 0;
  std::uint32_t result = kNoPrintJob;
  if (m_printJob) {
    if (kind == 0)
      result = m_printJob->CleanPrinter(rejectCard, laminator, exceptionSlot);
    else if (kind == 1 && laminator)
      result = m_printJob->CleanLaminator();
  }
  // The print job answers with one number that is either an error or the cleaning's job number. A
  // value within this range, both ends included, is kept as the printer job and reported to the
  // caller as 0.
  if (result >= kCleaningJobIdFirst && result <= kCleaningJobIdLast) {
    m_printerJobId = result;
    result = 0;
  }
  FillComputerNames();
  // Runs after a failed cleaning too, with m_printerJobId still 0.
  AddJobEntry();
  m_jobLock.Unlock();
  TRACE_INFO("CTovlMonitor::CleanPrinter: printer job %u, result %u", m_printerJobId.load(), result);
  return result;
}

std::uint32_t CTovlMonitor::SubmitSettings(const char* settings, std::int32_t length) {
  TRACE_INFO("CTovlMonitor::SubmitSettings: %d bytes", length);
  RefreshPrinterConnection();
  std::u16string model;
  if (m_tracker) {
    try {
      model = ParseVersionText(m_tracker->firmwareVersion).Prefix;
    } catch (...) {
      TRACE_ERROR("CTovlMonitor::SubmitSettings: the firmware version cannot be read");
    }
  }
  // Only these two firmware prefixes take settings. No tracker or an unreadable version leaves
  // model empty, so those cases end here as well, before the job lock is taken.
  if (model != u"J6" && model != u"K6") return kNoPrintJob;
  m_jobLock.Lock();
  const std::uint32_t result = SendJobSettings(m_printJob, settings, length);
  m_jobLock.Unlock();
  return result;
}

// Turning the read on sets the tracker's wait and then asks the print job. Turning it off only
// clears the wait and returns 0.
std::uint32_t CTovlMonitor::EnableBarcodeRead(bool on) {
  if (m_tracker) m_tracker->SetBarcodeReadWait(on);
  std::uint32_t result = 0;
  if (on) {
    m_jobLock.Lock();
    result = m_printJob ? m_printJob->EnableBarcodeRead() : kNoPrintJob;
    m_jobLock.Unlock();
    TRACE_INFO("EnableBarcodeRead: %s (%u)", result == 0 ? "SUCCESS" : "FAILURE", result);
  }
  TRACE_INFO("EnableBarcodeRead: %s", on ? "Active" : "Not Active");
  return result;
}

std::uint32_t CTovlMonitor::EnableBarcodeVerify(bool on) {
  if (m_tracker) m_tracker->SetBarcodeVerifyWait(on);
  std::uint32_t result = 0;
  if (on) {
    m_jobLock.Lock();
    result = m_printJob ? m_printJob->EnableBarcodeVerify() : kNoPrintJob;
    m_jobLock.Unlock();
    TRACE_INFO("EnableBarcodeVerify: %s (%u)", result == 0 ? "SUCCESS" : "FAILURE", result);
  }
  return result;
}

std::uint32_t CTovlMonitor::ReadMagStripe(char* buffer, std::uint32_t size, std::uint32_t* length, int side,
                                          bool secondUnit) {
  m_jobLock.Lock();
  if (!m_printJob || !buffer || !length) {
    m_jobLock.Unlock();
    return kNoPrintJob;
  }
  // At most 5000 bytes are offered to the reader, even if the caller's buffer is larger. The same
  // capacity then bounds the tag change.
  const std::uint32_t capacity = size < 5000 ? size : 5000;
  std::uint32_t result = m_printJob->MagStripeRead(buffer, capacity, length, side, secondUnit);
  m_jobLock.Unlock();
  if (result == 0 && !ChangeStripeTag(buffer, capacity, *length)) result = kNoPrintJob;
  TRACE_INFO("CTovlMonitor::ReadMagStripe: %s (%u)", result == 0 ? "SUCCESS" : "FAILURE", result);
  return result;
}

// An answer counts only if the action is one of these three and both the message and the printer
// job are the awaited ones.
bool CTovlMonitor::AnswerMatches(std::uint32_t action, std::uint32_t printerJobId, std::uint32_t errorCode) const {
  if (action != 100 && action != 101 && action != 102) return false;
  return errorCode == m_awaitedMessage && printerJobId == m_awaitedPrinterJobId;
}

void CTovlMonitor::ApplyPrinterAction(const std::string& text, bool flag) {
  const PrinterActionValues values = ParsePrinterActionXml(text);
  if (!m_tracker) return;
  {
    // Only the user's decision on the message the worker waits for ends its wait.
    WorkerLockHold hold(*this);
    if (m_awaitedMessage != 0 && AnswerMatches(values.action, values.printerJobId, values.errorCode))
      m_userAnswer = values.action;
  }
  // Answers to these two messages are not passed to the tracker; they can take effect only through
  // m_userAnswer above.
  if (values.errorCode == 506 || values.errorCode == 517)
    TRACE_INFO("ApplyPrinterAction: answer %u to message %u", values.action, values.errorCode);
  else
    m_tracker->HandleUserAnswer(values.printerJobId, values.errorCode, values.action, flag);
  TRACE_INFO("ApplyPrinterAction: action %u, printer job %u, message %u", values.action, values.printerJobId,
             values.errorCode);
}

void CTovlMonitor::DeleteUserPrinterKey(const std::u16string& newPrinterName) {
  TRACE_INFO(u"DeleteUserPrinterKey: %s becomes %s", m_printerName.c_str(), newPrinterName.c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Mirelda\\Orvanta\\", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    // Must run before m_printerName is replaced, since the old name identifies the key to delete.
    // A failure is only logged, and the client id is still saved under the new name.
    const LONG status = RegDeleteKeyW(key, m_printerName.c_str());
    if (status != ERROR_SUCCESS) TRACE_ERROR("DeleteUserPrinterKey: RegDeleteKey failed (error %d)", int(status));
    RegCloseKey(key);
  }
  m_printerName = newPrinterName;
  SaveClientId(m_printerName, m_clientId);
}

// Returns a copy made under m_textLock, so the caller can use it after the lock is released.
std::string CTovlMonitor::PrinterAddress() {
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_printerAddress;
}

std::string CTovlMonitor::ClientId() {
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_clientId;
}

std::uint32_t CTovlMonitor::PrinterJobId() { return m_printerJobId; }

std::string CTovlMonitor::HopperText() {
  std::lock_guard<std::mutex> hold(m_textLock);
  return m_hopperText;
}

bool CTovlMonitor::IsRawJobStarted() { return m_rawJobStarted; }
