/*
 * Turns a message number and severity into a message-box request, and the user's answer into a
 * printer action. Two constant tables supply the content: one maps message numbers to text
 * identifiers, the other maps a severity to buttons, icon and actions. BuildRequest joins a row of
 * each into the document. ProcessReply later reads the severity table again to translate a button,
 * so both must see the same severity. Its decision passes through ReportAction, which stores it in
 * m_action, to SendPrinterAction, which sends it over COM.
 */
#include "messageMonitor.h"

#include <cstring>
#include <utility>

#include "MessageMonitor/NotificationDocuments.h"
#include "com/ComBase.h"
#include "common/files/LanguageResource.h"
#include "common/system/HrError.h"
#include "common/text/TextFormat.h"
#include "spooler/bidispl.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

constexpr std::int32_t MB_OK = 0x0;
constexpr std::int32_t MB_OKCANCEL = 0x1;
constexpr std::int32_t MB_RETRYCANCEL = 0x5;
constexpr std::int32_t MB_ICONERROR = 0x10;
constexpr std::int32_t MB_ICONWARNING = 0x30;

// The message numbers of the resource libraries, inclusive ranges.
constexpr std::pair<std::int32_t, std::int32_t> kMessageRanges[] = {
    {100, 247}, {275, 298}, {300, 301}, {303, 326}, {329, 329}, {343, 348}, {500, 518}, {520, 521}, {523, 530}};

// Expands the ranges into one row per number at compile time. The title has the message's own
// number and the body lies 1000 higher: message 105 gives {105, 105, 1105}.
constexpr std::array<MessageStringRow, kMessageStringCount> MakeMessageTable() {
  std::array<MessageStringRow, kMessageStringCount> rows{};
  std::size_t i = 0;
  for (const auto& [first, last] : kMessageRanges)
    for (std::int32_t n = first; n <= last; ++n) rows[i++] = {n, n, 1000 + n};
  return rows;
}

// Adds up the inclusive ranges, hence the + 1: {300, 301} counts as 2 and {329, 329} as 1.
constexpr std::size_t CountRanges() {
  std::size_t n = 0;
  for (const auto& [first, last] : kMessageRanges) n += static_cast<std::size_t>(last - first + 1);
  return n;
}
// Ties the ranges to the array size. One number too many would index past the rows, one too few
// would leave a row of zeros. The present ranges add up to 234.
static_assert(CountRanges() == kMessageStringCount);

}  // namespace

// Constant initialisation makes the table usable from the constructors of other static objects,
// whatever their order.
constinit const std::array<MessageStringRow, kMessageStringCount> MessageStringTable = MakeMessageTable();

// Rows must stay in order of severity, since lookups use severity - 1 as the index. Severities 1
// and 2 have no first button: their only button is number 2, and both of their actions are cancel.
constinit const std::array<SeverityRow, 5> SeverityTable = {{
    {1, 0, 36, MB_OK, kActionCancel, kActionCancel, MB_ICONERROR},
    {2, 0, 36, MB_OK, kActionCancel, kActionCancel, MB_ICONERROR},
    {3, 38, 15, MB_RETRYCANCEL, kActionRetry, kActionCancel, MB_ICONERROR},
    {4, 36, 15, MB_OKCANCEL, kActionResume, kActionCancel, MB_ICONWARNING},
    {5, 36, 15, MB_OKCANCEL, kActionResume, kActionCancel, MB_ICONWARNING},
}};

bool isSeverityValid(std::int32_t severity) { return severity >= 1 && severity <= 5; }

std::int32_t SeverityToButtonStyle(std::int32_t severity) {
  if (!isSeverityValid(severity)) return 0;
  const SeverityRow& row = SeverityTable[static_cast<std::size_t>(severity - 1)];
  // Buttons and icon occupy different bits, so OR joins them: severity 3 gives 0x5 | 0x10 = 0x15,
  // severity 4 gives 0x1 | 0x30 = 0x31.
  return row.buttonsStyle | row.iconStyle;
}

CMessageMonitor::CMessageMonitor(const std::u16string& printerName, std::int32_t jobId, std::int32_t messageNumber,
                                 std::int32_t severity, const std::u16string& portName)
    : m_jobId(jobId),
      m_messageNumber(messageNumber),
      m_severity(severity),
      m_portName(portName),
      m_printerName(printerName) {
  LoadMessageTable();
  m_resourceDll = GetLanguageDllName();
}

CMessageMonitor::CMessageMonitor(const CMessageMonitor& other)
    : m_jobId(other.m_jobId),
      m_messageNumber(other.m_messageNumber),
      m_severity(other.m_severity),
      m_action(other.m_action),
      m_portName(other.m_portName),
      m_printerName(other.m_printerName) {
  // m_resourceDll stays empty in a copy. ProcessReply doesn't need it, but BuildRequest would
  // write an empty library name.
  LoadMessageTable();
}

CMessageMonitor::~CMessageMonitor() = default;

void CMessageMonitor::LoadMessageTable() {
  for (const MessageStringRow& row : MessageStringTable) {
    MessageEntry entry;
    entry.messageNumber = row.messageNumber;
    entry.titleStringId = row.titleStringId;
    entry.bodyStringId = row.bodyStringId;
    // Only the text identifiers are filled in here; the severity stays -1 and the buttons 0 until
    // BuildRequest completes its own copy of the entry.
    m_messages.emplace(row.messageNumber, entry);
  }
}

std::u16string CMessageMonitor::BuildRequest(const std::u16string& printerName, std::int32_t messageNumber,
                                             std::int32_t severity, const std::u16string& serviceCode,
                                             const std::u16string& suppliesReorderUrl,
                                             const std::u16string& suppliesReorderUrlBodyText,
                                             const std::u16string& helpUrl) {
  auto it = m_messages.find(messageNumber);
  // Numbers in the gaps between the ranges, such as 299 or 519, end here as well as those outside
  // them.
  if (it == m_messages.end()) {
    TRACE_ERROR(u"CMessageMonitor::BuildRequest: message %d is not in the table (printer %s)", messageNumber,
                printerName.c_str());
    return {};
  }
  // Working on a copy keeps the map's entry without a severity, so one call's buttons can't carry
  // over into the next.
  MessageEntry entry = it->second;
  // A stored entry has severity -1, so a valid severity always brings in its row. With an invalid
  // one both button identifiers stay 0.
  if (entry.severity != severity && isSeverityValid(severity)) {
    const SeverityRow& row = SeverityTable[static_cast<std::size_t>(severity - 1)];
    entry.severity = severity;
    entry.button1StringId = row.button1StringId;
    entry.button2StringId = row.button2StringId;
    entry.buttonsStyle = row.buttonsStyle;
    entry.button1Action = row.button1Action;
    entry.button2Action = row.button2Action;
  }
  MessageBoxContent content;
  content.titleStringId = entry.titleStringId;
  content.bodyStringId = entry.bodyStringId;
  content.resourceDll = m_resourceDll;
  content.serviceCode = serviceCode;
  content.suppliesReorderUrl = suppliesReorderUrl;
  content.suppliesReorderUrlBodyText = suppliesReorderUrlBodyText;
  content.helpUrl = helpUrl;
  content.button1StringId = entry.button1StringId;
  content.button2StringId = entry.button2StringId;
  return FormatRequestXml(content);
}

void CMessageMonitor::ProcessReply(const std::u16string& answer) {
  // A bare acknowledgement is not a decision by the user, so no action is reported.
  if (answer == u"ACK") {
    TRACE_VERBOSE("CMessageMonitor::ProcessReply: ACK");
    return;
  }
  const std::int32_t status = ExtractStatusValue(answer);
  const std::int32_t buttonId = ExtractButtonIdValue(answer);
  // A button takes precedence: the status counts only when the answer has no button 1 or 2.
  if (buttonId == 1 || buttonId == 2) {
    if (!isSeverityValid(m_severity)) {
      // A dismissal has no buttons: a button answer to it means nothing to the printer.
      TRACE_ERROR("CMessageMonitor::ProcessReply: button %d answers a message of severity %d; no action", buttonId,
                  m_severity);
      return;
    }
    const SeverityRow& row = SeverityTable[static_cast<std::size_t>(m_severity - 1)];
    // For severity 3, button 1 gives kActionRetry and button 2 gives kActionCancel; for severity
    // 4, button 1 gives kActionResume.
    std::int32_t action = buttonId == 1 ? row.button1Action : row.button2Action;
    if (action != kActionResume && action != kActionRetry) action = kActionCancel;
    ReportAction(action);
  } else if (status == kActionDisplayed || status == kActionNotShown) {
    // These two statuses serve as action codes themselves and are passed on unchanged.
    ReportAction(status);
  } else {
    TRACE_ERROR("CMessageMonitor::ProcessReply: an answer without a known button (%d) or status (%d)", buttonId,
                status);
    // An answer that can't be understood is reported as a cancel, so the printer still receives an
    // action.
    ReportAction(kActionCancel);
  }
}

void CMessageMonitor::ReportAction(std::int32_t action) {
  // Must be set before the call, because SendPrinterAction takes the action from this member. A
  // failed delivery is traced there and leaves the stored action as it is.
  m_action = action;
  SendPrinterAction();
}

bool CMessageMonitor::SendPrinterAction() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already runs COM in another apartment model. COM is usable
  // then, so the work goes on.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    TRACE_ERROR("CMessageMonitor::SendPrinterAction: COM cannot be initialised (0x%08X); action %d not delivered",
                static_cast<unsigned>(init), m_action);
    return false;
  }
  // Declared outside the try block so that the cleanup at the end can reach whatever was obtained
  // before a failure.
  IBidiSpl* spl = nullptr;
  IBidiRequest* request = nullptr;
  BYTE* block = nullptr;
  HRESULT hr = S_OK;
  try {
    THROW_IF_FAILED(CoCreateInstance(CLSID_BidiSpl, nullptr, CLSCTX_ALL, IID_IBidiSpl, reinterpret_cast<void**>(&spl)));
    THROW_IF_FAILED(spl->BindDevice(m_printerName.c_str(), BIDI_ACCESS_USER));
    THROW_IF_FAILED(
        CoCreateInstance(CLSID_BidiRequest, nullptr, CLSCTX_ALL, IID_IBidiRequest, reinterpret_cast<void**>(&request)));
    const std::u16string document = PrinterActionDocument(m_action, m_jobId, m_messageNumber, m_portName);
    // The size is in bytes without a terminator: 200 UTF-16 units make 400 bytes.
    const UINT size = static_cast<UINT>(document.size() * sizeof(char16_t));
    block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (block) {
      std::memset(block, 0, size);
      std::memcpy(block, document.data(), size);
    } else {
      TRACE_ERROR("CMessageMonitor::SendPrinterAction: no memory for the document; sent without it");
    }
    THROW_IF_FAILED(request->SetSchema(u"\\Driver.Action:Set"));
    // Without a block the input is a null pointer with size 0. The block remains owned by this
    // function, which frees it at the end on success and failure alike.
    const HRESULT set = request->SetInputData(BIDI_BLOB, block, block ? size : 0);
    if (FAILED(set)) {
      TRACE_ERROR(u"CMessageMonitor::SendPrinterAction: SetInputData failed (0x%08X): %s", static_cast<unsigned>(set),
                  FormatSystemMessage(static_cast<DWORD>(set)).c_str());
      THROW_IF_FAILED(set);
    }
    THROW_IF_FAILED(spl->SendRecv(BIDI_ACTION_SET, request));
    TRACE_INFO(u"CMessageMonitor::SendPrinterAction: %s", document.c_str());
    spl->UnbindDevice();
  } catch (...) {
    // Turning the exception into an HRESULT lets failures take the same cleanup path as success.
    hr = HresultFromCaughtException();
  }
  if (FAILED(hr))
    TRACE_ERROR("CMessageMonitor::SendPrinterAction: action %d for message %d failed (0x%08X)", m_action,
                m_messageNumber, static_cast<unsigned>(hr));
  // The interfaces have to be released before CoUninitialize ends COM on this thread.
  if (request) request->Release();
  if (spl) spl->Release();
  CoTaskMemFree(block);
  // Only a successful initialisation is balanced, S_FALSE included; after RPC_E_CHANGED_MODE there
  // is nothing to undo.
  if (SUCCEEDED(init)) CoUninitialize();
  return SUCCEEDED(hr);
}
