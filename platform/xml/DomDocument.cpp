// The DOM document object (DOMDocument60): creation of nodes, loading, saving, properties.
#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <libxml/encoding.h>

#include "DomObject.h"
#include "DomParser.h"
#include "DomSerializer.h"
#include "DomTree.h"
#include "DomXPath.h"
#include "XmlSource.h"
#include "XmlText.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace xml {

namespace {

// xmlValidateQName returns 0 for a valid name, and its second argument 0 refuses surrounding
// blanks. "a:b" passes; "a:" and "a:b:c" do not.
bool ValidQName(const std::string& name) { return !name.empty() && xmlValidateQName(X(name), 0) == 0; }

// A missing file and a missing directory on the way to it give the same code. Every branch yields
// a failure code, so an errno without a case, such as ENOSPC, still reports E_FAIL.
HRESULT HresultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// The bytes of a saved document in the encoding its declaration names (UTF-8 when none).
HRESULT EncodeDocument(xmlDocPtr doc, std::string* bytes) {
  std::string text = SerializeNode(reinterpret_cast<xmlNodePtr>(doc), XmlOutput::File);
  std::string encoding = DeclaredEncoding(doc);
  // Encoding names are compared without regard to case, so "utf-8" takes this short way, where the
  // serialized text is already the result.
  if (encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0) {
    *bytes = std::move(text);
    return S_OK;
  }
  if (strcasecmp(encoding.c_str(), "UTF-16") == 0 || strcasecmp(encoding.c_str(), "UCS-2") == 0) {
    std::u16string wide = ToU16(text);
    // Little-endian with its byte order mark in front: after FF FE, the letter A (0x0041) is
    // written as 41 00.
    bytes->assign("\xFF\xFE", 2);
    for (char16_t c : wide) {
      bytes->push_back(static_cast<char>(c & 0xFF));
      bytes->push_back(static_cast<char>(c >> 8));
    }
    return S_OK;
  }
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  // No converter is known for the declared name. The caller's bytes are left untouched, as on the
  // other failure paths.
  if (!handler) return E_FAIL;
  xmlBufferPtr in = xmlBufferCreate();
  xmlBufferPtr out = xmlBufferCreate();
  HRESULT hr = E_FAIL;
  // The converter removes from `in` what it has converted, so anything left there means the output
  // is incomplete and counts as failure.
  if (in && out && xmlBufferAdd(in, X(text), static_cast<int>(text.size())) == 0 &&
      xmlCharEncOutFunc(handler, out, in) >= 0 && xmlBufferLength(in) == 0) {
    bytes->assign(reinterpret_cast<const char*>(xmlBufferContent(out)), xmlBufferLength(out));
    hr = S_OK;
  }
  // Reached on success and failure alike. The result was copied into `bytes` above, so the buffers
  // can go.
  if (in) xmlBufferFree(in);
  if (out) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return hr;
}

// The COM face of a DomState: the tree, the last parse error and the settings live in the state,
// which node wrappers share, while this object adds the document interfaces and a reference count.
// The state points back to it through documentObject without owning it. Objects are made with new
// and end in Release; the private destructor keeps them off the stack.
class DomDocument final : public DomObject, public IXMLDOMDocument3 {
 public:
  explicit DomDocument(const StateRef& state) {
    ref.state = state;
    ref.node = reinterpret_cast<xmlNodePtr>(state->Doc());
  }

  // The document node changes when a document is loaded.
  const NodeRef& Self() {
    // After ReplaceDoc the stored pointer still names the earlier document, so code that passes
    // `ref` on must get it through Self().
    ref.node = reinterpret_cast<xmlNodePtr>(ref.state->Doc());
    return ref;
  }
  DomState& State() { return *ref.state.get(); }
  xmlDocPtr Doc() { return ref.state->Doc(); }

  // One IXMLDOMDocument3 pointer serves IUnknown and all the node and document interfaces, which
  // keeps the object's COM identity the same whichever of them was asked for. DomObject is a
  // separate base, so its pointer needs a cast of its own.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IXMLDOMNode || riid == IID_IXMLDOMDocument ||
        riid == IID_IXMLDOMDocument2 || riid == IID_IXMLDOMDocument3) {
      *ppv = static_cast<IXMLDOMDocument3*>(this);
    } else if (riid == IID_DomObject) {
      // Users of the DomObject read ref.node directly, as importNode does, so it is brought up to
      // date first.
      Self();
      *ppv = static_cast<DomObject*>(this);
    } else if (riid == IID_IStream || riid == IID_ISequentialStream) {
      // The document's saved form, as a new memory stream positioned at its start.
      return SerializedStream(riid, ppv);
    } else {
      return E_NOINTERFACE;
    }
    // Only reached when *ppv points to this object. The stream branch has returned already, since
    // its reference belongs to the new stream and not to the document.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.Add(); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ is gone once the object is deleted.
    ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }

  VLQ07_XMLDOMNODE_METHODS

  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    return WrapNode(ref.state, xmlDocGetRootElement(Doc()), element);
  }

  // Replaces the root by inserting the new element first and taking out the old root afterwards,
  // so a refused insertion leaves the old root in place.
  STDMETHODIMP putref_documentElement(IXMLDOMElement* element) override {
    if (!element) return E_INVALIDARG;
    xmlNodePtr root = xmlDocGetRootElement(Doc());
    HRESULT hr = ops::InsertChild(Self(), element, root, root, nullptr);
    // The old root may be absent, or may have lost its parent during the insertion; then there is
    // nothing to unlink.
    if (SUCCEEDED(hr) && root && root->parent) {
      DomObject* obj = Unwrap(element);
      // Putting the current root again must not remove it, hence the comparison with the inserted
      // node.
      if (obj && obj->ref.node != root) Unlink(State(), root);
    }
    return hr;
  }

  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    std::string name = ToU8(tagName);
    if (!ValidQName(name)) return E_FAIL;
    // A prefixed name such as "p:item" is stored whole as the node's name, with no namespace bound
    // to it. createNode is the method that takes a namespace URI.
    return Created(xmlNewDocNode(Doc(), nullptr, X(name), nullptr), element);
  }

  STDMETHODIMP createDocumentFragment(IXMLDOMDocumentFragment** fragment) override {
    if (!fragment) return E_POINTER;
    *fragment = nullptr;
    return Created(xmlNewDocFragment(Doc()), fragment);
  }

  STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    // libxml2 copies the text, so the temporary string need only last for the call. The data is
    // taken literally: "a & b" is not parsed for entity references.
    return Created(xmlNewDocText(Doc(), X(ToU8(data))), text);
  }

  STDMETHODIMP createComment(BSTR data, IXMLDOMComment** comment) override {
    if (!comment) return E_POINTER;
    *comment = nullptr;
    return Created(xmlNewDocComment(Doc(), X(ToU8(data))), comment);
  }

  STDMETHODIMP createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) override {
    if (!cdata) return E_POINTER;
    *cdata = nullptr;
    // Held in a variable because the call needs both its pointer and its length in bytes.
    std::string text = ToU8(data);
    return Created(xmlNewCDataBlock(Doc(), X(text), static_cast<int>(text.size())), cdata);
  }

  STDMETHODIMP createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override {
    if (!pi) return E_POINTER;
    *pi = nullptr;
    std::string name = ToU8(target);
    // A target need only be an XML Name, which allows colons anywhere: "a:b:c" passes here but
    // fails ValidQName.
    if (name.empty() || xmlValidateName(X(name), 0) != 0) return E_FAIL;
    return Created(xmlNewDocPI(Doc(), X(name), X(ToU8(data))), pi);
  }

  STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    std::string qname = ToU8(name);
    if (!ValidQName(qname)) return E_FAIL;
    // Attributes do not go through Created: NewDetachedAttribute receives the state itself, and
    // the result is wrapped directly.
    xmlAttrPtr attr = NewDetachedAttribute(State(), nullptr, qname, "");
    if (!attr) return E_OUTOFMEMORY;
    return WrapNode(ref.state, reinterpret_cast<xmlNodePtr>(attr), attribute);
  }

  STDMETHODIMP getElementsByTagName(BSTR tagName, IXMLDOMNodeList** result) override {
    return ops::GetElementsByTagName(Self(), tagName, result);
  }

  // Makes a node of a kind known only at run time. The name matters for elements, attributes and
  // processing instructions; the other kinds ignore it. Text, CDATA, comment and processing
  // instruction nodes start out empty.
  STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    DOMNodeType kind;
    HRESULT hr = NodeKind(type, &kind);
    if (FAILED(hr)) return hr;
    std::string qname = ToU8(name), uri = ToU8(namespaceURI), prefix, local = qname;
    // "p:item" splits into prefix "p" and local name "item". Without a colon the prefix stays
    // empty and the local name is the whole name.
    if (auto colon = qname.find(':'); colon != std::string::npos) {
      prefix = qname.substr(0, colon);
      local = qname.substr(colon + 1);
    }
    xmlDocPtr doc = Doc();
    switch (kind) {
      case NODE_ELEMENT: {
        if (!ValidQName(qname)) return E_FAIL;
        // Without a URI there is nothing to bind the prefix to, so the full name is kept, as in
        // createElement.
        if (uri.empty()) return Created(xmlNewDocNode(doc, nullptr, X(qname), nullptr), node);
        // A libxml2 node only points at its namespace record. The new element has no parent whose
        // declarations it could use, so the record comes from the state's pool. A null prefix
        // stands for the default namespace.
        xmlNsPtr ns = State().PooledNs(prefix.empty() ? nullptr : X(prefix), X(uri));
        return Created(xmlNewDocNode(doc, ns, X(local), nullptr), node);
      }
      case NODE_ATTRIBUTE: {
        if (!ValidQName(qname)) return E_FAIL;
        std::string declPrefix;
        xmlNsPtr ns = nullptr;
        // An attribute gets a namespace only with both a URI and a prefix, since an unprefixed
        // attribute is in none. Declaration names are left out as well. Without a namespace the
        // attribute keeps its full name, prefix included.
        if (!uri.empty() && !IsDeclarationName(qname, &declPrefix) && !prefix.empty())
          ns = State().PooledNs(X(prefix), X(uri));
        xmlAttrPtr attr = NewDetachedAttribute(State(), ns, ns ? local : qname, "");
        if (!attr) return E_OUTOFMEMORY;
        return WrapNode(ref.state, reinterpret_cast<xmlNodePtr>(attr), node);
      }
      case NODE_TEXT: return Created(xmlNewDocText(doc, BAD_CAST ""), node);
      case NODE_CDATA_SECTION: return Created(xmlNewCDataBlock(doc, BAD_CAST "", 0), node);
      case NODE_COMMENT: return Created(xmlNewDocComment(doc, BAD_CAST ""), node);
      case NODE_PROCESSING_INSTRUCTION:
        if (qname.empty() || xmlValidateName(X(qname), 0) != 0) return E_FAIL;
        return Created(xmlNewDocPI(doc, X(qname), BAD_CAST ""), node);
      case NODE_DOCUMENT_FRAGMENT: return Created(xmlNewDocFragment(doc), node);
      // Also catches numbers that are no node type at all, because NodeKind does not check the
      // range.
      default: return E_INVALIDARG;
    }
  }

  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* isSuccessful) override {
    // Set first, so that each early return reports failure; only a successful parse in Load turns
    // it to true.
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    std::string bytes;
    std::u16string url;
    if (source.vt == VT_BSTR) {
      // SysStringLen gives 0 for a null BSTR, so null and empty text both end in E_INVALIDARG.
      // That return, unlike Failed, leaves the current document and parse error alone.
      url.assign(source.bstrVal ? source.bstrVal : u"", SysStringLen(source.bstrVal));
      if (url.empty()) return E_INVALIDARG;
      std::string path;
      if (!ResolveDocumentPath(url, &path))
        return Failed(E_ACCESSDENIED, u"Documents are not fetched from the network.", url);
      std::ifstream in(path, std::ios::binary);
      // From here on a failure to get at the file is reported through parseError with S_FALSE, and
      // the document becomes empty.
      if (!in) return Failed(XML_E_OBJECTNOTFOUND, u"The system cannot locate the object specified.", url);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) return Failed(XML_E_OBJECTNOTFOUND, u"The file could not be read.", url);
    } else if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
      // VT_DISPATCH can be read through punkVal because the VARIANT's pointers share storage and
      // IDispatch derives from IUnknown. The stream comes with a reference that is released below,
      // before the result is looked at.
      ISequentialStream* stream = SequentialStreamOf(source.punkVal);
      if (!stream) return E_INVALIDARG;
      HRESULT hr = ReadWholeStream(stream, &bytes);
      stream->Release();
      if (FAILED(hr)) {
        // Called for its effect on the state. Its S_FALSE is dropped so that the caller sees the
        // stream's own error code.
        Failed(hr, u"The stream could not be read.", url);
        return hr;
      }
    } else {
      return E_INVALIDARG;
    }
    // The bytes are passed on as raw input, not as converted text. For a stream `url` is still
    // empty.
    return Load(bytes, false, url, isSuccessful);
  }

  STDMETHODIMP get_readyState(long* state) override {
    if (!state) return E_POINTER;
    *state = 4;  // complete: every load finishes before it returns
    return S_OK;
  }

  STDMETHODIMP get_parseError(IXMLDOMParseError** error) override {
    return CreateParseError(State().parseError, error);
  }

  STDMETHODIMP get_url(BSTR* url) override {
    if (!url) return E_POINTER;
    // Documents loaded from text or from a stream have no URL; they give a null string and
    // S_FALSE, which still passes SUCCEEDED.
    if (State().url.empty()) {
      *url = nullptr;
      return S_FALSE;
    }
    return ReturnBstr(State().url, url);
  }

  STDMETHODIMP get_async(VARIANT_BOOL* async) override { return TrueFalse(State().async, async); }
  STDMETHODIMP put_async(VARIANT_BOOL async) override {
    // Any value other than VARIANT_FALSE counts as true. The flag is kept for get_async; load does
    // not consult it.
    State().async = async != VARIANT_FALSE;
    return S_OK;
  }
  // There is never a load in progress to stop, because load and loadXML return only when done.
  STDMETHODIMP abort() override { return S_OK; }

  STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) override {
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    // ToU8 has changed the encoding, yet a declaration inside the text may still name UTF-16. The
    // `true` tells the parser that the bytes come from converted text.
    return Load(ToU8(xml), true, u"", isSuccessful);
  }

  STDMETHODIMP save(VARIANT destination) override {
    std::string bytes;
    // Encoding comes before the destination is touched: opening the file with "wb" empties it, so
    // a document that cannot be encoded must fail earlier to leave an existing file whole.
    HRESULT hr = EncodeDocument(Doc(), &bytes);
    if (FAILED(hr)) return hr;
    if (destination.vt == VT_UNKNOWN || destination.vt == VT_DISPATCH) {
      ISequentialStream* stream = SequentialStreamOf(destination.punkVal);
      if (!stream) return E_INVALIDARG;
      hr = WriteWholeStream(stream, bytes);
      stream->Release();
      return hr;
    }
    if (destination.vt != VT_BSTR) return E_INVALIDARG;
    std::string path;
    if (!ResolveDocumentPath({destination.bstrVal ? destination.bstrVal : u"", SysStringLen(destination.bstrVal)},
                             &path))
      return E_INVALIDARG;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return HresultFromErrno(errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int writeErr = errno;
    // The file is closed even after a short write. The result of fclose counts too, because
    // buffered data may reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? S_OK : HresultFromErrno(writeErr);
  }

  STDMETHODIMP get_validateOnParse(VARIANT_BOOL* validate) override {
    return TrueFalse(State().validateOnParse, validate);
  }
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL validate) override {
    State().validateOnParse = validate != VARIANT_FALSE;
    return S_OK;
  }
  // A constant, in step with the setter below, which refuses to turn the setting on.
  STDMETHODIMP get_resolveExternals(VARIANT_BOOL* resolve) override { return TrueFalse(false, resolve); }
  // External resources are never resolved.
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL resolve) override { return resolve ? E_NOTIMPL : S_OK; }
  STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* preserve) override {
    return TrueFalse(State().preserveWhiteSpace, preserve);
  }
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL preserve) override {
    // Load copies this into the parse request, so it has to be set before the document is loaded
    // to affect its parsing.
    State().preserveWhiteSpace = preserve != VARIANT_FALSE;
    return S_OK;
  }

  // Never reports a valid document: there is no DTD or schema to check against, so the outcome is
  // S_FALSE and only the reason varies, with or without a root element. A caller that passes no
  // `error` gets just the S_FALSE.
  STDMETHODIMP validate(IXMLDOMParseError** error) override {
    ParseErrorInfo info;
    if (xmlDocGetRootElement(Doc())) {
      info.code = XML_E_NODTD;
      info.reason = u"The document has no DTD or schema to validate against.";
    } else {
      info.code = XML_E_MISSINGROOT;
      info.reason = u"XML document must have a top level element.";
    }
    if (error) {
      HRESULT hr = CreateParseError(info, error);
      if (FAILED(hr)) return hr;
    }
    return S_FALSE;
  }

  STDMETHODIMP setProperty(BSTR name, VARIANT value) override {
    // Property names are matched exactly, including case; an unknown one ends in E_INVALIDARG.
    std::u16string key(name ? name : u"", SysStringLen(name));
    if (key == u"SelectionLanguage") {
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      // XPath is the one query language accepted, so setting it changes nothing; other text gives
      // E_FAIL.
      return std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)) == u"XPath" ? S_OK
                                                                                                               : E_FAIL;
    }
    if (key == u"SelectionNamespaces") {
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      std::u16string text(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
      std::vector<std::pair<std::string, std::string>> bindings;
      // Parsed into a local list, so malformed text leaves the earlier bindings in force.
      HRESULT hr = ParseSelectionNamespaces(text, &bindings);
      if (FAILED(hr)) return hr;
      // The bindings and their source text are replaced together; the text is what getProperty
      // hands back.
      State().selectionNamespaces = std::move(bindings);
      State().selectionNamespacesText = std::move(text);
      return S_OK;
    }
    if (key == u"ProhibitDTD") {
      // Document type declarations are always refused.
      if (value.vt != VT_BOOL) return E_INVALIDARG;
      // Asking for the refusal confirms what already holds; asking to lift it gives E_NOTIMPL.
      return value.boolVal ? S_OK : E_NOTIMPL;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP getProperty(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    // The caller's VARIANT is treated as uninitialized: earlier contents are overwritten, not
    // released. For an unknown property it stays VT_EMPTY.
    VariantInit(value);
    std::u16string key(name ? name : u"", SysStringLen(name));
    if (key == u"SelectionLanguage") return ReturnVariantText("XPath", value);
    if (key == u"SelectionNamespaces") return ReturnVariantText(ToU8(State().selectionNamespacesText), value);
    if (key == u"ProhibitDTD") {
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_TRUE;
      return S_OK;
    }
    return E_INVALIDARG;
  }

  // The node is ignored; the answer is the one for the whole document.
  STDMETHODIMP validateNode(IXMLDOMNode*, IXMLDOMParseError** error) override { return validate(error); }

  STDMETHODIMP importNode(IXMLDOMNode* node, VARIANT_BOOL deep, IXMLDOMNode** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    DomObject* obj = node ? Unwrap(node) : nullptr;
    if (!obj) return E_INVALIDARG;
    // IsDecl is tested first, so the node's type is read only for references that are not
    // declarations. Whole documents cannot be imported.
    if (obj->ref.IsDecl() || obj->ref.node->type == XML_DOCUMENT_NODE) return E_FAIL;
    xmlNodePtr copy = CopyNode(State(), obj->ref.node, deep != VARIANT_FALSE);
    if (!copy) return E_OUTOFMEMORY;
    // The copy is wrapped with this document's state, not with that of the document it came from.
    return WrapNode(ref.state, copy, clone);
  }

 private:
  ~DomDocument() {
    // Node wrappers can keep the state alive after this object. Clearing the pointer makes
    // CreateDocumentObject build a new object then, instead of using a deleted one. The comparison
    // leaves another object's registration alone.
    if (ref.state->documentObject == this) ref.state->documentObject = nullptr;
  }

  HRESULT SerializedStream(REFIID riid, void** ppv) {
    std::string bytes;
    HRESULT hr = EncodeDocument(Doc(), &bytes);
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    // TRUE ties the memory block to the stream, which frees it on its last release.
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) return hr;
    hr = WriteWholeStream(stream, bytes);
    LARGE_INTEGER start{};
    // Writing leaves the position at the end, where a reader would get nothing, so it is moved
    // back to the start.
    if (SUCCEEDED(hr)) hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = stream->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful QueryInterface the caller's own reference
    // remains; otherwise the stream is destroyed here.
    stream->Release();
    return hr;
  }

  template <class T>
  HRESULT Created(xmlNodePtr node, T** out) {
    // The create methods pass libxml2's result straight in; a failed allocation is caught here for
    // all of them.
    if (!node) return E_OUTOFMEMORY;
    // The node has no parent yet. The state is told of it before wrapping, so it already knows the
    // node if WrapNode fails.
    State().Detached(node);
    return WrapNode(ref.state, node, out);
  }

  // Accepts a node type as a name or as a number. A string is only ever taken as a name, lower
  // case and exact, so "element" works while "Element" and "1" give E_INVALIDARG.
  static HRESULT NodeKind(const VARIANT& type, DOMNodeType* kind) {
    static const std::pair<const char16_t*, DOMNodeType> kNames[] = {
        {u"element", NODE_ELEMENT},
        {u"attribute", NODE_ATTRIBUTE},
        {u"text", NODE_TEXT},
        {u"cdatasection", NODE_CDATA_SECTION},
        {u"comment", NODE_COMMENT},
        {u"processinginstruction", NODE_PROCESSING_INSTRUCTION},
        {u"documentfragment", NODE_DOCUMENT_FRAGMENT}};
    if (type.vt == VT_BSTR) {
      std::u16string_view text(type.bstrVal ? type.bstrVal : u"", SysStringLen(type.bstrVal));
      for (auto& [name, value] : kNames)
        if (text == name) {
          *kind = value;
          return S_OK;
        }
      return E_INVALIDARG;
    }
    std::string number;
    // Numbers of different VARIANT types are handled alike by way of their text: 3 becomes "3" and
    // then NODE_TEXT. A boolean is turned away before the conversion.
    if (type.vt == VT_BOOL || FAILED(VariantToText(type, &number)) || number.empty()) return E_INVALIDARG;
    *kind = static_cast<DOMNodeType>(std::atoi(number.c_str()));
    return S_OK;
  }

  // Records a load that failed before parsing. The result is S_FALSE, a success code to SUCCEEDED,
  // so callers have to look at isSuccessful or the parse error.
  HRESULT Failed(HRESULT code, const char16_t* reason, const std::u16string& url) {
    // Reset as a whole, so that no details of an earlier parse error remain beside the new code
    // and reason.
    State().parseError = ParseErrorInfo{};
    State().parseError.code = code;
    State().parseError.reason = reason;
    State().parseError.url = url;
    State().url = url;
    // An empty document takes the place of the old one, so a failed load cannot be mistaken for
    // the earlier content.
    State().ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
    return S_FALSE;
  }

  // The common end of load and loadXML: parses the bytes and swaps the result into the state, with
  // an empty document in its place when parsing fails.
  HRESULT Load(const std::string& bytes, bool fromText, const std::u16string& url, VARIANT_BOOL* isSuccessful) {
    ParseRequest request;
    request.bytes = bytes;
    request.textFromUtf16 = fromText;
    request.preserveWhiteSpace = State().preserveWhiteSpace;
    request.url = url;
    ParseErrorInfo error;
    xmlDocPtr doc = ParseDocument(request, &error);
    // Stored on success as well, which replaces the error of an earlier failed load.
    State().parseError = error;
    State().url = url;
    if (!doc) {
      State().ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
      return S_FALSE;
    }
    State().ReplaceDoc(doc);
    if (isSuccessful) *isSuccessful = VARIANT_TRUE;
    return S_OK;
  }

  RefCount refs_;
};

}  // namespace

// Gives the document object of a state, one at a time, so that asking twice yields the same COM
// object while it lives.
HRESULT CreateDocumentObject(const StateRef& state, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (state->documentObject) return static_cast<DomDocument*>(state->documentObject)->QueryInterface(riid, out);
  auto* document = new DomDocument(state);
  // Registered before QueryInterface and without a reference; the destructor takes the entry back.
  state->documentObject = document;
  HRESULT hr = document->QueryInterface(riid, out);
  // Gives up the creation reference. If QueryInterface failed, or returned a separate stream, this
  // deletes the document and the state forgets it.
  document->Release();
  return hr;
}

HRESULT CreateDOMDocument60(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Each call starts from a state of its own. The temporary reference ends with the call, and the
  // document's copy in `ref` keeps the state alive.
  return CreateDocumentObject(StateRef(DomState::Create()), riid, ppv);
}

}  // namespace xml
