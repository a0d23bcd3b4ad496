/*
 * Turns the printer's XML answer into an ordered list of hopper records and a ready flag, and
 * gives the texts and icons for them. Both constructors end in the same parse, one with an answer
 * it asks for, the other with an answer handed in. The records keep the answer's own words, which
 * go through the word table only when a text is wanted. An answer that cannot be read leaves no
 * hoppers and the printer not ready.
 */
#include "ui/HopperStatusPageData.h"

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "common/BidiPrinterInfo.h"
#include "common/files/DriverFiles.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "common/text/TextFormat.h"
#include "trace/Trace.h"
#include "ui/StatusPropertyPage.h"
#include "win32/WideString.h"
#include "xml/msxml6.h"

namespace {

constexpr char16_t kReadyWord[] = u"ready";
// This name is not in the word table, so an empty slot translates to an empty text, which ends the
// page's list.
constexpr char16_t kNoHopper[] = u"None";
constexpr char16_t kExceptionWord[] = u"exception";

std::u16string LowerCopy(std::u16string text) {
  // Only A to Z change ('C', 67, becomes 'c', 99), which is enough for the table's keys: "Cards
  // Present" finds "cards present".
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// A failing DOM call: traced with the system's text for it, then raised.
void Check(HRESULT hr, const char* what) {
  // S_FALSE passes as success, so a query that matched nothing returns normally and the caller has
  // to test its pointer.
  if (SUCCEEDED(hr)) return;
  TRACE_ERROR(u"hopper answer: %S failed: 0x%08X %s", what, static_cast<unsigned>(hr),
              FormatSystemMessage(static_cast<DWORD>(hr)).c_str());
  ThrowHrError(hr, __FILE__, __LINE__);
}

std::u16string NodeText(IXMLDOMNode* node) {
  CComBSTR text;
  Check(node->get_text(&text), "reading a node's text");
  return text.m_str ? std::u16string(text.m_str, text.Length()) : std::u16string();
}

std::u16string AttributeText(IXMLDOMElement* element, const char16_t* name) {
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = element->getAttribute(CComBSTR(name), &value);
  std::u16string text;
  if (hr == S_OK && value.vt == VT_BSTR && value.bstrVal) text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  // Cleared before Check, which may throw and would leave the string unfreed. A missing attribute
  // comes back as S_FALSE and gives an empty text.
  VariantClear(&value);
  Check(hr, "reading an attribute");
  return text;
}

}  // namespace

CHopperStatusPageData::CHopperStatusPageData(HANDLE printer, const std::u16string& printerName) {
  BuildWordTable();
  _pooled = IsPrinterPooled(printer);
  std::u16string answer;
  BidiGetHopperStatus(printerName, u"\\Printer.Hopper:Status:Get", answer);
  Parse(answer);
}

CHopperStatusPageData::CHopperStatusPageData(const std::u16string& answer, bool pooled) : _pooled(pooled) {
  BuildWordTable();
  Parse(answer);
}

void CHopperStatusPageData::BuildWordTable() {
  // Keys have to be lower case, since Translate lowers the word before the lookup; the values are
  // the string ids handed to LoadPageString.
  _words = {{u"exception", 316}, {u"hopper1", 310},        {u"hopper2", 311}, {u"hopper3", 312},
            {u"hopper4", 313},   {u"hopper5", 314},        {u"hopper6", 315}, {u"input", 1291},
            {u"output", 1292},   {u"cards present", 1293}, {u"empty", 1294},  {u"cannot detect", 1296},
            {u"full", 1335}};
}

void CHopperStatusPageData::Parse(const std::u16string& answer) {
  _hoppers.clear();
  _ready = false;
  if (answer.empty()) return;
  try {
    // Declared first, so destroyed last: the COM pointers below are released before the guard
    // goes.
    CoInitializeGuard com;
    CComPtr<IXMLDOMDocument2> document;
    Check(document.CoCreateInstance(CLSID_DOMDocument60), "creating the document");
    // With synchronous loading, loadXML returns only when parsing is over, so its flag can be
    // tested at once.
    Check(document->put_async(VARIANT_FALSE), "making the document synchronous");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(CComBSTR(std::u16string_view(answer)), &loaded);
    if (loaded != VARIANT_TRUE) {
      TRACE_ERROR("hopper answer: the text is not a well-formed document");
      return;
    }
    VARIANT language;
    VariantInit(&language);
    language.vt = VT_BSTR;
    language.bstrVal = SysAllocString(u"XPath");
    const HRESULT set = document->setProperty(CComBSTR(u"SelectionLanguage"), language);
    VariantClear(&language);
    Check(set, "setting the selection language");

    CComPtr<IXMLDOMNode> status;
    Check(document->selectSingleNode(CComBSTR(u"HopperStatus/PrinterStatus"), &status), "selecting the status");
    if (status)
      _ready = win32::EqualIgnoreCaseOrdinal(NodeText(status), kReadyWord);
    else
      TRACE_WARNING("hopper answer: no printer status");

    CComPtr<IXMLDOMNodeList> nodes;
    Check(document->selectNodes(CComBSTR(u"HopperStatus/HopperInformation"), &nodes), "selecting the hoppers");
    long count = 0;
    if (nodes) Check(nodes->get_length(&count), "counting the hoppers");
    // Exception, Hopper1, None, None becomes Hopper1, Exception, None, None. Behind the first None
    // the exception slot would be out of the page's reach, as its list stops there.
    bool holding = false;
    HopperRecord exception;
    for (long n = 0; n < count; ++n) {
      CComPtr<IXMLDOMNode> node;
      Check(nodes->get_item(n, &node), "reading a hopper");
      CComPtr<IXMLDOMElement> element;
      if (!node || FAILED(node.QueryInterface(&element)) || !element) continue;
      HopperRecord hopper{AttributeText(element, u"Name"), AttributeText(element, u"Type"),
                          AttributeText(element, u"Status")};
      // The exception slot is shown after the hoppers, ahead of the first empty slot that
      // follows it.
      if (!holding && win32::EqualIgnoreCaseOrdinal(hopper.Name, kExceptionWord)) {
        exception = std::move(hopper);
        holding = true;
        continue;
      }
      if (holding && win32::EqualIgnoreCaseOrdinal(hopper.Name, kNoHopper)) {
        _hoppers.push_back(std::move(exception));
        holding = false;
      }
      _hoppers.push_back(std::move(hopper));
    }
    // No empty slot followed, so the held record goes last: Exception, Hopper1 becomes Hopper1,
    // Exception.
    if (holding) _hoppers.push_back(std::move(exception));
  } catch (...) {
    const HRESULT hr = HresultFromCaughtException();
    TRACE_ERROR("hopper answer: read as no hoppers after 0x%08X", static_cast<unsigned>(hr));
    // Records read before the failure are dropped too, so a half-read answer does not pass for a
    // printer with fewer hoppers.
    _hoppers.clear();
    _ready = false;
  }
}

std::u16string CHopperStatusPageData::GetLastUpdateText() const {
  // Pooling is tested first, so a pooled queue gets its own text even when the answer said ready.
  if (_pooled) return NotAvailableText(kStringPrinterPooling);
  if (_ready) return FormatCurrentDateTime();
  return NotAvailableText(kStringPrinterUnavailable);
}

std::u16string CHopperStatusPageData::Translate(const std::u16string& word) const {
  // A word outside the table gives an empty text, not the raw word.
  auto it = _words.find(LowerCopy(word));
  return it == _words.end() ? std::u16string() : LoadPageString(it->second);
}

std::u16string CHopperStatusPageData::GetHopperName(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < _hoppers.size() ? Translate(_hoppers[i].Name) : std::u16string();
}

std::u16string CHopperStatusPageData::GetHopperTypeText(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < _hoppers.size() ? Translate(_hoppers[i].Type) : std::u16string();
}

std::u16string CHopperStatusPageData::GetHopperStatusText(int i) const {
  return i >= 0 && static_cast<std::size_t>(i) < _hoppers.size() ? Translate(_hoppers[i].Status) : std::u16string();
}

// Returns -1 for no icon, both for an index outside the list and for a status of "cannot detect".
// Input with Empty and Output with Full give the unavailable icon, while Input with Full and
// Output with Empty keep the ready one.
int CHopperStatusPageData::GetHopperIcon(int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= _hoppers.size()) return -1;
  const HopperRecord& h = _hoppers[i];
  // The monitor writes "Input" and "Output": the type is compared in any letter case, as the
  // status is.
  const auto is = [](const std::u16string& a, const char16_t* b) { return win32::EqualIgnoreCaseOrdinal(a, b); };
  int icon = kIconPrinterReady;
  if (is(h.Type, u"input")) icon = is(h.Status, u"empty") ? kIconPrinterUnavailable : kIconPrinterReady;
  if (is(h.Type, u"output") && is(h.Status, u"full")) return kIconPrinterUnavailable;
  if (is(h.Status, u"cannot detect")) return -1;
  return icon;
}
