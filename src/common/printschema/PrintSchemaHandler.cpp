/*
 * Edits a print schema document through the MSXML DOM: it selects nodes by XPath, builds framework
 * elements and removes features along with the parameter entries they leave unused. Construction
 * sets up the XPath namespaces and reads from the root element which prefixes the document uses;
 * later queries and created names are put together from these stored prefixes. The creating
 * methods return elements that are not yet placed in the tree, which is left to the caller.
 * Results are HRESULTs, and S_FALSE stands for something absent, not for an error.
 */
#include "common/printschema/PrintSchemaHandler.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "com/Variant.h"
#include "common/printschema/PrintSchemaNamespaces.h"
#include "common/printschema/ptquerybld.h"
#include "trace/Trace.h"
#include "win32/Locale.h"

namespace {

// A null BSTR counts as empty text, since SysStringLen gives 0 for it. `flags` decides whether
// case matters.
bool SameText(BSTR a, BSTR b, DWORD flags) {
  return CompareStringW(LOCALE_USER_DEFAULT, flags, a ? a : u"", static_cast<int>(SysStringLen(a)), b ? b : u"",
                        static_cast<int>(SysStringLen(b))) == CSTR_EQUAL;
}

// A feature listed here gets the private prefix and one not listed gets the keyword prefix, so a
// private feature left out would be searched for under the wrong prefix. The array size must match
// the list: with fewer names the remaining entries would be empty views, and an empty feature name
// would then count as private.
constexpr std::array<std::u16string_view, 43> kPrivateFeatures = {
    u"DocumentEncodeOnly",
    u"DocumentPrintBlackImagePixelsUsingMonochrome",
    u"DocumentPrintBlack1BPP",
    u"JobColorAdjustmentBlue",
    u"JobColorAdjustmentBrightness",
    u"JobColorAdjustmentContrast",
    u"JobColorAdjustmentGreen",
    u"JobColorAdjustmentRed",
    u"JobDebowCard",
    u"JobEmbosserTopping",
    u"JobImpressCard",
    u"JobLaminatorImpressCard",
    u"JobLamination1Options",
    u"JobLamination2Options",
    u"JobPrintMode",
    u"JobPrintModeCustomColorDpi",
    u"JobPrintModeCustomMonochromeDpi",
    u"JobRetransferPassFront",
    u"JobRetransferPassBack",
    u"JobRewriteCard",
    u"JobRibbonType",
    u"JobSplitRibbonPanels",
    u"JobRibbonPanels",
    u"JobUseMultiHopperSlot",
    u"JobUseThreeInputThreeOutputHopperSlot",
    u"PageBackCustomTopcoatBitmap",
    u"PageBackPrintAndTopcoat",
    u"PageBackRetransferInhibitPrint",
    u"PageBackRetransferPrint",
    u"PageBackTopcoatException",
    u"PageFlipBack",
    u"PageFlipFront",
    u"PageFrontCustomTopcoatBitmap",
    u"PageFrontPrintAndErase",
    u"PageFrontPrintAndTopcoat",
    u"PageFrontTopcoatException",
    u"PageApplyTopcoatToTextAndGraphicsOnly",
    u"PageFrontRetransferPrint",
    u"PageFrontRetransferBlockPrint",
    u"DocumentObscureBlackPanel",
    u"DocumentCardEjectSide",
    u"DocumentColorMode",
    u"DocumentColorModeDS",
};

constexpr std::u16string_view kPrivatePrefix = u"ns0000:";

// The concatenation of the parts as a new BSTR.
CComBSTR Join(std::initializer_list<std::u16string_view> parts) {
  std::u16string text;
  for (std::u16string_view part : parts) text += part;
  return CComBSTR(std::u16string_view(text));
}

// A VARIANT holding a copy of the text, or VT_EMPTY when it cannot be allocated.
VARIANT TextVariant(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (v.bstrVal) v.vt = VT_BSTR;
  return v;
}

// A VT_I4 value owns no memory, so callers can pass it straight to createNode and need no
// VariantClear.
VARIANT TypeVariant(DOMNodeType type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = type;
  return v;
}

HRESULT SetTextProperty(IXMLDOMDocument2* document, const WCHAR* name, std::u16string_view value) {
  VARIANT v = TextVariant(value);
  // An empty variant means that the text could not be allocated. Otherwise the variant owns its
  // string, which is freed after the call whether or not the property was accepted.
  if (v.vt != VT_BSTR) return E_OUTOFMEMORY;
  CComBSTR property(name);
  HRESULT hr = document->setProperty(property, v);
  VariantClear(&v);
  return hr;
}

// For "psf" this gives xmlns:psf='...' with the framework URI between the quotes. The prefix must
// come without its colon, so a stored prefix has to go through Bare first.
std::u16string SelectionNamespaces(std::u16string_view prefix) {
  return u"xmlns:" + std::u16string(prefix) + u"='" + PrintSchemaNamespaces::kFramework + u"'";
}

// The prefix without its colon.
std::u16string_view Bare(std::u16string_view prefix) {
  return !prefix.empty() && prefix.back() == u':' ? prefix.substr(0, prefix.size() - 1) : prefix;
}

}  // namespace

// A constructor cannot return an error, so a failed step is traced and ends the set-up early, with
// the prefixes not yet reached left empty. With a null document nothing is set up, and the methods
// that need the document answer E_PENDING.
PrintSchemaHandler::PrintSchemaHandler(BSTR rootName, IXMLDOMDocument2* document)
    : _document(document), _rootName(com::BstrView(rootName)) {
  if (!_document) return;
  HRESULT hr = SetTextProperty(_document, u"SelectionLanguage", u"XPath");
  if (FAILED(hr)) {
    TRACE_ERROR("PrintSchemaHandler: setting the selection language failed with 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  // This has to come before the lookups below, because they select the root element with a query
  // that uses "psf".
  hr = SetTextProperty(_document, u"SelectionNamespaces", SelectionNamespaces(u"psf"));
  if (FAILED(hr)) {
    TRACE_ERROR("PrintSchemaHandler: declaring the framework namespace failed with 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  // CComBSTR overloads the address operator to give its inner BSTR, so std::addressof is needed to
  // reach the object itself.
  const struct {
    const WCHAR* uri;
    CComBSTR* prefix;
  } lookups[] = {
      {PrintSchemaNamespaces::kFramework, std::addressof(_psfPrefix)},
      {PrintSchemaNamespaces::kKeywords, std::addressof(_pskPrefix)},
      {PrintSchemaNamespaces::kXmlSchemaInstance, std::addressof(_xsiPrefix)},
      {PrintSchemaNamespaces::kXmlSchema, std::addressof(_xsdPrefix)},
  };
  for (const auto& lookup : lookups) {
    CComBSTR uri(lookup.uri);
    hr = FindNamespacePrefix(uri, &lookup.prefix->m_str);
    // S_FALSE does not count as a failure: a namespace that the root does not declare leaves its
    // prefix empty, and the next one is still looked up.
    if (FAILED(hr)) {
      TRACE_ERROR(u"PrintSchemaHandler: the prefix of %s cannot be used (0x%08X)", lookup.uri,
                  static_cast<unsigned>(hr));
      return;
    }
  }
  _privatePrefix = CComBSTR(kPrivatePrefix);

  // Later queries are built with the document's own framework prefix: declare that one too,
  // keeping "psf" bound for FindNamespacePrefix.
  const std::u16string_view own = Bare(com::BstrView(_psfPrefix));
  if (own.size() < com::BstrView(_psfPrefix).size() && !own.empty()) {
    // Setting the property replaces its whole value, so both declarations must go into one string.
    // A document that writes "a:" for the framework namespace gets one declaration for psf and one
    // for a.
    hr = SetTextProperty(_document, u"SelectionNamespaces",
                         SelectionNamespaces(u"psf") + u" " + SelectionNamespaces(own));
    if (FAILED(hr))
      TRACE_ERROR("PrintSchemaHandler: declaring the document's framework prefix failed with 0x%08X",
                  static_cast<unsigned>(hr));
  }
}

PrintSchemaHandler::~PrintSchemaHandler() = default;

// The match is exact and the name is expected without a prefix: "JobDebowCard" is private,
// "jobdebowcard" is not.
bool PrintSchemaHandler::IsPrivateFeature(BSTR featureName) {
  const std::u16string_view name = com::BstrView(featureName);
  return std::find(kPrivateFeatures.begin(), kPrivateFeatures.end(), name) != kPrivateFeatures.end();
}

// The result is a fresh copy that the caller must free; RemoveFeature does so by attaching it to a
// CComBSTR.
BSTR PrintSchemaHandler::GetFeaturePrefix(BSTR featureName) const {
  return IsPrivateFeature(featureName) ? CComBSTR(_privatePrefix).Detach() : CComBSTR(_pskPrefix).Detach();
}

// On S_OK the caller owns a reference to the node. A query without a match is not an error: MSXML
// answers S_FALSE and leaves the node null, so callers must compare with S_OK before they use the
// node.
HRESULT PrintSchemaHandler::SelectSingleNode(BSTR query, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  if (!_document) return E_PENDING;
  if (com::BstrView(query).empty()) return E_INVALIDARG;
  HRESULT hr = _document->selectSingleNode(query, node);
  if (FAILED(hr)) TRACE_ERROR(u"SelectSingleNode: '%s' failed with 0x%08X", query, static_cast<unsigned>(hr));
  return hr;
}

HRESULT PrintSchemaHandler::SelectNodes(BSTR elementName, IXMLDOMNodeList** nodes) {
  if (!nodes) return E_POINTER;
  *nodes = nullptr;
  if (!_document) return E_PENDING;
  if (com::BstrView(elementName).empty()) return E_FAIL;
  // With the prefix "psf:" and the name "ParameterRef" the query is "//psf:ParameterRef", which
  // finds the elements at any depth.
  CComBSTR query = Join({u"//", com::BstrView(_psfPrefix), com::BstrView(elementName)});
  HRESULT hr = _document->selectNodes(query, nodes);
  if (FAILED(hr)) {
    TRACE_ERROR(u"SelectNodes: '%s' failed with 0x%08X", query.m_str, static_cast<unsigned>(hr));
    return hr;
  }
  long count = 0;
  if (*nodes) (*nodes)->get_length(&count);
  TRACE_VERBOSE(u"SelectNodes: '%s' selected %d nodes", query.m_str, static_cast<int>(count));
  return hr;
}

HRESULT PrintSchemaHandler::RemoveNode(IXMLDOMNode* node) {
  if (!node) return E_POINTER;
  CComPtr<IXMLDOMNode> parent;
  HRESULT hr = node->get_parentNode(&parent);
  if (FAILED(hr)) return hr;
  // S_FALSE tells the caller that the node hangs under no parent, so there was nothing to remove
  // it from.
  if (!parent) return S_FALSE;
  CComPtr<IXMLDOMNode> removed;
  hr = parent->removeChild(node, &removed);
  if (FAILED(hr)) {
    TRACE_ERROR("RemoveNode: removing the node failed with 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  return removed ? S_OK : E_FAIL;
}

// Returns S_FALSE with a null text when the node has no such attribute; on S_OK the caller owns
// the string. The name is looked up as the document writes it, including any prefix.
HRESULT PrintSchemaHandler::GetAttributeText(IXMLDOMNode* node, BSTR attributeName, BSTR* text) {
  if (!node || !text) return E_POINTER;
  if (com::BstrView(attributeName).empty()) return E_INVALIDARG;
  *text = nullptr;
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  HRESULT hr = node->get_attributes(&attributes);
  if (FAILED(hr)) return hr;
  if (!attributes) return S_FALSE;
  CComPtr<IXMLDOMNode> attribute;
  hr = attributes->getNamedItem(attributeName, &attribute);
  if (FAILED(hr)) return hr;
  if (!attribute) return S_FALSE;
  return attribute->get_text(text);
}

HRESULT PrintSchemaHandler::SetNodeAttribute(IXMLDOMElement* element, BSTR attributeName, BSTR namespaceUri,
                                             BSTR value) {
  if (!element || com::BstrView(attributeName).empty() || !value) return E_INVALIDARG;
  if (!_document) return E_PENDING;
  CComPtr<IXMLDOMNode> node;
  // The attribute is made with createNode because that call takes a namespace URI, which
  // createAttribute does not. A null URI gives an attribute without a namespace, as CreateProperty
  // needs for "name".
  HRESULT hr = _document->createNode(TypeVariant(NODE_ATTRIBUTE), attributeName, namespaceUri, &node);
  if (FAILED(hr)) {
    TRACE_ERROR(u"SetNodeAttribute: creating '%s' failed with 0x%08X", attributeName, static_cast<unsigned>(hr));
    return hr;
  }
  CComPtr<IXMLDOMAttribute> attribute;
  hr = node.QueryInterface(&attribute);
  if (FAILED(hr)) return hr;
  VARIANT text = TextVariant(com::BstrView(value));
  if (text.vt != VT_BSTR) return E_OUTOFMEMORY;
  hr = attribute->put_value(text);
  VariantClear(&text);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMAttribute> replaced;
  // An attribute of the same name is replaced; the old one comes back in `replaced` and is
  // released there.
  hr = element->setAttributeNode(attribute, &replaced);
  if (FAILED(hr))
    TRACE_ERROR(u"SetNodeAttribute: setting '%s' failed with 0x%08X", attributeName, static_cast<unsigned>(hr));
  return hr;
}

HRESULT PrintSchemaHandler::CreateFrameworkElement(BSTR qualifiedName, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (com::BstrView(qualifiedName).empty()) return E_INVALIDARG;
  if (!_document) return E_PENDING;
  CComPtr<IXMLDOMNode> node;
  CComBSTR uri(PrintSchemaNamespaces::kFramework);
  HRESULT hr = _document->createNode(TypeVariant(NODE_ELEMENT), qualifiedName, uri, &node);
  if (FAILED(hr)) {
    TRACE_ERROR(u"CreateFrameworkElement: '%s' failed with 0x%08X", qualifiedName, static_cast<unsigned>(hr));
    return hr;
  }
  // A null `element` is allowed: the node is then created and released again, and the result tells
  // only whether that worked.
  return element ? node.QueryInterface(element) : S_OK;
}

HRESULT PrintSchemaHandler::CreateProperty(PropertyKind kind, BSTR propertyName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (com::BstrView(propertyName).empty()) return E_INVALIDARG;
  // The kind decides the element name here and the prefix of the name value below. With the usual
  // prefixes, "DisplayName" as Keyword gives a psf:Property named "psk:DisplayName", as Framework
  // a psf:Property named "psf:DisplayName", and as Scored a psf:ScoredProperty named
  // "psk:DisplayName".
  CComBSTR elementName =
      Join({com::BstrView(_psfPrefix), kind == PropertyKind::Scored ? u"ScoredProperty" : u"Property"});
  CComBSTR nameValue = Join({kind == PropertyKind::Framework ? com::BstrView(_psfPrefix) : com::BstrView(_pskPrefix),
                             com::BstrView(propertyName)});
  CComPtr<IXMLDOMElement> property;
  HRESULT hr = CreateFrameworkElement(elementName, &property);
  if (FAILED(hr)) return hr;
  CComBSTR name(u"name");
  hr = SetNodeAttribute(property, name, nullptr, nameValue);
  if (FAILED(hr)) return hr;
  *element = property.Detach();
  return S_OK;
}

HRESULT PrintSchemaHandler::CreatePropertyValue(PropertyKind kind, BSTR propertyName, BSTR valueType, BSTR value,
                                                IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (com::BstrView(propertyName).empty() || com::BstrView(valueType).empty() || com::BstrView(value).empty())
    return E_INVALIDARG;
  CComPtr<IXMLDOMElement> property;
  HRESULT hr = CreateProperty(kind, propertyName, &property);
  if (FAILED(hr)) return hr;
  // With the type "integer" and the value "600" this adds a psf:Value element whose xsi:type is
  // "xsd:integer" and whose text is 600.
  CComPtr<IXMLDOMElement> valueElement;
  CComBSTR valueName = Join({com::BstrView(_psfPrefix), u"Value"});
  hr = CreateFrameworkElement(valueName, &valueElement);
  if (FAILED(hr)) return hr;
  CComBSTR typeName = Join({com::BstrView(_xsiPrefix), u"type"});
  CComBSTR typeUri(PrintSchemaNamespaces::kXmlSchemaInstance);
  CComBSTR typeValue = Join({com::BstrView(_xsdPrefix), com::BstrView(valueType)});
  hr = SetNodeAttribute(valueElement, typeName, typeUri, typeValue);
  if (FAILED(hr)) return hr;
  hr = valueElement->put_text(value);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMNode> appended;
  // The property is handed out only after its value is in place. On an earlier return the smart
  // pointers release the unfinished elements and the caller's pointer stays null.
  hr = property->appendChild(valueElement, &appended);
  if (FAILED(hr)) return hr;
  *element = property.Detach();
  return S_OK;
}

HRESULT PrintSchemaHandler::CreateKeywordProperty(BSTR propertyName, IXMLDOMElement** element) {
  return CreateProperty(PropertyKind::Keyword, propertyName, element);
}
HRESULT PrintSchemaHandler::CreateFrameworkProperty(BSTR propertyName, IXMLDOMElement** element) {
  return CreateProperty(PropertyKind::Framework, propertyName, element);
}
HRESULT PrintSchemaHandler::CreateScoredProperty(BSTR propertyName, IXMLDOMElement** element) {
  return CreateProperty(PropertyKind::Scored, propertyName, element);
}
HRESULT PrintSchemaHandler::CreateKeywordPropertyValue(BSTR propertyName, BSTR valueType, BSTR value,
                                                       IXMLDOMElement** element) {
  return CreatePropertyValue(PropertyKind::Keyword, propertyName, valueType, value, element);
}
HRESULT PrintSchemaHandler::CreateFrameworkPropertyValue(BSTR propertyName, BSTR valueType, BSTR value,
                                                         IXMLDOMElement** element) {
  return CreatePropertyValue(PropertyKind::Framework, propertyName, valueType, value, element);
}
HRESULT PrintSchemaHandler::CreateScoredPropertyValue(BSTR propertyName, BSTR valueType, BSTR value,
                                                      IXMLDOMElement** element) {
  return CreatePropertyValue(PropertyKind::Scored, propertyName, valueType, value, element);
}

// Scans the root's attributes for the first whose value equals the URI and makes a prefix of its
// name: xmlns:psk gives "psk:". Returns S_FALSE when the root or the declaration is not found. The
// caller owns the returned string.
HRESULT PrintSchemaHandler::FindNamespacePrefix(BSTR namespaceUri, BSTR* prefix) {
  if (!prefix) return E_POINTER;
  if (com::BstrView(namespaceUri).empty()) return E_INVALIDARG;
  *prefix = nullptr;
  // The root is found under the "psf" declaration that construction always makes.
  CComBSTR query = Join({u"//psf:", com::BstrView(_rootName)});
  CComPtr<IXMLDOMNode> root;
  HRESULT hr = SelectSingleNode(query, &root);
  if (hr != S_OK) return hr;
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  hr = root->get_attributes(&attributes);
  if (FAILED(hr)) return hr;
  long count = 0;
  if (!attributes || FAILED(attributes->get_length(&count))) return S_FALSE;
  for (long i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> attribute;
    if (FAILED(attributes->get_item(i, &attribute)) || !attribute) continue;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(attribute->get_nodeValue(&value))) continue;
    const bool declares = value.vt == VT_BSTR && com::BstrView(value.bstrVal) == com::BstrView(namespaceUri);
    VariantClear(&value);
    if (!declares) continue;
    CComBSTR name;
    hr = attribute->get_nodeName(&name);
    if (FAILED(hr)) return hr;
    constexpr std::u16string_view kDeclaration = u"xmlns:";
    const std::u16string_view text = com::BstrView(name);
    // A default declaration is named just "xmlns", five characters against the six of "xmlns:", so
    // it has no prefix to return. It ends the search with E_FAIL, which also makes the constructor
    // stop its lookups.
    if (text.size() <= kDeclaration.size() || text.substr(0, kDeclaration.size()) != kDeclaration) return E_FAIL;
    *prefix = Join({text.substr(kDeclaration.size()), u":"}).Detach();
    return S_OK;
  }
  return S_FALSE;
}

// Removes the matching features one at a time until the query finds none. That last search sets
// the result, so a completed run returns S_FALSE whether features were removed or none was there;
// callers should test for failure and not for S_OK.
HRESULT PrintSchemaHandler::RemoveFeature(BSTR featureName) {
  if (com::BstrView(featureName).empty()) return E_INVALIDARG;
  PrintTicketQueryBuilder builder(_psfPrefix);
  CComBSTR prefix;
  prefix.Attach(GetFeaturePrefix(featureName));
  CComBSTR query;
  HRESULT hr = builder.AddFeature(prefix, featureName);
  if (SUCCEEDED(hr)) hr = builder.GetQuery(&query);
  CComBSTR initName(u"ParameterInit");
  CComBSTR refName(u"ParameterRef");
  while (SUCCEEDED(hr)) {
    CComPtr<IXMLDOMNode> feature;
    hr = SelectSingleNode(query, &feature);
    if (hr != S_OK) break;
    hr = RemoveNode(feature);
    if (hr != S_OK) {
      // A selected feature always has a parent; anything else would select it again forever.
      if (hr == S_FALSE) hr = E_FAIL;
      break;
    }
    CComPtr<IXMLDOMNodeList> inits;
    CComPtr<IXMLDOMNodeList> refs;
    // Both lists are selected anew after each removal, because the feature takes the ParameterRef
    // elements inside it along, and that can leave inits to which nothing refers.
    hr = SelectNodes(initName, &inits);
    if (SUCCEEDED(hr)) hr = SelectNodes(refName, &refs);
    if (SUCCEEDED(hr)) hr = PruneParameterInits(refs, inits);
  }
  if (FAILED(hr)) TRACE_ERROR(u"RemoveFeature: %s: 0x%08X", featureName, static_cast<unsigned>(hr));
  return hr;
}

// Removes the inits whose name is not found among the references: with inits A and B and one
// reference to A, B goes. Names are compared with their prefixes, and case matters.
HRESULT PrintSchemaHandler::PruneParameterInits(IXMLDOMNodeList* parameterRefs, IXMLDOMNodeList* parameterInits) {
  if (!parameterRefs || !parameterInits) return E_POINTER;
  long refCount = 0;
  HRESULT hr = parameterRefs->get_length(&refCount);
  if (FAILED(hr)) return hr;
  // With no references left there is nothing to compare, so the whole list goes to
  // RemoveParameterInits, which spares the job copies entry.
  if (refCount == 0) return RemoveParameterInits(parameterInits);

  long initCount = 0;
  hr = parameterInits->get_length(&initCount);
  CComBSTR name(u"name");
  // The count is read once and the index moves on after a removal, so the loop relies on the list
  // keeping its members while nodes leave the document.
  for (long i = 0; SUCCEEDED(hr) && i < initCount; ++i) {
    CComPtr<IXMLDOMNode> init;
    hr = parameterInits->get_item(i, &init);
    if (FAILED(hr) || !init) break;
    CComBSTR initName;
    hr = GetAttributeText(init, name, &initName);
    // An init without a name is left in place. A failed read also continues here, but the loop
    // condition then ends the loop and the error is returned.
    if (hr != S_OK) continue;
    bool referenced = false;
    for (long r = 0; SUCCEEDED(hr) && r < refCount && !referenced; ++r) {
      CComPtr<IXMLDOMNode> ref;
      hr = parameterRefs->get_item(r, &ref);
      if (FAILED(hr) || !ref) break;
      CComBSTR refName;
      hr = GetAttributeText(ref, name, &refName);
      if (hr == S_OK) referenced = SameText(initName, refName, 0);
    }
    if (FAILED(hr)) break;
    if (!referenced) hr = RemoveNode(init);
  }
  // S_FALSE left over from a nameless init or a node without a parent is not an error, so it
  // becomes S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Clears the inits when no reference remains. The entry for the number of job copies stays,
// because it applies to the job as a whole and not to a removed feature.
HRESULT PrintSchemaHandler::RemoveParameterInits(IXMLDOMNodeList* parameterInits) {
  if (!parameterInits) return E_POINTER;
  long count = 0;
  HRESULT hr = parameterInits->get_length(&count);
  CComBSTR name(u"name");
  CComBSTR kept(u"psk:JobCopiesAllDocuments");
  for (long i = 0; SUCCEEDED(hr) && i < count; ++i) {
    CComPtr<IXMLDOMNode> init;
    hr = parameterInits->get_item(i, &init);
    if (FAILED(hr) || !init) break;
    CComBSTR initName;
    hr = GetAttributeText(init, name, &initName);
    if (hr != S_OK) continue;
    // Unlike the comparison in PruneParameterInits, this one ignores case, so another spelling of
    // the kept name is spared too.
    if (!SameText(initName, kept, NORM_IGNORECASE)) hr = RemoveNode(init);
  }
  return FAILED(hr) ? hr : S_OK;
}
