// Print tickets and print capabilities through the print-schema handlers: the input says which
// kind of document it is, which feature to work on, and is then the document. A ticket's
// feature is read, removed and created again; a capabilities document's features are listed
// with their names. Whatever loads, the handlers answer with an HRESULT and the document stays
// one that serialises.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/printschema/PrintSchemaHandler.h"
#include "common/printschema/PrintTicketHandler.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

const char16_t* const kFeatures[] = {
    u"PageMediaSize",      u"JobCopiesAllDocuments", u"PageOrientation", u"JobDuplexAllDocumentsContiguously",
    u"DocumentEncodeOnly", u"JobColorAdjustmentRed", u"PageOutputColor", u""};

void Ticket(IXMLDOMDocument2* document, BSTR feature) {
  PrintTicketHandler handler(document);
  BSTR option = nullptr;
  if (handler.GetFeatureOption(feature, &option) == S_OK) {
    FUZZ_CHECK(option != nullptr);
    handler.StripPrefix(&option);
  }
  SysFreeString(option);
  handler.RemoveFeature(feature);
  CComPtr<IXMLDOMElement> created, createdOption;
  handler.AddFeatureOption(feature, &created, &createdOption);
  CComPtr<IXMLDOMNodeList> refs, inits;
  handler.SelectNodes(CComBSTR(u"ParameterRef"), &refs);
  handler.SelectNodes(CComBSTR(u"ParameterInit"), &inits);
  if (refs && inits) handler.PruneParameterInits(refs, inits);
}

void Capabilities(IXMLDOMDocument2* document, BSTR feature) {
  PrintSchemaHandler handler(CComBSTR(u"PrintCapabilities"), document);
  CComPtr<IXMLDOMNodeList> features;
  if (handler.SelectNodes(CComBSTR(u"Feature"), &features) == S_OK && features) {
    long count = 0;
    features->get_length(&count);
    for (long i = 0; i < count && i < 64; ++i) {
      CComPtr<IXMLDOMNode> node;
      if (features->get_item(i, &node) != S_OK) continue;
      BSTR name = nullptr;
      handler.GetAttributeText(node, CComBSTR(u"name"), &name);
      SysFreeString(name);
    }
  }
  BSTR prefix = nullptr;
  handler.FindNamespacePrefix(CComBSTR(u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"),
                              &prefix);
  SysFreeString(prefix);
  CComPtr<IXMLDOMElement> property;
  handler.CreateScoredPropertyValue(feature, CComBSTR(u"xsd:integer"), CComBSTR(u"1"), &property);
}

}  // namespace

// The handlers run where COM is initialised, as in every deliverable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  CComBSTR feature(kFeatures[input.Byte() % (sizeof kFeatures / sizeof kFeatures[0])]);

  CComPtr<IXMLDOMDocument2> document;
  FUZZ_CHECK(document.CoCreateInstance(CLSID_DOMDocument60) == S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  document->loadXML(CComBSTR(std::u16string_view(win32::Utf8ToUtf16(input.Rest()))), &loaded);
  if (loaded != VARIANT_TRUE) return 0;
  if (mode & 1) {
    Capabilities(document, feature);
  } else {
    Ticket(document, feature);
  }
  CComBSTR xml;
  FUZZ_CHECK(document->get_xml(&xml) == S_OK);
  return 0;
}
