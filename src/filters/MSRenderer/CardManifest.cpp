/*
 * Builds the manifest as an XML document and adds its text to a card archive. The root element is
 * filled while still detached, with the system version parsed in a second document and moved
 * across, and joins the document just before the text is read out. A failure while building ends
 * as empty text instead of an exception; the archive then refuses the empty member, and
 * CheckArchiveAdd turns that refusal into a thrown HRESULT.
 */
#include "filters/MSRenderer/CardManifest.h"

#include <string>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "common/ZipArchive.h"
#include "common/status/XmlRoutines.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "filters/MSRenderer/ComponentVersions.h"
#include "filters/common/FilterHelpers.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

// Appends <name>text</name> under the parent (no indentation between elements).
CComPtr<IXMLDOMElement> AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const std::string& name) {
  CComPtr<IXMLDOMElement> element;
  CComBSTR tag(name.c_str());
  CComBSTR indent(u"");
  // Detach gives up both strings, so this function must not use or free them after the call.
  THROW_IF_FAILED(XmlAppendIndentedElement(document, tag.Detach(), indent.Detach(), parent, &element));
  return element;
}

// Makes the element through AppendElement and hangs the text in it as a text node; the text must
// be UTF-8, since it is converted to UTF-16 first.
void AppendTextElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const std::string& name,
                       const std::string& text) {
  CComPtr<IXMLDOMElement> element = AppendElement(document, parent, name);
  CComBSTR value(std::u16string_view(win32::Utf8ToUtf16(text)));
  THROW_IF_FAILED(XmlAppendTextNode(document, value.Detach(), element));
}

}  // namespace

std::string JobManifest(const SideManifestData& manifest) {
  std::u16string xml;
  try {
    // Declared before the document pointers so that it is destroyed after them: COM has to stay
    // initialised until the last interface is released.
    CoInitializeGuard com;
    CComPtr<IXMLDOMDocument2> document;
    THROW_IF_FAILED(document.CoCreateInstance(CLSID_DOMDocument60));
    CComBSTR target(u"xml"), data(u"version='1.0'");
    THROW_IF_FAILED(XmlAppendProcessingInstruction(document, target.Detach(), data.Detach()));
    CComPtr<IXMLDOMElement> root;
    CComBSTR rootName(u"manifest");
    XmlCreateElement(document, rootName.Detach(), &root);
    for (const auto& [member, dpi] : manifest.resolutions) {
      CComPtr<IXMLDOMElement> entry = AppendElement(document, root, member);
      // Each edge is raised separately, so 200 by 600 is written as 300 by 600.
      AppendTextElement(document, entry, "ShortEdgeDPI", std::to_string(dpi.first < 300 ? 300 : dpi.first));
      AppendTextElement(document, entry, "LongEdgeDPI", std::to_string(dpi.second < 300 ? 300 : dpi.second));
    }
    AppendTextElement(document, root, "EmbossTopping", manifest.embossTopping ? "1" : "0");
    AppendTextElement(document, root, "DuplexPrintEncodeSequence", std::to_string(manifest.duplexPrintEncodeSequence));

    CComPtr<IXMLDOMDocument2> version;
    THROW_IF_FAILED(version.CoCreateInstance(CLSID_DOMDocument60));
    CComBSTR versionText(std::u16string_view(win32::Utf8ToUtf16(FormatOsVersionXml(GetOsVersion()))));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    THROW_IF_FAILED(version->loadXML(versionText, &loaded));
    // For malformed text loadXML returns S_FALSE, which is a success code, so the flag has to be
    // checked as well.
    if (loaded != VARIANT_TRUE) throw QZV::hr_error{E_FAIL};
    CComPtr<IXMLDOMElement> versionRoot;
    THROW_IF_FAILED(version->get_documentElement(&versionRoot));
    if (!versionRoot) throw QZV::hr_error{E_FAIL};
    XmlAppendChild(versionRoot, root);

    std::string productVersion, fileVersion;
    GetComponentVersions(productVersion, fileVersion);
    AppendTextElement(document, root, "FileVersion", fileVersion);

    XmlAppendChild(root, document);
    CComBSTR text;
    THROW_IF_FAILED(document->get_xml(&text));
    xml.assign(text ? text.m_str : u"", text.Length());
  } catch (const QZV::hr_error& e) {
    if (FAILED(e.hr)) TRACE_ERROR("JobManifest: the manifest cannot be built (0x%08X)", static_cast<unsigned>(e.hr));
    xml.clear();
  } catch (...) {
    HresultFromCaughtException();
    xml.clear();
  }
  const std::string result = win32::Utf16ToUtf8(xml);
  TRACE_INFO("JobManifest: %s", result.c_str());
  return result;
}

void CheckArchiveAdd(HRESULT hr, const char* memberName) {
  // The comparison is with S_OK and not with FAILED, so another success code such as S_FALSE is
  // thrown too.
  if (hr == S_OK) return;
  TRACE_ERROR("adding %s to the card archive failed (0x%08X)", memberName, static_cast<unsigned>(hr));
  throw static_cast<HRESULT>(hr);
}

void AddManifestMember(ZipArchive& archive, const SideManifestData& manifest) {
  const std::string text = JobManifest(manifest);
  CheckArchiveAdd(archive.AddMem(text.data(), static_cast<std::uint32_t>(text.size()), "manifest.xml"), "manifest.xml");
}
