/*
 * Writes, loads and queries status documents through MSXML. WriteStatusDocument fixes the order of
 * the parts and calls back for the children, sharing the document, root and current pointers with
 * its caller by reference. For reading, LoadStatusDocument must come first; ReadStatusText and
 * ReadStatusNumber then query the loaded document by path. Failures travel differently: writing
 * catches them and may return a null text, loading and number parsing throw, and queries return an
 * HRESULT.
 */
#include "common/status/StatusDocument.h"

#include <climits>
#include <stdexcept>

#include "com/ComBase.h"
#include "com/Variant.h"
#include "common/files/LogLocations.h"
#include "common/status/XmlRoutines.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// PrinterInfo and MessageNumber give PrinterInfo/MessageNumber. Selected from the document, the
// first step must match the root element, so another record name finds nothing.
CComBSTR ElementPath(BSTR recordName, BSTR elementName) {
  std::u16string path(com::BstrView(recordName));
  path += u"/";
  path += com::BstrView(elementName);
  return CComBSTR(std::u16string_view(path));
}

}  // namespace

void CreateStatusDocument(CComPtr<IXMLDOMDocument2>& document) {
  THROW_IF_FAILED(document.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL));
}

CComBSTR WriteStatusDocument(CComPtr<IXMLDOMDocument2>& document, CComPtr<IXMLDOMElement>& root,
                             CComPtr<IXMLDOMElement>& current, const StatusDocumentForm& form, bool saveToDisk,
                             const std::function<void()>& appendElements) {
  CComBSTR result;
  try {
    CreateStatusDocument(document);
    CComBSTR target(u"xml");
    CComBSTR data(u"version='1.0'");
    // Detach gives up ownership, so the locals do not free the strings a second time; target and
    // data are null afterwards.
    THROW_IF_FAILED(XmlAppendProcessingInstruction(document, target.Detach(), data.Detach()));
    CComBSTR comment(form.comment);
    THROW_IF_FAILED(XmlAppendComment(document, comment.Detach()));
    CComBSTR rootName(form.rootName);
    XmlCreateElement(document, rootName.Detach(), &root);
    // The root exists but is not yet part of the document here; it is attached after its children
    // are complete. An exception from the callback goes to the handler below with the result still
    // null.
    appendElements();
    CComBSTR lineEnd(u"\n");
    THROW_IF_FAILED(XmlAppendTextNode(document, lineEnd.Detach(), root));
    XmlAppendChild(root, document);
    BSTR text = nullptr;
    const HRESULT hr = document->get_xml(&text);
    if (FAILED(hr)) {
      SysFreeString(text);
      ThrowHrError(hr, __FILE__, __LINE__);
    }
    // Attach takes over the string without copying it. From here on a failure, such as one while
    // saving, no longer loses the text.
    result.Attach(text);
    TRACE_VERBOSE(u"%s", result.m_str ? result.m_str : u"");
    if (saveToDisk) {
      CComBSTR path(std::u16string_view(kDebugFolderW + form.debugFileName));
      VARIANT destination;
      VariantInit(&destination);
      destination.vt = VT_BSTR;
      // The VARIANT only borrows the string, which path frees; clearing the VARIANT as well would
      // free it twice.
      destination.bstrVal = path;
      THROW_IF_FAILED(document->save(destination));
    }
  } catch (...) {
    HresultFromCaughtException();
  }
  // Reached after success and failure alike, so the caller's pointers hold no DOM objects between
  // two writes.
  current.Release();
  root.Release();
  document.Release();
  return result;
}

HRESULT AppendStatusElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const CComBSTR& name,
                            const std::u16string& text, CComPtr<IXMLDOMElement>& current) {
  CComBSTR indent(u"\n\t");
  // The helper is handed a copy, which leaves the caller's name usable.
  CComBSTR nameCopy(name);
  HRESULT hr = XmlAppendIndentedElement(document, nameCopy.Detach(), indent.Detach(), parent, &current);
  if (SUCCEEDED(hr)) {
    // Text up to its first null character; an empty text is an empty (not a missing) text node.
    CComBSTR value(text.c_str());
    hr = XmlAppendTextNode(document, value.Detach(), current);
  }
  if (FAILED(hr)) TRACE_ERROR("appending the element failed with 0x%08X", static_cast<unsigned>(hr));
  // This drops one reference only; an appended element lives on in its parent's tree.
  current.Release();
  return hr;
}

void LoadStatusDocument(CComPtr<IXMLDOMDocument2>& document, BSTR text) {
  CreateStatusDocument(document);
  // MSXML documents are asynchronous by default; switching that off first means the checks and
  // queries that follow see a finished document.
  THROW_IF_FAILED(document->put_async(VARIANT_FALSE));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = THROW_IF_FAILED(document->loadXML(text, &loaded));
  // For ill-formed text loadXML returns S_FALSE, which is no failure to the FAILED macro, so the
  // result and the flag are both tested.
  if (hr == S_OK && loaded == VARIANT_TRUE) return;
  // Not well-formed: the document is empty. Reading on would find nothing and still change the
  // members that a missing element resets, so the reading stops here.
  LONG code = XML_E_PARSEERROR;
  CComBSTR reason;
  CComPtr<IXMLDOMParseError> error;
  if (SUCCEEDED(document->get_parseError(&error)) && error) {
    LONG errorCode = 0;
    // The general parse error stays in place unless the parser supplies a failing code, so a
    // success value never reaches ThrowHrError.
    if (SUCCEEDED(error->get_errorCode(&errorCode)) && FAILED(errorCode)) code = errorCode;
    error->get_reason(&reason);
  }
  TRACE_ERROR(u"the status text is not well-formed XML (0x%08X): %s", static_cast<unsigned>(code),
              reason.m_str ? reason.m_str : u"");
  ThrowHrError(code, __FILE__, __LINE__);
}

HRESULT ReadStatusText(IXMLDOMDocument* document, BSTR recordName, BSTR elementName, std::u16string& text) {
  const CComBSTR path = ElementPath(recordName, elementName);
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = document ? document->selectSingleNode(path, &node) : E_POINTER;
  if (FAILED(hr)) {
    TRACE_ERROR(u"selecting %s failed with 0x%08X", path.m_str, static_cast<unsigned>(hr));
    return hr;
  }
  // When nothing matches, selectSingleNode succeeds with S_FALSE and a null node, so the HRESULT
  // test above does not catch it.
  if (!node) {
    TRACE_VERBOSE(u"no element %s", path.m_str);
    return S_FALSE;
  }
  CComBSTR value;
  hr = node->get_text(&value);
  if (FAILED(hr)) {
    TRACE_ERROR(u"reading the text of %s failed with 0x%08X", path.m_str, static_cast<unsigned>(hr));
    return hr;
  }
  text = std::u16string(com::BstrView(value));
  return S_OK;
}

HRESULT ReadStatusNumber(IXMLDOMDocument* document, BSTR recordName, BSTR elementName, int& value) {
  std::u16string text;
  const HRESULT hr = ReadStatusText(document, recordName, elementName, text);
  // S_FALSE leaves here too, so a missing element keeps the caller's number. A text that cannot be
  // parsed throws before the assignment and keeps it as well.
  if (hr != S_OK) return hr;
  value = ParseStatusNumber(text);
  return S_OK;
}

int ParseStatusNumber(const std::u16string& text) {
  // Where long has 32 bits, as on Windows, stol itself throws for 2147483648; where it has 64
  // bits, the range test below does.
  const long value = std::stol(win32::Utf16ToUtf8(text), nullptr, 10);
  if (value < INT_MIN || value > INT_MAX) throw std::out_of_range("the number is outside the 32-bit range");
  return static_cast<int>(value);
}

std::u16string DecimalText(int value) { return win32::Utf8ToUtf16(std::to_string(value)); }
