// The MSXML 6 document object model (DOM documents, nodes, node lists, attribute maps, parse
// errors, XPath selection) and the SAX reader, as COM interfaces over libxml2.
//
// Conventions of this layer:
// - Text crosses every interface as UTF-16 (BSTR, or pointer + length in the SAX callbacks).
// - A node handed out carries one reference that the caller releases. Nodes keep their document
//   alive; a node removed from its tree stays usable until its document and its last node go.
//   One node has one COM object at a time, so pointers to the same node compare equal.
// - A node from another document is copied in by appendChild / insertBefore / replaceChild /
//   setAttributeNode; the original stays in its own document.
// - By default (preserveWhiteSpace false) a load drops text made only of white space, and `text`
//   is trimmed of white space at its ends.
// - Lists and indices are `long`, as the interfaces have always declared them; the parse error's
//   code and positions are 32-bit (`LONG`) so that codes such as 0xC00CE224 compare as written.
// - Documents load synchronously whatever `async` says; no document is ever fetched from the
//   network, external entities and DTDs are refused, and nesting depth is bounded.
#pragma once

#include "com/ClassRegistry.h"
#include "com/OleAuto.h"
#include "com/Unknwn.h"
#include "com/Variant.h"

typedef enum tagDOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12
} DOMNodeType;

// Error codes of the parser objects.
inline constexpr HRESULT XML_E_NODTD = MakeHresult(0xC00CE224);           // validate: nothing to validate against
inline constexpr HRESULT XML_E_MISSINGROOT = MakeHresult(0xC00CE558);     // no document element
inline constexpr HRESULT XML_E_PARSEERROR = MakeHresult(0xC00CE502);      // any other well-formedness error
inline constexpr HRESULT XML_E_DTDPROHIBITED = MakeHresult(0xC00CE569);   // a document type declaration
inline constexpr HRESULT XML_E_OBJECTNOTFOUND = MakeHresult(0x800C0006);  // load: the file does not exist

VLQ07_DECLARE_IID(IXMLDOMNode, 0x2933BF80, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMDocument, 0x2933BF81, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMNodeList, 0x2933BF82, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMNamedNodeMap, 0x2933BF83, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMCharacterData, 0x2933BF84, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMAttribute, 0x2933BF85, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMElement, 0x2933BF86, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMText, 0x2933BF87, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMComment, 0x2933BF88, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMProcessingInstruction, 0x2933BF89, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E,
                  0x60);
VLQ07_DECLARE_IID(IXMLDOMCDATASection, 0x2933BF8A, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMDocument2, 0x2933BF95, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMDocument3, 0x2933BF96, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
VLQ07_DECLARE_IID(IXMLDOMDocumentFragment, 0x3EFAA413, 0x272F, 0x11D2, 0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82);
VLQ07_DECLARE_IID(IXMLDOMParseError, 0x3EFAA426, 0x272F, 0x11D2, 0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82);

VLQ07_DECLARE_IID(ISAXXMLReader, 0xA4F96ED0, 0xF829, 0x476E, 0x81, 0xC0, 0xCD, 0xC7, 0xBD, 0x2A, 0x08, 0x02);
VLQ07_DECLARE_IID(ISAXContentHandler, 0x1545CDFA, 0x9E4E, 0x4497, 0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44);
VLQ07_DECLARE_IID(ISAXErrorHandler, 0xA60511C4, 0xCCF5, 0x479E, 0x98, 0xA3, 0xDC, 0x8D, 0xC5, 0x45, 0xB7, 0xD0);
VLQ07_DECLARE_IID(ISAXAttributes, 0xF078ABE1, 0x45D2, 0x4832, 0x91, 0xEA, 0x44, 0x66, 0xCE, 0x2F, 0x25, 0xC9);
VLQ07_DECLARE_IID(ISAXLocator, 0x9B7E472A, 0x0DE4, 0x4640, 0xBF, 0xF3, 0x84, 0xD3, 0x8A, 0x05, 0x1C, 0x31);

inline constexpr CLSID CLSID_DOMDocument60 = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
inline constexpr CLSID CLSID_FreeThreadedDOMDocument60 = {
    0x88D96A06, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
inline constexpr CLSID CLSID_SAXXMLReader60 = {
    0x88D96A0C, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMElement;
struct IXMLDOMText;
struct IXMLDOMParseError;

struct IXMLDOMNode : IUnknown {
  STDMETHOD(get_nodeName)(BSTR* name) PURE;
  STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
  STDMETHOD(put_nodeValue)(VARIANT value) PURE;
  STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_lastChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
  // refChild: VT_UNKNOWN / VT_DISPATCH node, or VT_EMPTY / VT_NULL to append.
  STDMETHOD(insertBefore)(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) PURE;
  STDMETHOD(replaceChild)(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) PURE;
  STDMETHOD(removeChild)(IXMLDOMNode* child, IXMLDOMNode** outOldChild) PURE;
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
  STDMETHOD(hasChildNodes)(VARIANT_BOOL* has) PURE;
  STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) PURE;
  STDMETHOD(cloneNode)(VARIANT_BOOL deep, IXMLDOMNode** clone) PURE;
  STDMETHOD(get_nodeTypeString)(BSTR* type) PURE;
  STDMETHOD(get_text)(BSTR* text) PURE;
  STDMETHOD(put_text)(BSTR text) PURE;
  STDMETHOD(get_specified)(VARIANT_BOOL* specified) PURE;
  STDMETHOD(get_nodeTypedValue)(VARIANT* value) PURE;
  STDMETHOD(put_nodeTypedValue)(VARIANT value) PURE;
  STDMETHOD(get_dataType)(VARIANT* dataType) PURE;
  STDMETHOD(get_xml)(BSTR* xml) PURE;
  STDMETHOD(selectNodes)(BSTR query, IXMLDOMNodeList** result) PURE;
  STDMETHOD(selectSingleNode)(BSTR query, IXMLDOMNode** result) PURE;
  STDMETHOD(get_parsed)(VARIANT_BOOL* parsed) PURE;
  STDMETHOD(get_namespaceURI)(BSTR* uri) PURE;
  STDMETHOD(get_prefix)(BSTR* prefix) PURE;
  STDMETHOD(get_baseName)(BSTR* name) PURE;

 protected:
  ~IXMLDOMNode() = default;
};

struct IXMLDOMNodeList : IUnknown {
  STDMETHOD(get_item)(long index, IXMLDOMNode** node) PURE;
  STDMETHOD(get_length)(long* length) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** node) PURE;
  STDMETHOD(reset)() PURE;

 protected:
  ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IUnknown {
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** node) PURE;
  STDMETHOD(setNamedItem)(IXMLDOMNode* node, IXMLDOMNode** outNode) PURE;
  STDMETHOD(removeNamedItem)(BSTR name, IXMLDOMNode** outNode) PURE;
  STDMETHOD(get_item)(long index, IXMLDOMNode** node) PURE;
  STDMETHOD(get_length)(long* length) PURE;
  STDMETHOD(getQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** node) PURE;
  STDMETHOD(removeQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** outNode) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** node) PURE;
  STDMETHOD(reset)() PURE;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};

struct IXMLDOMAttribute : IXMLDOMNode {
  STDMETHOD(get_name)(BSTR* name) PURE;
  STDMETHOD(get_value)(VARIANT* value) PURE;
  STDMETHOD(put_value)(VARIANT value) PURE;

 protected:
  ~IXMLDOMAttribute() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) PURE;
  // S_FALSE and VT_NULL when the element has no such attribute.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
  STDMETHOD(removeAttribute)(BSTR name) PURE;
  STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(setAttributeNode)(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) PURE;
  STDMETHOD(removeAttributeNode)(IXMLDOMAttribute* attribute, IXMLDOMAttribute** removed) PURE;
  STDMETHOD(getElementsByTagName)(BSTR name, IXMLDOMNodeList** result) PURE;
  STDMETHOD(normalize)() PURE;

 protected:
  ~IXMLDOMElement() = default;
};

struct IXMLDOMCharacterData : IXMLDOMNode {
  STDMETHOD(get_data)(BSTR* data) PURE;
  STDMETHOD(put_data)(BSTR data) PURE;
  STDMETHOD(get_length)(long* length) PURE;
  STDMETHOD(substringData)(long offset, long count, BSTR* data) PURE;
  STDMETHOD(appendData)(BSTR data) PURE;
  STDMETHOD(insertData)(long offset, BSTR data) PURE;
  STDMETHOD(deleteData)(long offset, long count) PURE;
  STDMETHOD(replaceData)(long offset, long count, BSTR data) PURE;

 protected:
  ~IXMLDOMCharacterData() = default;
};

struct IXMLDOMText : IXMLDOMCharacterData {
  STDMETHOD(splitText)(long offset, IXMLDOMText** rightHandTextNode) PURE;

 protected:
  ~IXMLDOMText() = default;
};

struct IXMLDOMComment : IXMLDOMCharacterData {
 protected:
  ~IXMLDOMComment() = default;
};

struct IXMLDOMCDATASection : IXMLDOMText {
 protected:
  ~IXMLDOMCDATASection() = default;
};

struct IXMLDOMProcessingInstruction : IXMLDOMNode {
  STDMETHOD(get_target)(BSTR* target) PURE;
  STDMETHOD(get_data)(BSTR* data) PURE;
  STDMETHOD(put_data)(BSTR data) PURE;

 protected:
  ~IXMLDOMProcessingInstruction() = default;
};

struct IXMLDOMDocumentFragment : IXMLDOMNode {
 protected:
  ~IXMLDOMDocumentFragment() = default;
};

struct IXMLDOMParseError : IUnknown {
  STDMETHOD(get_errorCode)(LONG* code) PURE;
  STDMETHOD(get_url)(BSTR* url) PURE;
  STDMETHOD(get_reason)(BSTR* reason) PURE;
  STDMETHOD(get_srcText)(BSTR* text) PURE;
  STDMETHOD(get_line)(LONG* line) PURE;
  STDMETHOD(get_linepos)(LONG* column) PURE;
  STDMETHOD(get_filepos)(LONG* offset) PURE;

 protected:
  ~IXMLDOMParseError() = default;
};

// The document object also answers IStream / ISequentialStream: a new memory stream holding the
// document as save writes it, positioned at its start.
struct IXMLDOMDocument : IXMLDOMNode {
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
  STDMETHOD(putref_documentElement)(IXMLDOMElement* element) PURE;
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
  STDMETHOD(createDocumentFragment)(IXMLDOMDocumentFragment** fragment) PURE;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
  STDMETHOD(createComment)(BSTR data, IXMLDOMComment** comment) PURE;
  STDMETHOD(createCDATASection)(BSTR data, IXMLDOMCDATASection** cdata) PURE;
  STDMETHOD(createProcessingInstruction)(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) PURE;
  STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** result) PURE;
  // type: a DOMNodeType number (VT_I4, VT_I2, ...) or its name ("element", "attribute", ...).
  STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
  // source: VT_BSTR path (a Windows path under the machine root, a file: URL or a local path),
  // or VT_UNKNOWN holding an ISequentialStream / IStream. S_FALSE when the text is not
  // well formed (the document is then empty and get_parseError says why).
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* isSuccessful) PURE;
  STDMETHOD(get_readyState)(long* state) PURE;
  STDMETHOD(get_parseError)(IXMLDOMParseError** error) PURE;
  STDMETHOD(get_url)(BSTR* url) PURE;
  STDMETHOD(get_async)(VARIANT_BOOL* async) PURE;
  STDMETHOD(put_async)(VARIANT_BOOL async) PURE;
  STDMETHOD(abort)() PURE;
  // S_FALSE when the text is not well formed (the document is then empty).
  STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* isSuccessful) PURE;
  // destination: VT_BSTR path, or VT_UNKNOWN holding an ISequentialStream / IStream.
  STDMETHOD(save)(VARIANT destination) PURE;
  STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) PURE;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) PURE;
  STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) PURE;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) PURE;
  STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) PURE;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) PURE;

 protected:
  ~IXMLDOMDocument() = default;
};

struct IXMLDOMDocument2 : IXMLDOMDocument {
  // Documents carry no DTD or schema here: validate reports XML_E_NODTD for a loaded document.
  STDMETHOD(validate)(IXMLDOMParseError** error) PURE;
  // "SelectionLanguage" ("XPath"), "SelectionNamespaces" ("xmlns:a='uri' xmlns:b='uri2'").
  STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
  STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;

 protected:
  ~IXMLDOMDocument2() = default;
};

struct IXMLDOMDocument3 : IXMLDOMDocument2 {
  STDMETHOD(validateNode)(IXMLDOMNode* node, IXMLDOMParseError** error) PURE;
  STDMETHOD(importNode)(IXMLDOMNode* node, VARIANT_BOOL deep, IXMLDOMNode** clone) PURE;

 protected:
  ~IXMLDOMDocument3() = default;
};

// ---- SAX ----

struct ISAXLocator : IUnknown {
  STDMETHOD(getColumnNumber)(int* column) PURE;
  STDMETHOD(getLineNumber)(int* line) PURE;
  STDMETHOD(getPublicId)(const WCHAR** publicId) PURE;
  STDMETHOD(getSystemId)(const WCHAR** systemId) PURE;

 protected:
  ~ISAXLocator() = default;
};

// The strings of the attribute calls point into the reader's buffers and are valid during the
// callback that received the attributes. Namespace declarations are listed as attributes
// ("xmlns", "xmlns:p") ahead of the element's other attributes, so that a handler that writes the
// markup back keeps them.
struct ISAXAttributes : IUnknown {
  STDMETHOD(getLength)(int* length) PURE;
  STDMETHOD(getURI)(int index, const WCHAR** uri, int* uriLength) PURE;
  STDMETHOD(getLocalName)(int index, const WCHAR** localName, int* localNameLength) PURE;
  STDMETHOD(getQName)(int index, const WCHAR** qName, int* qNameLength) PURE;
  STDMETHOD(getName)
  (int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localNameLength, const WCHAR** qName,
   int* qNameLength) PURE;
  STDMETHOD(getIndexFromName)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, int* index) PURE;
  STDMETHOD(getIndexFromQName)(const WCHAR* qName, int qNameLength, int* index) PURE;
  STDMETHOD(getType)(int index, const WCHAR** type, int* typeLength) PURE;
  STDMETHOD(getTypeFromName)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, const WCHAR** type,
   int* typeLength) PURE;
  STDMETHOD(getTypeFromQName)(const WCHAR* qName, int qNameLength, const WCHAR** type, int* typeLength) PURE;
  STDMETHOD(getValue)(int index, const WCHAR** value, int* valueLength) PURE;
  STDMETHOD(getValueFromName)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, const WCHAR** value,
   int* valueLength) PURE;
  STDMETHOD(getValueFromQName)(const WCHAR* qName, int qNameLength, const WCHAR** value, int* valueLength) PURE;

 protected:
  ~ISAXAttributes() = default;
};

// A callback that returns a failing HRESULT stops the parse; the reader's parse returns it.
struct ISAXContentHandler : IUnknown {
  STDMETHOD(putDocumentLocator)(ISAXLocator* locator) PURE;
  STDMETHOD(startDocument)() PURE;
  STDMETHOD(endDocument)() PURE;
  STDMETHOD(startPrefixMapping)(const WCHAR* prefix, int prefixLength, const WCHAR* uri, int uriLength) PURE;
  STDMETHOD(endPrefixMapping)(const WCHAR* prefix, int prefixLength) PURE;
  STDMETHOD(startElement)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, const WCHAR* qName, int qNameLength,
   ISAXAttributes* attributes) PURE;
  STDMETHOD(endElement)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, const WCHAR* qName,
   int qNameLength) PURE;
  // Character data may arrive in several calls.
  STDMETHOD(characters)(const WCHAR* chars, int length) PURE;
  STDMETHOD(ignorableWhitespace)(const WCHAR* chars, int length) PURE;
  STDMETHOD(processingInstruction)(const WCHAR* target, int targetLength, const WCHAR* data, int dataLength) PURE;
  STDMETHOD(skippedEntity)(const WCHAR* name, int nameLength) PURE;

 protected:
  ~ISAXContentHandler() = default;
};

struct ISAXErrorHandler : IUnknown {
  STDMETHOD(error)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;
  STDMETHOD(fatalError)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;
  STDMETHOD(ignorableWarning)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;

 protected:
  ~ISAXErrorHandler() = default;
};

struct ISAXXMLReader : IUnknown {
  STDMETHOD(getFeature)(const WCHAR* name, VARIANT_BOOL* value) PURE;
  STDMETHOD(putFeature)(const WCHAR* name, VARIANT_BOOL value) PURE;
  STDMETHOD(getProperty)(const WCHAR* name, VARIANT* value) PURE;
  STDMETHOD(putProperty)(const WCHAR* name, VARIANT value) PURE;
  STDMETHOD(getContentHandler)(ISAXContentHandler** handler) PURE;
  STDMETHOD(putContentHandler)(ISAXContentHandler* handler) PURE;
  STDMETHOD(getErrorHandler)(ISAXErrorHandler** handler) PURE;
  STDMETHOD(putErrorHandler)(ISAXErrorHandler* handler) PURE;
  STDMETHOD(getBaseURL)(const WCHAR** baseUrl) PURE;
  STDMETHOD(putBaseURL)(const WCHAR* baseUrl) PURE;
  // input: VT_BSTR document text, or VT_UNKNOWN holding an ISequentialStream / IStream (read in
  // pieces, parsed as it arrives). A malformed document is reported to fatalError and parse
  // returns the error's code.
  STDMETHOD(parse)(VARIANT input) PURE;
  // url: a Windows path under the machine root, a file: URL or a local path.
  STDMETHOD(parseURL)(const WCHAR* url) PURE;

 protected:
  ~ISAXXMLReader() = default;
};

namespace xml {

// The class factories' creation functions (CoCreateInstance reaches them through the registry).
HRESULT CreateDOMDocument60(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSAXXMLReader60(IUnknown* outer, REFIID riid, void** ppv);

inline const bool kDomDocument60Registered = com::RegisterBuiltInClass(CLSID_DOMDocument60, &CreateDOMDocument60);
inline const bool kFreeThreadedDomDocument60Registered =
    com::RegisterBuiltInClass(CLSID_FreeThreadedDOMDocument60, &CreateDOMDocument60);
inline const bool kSaxXmlReader60Registered = com::RegisterBuiltInClass(CLSID_SAXXMLReader60, &CreateSAXXMLReader60);

}  // namespace xml
