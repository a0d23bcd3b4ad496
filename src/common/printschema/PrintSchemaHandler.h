// Typed access to one print-schema document (a print ticket or a print capabilities document)
// held as an MSXML 6 DOM document with XPath selection.
//
// The handler learns the prefixes the document itself declares for the framework, keywords, XML
// Schema and XML Schema instance namespaces (each kept with its colon, so that a qualified name
// is prefix + local name; an undeclared prefix composes as the empty text), binds XPath selection
// to the document's own framework prefix, and knows which feature names belong to the driver's
// private namespace, always written with the prefix "ns0000:".
//
// Results are HRESULTs: S_FALSE means nothing was found; E_POINTER a missing out argument or
// node; E_INVALIDARG an empty name or text; E_PENDING an operation that needs the document when
// the handler holds none. BSTRs handed out belong to the caller. A string that cannot be
// allocated raises _com_error(E_OUTOFMEMORY).
//
// One handler serves one document on one thread.
#pragma once

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "xml/msxml6.h"

class PrintSchemaHandler {
 public:
  // Holds the document (may be null) and learns its prefixes. Failures other than a string
  // allocation are traced and leave a usable handler whose missing prefixes are empty.
  PrintSchemaHandler(BSTR rootName, IXMLDOMDocument2* document);
  virtual ~PrintSchemaHandler();
  PrintSchemaHandler(const PrintSchemaHandler&) = delete;
  PrintSchemaHandler& operator=(const PrintSchemaHandler&) = delete;

  // The document's framework prefix and the private prefix, with their colons (null when not
  // known); they stay owned by the handler.
  BSTR FrameworkPrefix() const { return _psfPrefix; }
  BSTR PrivatePrefix() const { return _privatePrefix; }

  // True for the 43 feature names of the private namespace (case counts).
  static bool IsPrivateFeature(BSTR featureName);
  // A copy of the private prefix for a private name, else of the keywords prefix.
  BSTR GetFeaturePrefix(BSTR featureName) const;

  // The first node the XPath query selects in the document.
  HRESULT SelectSingleNode(BSTR query, IXMLDOMNode** node);
  // Every element "//" + framework prefix + name in the document.
  HRESULT SelectNodes(BSTR elementName, IXMLDOMNodeList** nodes);
  // Removes the node from its parent (S_FALSE when it has none).
  HRESULT RemoveNode(IXMLDOMNode* node);
  // The text of the node's attribute (S_FALSE and a null text when it has none of that name).
  HRESULT GetAttributeText(IXMLDOMNode* node, BSTR attributeName, BSTR* text);
  // Sets the attribute (namespace null for a plain one), replacing one of the same name.
  HRESULT SetNodeAttribute(IXMLDOMElement* element, BSTR attributeName, BSTR namespaceUri, BSTR value);
  // A new, unattached element of the framework namespace.
  HRESULT CreateFrameworkElement(BSTR qualifiedName, IXMLDOMElement** element);

  // New unattached "Property" / "ScoredProperty" elements whose "name" attribute is the keywords
  // prefix (framework prefix for CreateFrameworkProperty) + name.
  HRESULT CreateKeywordProperty(BSTR propertyName, IXMLDOMElement** element);
  HRESULT CreateFrameworkProperty(BSTR propertyName, IXMLDOMElement** element);
  HRESULT CreateScoredProperty(BSTR propertyName, IXMLDOMElement** element);
  // The same with one "Value" child of XML Schema type `valueType` holding the value text.
  HRESULT CreateKeywordPropertyValue(BSTR propertyName, BSTR valueType, BSTR value, IXMLDOMElement** element);
  HRESULT CreateFrameworkPropertyValue(BSTR propertyName, BSTR valueType, BSTR value, IXMLDOMElement** element);
  HRESULT CreateScoredPropertyValue(BSTR propertyName, BSTR valueType, BSTR value, IXMLDOMElement** element);

  // Removes every feature of that name (E_INVALIDARG for an empty one) anywhere in the document and prunes the
  // parameter initialisations; S_FALSE when nothing more matches.
  HRESULT RemoveFeature(BSTR featureName);
  // Removes the initialisations that no reference names; without references, all but
  // "psk:JobCopiesAllDocuments".
  HRESULT PruneParameterInits(IXMLDOMNodeList* parameterRefs, IXMLDOMNodeList* parameterInits);
  // Removes every initialisation except those named "psk:JobCopiesAllDocuments" (any case) and
  // those without a name.
  HRESULT RemoveParameterInits(IXMLDOMNodeList* parameterInits);

  // The prefix, with its colon, under which the root element declares the namespace; S_FALSE
  // when it declares none; E_FAIL when the declaring attribute is not "xmlns:" + prefix.
  HRESULT FindNamespacePrefix(BSTR namespaceUri, BSTR* prefix);

 protected:
  enum class PropertyKind { Keyword, Framework, Scored };
  HRESULT CreateProperty(PropertyKind kind, BSTR propertyName, IXMLDOMElement** element);
  HRESULT CreatePropertyValue(PropertyKind kind, BSTR propertyName, BSTR valueType, BSTR value,
                              IXMLDOMElement** element);

  CComPtr<IXMLDOMDocument2> _document;
  CComBSTR _rootName;
  CComBSTR _xsdPrefix;
  CComBSTR _xsiPrefix;
  CComBSTR _psfPrefix;
  CComBSTR _pskPrefix;
  CComBSTR _privatePrefix;
};
