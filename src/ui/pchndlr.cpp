/*
 * Builds Print Schema elements through MSXML and puts them into a capabilities document or a print
 * ticket. Both writers work alike: they remove the old feature, build its replacement as a
 * separate element and append that to the root as the last step. The handler's Create methods
 * nest, an option or a pick-one feature being a framework element that gets a name and then its
 * properties. An HRESULT is threaded through each sequence, so after the first failure the
 * remaining steps are skipped and the smart pointers release what was built.
 */
#include "ui/pchndlr.h"

#include <string>

#include "com/ComBSTR.h"
#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "trace/Trace.h"

namespace {

struct MediaSize {
  LONG width;   // micrometres
  LONG height;  // micrometres
  LONG kind;    // 0 the standard card, 1 the retransfer card
};

// A row's kind must equal its index, because WritePageMediaSize compares the chosen row with
// kMediaSizes[size.kind] and answers E_INVALIDARG when they differ.
constexpr MediaSize kMediaSizes[] = {{54160, 85910, 0}, {56706, 89180, 1}};

// The option values in table order: 0 to 10, then -1 to -10.
LONG OptionValue(int position) { return position <= 10 ? position : 10 - position; }

// Appends to a copy, so the handler's own prefix string stays as it was. The name is added without
// a separator, which means the prefix has to bring its colon.
CComBSTR Joined(BSTR prefix, const char16_t* name) {
  CComBSTR text(com::BstrView(prefix));
  text += name;
  return text;
}

}  // namespace

CPrintCapabilitiesHandler::CPrintCapabilitiesHandler(IXMLDOMDocument2* capabilities)
    : PrintSchemaHandler(CComBSTR(u"PrintCapabilities"), capabilities) {}

// Features added before a failure stay in the document, as nothing is rolled back.
HRESULT CPrintCapabilitiesHandler::AddColorAdjustmentFeatures() {
  for (const char16_t* name : {u"JobColorAdjustmentBrightness", u"JobColorAdjustmentContrast", u"JobColorAdjustmentRed",
                               u"JobColorAdjustmentGreen", u"JobColorAdjustmentBlue"}) {
    const HRESULT hr = AddPickOneFeature(CComBSTR(name));
    if (FAILED(hr)) {
      TRACE_ERROR(u"AddColorAdjustmentFeatures: %s: 0x%08X", name, static_cast<unsigned>(hr));
      return hr;
    }
  }
  return S_OK;
}

// The root is looked up before anything is removed, so a document without a PrintCapabilities root
// fails unchanged. The options go into the detached feature, and a failure among them therefore
// never leaves a half-filled feature in the document.
HRESULT CPrintCapabilitiesHandler::AddPickOneFeature(BSTR featureName) {
  CComPtr<IXMLDOMNode> root;
  HRESULT hr = SelectSingleNode(Joined(_psfPrefix, u"PrintCapabilities"), &root);
  // S_FALSE means that no node matched, yet it passes SUCCEEDED. Without this change the null root
  // would be used for appendChild below.
  if (hr == S_FALSE) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (SUCCEEDED(hr)) hr = RemoveFeature(featureName);
  CComPtr<IXMLDOMElement> feature;
  if (SUCCEEDED(hr)) hr = CreatePickOneFeature(featureName, &feature);
  // The 21 positions cover both signs: 0 to 10 stand for themselves, 11 gives 10 - 11 = -1 and 20
  // gives 10 - 20 = -10.
  for (int position = 0; SUCCEEDED(hr) && position < 21; ++position) {
    CComBSTR option(ColorAdjustmentOptionText(OptionValue(position)));
    CComPtr<IXMLDOMElement> element;
    // One text serves as name and display name; only the name gets the private prefix, inside
    // CreateOption.
    hr = CreateOption(option, option, &element);
    CComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(hr)) hr = feature->appendChild(element, &appended);
  }
  if (SUCCEEDED(hr)) {
    CComPtr<IXMLDOMNode> appended;
    hr = root->appendChild(feature, &appended);
  }
  if (FAILED(hr)) TRACE_ERROR(u"AddPickOneFeature: %s: 0x%08X", featureName, static_cast<unsigned>(hr));
  return hr;
}

HRESULT CPrintCapabilitiesHandler::CreateFeature(BSTR featureName, IXMLDOMElement** element) {
  if (!element) return S_FALSE;
  *element = nullptr;
  CComPtr<IXMLDOMElement> feature;
  HRESULT hr = CreateFrameworkElement(Joined(_psfPrefix, u"Feature"), &feature);
  CComBSTR qualified;
  // Attach takes over the string that GetFeaturePrefix returns, so it is freed with this object;
  // constructing from it would copy it and leak the first.
  qualified.Attach(GetFeaturePrefix(featureName));
  qualified += CComBSTR(com::BstrView(featureName));
  if (SUCCEEDED(hr)) hr = SetNodeAttribute(feature, CComBSTR(u"name"), nullptr, qualified);
  // Detach passes the reference to the caller, who has to release it.
  if (SUCCEEDED(hr)) *element = feature.Detach();
  return hr;
}

HRESULT CPrintCapabilitiesHandler::CreatePickOneFeature(BSTR featureName, IXMLDOMElement** element) {
  if (!element) return S_OK;
  CComPtr<IXMLDOMElement> feature;
  HRESULT hr = CreateFeature(featureName, &feature);
  CComPtr<IXMLDOMElement> selection;
  if (SUCCEEDED(hr))
    hr = CreateFrameworkPropertyValue(CComBSTR(u"SelectionType"), CComBSTR(u"QName"), Joined(_pskPrefix, u"PickOne"),
                                      &selection);
  CComPtr<IXMLDOMNode> appended;
  // SelectionType goes in before AddPickOneFeature adds options, which makes it the first child of
  // the feature.
  if (SUCCEEDED(hr)) hr = feature->appendChild(selection, &appended);
  if (SUCCEEDED(hr)) *element = feature.Detach();
  return hr;
}

HRESULT CPrintCapabilitiesHandler::CreateOption(BSTR optionName, BSTR displayName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  CComPtr<IXMLDOMElement> option;
  HRESULT hr = CreateFrameworkElement(Joined(_psfPrefix, u"Option"), &option);
  CComBSTR name(com::BstrView(_privatePrefix));
  name += CComBSTR(com::BstrView(optionName));
  if (SUCCEEDED(hr)) hr = SetNodeAttribute(option, CComBSTR(u"name"), nullptr, name);
  // An empty display name is allowed and gives an option without a DisplayName property.
  if (SUCCEEDED(hr) && !com::BstrView(displayName).empty()) {
    CComPtr<IXMLDOMElement> display;
    hr = CreateKeywordPropertyValue(CComBSTR(u"DisplayName"), CComBSTR(u"string"), displayName, &display);
    CComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(hr)) hr = option->appendChild(display, &appended);
  }
  if (SUCCEEDED(hr)) *element = option.Detach();
  return hr;
}

HRESULT WritePageMediaSize(IXMLDOMDocument2* ticket, int printEngineType) {
  const MediaSize& size = kMediaSizes[printEngineType == 1 ? 1 : 0];
  PrintTicketHandler handler(ticket);
  if (!((size.kind == 0 || size.kind == 1) && size.width == kMediaSizes[size.kind].width &&
        size.height == kMediaSizes[size.kind].height))
    return E_INVALIDARG;
  CComBSTR featureName(u"PageMediaSize");
  HRESULT hr = handler.RemoveFeature(featureName);
  CComPtr<IXMLDOMElement> feature, option;
  if (SUCCEEDED(hr)) hr = handler.AddFeatureOption(featureName, &feature, &option);
  CComBSTR optionName(com::BstrView(handler.PrivatePrefix()));
  optionName += size.kind == 1 ? u"ID2" : u"ID1";
  if (SUCCEEDED(hr)) hr = handler.SetNodeAttribute(option, CComBSTR(u"name"), nullptr, optionName);
  CComBSTR integer(u"integer");
  for (const auto& [property, value] :
       {std::pair{u"MediaSizeWidth", size.width}, std::pair{u"MediaSizeHeight", size.height}}) {
    CComPtr<IXMLDOMElement> scored;
    // Decimal digits and a minus sign are plain ASCII, so widening the string character by
    // character is correct.
    const std::string digits = std::to_string(value);
    // After a failure the loop still finishes its rounds, but hr keeps each step from running and
    // the first error survives.
    if (SUCCEEDED(hr))
      hr = handler.CreateScoredPropertyValue(CComBSTR(property), integer,
                                             CComBSTR(std::u16string(digits.begin(), digits.end()).c_str()), &scored);
    CComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(hr)) hr = option->appendChild(scored, &appended);
  }
  CComPtr<IXMLDOMNode> root;
  if (SUCCEEDED(hr)) {
    CComBSTR rootQuery(com::BstrView(handler.FrameworkPrefix()));
    rootQuery += u"PrintTicket";
    hr = handler.SelectSingleNode(rootQuery, &root);
    // As in AddPickOneFeature, a missing root has to become a failure before root is dereferenced.
    if (hr == S_FALSE) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  CComPtr<IXMLDOMNode> appended;
  if (SUCCEEDED(hr)) hr = root->appendChild(feature, &appended);
  if (FAILED(hr)) TRACE_ERROR("WritePageMediaSize: 0x%08X", static_cast<unsigned>(hr));
  return hr;
}
