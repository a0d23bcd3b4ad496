// The schema path table, the dispatch of each request by its action and path, the answer
// container, and the helpers the handlers share.
#include "MonitorBidi.h"

#include <cstring>
#include <new>
#include <vector>

#include "MonitorEntry.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "trace/Trace.h"
#include "win32/CodePage.h"
#include "win32/WideText.h"

namespace {

using A = BidiAction;

// The table: every path under the action it is answered for, with the handler and its argument.
const BidiPathRow kBidiPathTable[] = {
    {u"\\Printer.PrinterStatus:Read", A::Get, BidiReadPrinterStatusRequest},
    {u"\\Printer.InputHopper:Get", A::Get, BidiReadInputHopperRequest},
    {u"\\Printer.Laminator:BarcodeRead:Get", A::Get, BidiReadLaminatorBarcodeRequest},
    {u"\\Printer.MagstripeUnit:Back:Read", A::Get, BidiReadMagStripeRequest, 2, false},
    {u"\\Printer.MagstripeUnit:Front:Read", A::Get, BidiReadMagStripeRequest, 1, false},
    {u"\\Printer.MagstripeUnit2:Back:Read", A::Get, BidiReadMagStripeRequest, 2, true},
    {u"\\Printer.MagstripeModule2:Back:Read", A::Get, BidiReadMagStripeRequest, 2, true},
    {u"\\Printer.MagstripeUnit2:Front:Read", A::Get, BidiReadMagStripeRequest, 1, true},
    {u"\\Printer.MagstripeModule2:Front:Read", A::Get, BidiReadMagStripeRequest, 1, true},
    {u"\\Printer.PrintMessages:Read", A::Get, BidiPrintMessagesRequest},
    {u"\\Printer.PrinterOptions:Read", A::Get, BidiReadPrinterOptionsRequest},
    {u"\\Printer.PrinterOptions2:Read", A::Get, BidiReadPrinterOptions2Request, 0, false},
    {u"\\Printer.PrinterOptions3:Read", A::Get, BidiReadPrinterOptions3Request},
    {u"\\Printer.Hopper:Status:Get", A::Get, BidiReadHopperStatusRequest},
    {u"\\Printer.PrinterOptionsUI:Read", A::Get, BidiReadPrinterOptions2Request, 0, true, true},
    {u"\\Printer.CounterStatus:Read", A::Get, BidiReadCounterStatusRequest},
    {u"\\Printer.CounterStatus2:Read", A::Get, BidiReadCounterStatus2Request, 0, false},
    {u"\\Printer.CounterStatusUI:Read", A::Get, BidiReadCounterStatus2Request, 0, true, true},
    {u"\\Printer.SuppliesStatus:Read", A::Get, BidiReadSuppliesStatusRequest, 0, false},
    {u"\\Printer.SuppliesStatus2:Read", A::Get, BidiReadSuppliesStatus2Request},
    {u"\\Printer.SuppliesStatus3:Read", A::Get, BidiReadSuppliesStatus3Request},
    {u"\\Printer.PrinterSuppliesUI:Read", A::Get, BidiReadSuppliesStatusRequest, 0, true, true},
    {u"\\Printer.SmartCardUnit:SingleWire:Status", A::Get, BidiSmartCardStatusRequest},
    {u"\\Printer.SmartCardUnit:SingleWire:GetAttrib", A::Get, BidiSmartCardGetAttribRequest},
    {u"\\Printer.JobStatus:Read", A::Get, BidiReadJobStatusRequest},
    {u"\\Printer.SDK:Version", A::Get, BidiReadSdkVersionRequest},
    {u"\\Printer.ActivityLog:Get", A::Get, BidiReadActivityLogRequest},

    {u"\\Printer.Print:StartJob:Set", A::Set, BidiStartJobRequest},
    {u"\\Printer.Laminator:BarcodeReadAndVerify:Set", A::Set, BidiEnableLaminatorBarcodeRequest, 0, true},
    {u"\\Printer.Laminator:BarcodeRead:Set", A::Set, BidiEnableLaminatorBarcodeRequest, 0, false},
    {u"\\Printer.Print:EndJob:Set", A::Set, BidiEndJobRequest},
    {u"\\Printer.MagstripeUnit:Back:Encode", A::Set, BidiEncodeMagStripeRequest, 2, false},
    {u"\\Printer.MagstripeUnit:Front:Encode", A::Set, BidiEncodeMagStripeRequest, 1, false},
    {u"\\Printer.MagstripeUnit2:Back:Encode", A::Set, BidiEncodeMagStripeRequest, 2, true},
    {u"\\Printer.MagstripeModule2:Back:Encode", A::Set, BidiEncodeMagStripeRequest, 2, true},
    {u"\\Printer.MagstripeUnit2:Front:Encode", A::Set, BidiEncodeMagStripeRequest, 1, true},
    {u"\\Printer.MagstripeModule2:Front:Encode", A::Set, BidiEncodeMagStripeRequest, 1, true},
    {u"\\Printer.SmartCardUnit:Front:Park", A::Set, BidiParkSmartCardRequest, 1},
    {u"\\Printer.SmartCardUnit:Back:Park", A::Set, BidiParkSmartCardRequest, 2},
    {u"\\Printer.BarcodeUnit:Front:Park", A::Set, BidiParkBarcodeCardRequest, 1},
    {u"\\Printer.BarcodeUnit:Back:Park", A::Set, BidiParkBarcodeCardRequest, 2},
    {u"\\Printer.Locks:ChangePassword:Set", A::Set, BidiChangeLockPasswordRequest},
    {u"\\Printer.ChangePrinterState:Set", A::Set, BidiChangePrinterStateRequest},
    {u"\\Printer.Locks:ChangeLockState:Set", A::Set, BidiChangeLockStateRequest},
    {u"\\Printer.Restart:Set", A::Set, BidiPowerControlRequest, 1},
    {u"\\Printer.PowerDown:Set", A::Set, BidiPowerControlRequest, 3},
    {u"\\Printer.Wake:Set", A::Set, BidiWakeRequest},
    {u"\\Printer.Sleep:Set", A::Set, BidiSleepRequest},
    {u"\\Printer.AdjustColor:Set", A::Set, BidiAdjustColorRequest, 0, false},
    {u"\\Printer.SetDefaultColor:Set", A::Set, BidiAdjustColorRequest, 0, true},
    {u"\\Printer.SubmitSettings:Set", A::Set, BidiSubmitSettingsRequest},
    {u"\\Printer.ResetCardCount:Set", A::Set, BidiResetCardCountRequest},
    {u"\\CleanPrinter.Action:Set", A::Set, BidiCleanRequest, 0, false},
    {u"\\CleanLaminator.Action:Set", A::Set, BidiCleanRequest, 0, true},
    {u"\\Printer.SmartCardUnit:SingleWire:Connect", A::Set, BidiSmartCardConnectRequest},
    {u"\\Printer.SmartCardUnit:SingleWire:Reconnect", A::Set, BidiSmartCardReconnectRequest},
    {u"\\Printer.SmartCardUnit:SingleWire:Disconnect", A::Set, BidiSmartCardDisconnectRequest},
    {u"\\Printer.SmartCardUnit:SingleWire:Transmit", A::Set, BidiSmartCardTransmitRequest},
    {u"\\Printer.SmartCardUnit:SingleWire:Control", A::Set, BidiSmartCardControlRequest},
    {u"\\Printer.Action:Set", A::Set, BidiPrinterActionRequest, 0, false},
    {u"\\Driver.Action:Set", A::Set, BidiPrinterActionRequest, 0, true},
};

// Must stay equal to the path of a Get row in the table, because Dispatch dereferences the result
// of that lookup directly.
constexpr char16_t kPrinterStatusPath[] = u"\\Printer.PrinterStatus:Read";

std::string Narrow(std::u16string_view text) { return win32::Utf16ToUtf8(text); }

bool IsFilePort(const PortContext& context) { return (context.stateFlags.load() & kPortFileFlag) != 0; }

// A request without a schema gets the empty path. No row has it, so on a port that is not a file
// port it ends as ERROR_INVALID_DATA.
std::u16string_view PathOf(const BIDI_REQUEST_DATA& request) {
  return request.pSchema ? std::u16string_view(request.pSchema) : std::u16string_view();
}

// Bundles the request with the row it matched. Paths that share a handler differ only in the row's
// arguments: Restart and PowerDown both reach BidiPowerControlRequest, with 1 and 3.
BidiOutcome CallRow(const BidiPathRow& row, std::u16string_view path, std::u16string_view action, PortContext& context,
                    const BIDI_REQUEST_DATA& request) {
  const BidiCall call{context, path, action, request, row};
  return row.handler(call);
}

// Decides in a fixed order: the printer status path first, then the file port test, then the
// table. Moving the file port test to the front would leave status reads on file ports without an
// answer.
BidiOutcome Dispatch(BidiAction action, std::u16string_view path, PortContext& context,
                     const BIDI_REQUEST_CONTAINER& requests, DWORD index) {
  const BIDI_REQUEST_DATA& request = requests.aData[index];
  const char16_t* actionText = action == BidiAction::Get ? BIDI_ACTION_GET : BIDI_ACTION_SET;
  if (action == BidiAction::Get) {
    TRACE_INFO("bidi Get %s on port %s", Narrow(path).c_str(), Narrow(context.portNameCopy).c_str());
    // The status path is answered for file ports too.
    if (path == kPrinterStatusPath) return CallRow(*FindBidiPath(action, path), path, actionText, context, request);
  }
  // Comes before the lookup, so on a file port even an unknown path returns ERROR_SUCCESS with no
  // answer.
  if (IsFilePort(context)) {
    TRACE_INFO("bidi %s %s on the file port %s: nothing to answer", Narrow(actionText).c_str(), Narrow(path).c_str(),
               Narrow(context.portNameCopy).c_str());
    return BidiNoAnswer(ERROR_SUCCESS);
  }
  const BidiPathRow* row = FindBidiPath(action, path);
  if (!row) {
    TRACE_ERROR("bidi %s: no such path %s on port %s", Narrow(actionText).c_str(), Narrow(path).c_str(),
                Narrow(context.portNameCopy).c_str());
    return BidiNoAnswer(ERROR_INVALID_DATA);
  }
  return CallRow(*row, path, actionText, context, request);
}

// Frees the data blocks of the first `filled` items but not the container itself. An item whose
// allocation failed has its type set and no pointer stored, so this relies on the pointers of a
// new container being null. Each item is reset after its block is freed, so no freed pointer
// remains when the container is released.
void FreeAnswerItems(PBIDI_RESPONSE_CONTAINER container, DWORD filled) {
  for (DWORD i = 0; i < filled; ++i) {
    BIDI_RESPONSE_DATA& item = container->aData[i];
    if (item.data.dwBidiType == BIDI_BLOB && item.data.u.biData.pData) RouterFreeBidiMem(item.data.u.biData.pData);
    if ((item.data.dwBidiType == BIDI_STRING || item.data.dwBidiType == BIDI_TEXT) && item.data.u.sData)
      RouterFreeBidiMem(item.data.u.sData);
    item = BIDI_RESPONSE_DATA{};
  }
}

// Fills one item from the answer; false when its memory could not be allocated.
bool FillItem(BIDI_RESPONSE_DATA& item, const BidiAnswer& answer) {
  // An outcome without a value still fills its slot, as BIDI_NULL, so in a container for several
  // requests the items stay in step with the requests.
  if (answer.kind != BidiAnswer::Kind::Item || answer.type == BIDI_NULL) {
    item.data.dwBidiType = BIDI_NULL;
    return true;
  }
  item.data.dwBidiType = answer.type;
  if (answer.type == BIDI_BLOB) {
    // Taken from the router's allocator, since the block leaves this module with the container and
    // is released by the router's free functions.
    void* block = RouterAllocBidiMem(answer.bytes.size());
    if (!block) return false;
    // data() of an empty vector may be null, which memcpy must not be given.
    if (!answer.bytes.empty()) std::memcpy(block, answer.bytes.data(), answer.bytes.size());
    item.data.u.biData.cbBuf = static_cast<DWORD>(answer.bytes.size());
    item.data.u.biData.pData = static_cast<LPBYTE>(block);
    return true;
  }
  // One more character for the terminator: "abc" takes 4 WCHARs, of which 3 are copied and the
  // last is set to 0.
  auto* text = static_cast<WCHAR*>(RouterAllocBidiMem((answer.text.size() + 1) * sizeof(WCHAR)));
  if (!text) return false;
  std::memcpy(text, answer.text.data(), answer.text.size() * sizeof(WCHAR));
  text[answer.text.size()] = 0;
  item.data.u.sData = text;
  return true;
}

}  // namespace

std::span<const BidiPathRow> BidiPathTable() { return kBidiPathTable; }

// Searches the rows in table order, and both action and path must match exactly, including case.
// The same path under the other action is therefore not found. The result points into the static
// table, so callers may keep it but never free it.
const BidiPathRow* FindBidiPath(BidiAction action, std::u16string_view path) {
  for (const BidiPathRow& row : kBidiPathTable)
    if (row.action == action && path == row.path) return &row;
  return nullptr;
}

// Packs UTF-16 text into a blob, low byte first and without a terminator: U+20AC becomes the bytes
// AC 20. The reader has to take the length from the blob's size.
BidiAnswer BidiAnswer::Text(std::u16string_view text) {
  std::vector<BYTE> bytes(text.size() * sizeof(char16_t));
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return Blob(std::move(bytes));
}

// The reverse of BidiAnswer::Text. The length comes from cbBuf alone: 5 bytes give 2 characters
// and the odd byte is dropped, while a terminator that the sender counted stays in the text as a
// null character. A request that is not a blob, or has no data, reads as empty text.
std::u16string BidiCall::Text() const {
  if (!IsBlob() || !request.data.u.biData.pData) return {};
  const std::size_t count = request.data.u.biData.cbBuf / 2;
  std::u16string text(count, u'\0');
  const BYTE* bytes = request.data.u.biData.pData;
  for (std::size_t i = 0; i < count; ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (static_cast<char16_t>(bytes[2 * i + 1]) << 8));
  return text;
}

std::string BidiCall::PrinterName() const { return Narrow(port.printerName); }

CPrinterStateTracker& Tracker(const BidiCall& call) { return call.port.stateTracker; }

// Answers with the printer status document, built from the port's state tracker with `data` and
// `message` put in. `result` travels beside it, so a failed request can still carry a full status
// document. The message is passed on as unsigned, so -1 arrives as 0xFFFFFFFF.
BidiOutcome BidiStatusResponse(const BidiCall& call, const std::string& data, std::int32_t message, DWORD result) {
  std::u16string text;
  call.port.stateTracker.WritePrinterStatusXml(text, call.port.printWorker.DebugFolderPresent(), data,
                                               static_cast<std::uint32_t>(message));
  return BidiOutcome{result, BidiAnswer::Text(text)};
}

BidiOutcome BidiTextResponse(std::u16string_view text) { return BidiOutcome{ERROR_SUCCESS, BidiAnswer::Text(text)}; }

BidiOutcome BidiReadRequestDispatcher(std::u16string_view path, PortContext& context,
                                      const BIDI_REQUEST_CONTAINER& requests, DWORD index) {
  return Dispatch(BidiAction::Get, path, context, requests, index);
}

BidiOutcome BidiSetRequestDispatcher(std::u16string_view path, PortContext& context,
                                     const BIDI_REQUEST_CONTAINER& requests, DWORD index) {
  return Dispatch(BidiAction::Set, path, context, requests, index);
}

// Turns the outcomes into the container the caller receives; outcomes[i] must belong to
// requests.aData[i]. A lone outcome may store nothing at all or a container without items, whereas
// with several outcomes each one gets an item, even if it has no value.
DWORD StoreBidiAnswers(const BIDI_REQUEST_CONTAINER& requests, const std::vector<BidiOutcome>& outcomes,
                       PBIDI_RESPONSE_CONTAINER* answers) {
  if (!answers) {
    TRACE_ERROR("bidi: no place for the answer");
    return ERROR_INVALID_DATA;
  }
  const DWORD count = static_cast<DWORD>(outcomes.size());
  if (count == 0) return ERROR_SUCCESS;
  // Used when building the container fails: the caller gets one without items along with
  // ERROR_OUTOFMEMORY. GetLastError is traced first, because the next allocation may change it.
  // That allocation can fail as well, and then *answers is null.
  auto storeEmpty = [&] {
    TRACE_ERROR("bidi: allocating the answer failed (%u)", GetLastError());
    *answers = RouterAllocBidiResponseContainer(0);
    return static_cast<DWORD>(ERROR_OUTOFMEMORY);
  };
  if (count == 1) {
    const BidiAnswer& answer = outcomes[0].answer;
    // Leaves *answers as the caller had it.
    if (answer.kind == BidiAnswer::Kind::None) return ERROR_SUCCESS;
    if (answer.kind == BidiAnswer::Kind::Empty) {
      PBIDI_RESPONSE_CONTAINER empty = RouterAllocBidiResponseContainer(0);
      if (!empty) {
        TRACE_ERROR("bidi: allocating the empty answer failed (%u)", GetLastError());
        return ERROR_OUTOFMEMORY;
      }
      *answers = empty;
      return ERROR_SUCCESS;
    }
  }
  PBIDI_RESPONSE_CONTAINER container = RouterAllocBidiResponseContainer(count);
  if (!container) return storeEmpty();
  container->Version = 1;
  container->Flags = 0;
  container->Count = count;
  for (DWORD i = 0; i < count; ++i) {
    BIDI_RESPONSE_DATA& item = container->aData[i];
    item.dwResult = outcomes[i].result;
    // A single answer is numbered 0 whatever its request said. With several, the caller's own
    // numbers are copied so that it can match answers to requests.
    item.dwReqNumber = count == 1 ? 0 : requests.aData[i].dwReqNumber;
    item.pSchema = nullptr;
    // The container reaches the caller only once every item is filled. On a failure the blocks so
    // far, including the slot of item i, are freed first, then the container, and an empty one
    // takes its place.
    if (!FillItem(item, outcomes[i].answer)) {
      FreeAnswerItems(container, i + 1);
      RouterFreeBidiResponseContainer(container);
      return storeEmpty();
    }
  }
  *answers = container;
  return ERROR_SUCCESS;
}

// Runs the requests in order and returns the result of the last one once the answers are stored.
// An earlier failure shows only in its item: if the first of two requests has an unknown path and
// the second succeeds, the call returns ERROR_SUCCESS and the first item holds ERROR_INVALID_DATA.
// `context` must not be null, as it is used before any check.
DWORD SendRecvBidiRequests(PortContext* context, LPCWSTR action, PBIDI_REQUEST_CONTAINER requests,
                           PBIDI_RESPONSE_CONTAINER* answers) {
  EnsureLoopbackRelay(context);
  TRACE_INFO("SendRecvBidiDataFromPort: printer %s, port %s", Narrow(context->printerName).c_str(),
             Narrow(context->portNameCopy).c_str());
  if (!action) {
    TRACE_ERROR("SendRecvBidiDataFromPort: no action");
    return ERROR_INVALID_DATA;
  }
  // Also guarantees at least one outcome, which the back() at the end depends on.
  if (!requests || requests->Count == 0) return ERROR_SUCCESS;
  const std::u16string_view actionText(action);
  std::vector<BidiOutcome> outcomes;
  // An exception from a handler ends the whole call with one error code; the outcomes gathered so
  // far are dropped and no container is made. The bad_alloc handler has to precede the one for
  // std::exception, its base class, or it would not be reached.
  try {
    outcomes.reserve(requests->Count);
    for (DWORD i = 0; i < requests->Count; ++i) {
      const std::u16string_view path = PathOf(requests->aData[i]);
      if (actionText == BIDI_ACTION_SET) {
        outcomes.push_back(BidiSetRequestDispatcher(path, *context, *requests, i));
      } else if (actionText == BIDI_ACTION_GET) {
        outcomes.push_back(BidiReadRequestDispatcher(path, *context, *requests, i));
      } else {
        // An action other than Set or Get does not stop the loop; each request gets its own
        // ERROR_INVALID_DATA outcome.
        TRACE_ERROR("SendRecvBidiDataFromPort: the action %s is not answered (%s)", Narrow(actionText).c_str(),
                    Narrow(path).c_str());
        outcomes.push_back(BidiNoAnswer(ERROR_INVALID_DATA));
      }
    }
  } catch (const std::bad_alloc&) {
    TRACE_ERROR("SendRecvBidiDataFromPort: out of memory");
    return ERROR_OUTOFMEMORY;
  } catch (const std::exception& e) {
    TRACE_ERROR("SendRecvBidiDataFromPort: %s", e.what());
    return ERROR_INVALID_DATA;
  } catch (...) {
    TRACE_ERROR("SendRecvBidiDataFromPort: an exception");
    return ERROR_INVALID_DATA;
  }
  const DWORD stored = StoreBidiAnswers(*requests, outcomes, answers);
  if (stored != ERROR_SUCCESS) return stored;
  return outcomes.back().result;
}

// Converts strictly: WC_ERR_INVALID_CHARS makes a lone surrogate fail instead of being replaced.
// The first call measures and the second converts, both with an explicit length, so no terminator
// is counted; U+00E9 alone needs 2 bytes.
bool BidiToUtf8(const std::u16string& text, std::string& utf8) {
  utf8.clear();
  // Handled apart because WideCharToMultiByte treats a length of 0 as an error.
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  utf8.resize(static_cast<std::size_t>(needed));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, utf8.data(), needed, nullptr,
                             nullptr) == needed;
}

// Skips leading white space, takes one optional sign and reads digits up to the first other
// character. " -12x" gives -12; text without digits gives 0, which the caller cannot tell from a
// real zero.
std::int32_t ParseBidiDecimal(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::uint32_t value = 0;
  // Unsigned, so too many digits wrap modulo 2^32 instead of overflowing a signed value:
  // 4294967297 gives 1.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  // Negating as unsigned also covers the lowest value: "-2147483648" comes out right although
  // 2147483648 does not fit in an int32.
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// Parses the request text. Any failure sets ended_, after which Read returns false at once, so
// callers need not test the constructor separately before reading. If only the selection language
// cannot be set, loaded_ stays true while ended_ still blocks the reads.
BidiRequestDocument::BidiRequestDocument(const std::u16string& text, bool xpath) {
  if (FAILED(document_.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER)) || !document_) {
    TRACE_ERROR("bidi request: no XML document");
    ended_ = true;
    return;
  }
  // Makes loadXML finish before it returns, so its result is final.
  document_->put_async(VARIANT_FALSE);
  CComBSTR source{std::u16string_view(text)};
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Text that does not parse can come back as S_FALSE, which FAILED does not catch, so the flag is
  // tested too.
  if (FAILED(document_->loadXML(source, &ok)) || ok != VARIANT_TRUE) {
    TRACE_ERROR("bidi request: the document does not parse");
    ended_ = true;
    return;
  }
  loaded_ = true;
  if (xpath) {
    CComBSTR name(u"SelectionLanguage");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"XPath");
    const HRESULT hr = document_->setProperty(name, value);
    // Frees the string allocated above; the result is kept in hr so that it can be tested after
    // this cleanup.
    VariantClear(&value);
    if (FAILED(hr)) {
      TRACE_ERROR("bidi request: setting the selection language failed");
      ended_ = true;
    }
  }
}

// Reads the text of root/child. The first element that is missing or unreadable ends the document
// for good: later reads return false without looking, even for elements that exist. Callers
// therefore have to read optional elements last. On failure `text` keeps what the caller put
// there, so a default set beforehand survives.
bool BidiRequestDocument::Read(std::u16string_view root, std::u16string_view child, std::u16string& text) {
  if (ended_) return false;
  std::u16string path(root);
  path += u'/';
  path += child;
  CComBSTR query(path.c_str());
  CComPtr<IXMLDOMNode> node;
  // A path without a match is no COM failure: selectSingleNode returns S_FALSE and a null node,
  // hence the second test.
  if (FAILED(document_->selectSingleNode(query, &node)) || !node) {
    TRACE_INFO("bidi request: no %s", Narrow(path).c_str());
    ended_ = true;
    return false;
  }
  CComBSTR value;
  if (FAILED(node->get_text(&value))) {
    TRACE_ERROR("bidi request: reading %s failed", Narrow(path).c_str());
    ended_ = true;
    return false;
  }
  // An element that is present but empty counts as read and gives empty text.
  text = value.m_str ? std::u16string(value.m_str, value.Length()) : std::u16string();
  return true;
}

// `value` changes only when the element was read. An element whose text is no number still
// succeeds, with 0.
bool BidiRequestDocument::ReadNumber(std::u16string_view root, std::u16string_view child, std::int32_t& value) {
  std::u16string text;
  if (!Read(root, child, text)) return false;
  value = ParseBidiDecimal(text);
  return true;
}

// The text is taken as a number, so "1" and "-1" give true, while "0", empty text and even the
// word "true" give false.
bool BidiRequestDocument::ReadFlag(std::u16string_view root, std::u16string_view child, bool& value) {
  std::int32_t number = 0;
  if (!ReadNumber(root, child, number)) return false;
  value = number != 0;
  return true;
}
