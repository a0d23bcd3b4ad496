/*
 * Turns a printer's notification request into a message box or a dismissal, and the outcome into
 * an answer on the channel. A request is first matched to this computer by its tags; a dismissal
 * then starts a helper program, while other requests are parsed as XML and shown with texts from a
 * resource library. Either way the result is one answer code, which SendMessageBoxReply packs into
 * a data object and hands to CloseChannel. A request for another computer, or a box that could not
 * be shown, gets a code for which nothing is sent.
 */
#include "notify.h"

#include <cassert>
#include <cstring>

#include "MessageMonitor/NotificationDocuments.h"
#include "MessageMonitor/client/SupportSite.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "common/files/ConfigFile.h"
#include "common/files/DriverFiles.h"
#include "resources/Resources.h"
#include "spooler/winspool.h"
#include "system/Processes.h"
#include "system/shellapi.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/ComputerName.h"
#include "win32/Format.h"
#include "win32/LocalMemory.h"
#include "win32/Module.h"
#include "win32/Wait.h"
#include "xml/msxml6.h"

// --- The answer's data object ---

CPrintOEMAsyncNotifyDataObject::CPrintOEMAsyncNotifyDataObject(const BYTE* payload, ULONG size,
                                                               const PrintAsyncNotificationType& type)
    : m_size(size) {
  // A size of zero allocates nothing and is no error, which is how an answer without text is
  // carried. LPTR zeroes the block, so a null payload with a size gives zero bytes. A constructor
  // cannot return a failure, so it is kept in m_status for the creator and AcquireData to check.
  if (size) {
    m_payload = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (m_payload && payload) {
      std::memcpy(m_payload, payload, size);
    } else if (!m_payload) {
      m_status = E_OUTOFMEMORY;
    }
  }
  m_type = static_cast<PrintAsyncNotificationType*>(LocalAlloc(LPTR, sizeof *m_type));
  if (m_type) {
    *m_type = type;
  } else {
    m_status = E_OUTOFMEMORY;
  }
  if (FAILED(m_status)) TRACE_ERROR("no memory for the copy of %lu bytes", size);
}

CPrintOEMAsyncNotifyDataObject::~CPrintOEMAsyncNotifyDataObject() {
  assert(0 == m_cRef);
  // LocalFree accepts null, so an object whose allocations failed is destroyed the same way.
  LocalFree(m_payload);
  LocalFree(m_type);
}

STDMETHODIMP CPrintOEMAsyncNotifyDataObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyDataObject) {
    *ppv = static_cast<IPrintAsyncNotifyDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPrintOEMAsyncNotifyDataObject::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CPrintOEMAsyncNotifyDataObject::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CPrintOEMAsyncNotifyDataObject::AcquireData(BYTE** ppNotificationData, ULONG* pSize,
                                                         PrintAsyncNotificationType** ppSchema) {
  if (FAILED(m_status)) return m_status;
  if (!ppNotificationData && !pSize && !ppSchema) return E_INVALIDARG;
  // A successful AcquireData takes a reference that ReleaseData gives back, so the buffers outlive
  // the creator's own Release while a receiver still reads them. The pointers handed out are the
  // object's own memory, not copies: the receiver must not free them or use them after
  // ReleaseData.
  AddRef();
  if (ppNotificationData) *ppNotificationData = m_payload;
  if (pSize) *pSize = m_size;
  if (ppSchema) *ppSchema = m_type;
  return S_OK;
}

STDMETHODIMP CPrintOEMAsyncNotifyDataObject::ReleaseData() {
  // This may drop the last reference and delete the object, so no member is touched afterwards.
  Release();
  return S_OK;
}

// --- Requests ---

namespace {

constexpr char16_t kArabicLibrary[] = u"vlq07ARA.DLL";
// Longest string, in characters, that LoadText returns whole; its buffer adds one for the
// terminator, and LoadStringW cuts what is longer.
constexpr int kMaxString = 500;

std::u16string NodeName(IXMLDOMNode* node, bool& ok) {
  CComBSTR name;
  ok = SUCCEEDED(node->get_nodeName(&name));
  return std::u16string(com::BstrView(name));
}

// The attribute's text of the node, empty when it has none; false when it cannot be read.
bool ReadNodeAttribute(IXMLDOMNode* node, const char16_t* attribute, std::u16string& value) {
  value.clear();
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  if (FAILED(node->get_attributes(&attributes))) return false;
  // A node kind without attributes, such as text, gives a null map with a success code. That
  // counts as an empty value, not as a failure, and so does a missing attribute below.
  if (!attributes) return true;
  CComBSTR name(attribute);
  CComPtr<IXMLDOMNode> item;
  if (FAILED(attributes->getNamedItem(name, &item))) return false;
  if (!item) return true;
  CComBSTR text;
  if (FAILED(item->get_text(&text))) return false;
  value = com::BstrView(text);
  return true;
}

// The "stringID" of the first three children of "buttons", by position.
bool ReadButtons(IXMLDOMNode* buttons, ClientMessageBoxContent& content) {
  CComPtr<IXMLDOMNode> child;
  if (FAILED(buttons->get_firstChild(&child))) return false;
  // With fewer than three children the remaining identifiers stay as they were; later children are
  // ignored. The resource library is taken from the first button alone.
  for (int i = 0; i < 3 && child; ++i) {
    if (!ReadNodeAttribute(child, u"stringID", content.buttonStringIds[i])) return false;
    if (i == 0 && !ReadNodeAttribute(child, u"resourceDll", content.buttonResourceDll)) return false;
    CComPtr<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(&next))) return false;
    child = next;
  }
  return true;
}

// Accepts a name only if it carries no path of its own, since it comes from the request and later
// selects the library to load. "vlq07ARA.DLL" passes; "..\x.dll", "C:x.dll" and an empty name do
// not.
bool IsBareFileName(std::u16string_view name) {
  if (name.empty() || name.find(u"..") != std::u16string_view::npos) return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

// The decimal number at the start of the text (0 when there is none); used for string
// identifiers and the help context number.
DWORD Decimal(std::u16string_view text) {
  // The value is at most 0xFFFFFFFF before each step, so 64 bits hold the next digit without
  // wrapping, and larger numbers end as 0xFFFFFFFF. "1203abc" gives 1203.
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<unsigned>(c - u'0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<DWORD>(value);
}

bool LoadText(HMODULE library, std::u16string_view id, std::u16string& text) {
  WCHAR buffer[kMaxString + 1] = {};
  const int length = LoadStringW(library, Decimal(id), buffer, kMaxString + 1);
  // LoadStringW returns 0 for a missing string, so an empty string counts as missing too.
  if (length <= 0) return false;
  text.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, whatever the locale, so "frc" equals "FRC" but accented letters must
    // match exactly.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct BoxFields {
  std::u16string serviceCode, suppliesUrl, suppliesText;
  DWORD helpContext = 0;
};

// Reads the request document into the content; false when it cannot be shown.
bool ReadRequestDocument(std::u16string_view document, ClientMessageBoxContent& content, BoxFields& fields) {
  CComPtr<IXMLDOMDocument2> dom;
  HRESULT hr = dom.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    TRACE_ERROR("no XML document (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  // Loading has to be synchronous, so that the tree is complete when loadXML returns.
  dom->put_async(VARIANT_FALSE);
  CComBSTR text(std::u16string(document).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = dom->loadXML(text, &loaded);
  // Malformed XML comes back as S_FALSE, which FAILED does not catch, so the loaded flag is tested
  // as well.
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    TRACE_ERROR("the request document does not load (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  CComPtr<IXMLDOMElement> root;
  if (FAILED(dom->get_documentElement(&root)) || !root) return false;
  CComPtr<IXMLDOMNode> node;
  if (FAILED(root.QueryInterface(&node))) return false;
  // Walks down from the root through first children until messageBoxUI is found. Siblings are not
  // searched: if another node stands before it on its level, the walk follows that node instead
  // and fails at the first one without children.
  for (;;) {
    bool ok = false;
    const std::u16string name = NodeName(node, ok);
    if (!ok) return false;
    if (name == u"messageBoxUI") break;
    CComPtr<IXMLDOMNode> child;
    if (FAILED(node->get_firstChild(&child)) || !child) {
      TRACE_ERROR("the request has no messageBoxUI");
      return false;
    }
    node = child;
  }
  std::u16string language = u"ENU";
  ReadIniString(GetPrinterSettingsFilePath(), u"Global", u"PreferredLanguage", language);
  // For FRC the helpURL element is skipped, so helpContext stays 0 and the box gets no Help
  // button.
  const bool withHelp = !EqualsNoCase(language, u"FRC");

  CComPtr<IXMLDOMNode> child;
  if (FAILED(node->get_firstChild(&child))) return false;
  // The elements may come in whatever order, and unknown names are passed over. A missing element
  // leaves its fields empty for the caller to deal with, but a known one that cannot be read
  // refuses the whole request.
  while (child) {
    bool ok = false;
    const std::u16string name = NodeName(child, ok);
    if (!ok) return false;
    if (name == u"title") {
      ok = ReadNodeAttribute(child, u"stringID", content.titleStringId) &&
           ReadNodeAttribute(child, u"resourceDll", content.titleResourceDll);
    } else if (name == u"body") {
      ok = ReadNodeAttribute(child, u"stringID", content.bodyStringId) &&
           ReadNodeAttribute(child, u"resourceDll", content.bodyResourceDll);
    } else if (name == u"ServiceCode") {
      ok = ReadNodeAttribute(child, u"code", fields.serviceCode);
    } else if (name == u"SuppliesReorderURL") {
      ok = ReadNodeAttribute(child, u"code", fields.suppliesUrl);
    } else if (name == u"SuppliesReorderURLBodyText") {
      ok = ReadNodeAttribute(child, u"code", fields.suppliesText);
    } else if (name == u"helpURL") {
      if (withHelp) {
        std::u16string url;
        ok = ReadNodeAttribute(child, u"URL", url);
        // The attribute is read as a number, not as an address: "1203" becomes help context 1203,
        // from which MessageBoxHelpCallback later builds the page's address.
        fields.helpContext = Decimal(url);
      }
    } else if (name == u"bitmap") {
      ok = ReadNodeAttribute(child, u"bitmapID", content.bitmapId) &&
           ReadNodeAttribute(child, u"resourceDll", content.bitmapResourceDll);
    } else if (name == u"buttons") {
      ok = ReadButtons(child, content);
    }
    if (!ok) {
      TRACE_ERROR(u"the element %s cannot be read", name.c_str());
      return false;
    }
    CComPtr<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(&next))) return false;
    child = next;
  }
  return true;
}

}  // namespace

int HandleNotificationRequest(std::u16string_view request) {
  const RequestTags tags = ReadRequestTags(request);
  if (!tags.hasClientComputer || !tags.hasPrinter) {
    TRACE_ERROR("the request names no computer or no printer");
    return kAnswerNone;
  }
  WCHAR host[257] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, host, &size)) {
    TRACE_ERROR("GetComputerNameExW failed (%u)", GetLastError());
    host[0] = 0;
  }
  // The match is exact, including case, and uses the DNS host name, which unlike the NetBIOS name
  // is not cut to 15 characters. A mismatch yields kAnswerNone, so this client neither replies nor
  // closes the channel.
  if (tags.clientComputerName != std::u16string_view(host)) {
    TRACE_INFO(u"the request is for %s, this is %s", tags.clientComputerName.c_str(), host);
    return kAnswerNone;
  }
  if (tags.dismissal) {
    // For a query, whatever is not kAnswerDisplayed, including a failed start, is reported as not
    // displayed. A plain dismissal ignores the helper's result and answers kAnswerDismissed.
    if (tags.displayedQuery)
      return StartDismissProgram(tags.printerName, true) == kAnswerDisplayed ? kAnswerDisplayed : kAnswerNotDisplayed;
    StartDismissProgram(tags.printerName, false);
    return kAnswerDismissed;
  }
  ClientMessageBoxContent content;
  content.printerName = tags.printerName;
  return ShowMessageBox(request, content);
}

int ShowMessageBox(std::u16string_view request, ClientMessageBoxContent& content) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means that the thread already runs COM in another mode, which is accepted
  // here. That call took no initialisation, so only S_OK and S_FALSE are balanced by
  // CoUninitialize at the end.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    TRACE_ERROR("COM cannot be initialised (0x%08X)", static_cast<unsigned>(com));
    return kAnswerNotShown;
  }
  int code = kAnswerNotShown;
  HMODULE library = nullptr;
  // The work sits in a lambda so that an early return still reaches the clean-up of library and
  // COM below, with code left at kAnswerNotShown. The XML pointers belong to ReadRequestDocument
  // and are released when it returns, before CoUninitialize.
  [&] {
    // The tags of computer and printer are cut again; what is left ends with the box style.
    const RequestTags tags = ReadRequestTags(request);
    if (!tags.hasButtonStyle) {
      TRACE_ERROR("the request has no buttonStyle");
      return;
    }
    BoxFields fields;
    if (!ReadRequestDocument(tags.document, content, fields)) return;
    if (!IsBareFileName(content.titleResourceDll)) {
      TRACE_ERROR(u"the resource library %s is no bare file name", content.titleResourceDll.c_str());
      return;
    }
    BSTR path = GetDriverFilePath(SysAllocString(content.titleResourceDll.c_str()));
    // Loaded as data, the library runs no code of its own and serves for its resources only.
    if (path)
      library = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!library) {
      // The path and the last error are traced before SysFreeString, which ends the path and might
      // change the error.
      TRACE_ERROR(u"the resource library %s cannot be loaded (%u)", path ? path : u"", GetLastError());
      SysFreeString(path);
      return;
    }
    SysFreeString(path);
    std::u16string title, body;
    if (!LoadText(library, content.titleStringId, title) || !LoadText(library, content.bodyStringId, body)) {
      TRACE_ERROR(u"the strings %s and %s are not both in %s", content.titleStringId.c_str(),
                  content.bodyStringId.c_str(), content.titleResourceDll.c_str());
      return;
    }
    // The caption is taken by the printer's name, so the title string becomes the first line of
    // the text. Title "Paper jam" with service code 200 gives "Paper jam  [200]", a blank line,
    // then the body.
    std::u16string text = title;
    if (!fields.serviceCode.empty()) text += u"  [" + fields.serviceCode + u"]";
    text += u"\n\n" + body;
    std::u16string supplies;
    // The supplies string is a format that receives the reorder address. It is optional: unlike a
    // missing title or body, a missing one just leaves the paragraph out.
    if (!fields.suppliesText.empty() && LoadText(library, fields.suppliesText, supplies))
      text += u"\n\n" + win32::FormatWide(supplies.c_str(), fields.suppliesUrl.c_str());
    // The request's own style is kept; the added flags bring the box up in front of other windows.
    UINT style = static_cast<UINT>(tags.buttonStyle) | MB_SETFOREGROUND | MB_TOPMOST;
    if (content.titleResourceDll == kArabicLibrary) style |= MB_RTLREADING | MB_RIGHT;
    const int result = ShowMessageBoxIndirect(text, content.printerName, style, fields.helpContext);
    // OK and Retry are both reported as kAnswerOk; other results, such as Cancel, become
    // kAnswerOther.
    code = result == IDOK || result == IDRETRY ? kAnswerOk : kAnswerOther;
  }();
  if (library) FreeLibrary(library);
  if (com == S_OK || com == S_FALSE) CoUninitialize();
  return code;
}

int ShowMessageBoxIndirect(const std::u16string& text, const std::u16string& caption, UINT style, DWORD helpContext) {
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.lpszText = text.c_str();
  params.lpszCaption = caption.c_str();
  params.dwStyle = style;
  // No owner window is set that could receive WM_HELP, so the Help button works through the
  // callback, and it is added only when there is a number to pass on.
  if (helpContext != 0) {
    params.dwStyle |= MB_HELP;
    params.dwContextHelpId = helpContext;
    params.lpfnMsgBoxCallback = MessageBoxHelpCallback;
  }
  return MessageBoxIndirectW(&params);
}

std::u16string KnowledgeBaseAddress(DWORD code) {
  std::u16string digits;
  for (char c : std::to_string(code)) digits += static_cast<char16_t>(c);
  // A hyphen follows the third digit of longer codes: 12345 ends the address with "123-45", 1234
  // with "123-4", while 123 stays as it is.
  if (digits.size() > 3) digits.insert(3, u"-");
  return u"https://" + std::u16string(kSupportSiteHost) + u"/knowledgebase/hardware/error-code-" + digits;
}

void MessageBoxHelpCallback(LPHELPINFO helpInfo) {
  if (!helpInfo || helpInfo->dwContextId == 0) return;
  const std::u16string address = KnowledgeBaseAddress(static_cast<DWORD>(helpInfo->dwContextId));
  TRACE_INFO(u"opening %s", address.c_str());
  ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

HRESULT SendMessageBoxReply(IPrintAsyncNotifyChannel* channel, int code) {
  // For these two codes the channel is left open and untouched, and the caller gets E_FAIL.
  if (code == kAnswerNone || code == kAnswerNotShown) return E_FAIL;
  std::u16string answer;
  // The answer takes one of three forms: a status reply for the two displayed codes, an empty text
  // for a dismissal, and a button reply for the rest.
  if (code == kAnswerDisplayed || code == kAnswerNotDisplayed) {
    answer = StatusReply(code);
  } else if (code != kAnswerDismissed) {
    answer = ButtonReply(code);
  }
  BSTR text = SysAllocStringLen(answer.data(), static_cast<UINT>(answer.size()));
  // The size is in bytes and leaves out the terminator, so 10 characters give 20. The object
  // copies the bytes, which is why the string can be freed right after.
  auto* data = new CPrintOEMAsyncNotifyDataObject(reinterpret_cast<const BYTE*>(text),
                                                  static_cast<ULONG>(answer.size() * sizeof(char16_t)),
                                                  MessageBoxNotificationType);
  SysFreeString(text);
  HRESULT hr = data->Status();
  if (FAILED(hr)) {
    TRACE_ERROR("the answer cannot be made (0x%08X)", static_cast<unsigned>(hr));
  } else {
    hr = channel->CloseChannel(data);
    if (FAILED(hr)) TRACE_ERROR("CloseChannel failed (0x%08X)", static_cast<unsigned>(hr));
  }
  // The channel stays the caller's: the platform releases its reference when the delivery ends.
  data->Release();
  return hr;
}

DWORD StartDismissProgram(const std::u16string& printerName, bool query) {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // This size is counted in bytes, not characters, hence sizeof without a division.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    TRACE_ERROR("GetPrinterDriverDirectoryW failed (%u)", GetLastError());
    return 0;
  }
  std::vector<std::u16string> arguments = {std::u16string(folder) + u"\\3\\vlq07dismissnotification.exe", printerName};
  if (query) arguments.push_back(u"isErrorMessageDisplayed");
  // CreateProcessW may write into its command line, so it is given a modifiable string.
  std::u16string command = sys::JoinCommandLine(arguments);
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    TRACE_ERROR(u"%s cannot be started (%u)", command.c_str(), GetLastError());
    return 0;
  }
  // The thread handle is not needed. The process handle stays open, because the exit code is read
  // through it after the process has ended.
  CloseHandle(process.hThread);
  // There is no time limit here: the caller is blocked until the helper ends.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  // Only a query reads the exit code; a plain dismissal returns 0, the same as a failed start.
  if (query) {
    const DWORD first = GetTickCount();
    for (;;) {
      if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 0;
      if (exitCode == kAnswerDisplayed || exitCode == kAnswerNotDisplayed) break;
      // From a first tick of 0xFFFFFF00 to a current 0x00000100 the difference is 0x200, or 512
      // ms. After 30 seconds the last exit code read is returned as it stands.
      if (static_cast<DWORD>(GetTickCount() - first) >= 30000) break;  // unsigned: wrap-around is handled
      Sleep(10);
    }
    TRACE_INFO(u"%s answered %u", printerName.c_str(), exitCode);
  }
  CloseHandle(process.hProcess);
  return exitCode;
}
