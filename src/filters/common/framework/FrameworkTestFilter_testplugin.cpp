// The framework's test filter (see FrameworkTestFilter.h).
#include <string>
#include <thread>

#include "FilterDllEntry.h"
#include "FrameworkTestFilter.h"
#include "com/Variant.h"
#include "win32/WideText.h"
#include "xdrchflt.h"

const CLSID kFilterClassId = CLSID_FrameworkTestFilter;

namespace {

// A null BSTR gives an empty string. The length comes from SysStringLen, the BSTR's own count, and
// not from a search for a terminator.
std::string Narrow(BSTR text) {
  return text ? win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// Works for every part type with GetUri. A failed call gives "?", so a log line keeps its shape.
template <class T>
std::string UriOf(T* part) {
  BSTR uri = nullptr;
  if (FAILED(part->GetUri(&uri))) return "?";
  std::string text = Narrow(uri);
  SysFreeString(uri);
  return text;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The option of the ticket's PageOrientation feature without its prefix, "-" when it has none.
std::string Orientation(IXMLDOMDocument2* ticket) {
  // The ticket is searched as text, not through the DOM: from the feature's name to the next
  // Option, then from the colon to the closing quote. An option named "psk:Landscape" gives
  // "Landscape".
  BSTR xml = nullptr;
  if (!ticket || FAILED(ticket->get_xml(&xml))) return "-";
  const std::string text = Narrow(xml);
  SysFreeString(xml);
  std::size_t at = text.find("PageOrientation\"");
  if (at == std::string::npos) return "-";
  at = text.find("Option name=\"", at);
  if (at == std::string::npos) return "-";
  at = text.find(':', at);
  const std::size_t end = text.find('"', at);
  return text.substr(at + 1, end - at - 1);
}

// Runs a script of space-separated words from the property bag and writes what it saw back to the
// bag, one log line per part. Each handler calls ReadScript first, because Has finds nothing
// before the script is loaded.
class FrameworkTestFilter final : public XpsDocumentFilter {
 protected:
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override {
    ReadScript();
    const HRESULT hr = XpsDocumentFilter::ProcessFixedDocumentSequence(sequence);
    std::string line = "sequence " + UriOf(sequence) + " " + Hex(hr) + Scopes(kPTJobScope);
    if (Has("getticket3")) {
      IXMLDOMDocument2* ticket = nullptr;
      // 3 lies past the job scope, so UpdateTickets copies nothing and GetTicket ends in E_FAIL.
      line += " getticket3=" + Hex(ticketManager.GetTicket(static_cast<EPrintTicketScope>(3), &ticket));
    }
    Log(line);
    return hr;
  }

  HRESULT ProcessFixedDocument(IFixedDocument* document) override {
    ReadScript();
    // With "skipdocticket" the document goes straight to the consumer and the base class never
    // handles it.
    HRESULT hr = Has("skipdocticket") ? Consumer()->SendFixedDocument(document)
                                      : XpsDocumentFilter::ProcessFixedDocument(document);
    // Asking for the document scope would make its ticket: not when its part ticket was skipped.
    Log("document " + UriOf(document) + " " + Hex(hr) + (Has("skipdocticket") ? "" : Scopes(kPTDocumentScope)));
    return hr;
  }

  HRESULT ProcessFixedPage(IFixedPage* page) override {
    ReadScript();
    ++pages_;
    // The shutdown comes from another thread, and the join makes sure it has returned before this
    // page goes on.
    if (Has("shutdownat:" + std::to_string(pages_))) std::thread([this] { ShutdownOperation(); }).join();
    HRESULT hr = S_OK;
    // Only the first page can fail this way. For "fail:80004005" the number starts 6 characters
    // after the leading space, and stoul stops at the space behind it.
    if (const std::size_t at = script_.find(" fail:"); at != std::string::npos && pages_ == 1)
      hr = static_cast<HRESULT>(std::stoul(script_.substr(at + 6), nullptr, 16));
    // This has to come before Scopes, which would fill an empty page scope with a copy of the
    // document's ticket.
    if (SUCCEEDED(hr) && Has("pageticket")) hr = ticketManager.SetPageTicket(page);
    std::string line = "page " + UriOf(page) + " " + Hex(hr);
    if (SUCCEEDED(hr)) line += Scopes(kPTPageScope);
    Log(line);
    if (hr == E_PENDING) hr = S_OK;  // logged; the page still goes on
    if (SUCCEEDED(hr)) hr = XpsDocumentFilter::ProcessFixedPage(page);
    return hr;
  }

 private:
  void ReadScript() {
    // read_ is set only once there is a property bag, so an earlier call leaves the script to be
    // read later.
    if (read_ || !propertyBag) return;
    read_ = true;
    VARIANT v;
    VariantInit(&v);
    // The added spaces let Has match the first and the last word like those between them.
    if (SUCCEEDED(propertyBag->GetProperty(u"FrameworkTest", &v)) && v.vt == VT_BSTR)
      script_ = " " + Narrow(v.bstrVal) + " ";
    VariantClear(&v);
  }
  // Matches whole words: "shutdownat:1" is not found in a script that has only "shutdownat:12".
  bool Has(const std::string& word) const { return script_.find(" " + word + " ") != std::string::npos; }

  // The scopes from the job's down to `lowest`.
  std::string Scopes(EPrintTicketScope lowest) {
    static const char* const kNames[] = {"page", "document", "job"};
    std::string text;
    // These are borrowed pointers, so nothing here releases them. A scope whose GetTicket fails
    // keeps its null.
    IXMLDOMDocument2* tickets[3] = {};
    for (int scope = lowest; scope <= kPTJobScope; ++scope) {
      const HRESULT hr = ticketManager.GetTicket(static_cast<EPrintTicketScope>(scope), &tickets[scope]);
      text += std::string(" ") + kNames[scope] + "=" + (SUCCEEDED(hr) ? Orientation(tickets[scope]) : Hex(hr));
    }
    // Compares the pointers pair by pair, not the contents. With the job scope alone there is no
    // pair and the answer is "distinct"; two failed scopes are both null and count as "shared".
    bool distinct = true;
    for (int a = lowest; a <= kPTJobScope; ++a)
      for (int b = a + 1; b <= kPTJobScope; ++b) distinct = distinct && tickets[a] != tickets[b];
    return text + (distinct ? " distinct" : " shared");
  }

  void Log(const std::string& line) {
    if (!Has("record") || !propertyBag) return;
    // The property holds the whole log so far, so it is deleted and added again for each line. On
    // the first line there is nothing to delete, and the result is ignored.
    log_ += line + "\n";
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(win32::Utf8ToUtf16(log_).c_str());
    propertyBag->DeleteProperty(u"FrameworkTestLog");
    propertyBag->AddProperty(u"FrameworkTestLog", &v);
    VariantClear(&v);
  }

  bool read_ = false;
  std::string script_;
  std::string log_;
  // Counts pages across all documents, so "shutdownat:3" can mean a page of the second document.
  int pages_ = 0;
};

}  // namespace

VLQ07_FILTER_TRACE_PROVIDER("vlq07FrameworkTestFilter",
                            {0x2C7E5A11, 0x8B3D, 0x4F61, {0xA2, 0x9E, 0x5D, 0x47, 0x0B, 0x1C, 0x6E, 0x34}})
VLQ07_FILTER_DLL(FrameworkTestFilter)
