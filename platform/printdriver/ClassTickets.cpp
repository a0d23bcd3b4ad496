/*
 * Moves printer settings between binary devmodes and print-schema XML, and builds and checks such
 * XML from a driver description. The work is done on a libxml2 tree: a ticket that comes in is
 * parsed and checked first, the description's features are read from or written to the tree, and a
 * finished tree becomes UTF-8 text. The plug-in's print-ticket provider runs after that, on an
 * MSXML document loaded from the text, so it sees what the description's part has already settled.
 * Without a provider the description's part is the whole result. Ticket names are compared by
 * namespace URI and local part, so a ticket may use prefixes of its own.
 */
#include "printdriver/ClassTickets.h"

#include <libxml/tree.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "com/OleAuto.h"
#include "printdriver/ClassDevMode.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xml/DomParser.h"
#include "xml/msxml6.h"

namespace printdriver {

namespace {

// Elements and names are matched by these URIs. The prefixes psf, psk, xsd and xsi are fixed just
// in documents that NewDocument makes; a parsed ticket may bind others.
constexpr char kFramework[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr char kKeywords[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
constexpr char kSchema[] = "http://www.w3.org/2001/XMLSchema";
constexpr char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";

// Frees the whole tree, so node and namespace pointers taken from a Doc are valid only while that
// Doc lives.
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Casts without copying. A temporary string passed through X lasts until the end of the full
// expression, which is enough because the libxml2 calls here copy the names and text they store.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// libxml2 returns an allocated copy that must go back through xmlFree. A missing attribute and an
// empty one both give an empty string.
std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, X(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  if (value) xmlFree(value);
  return text;
}

std::string Content(xmlNodePtr node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  if (value) xmlFree(value);
  return text;
}

// Accepts null, so callers can pass a missing root or child. The type test comes first because the
// siblings walked here can also be text or comments.
bool IsFramework(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && node->ns && xmlStrcmp(node->ns->href, X(kFramework)) == 0 &&
         xmlStrcmp(node->name, X(name)) == 0;
}

// The namespace URI and local part of a QName held in an attribute, resolved at the node.
void Resolve(xmlDocPtr doc, xmlNodePtr node, const std::string& qname, std::string& uri, std::string& local) {
  // With "psk:MediaSizeWidth" the prefix is "psk" and the local part "MediaSizeWidth". A name
  // without a colon is all local part.
  const std::size_t colon = qname.find(':');
  const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
  local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // A null prefix asks for the default namespace. A prefix that is not in scope at the node leaves
  // the URI empty rather than failing.
  xmlNsPtr ns = xmlSearchNs(doc, node, prefix.empty() ? nullptr : X(prefix));
  uri = ns ? reinterpret_cast<const char*>(ns->href) : "";
}

// A well-formed ticket of at most 4 MiB, no DTD, root "PrintTicket" (or `root`) of the framework.
HRESULT Parse(const std::string& bytes, const char* root, Doc& doc, std::string& error, bool fromUtf16 = false) {
  // Checked before parsing, so an oversized document costs no tree. Exactly 4194304 bytes still
  // pass.
  if (bytes.size() > kMaxTicketBytes) {
    error = "the document has " + std::to_string(bytes.size()) + " bytes, more than 4 MiB";
    return kTicketFormatError;
  }
  xml::QuietLibxml quiet;
  xml::ParseErrorInfo info;
  xml::ParseRequest request;
  request.bytes = bytes;
  request.textFromUtf16 = fromUtf16;
  doc.reset(xml::ParseDocument(request, &info));
  if (!doc) {
    error = "not well-formed XML at line " + std::to_string(info.line) + ", column " + std::to_string(info.linepos) +
            ": " + win32::Utf16ToUtf8(info.reason);
    return kTicketFormatError;
  }
  if (!IsFramework(xmlDocGetRootElement(doc.get()), root)) {
    error = std::string("the root element is not the print schema's ") + root;
    // Dropped so that a caller never holds a tree with the wrong root after a failure.
    doc.reset();
    return kTicketFormatError;
  }
  return S_OK;
}

// Changes the tree it writes, by removing the declaration node. Gives an empty string when libxml2
// produces no text.
std::string Serialize(xmlDocPtr doc) {
  // The parser keeps the declaration as a processing instruction; the writer makes its own.
  for (xmlNodePtr node = doc->children; node;) {
    // Read before the node may be freed, because a freed node's next pointer is gone.
    xmlNodePtr next = node->next;
    if (node->type == XML_PI_NODE && xmlStrcmp(node->name, X("xml")) == 0) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
    node = next;
  }
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
  std::string out = text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : "";
  if (text) xmlFree(text);
  return out;
}

// A fresh print-schema document with every namespace declared: the framework's, the keywords',
// the schema types', the description's and the provider's (prefixes ns0001 onwards).
Doc NewDocument(const char* rootName, const DriverDescription& d, PluginHost& plugin, xmlNsPtr& psf) {
  plugin.Provider();  // binds the provider, which names its namespaces
  Doc doc(xmlNewDoc(X("1.0")));
  xmlNodePtr root = xmlNewNode(nullptr, X(rootName));
  xmlDocSetRootElement(doc.get(), root);
  // A namespace needs an element to be declared on, so the root is created without one and joined
  // to psf afterwards. The caller gets psf for its child elements; it belongs to the returned
  // document.
  psf = xmlNewNs(root, X(kFramework), X("psf"));
  xmlSetNs(root, psf);
  xmlNewNs(root, X(kKeywords), X("psk"));
  xmlNewNs(root, X(kSchemaInstance), X("xsi"));
  xmlNewNs(root, X(kSchema), X("xsd"));
  // The fixed prefixes are declared first and win: a description that lists "psk" again adds
  // nothing here.
  for (const auto& [prefix, uri] : d.namespaces)
    if (!xmlSearchNs(doc.get(), root, X(prefix))) xmlNewNs(root, X(uri), X(prefix));
  // The number advances only for a URI that is not declared yet. If the second of three provider
  // URIs is already bound, the others become ns0001 and ns0002.
  int n = 1;
  for (const std::u16string& wide : plugin.ProviderNamespaces()) {
    const std::string uri = win32::Utf16ToUtf8(wide);
    if (xmlSearchNsByHref(doc.get(), root, X(uri))) continue;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "ns%04d", n++);
    xmlNewNs(root, X(uri), X(prefix));
  }
  xmlNewProp(root, X("version"), X("1"));
  return doc;
}

// The name attribute holds a prefixed name as plain text, so its prefix must be declared on the
// root, as NewDocument does. An empty name leaves the attribute out.
xmlNodePtr Child(xmlNodePtr parent, xmlNsPtr psf, const char* name, const std::string& nameAttribute) {
  xmlNodePtr node = xmlNewChild(parent, psf, X(name), nullptr);
  if (!nameAttribute.empty()) xmlNewProp(node, X("name"), X(nameAttribute));
  return node;
}

// The text goes in through xmlNodeAddContent, which takes it raw and leaves escaping to the
// writer; the content argument of xmlNewChild would read an ampersand in a display name as the
// start of an entity. The literal "xsi:type" relies on xsi being declared on the root.
void Value(xmlNodePtr parent, xmlNsPtr psf, const char* type, const std::string& text) {
  xmlNodePtr value = xmlNewChild(parent, psf, X("Value"), nullptr);
  xmlNewProp(value, X("xsi:type"), X(type));
  xmlNodeAddContent(value, X(text));
}

// A card size option's width and height (micrometres), when it has them.
void MediaSize(xmlNodePtr option, xmlNsPtr psf, const DescriptionOption& o) {
  // A zero width marks an option without a size; the height is not tested on its own.
  if (!o.widthMicrons) return;
  Value(Child(option, psf, "ScoredProperty", "psk:MediaSizeWidth"), psf, "xsd:integer", std::to_string(o.widthMicrons));
  Value(Child(option, psf, "ScoredProperty", "psk:MediaSizeHeight"), psf, "xsd:integer",
        std::to_string(o.heightMicrons));
}

// A page feature passes for each scope. A document feature asked for with kPage fails the first
// two tests, and the last one gives false.
bool InScope(FeatureScope feature, TicketScope scope) {
  if (scope == TicketScope::kJob) return true;
  if (feature == FeatureScope::kPage) return true;
  return scope == TicketScope::kDocument && feature == FeatureScope::kDocument;
}

// The feature of the description a ticket element names, or null.
const DescriptionFeature* FeatureOf(const DriverDescription& d, xmlDocPtr doc, xmlNodePtr node) {
  std::string uri, local;
  // Resolved at the element itself, because a prefix may be bound again below the root.
  Resolve(doc, node, Attribute(node, "name"), uri, local);
  return d.FindByName(uri, local);
}

// The option position an Option element names within the feature, or npos.
std::size_t OptionOf(const DriverDescription& d, const DescriptionFeature& f, xmlDocPtr doc, xmlNodePtr option) {
  std::string uri, local;
  Resolve(doc, option, Attribute(option, "name"), uri, local);
  for (std::size_t i = 0; i < f.options.size(); ++i) {
    const std::string& name = f.options[i].name;
    // The ticket's prefix was looked up in the ticket, this one is looked up in the description.
    // The two may therefore differ, as long as they stand for the same URI. The position returned
    // is the number SetSelection stores for the feature.
    const std::size_t colon = name.find(':');
    if (name.substr(colon + 1) == local && d.NamespaceOf(name.substr(0, colon)) == uri) return i;
  }
  return std::string::npos;
}

// Looks at direct children only and returns the first match in document order; a null parent gives
// null.
xmlNodePtr FirstFramework(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (IsFramework(c, name)) return c;
  return nullptr;
}

// A ParameterInit's integer, or false when it holds none.
bool ParameterValue(xmlNodePtr init, LONG& value) {
  xmlNodePtr v = FirstFramework(init, "Value");
  if (!v) return false;
  const std::string text = Content(v);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be the number: "12abc" stops at "a" and fails. "3000000000" fits a long
  // long but lies above 2147483647, so it fails too. The caller's value is left as it was on
  // failure.
  if (text.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<LONG>(n);
  return true;
}

// An MSXML document over the text for the provider, and its text back.
class ProviderDocument {
 public:
  // A failure to create or load leaves the pointer null, so callers must test Get before use.
  explicit ProviderDocument(const std::string& text) {
    if (FAILED(xml::CreateDOMDocument60(nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&_doc))) || !_doc)
      return;
    const std::u16string wide = win32::Utf8ToUtf16(text);
    BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = _doc->loadXML(bstr, &ok);
    SysFreeString(bstr);
    // loadXML reports malformed XML with S_FALSE, which FAILED would let through, so anything but
    // S_OK counts as a failure.
    if (hr != S_OK || ok != VARIANT_TRUE) {
      _doc->Release();
      _doc = nullptr;
    }
  }
  ~ProviderDocument() {
    if (_doc) _doc->Release();
  }
  // Lends the pointer without adding a reference; it is valid while this object lives.
  IXMLDOMDocument2* Get() const { return _doc; }
  std::string Text() const {
    BSTR xml = nullptr;
    if (!_doc || FAILED(_doc->get_xml(&xml)) || !xml) return {};
    std::string text = win32::Utf16ToUtf8(std::u16string_view(xml, SysStringLen(xml)));
    SysFreeString(xml);
    // The DOM's text names UTF-16 in its declaration; the bytes handed on are UTF-8.
    if (text.rfind("<?xml", 0) == 0) {
      // The old declaration and the line breaks after it are cut off, so the text ends up with
      // exactly one declaration whether or not the DOM gave one.
      const std::size_t end = text.find("?>");
      text.erase(0, end == std::string::npos ? text.size() : end + 2);
      while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.erase(0, 1);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text;
  }

 private:
  IXMLDOMDocument2* _doc = nullptr;
};

// Runs a provider call on the document text; the text becomes the provider's result.
template <class Call>
HRESULT WithProvider(PluginHost& plugin, std::string& text, const char* what, std::string& error, Call call) {
  IPrintOemPrintTicketProvider* provider = plugin.Provider();
  // No provider is a success: the text stays as the description's part left it.
  if (!provider) return S_OK;
  ProviderDocument doc(text);
  if (!doc.Get()) {
    error = std::string("the document for the provider's ") + what + " cannot be made";
    return E_FAIL;
  }
  // The provider edits the document in place. When it fails, the text keeps what it held before
  // the call.
  const HRESULT hr = call(provider, doc.Get());
  if (FAILED(hr)) {
    error = std::string("the print-ticket provider's ") + what + " failed";
    TRACE_ERROR("class driver: %s (0x%08X)", error.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  text = doc.Text();
  // The provider's own success code is passed on instead of S_OK, because ValidateTicket tells
  // S_CONFLICT_RESOLVED apart from it.
  return hr;
}

}  // namespace

HRESULT DevModeToTicket(const DriverDescription& d, PluginHost& plugin, const BYTE* input, std::size_t size,
                        TicketScope scope, std::string& ticket, std::string& error) {
  // Must precede the copy below, which is the first use of the bytes as a devmode.
  if (!CheckDevMode(input, size, error)) return E_INVALIDARG;
  std::vector<BYTE> devmode = ValidDevMode(d, plugin, std::vector<BYTE>(input, input + size));
  xmlNsPtr psf = nullptr;
  Doc doc = NewDocument("PrintTicket", d, plugin, psf);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  for (std::size_t i = 0; i < d.features.size(); ++i) {
    const DescriptionFeature& f = d.features[i];
    if (!InScope(f.scope, scope)) continue;
    // For a parameter the selection is the value itself; for other features it is the option's
    // position in f.options, the same number TicketToDevMode stores.
    const LONG selection = GetSelection(d, devmode, i);
    if (f.parameter) {
      xmlNodePtr init = Child(root, psf, "ParameterInit", f.name);
      Value(init, psf, "xsd:integer", std::to_string(selection));
      continue;
    }
    const DescriptionOption& o = f.options[static_cast<std::size_t>(selection)];
    xmlNodePtr feature = Child(root, psf, "Feature", f.name);
    xmlNodePtr option = Child(feature, psf, "Option", o.name);
    MediaSize(option, psf, o);
  }
  // The ticket is filled before the provider runs, so after a provider failure it holds the
  // description's features alone.
  ticket = Serialize(doc.get());
  BYTE* part = PluginPart(d, devmode);
  const ULONG partSize = plugin.PrivateSize();
  return WithProvider(
      plugin, ticket, "devmode conversion", error, [&](IPrintOemPrintTicketProvider* p, IXMLDOMDocument2* doc2) {
        // A plug-in without private data has nothing to convert, so the provider is not called and
        // the step succeeds.
        return partSize && part
                   ? p->ConvertDevModeToPrintTicket(static_cast<ULONG>(devmode.size()),
                                                    reinterpret_cast<PDEVMODEW>(devmode.data()), partSize, part, doc2)
                   : S_OK;
      });
}

HRESULT TicketToDevMode(const DriverDescription& d, PluginHost& plugin, const std::string& ticket, TicketScope scope,
                        std::vector<BYTE>& devmode, std::string& error) {
  Doc doc;
  if (HRESULT hr = Parse(ticket, "PrintTicket", doc, error); FAILED(hr)) return hr;
  // All changes go to this copy, and the caller's devmode is replaced only after the provider has
  // succeeded.
  std::vector<BYTE> result = ValidDevMode(d, plugin, devmode);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  // Elements are applied in document order, so when a ticket names a feature twice, the later
  // usable one is set last.
  for (xmlNodePtr node = root->children; node; node = node->next) {
    const bool feature = IsFramework(node, "Feature");
    if (!feature && !IsFramework(node, "ParameterInit")) continue;
    const DescriptionFeature* f = FeatureOf(d, doc.get(), node);
    // The element's kind must fit the feature's. A Feature element that names a parameter makes
    // both flags true, so it is skipped; a ParameterInit that names one gives false against true
    // and goes on.
    if (!f || !InScope(f->scope, scope) || f->parameter == feature) continue;
    // The position comes from pointer distance, so FindByName must return a pointer into
    // d.features itself, not to a copy.
    const std::size_t index = static_cast<std::size_t>(f - d.features.data());
    if (f->parameter) {
      LONG value = 0;
      if (ParameterValue(node, value) && value >= f->minValue && value <= f->maxValue)
        SetSelection(d, result, index, value);
      continue;
    }
    // A Feature without an Option passes null here. libxml2 then finds neither attribute nor
    // namespace, the name is empty, and the devmode keeps its selection.
    const std::size_t option = OptionOf(d, *f, doc.get(), FirstFramework(node, "Option"));
    if (option != std::string::npos) SetSelection(d, result, index, static_cast<LONG>(option));
  }
  BYTE* part = PluginPart(d, result);
  const ULONG partSize = plugin.PrivateSize();
  // WithProvider overwrites its text, while the ticket is const and only the devmode matters here,
  // so a copy is handed over.
  std::string text = ticket;
  const HRESULT hr = WithProvider(
      plugin, text, "ticket conversion", error, [&](IPrintOemPrintTicketProvider* p, IXMLDOMDocument2* doc2) {
        return partSize && part
                   ? p->ConvertPrintTicketToDevMode(doc2, static_cast<ULONG>(result.size()),
                                                    reinterpret_cast<PDEVMODEW>(result.data()), partSize, part)
                   : S_OK;
      });
  if (FAILED(hr)) return hr;
  devmode = std::move(result);
  return S_OK;
}

HRESULT PrintCapabilities(const DriverDescription& d, PluginHost& plugin, const std::string& ticketText,
                          std::string& capabilities, std::string& error) {
  std::string ticket = ticketText;
  if (ticket.empty()) {
    const std::vector<BYTE> devmode = DefaultDevMode(d, plugin);
    // Job scope puts every feature of the description into the ticket the provider will see.
    if (HRESULT hr = DevModeToTicket(d, plugin, devmode.data(), devmode.size(), TicketScope::kJob, ticket, error);
        FAILED(hr))
      return hr;
  } else {
    Doc check;
    // Only the check matters: the tree is thrown away and the provider gets the caller's text. A
    // bad ticket fails even when there is no provider.
    if (HRESULT hr = Parse(ticket, "PrintTicket", check, error); FAILED(hr)) return hr;
  }
  xmlNsPtr psf = nullptr;
  Doc doc = NewDocument("PrintCapabilities", d, plugin, psf);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  const auto displayName = [&](xmlNodePtr parent, const std::u16string& text) {
    Value(Child(parent, psf, "Property", "psk:DisplayName"), psf, "xsd:string", win32::Utf16ToUtf8(text));
  };
  for (const DescriptionFeature& f : d.features) {
    if (f.parameter) {
      xmlNodePtr def = Child(root, psf, "ParameterDef", f.name);
      // The value is itself a prefixed name, so it depends on xsd being declared on the root.
      Value(Child(def, psf, "Property", "psf:DataType"), psf, "xsd:QName", "xsd:integer");
      Value(Child(def, psf, "Property", "psf:MinValue"), psf, "xsd:integer", std::to_string(f.minValue));
      Value(Child(def, psf, "Property", "psf:MaxValue"), psf, "xsd:integer", std::to_string(f.maxValue));
      Value(Child(def, psf, "Property", "psf:DefaultValue"), psf, "xsd:integer", std::to_string(f.defaultValue));
      displayName(def, f.text);
      continue;
    }
    xmlNodePtr feature = Child(root, psf, "Feature", f.name);
    Value(Child(feature, psf, "Property", "psf:SelectionType"), psf, "xsd:QName", "psk:PickOne");
    displayName(feature, f.text);
    for (const DescriptionOption& o : f.options) {
      xmlNodePtr option = Child(feature, psf, "Option", o.name);
      displayName(option, o.text);
      MediaSize(option, psf, o);
    }
  }
  capabilities = Serialize(doc.get());
  IPrintOemPrintTicketProvider* provider = plugin.Provider();
  if (!provider) return S_OK;
  // The ticket is input for the provider only; the description's part of the capabilities does not
  // depend on it.
  ProviderDocument ticketDoc(ticket);
  ProviderDocument capsDoc(capabilities);
  if (!ticketDoc.Get() || !capsDoc.Get()) {
    error = "the documents for the provider's capabilities cannot be made";
    return E_FAIL;
  }
  const HRESULT hr = provider->CompletePrintCapabilities(ticketDoc.Get(), capsDoc.Get());
  if (FAILED(hr)) {
    error = "the print-ticket provider's CompletePrintCapabilities failed";
    return hr;
  }
  // Read back only after success, so a failed call leaves the description's capabilities in the
  // output.
  capabilities = capsDoc.Text();
  return S_OK;
}

HRESULT ValidateTicket(const DriverDescription& d, PluginHost& plugin, std::string& ticket, std::string& error) {
  Doc doc;
  if (HRESULT hr = Parse(ticket, "PrintTicket", doc, error); FAILED(hr)) return hr;
  bool resolved = false;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  for (xmlNodePtr node = root->children; node; node = node->next) {
    const bool feature = IsFramework(node, "Feature");
    if (!feature && !IsFramework(node, "ParameterInit")) continue;
    const DescriptionFeature* f = FeatureOf(d, doc.get(), node);
    // Same kind test as in TicketToDevMode, but there is no scope here: each known feature in the
    // ticket is checked.
    if (!f || f->parameter == feature) continue;
    if (f->parameter) {
      LONG value = 0;
      if (ParameterValue(node, value) && value >= f->minValue && value <= f->maxValue) continue;
      // The bad Value goes before the new one is appended; otherwise FirstFramework would still
      // find the old one.
      xmlNodePtr old = FirstFramework(node, "Value");
      if (old) {
        xmlUnlinkNode(old);
        xmlFreeNode(old);
      }
      // Always found, because the node was matched as a framework element and so has that
      // namespace in scope.
      xmlNsPtr psf = xmlSearchNsByHref(doc.get(), node, X(kFramework));
      xmlNodePtr added = xmlNewChild(node, psf, X("Value"), nullptr);
      xmlNsPtr xsi = xmlSearchNsByHref(doc.get(), node, X(kSchemaInstance));
      // Declared on the root, so later elements that need the namespace find it and it is not
      // declared again.
      if (!xsi) xsi = xmlNewNs(root, X(kSchemaInstance), X("xsi"));
      xmlNsPtr xsd = xmlSearchNsByHref(doc.get(), node, X(kSchema));
      if (!xsd) xsd = xmlNewNs(root, X(kSchema), X("xsd"));
      // The type uses the ticket's own prefix: if it binds the schema namespace to "xs", the
      // attribute reads "xs:integer".
      xmlSetNsProp(added, xsi, X("type"), X(std::string(reinterpret_cast<const char*>(xsd->prefix)) + ":integer"));
      xmlNodeAddContent(added, X(std::to_string(f->defaultValue)));
      resolved = true;
      continue;
    }
    xmlNodePtr option = FirstFramework(node, "Option");
    // A Feature with no Option at all also gets the default, whereas TicketToDevMode leaves the
    // devmode's value in place.
    if (option && OptionOf(d, *f, doc.get(), option) != std::string::npos) continue;
    // The option is not the description's: the default option, with the namespace of its name.
    for (xmlNodePtr c = node->children; c;) {
      xmlNodePtr next = c->next;
      // Every Option goes, not just the first, so that the default is the only one left. Other
      // children stay.
      if (IsFramework(c, "Option")) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
      c = next;
    }
    const DescriptionOption& def = f->options[f->defaultOption];
    // The description's prefix leads to the URI, and the URI to the ticket's prefix. A default
    // named "a:Card", whose URI the ticket binds to "v", is written as "v:Card". If the URI is not
    // bound, the description's prefix is declared on the root.
    const std::size_t colon = def.name.find(':');
    const std::string uri = d.NamespaceOf(def.name.substr(0, colon));
    xmlNsPtr ns = xmlSearchNsByHref(doc.get(), node, X(uri));
    if (!ns) ns = xmlNewNs(root, X(uri), X(def.name.substr(0, colon)));
    xmlNsPtr psf = xmlSearchNsByHref(doc.get(), node, X(kFramework));
    xmlNodePtr added = xmlNewChild(node, psf, X("Option"), nullptr);
    xmlNewProp(added, X("name"),
               X(std::string(reinterpret_cast<const char*>(ns->prefix)) + ":" + def.name.substr(colon + 1)));
    if (def.widthMicrons) {
      xmlNodePtr w = xmlNewChild(added, psf, X("ScoredProperty"), nullptr);
      xmlNsPtr psk = xmlSearchNsByHref(doc.get(), node, X(kKeywords));
      if (!psk) psk = xmlNewNs(root, X(kKeywords), X("psk"));
      const std::string pskPrefix = reinterpret_cast<const char*>(psk->prefix);
      xmlNewProp(w, X("name"), X(pskPrefix + ":MediaSizeWidth"));
      xmlNodeAddContent(xmlNewChild(w, psf, X("Value"), nullptr), X(std::to_string(def.widthMicrons)));
      xmlNodePtr h = xmlNewChild(added, psf, X("ScoredProperty"), nullptr);
      xmlNewProp(h, X("name"), X(pskPrefix + ":MediaSizeHeight"));
      xmlNodeAddContent(xmlNewChild(h, psf, X("Value"), nullptr), X(std::to_string(def.heightMicrons)));
    }
    resolved = true;
  }
  // Rewritten even when nothing was changed, so the text may differ in form from the input. It
  // also stays corrected if the provider fails afterwards.
  ticket = Serialize(doc.get());
  HRESULT result = resolved ? S_CONFLICT_RESOLVED : S_NO_CONFLICT;
  const HRESULT hr = WithProvider(
      plugin, ticket, "validation", error,
      [&](IPrintOemPrintTicketProvider* p, IXMLDOMDocument2* doc2) { return p->ValidatePrintTicket(doc2); });
  if (FAILED(hr)) return hr;
  // A conflict solved on either side counts: a provider that finds none does not hide a default
  // put in above.
  if (hr == S_CONFLICT_RESOLVED) result = S_CONFLICT_RESOLVED;
  return result;
}

}  // namespace printdriver
