/*
 * Turns a block of bytes into a libxml2 tree ready for the DOM. ParseDocument hangs a ParseWatch
 * on the parser context, and the two SAX callbacks use it to write the reason of a failure into
 * the caller's ParseErrorInfo while libxml2 reads. Once the read ends, the flags and the root
 * decide whether the tree is kept or freed. A kept tree is then adjusted in place: namespace
 * values decoded, white space stripped unless it is to be preserved, and the XML declaration added
 * as a node.
 */
#include "DomParser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>

#include "DomTree.h"
#include "XmlText.h"
#include "msxml6.h"

namespace xml {

namespace {

void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

// Lives on ParseDocument's stack and is reached through _private, so the parser context must be
// freed before that function returns.
struct ParseWatch {
  ParseErrorInfo* error;
  bool sawError = false;
  bool sawDtd = false;
};

void OnError(void* userData, xmlErrorPtr err) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* watch = static_cast<ParseWatch*>(ctxt->_private);
  // The first report of error level or worse is kept; warnings pass. Namespace errors rank below
  // fatal, so a test for fatal ones alone would miss them.
  if (!watch || watch->sawError || !err || err->level < XML_ERR_ERROR) return;
  watch->sawError = true;
  watch->error->code = err->code == XML_ERR_DOCUMENT_EMPTY ? XML_E_MISSINGROOT : XML_E_PARSEERROR;
  watch->error->reason = ErrorMessage(err->message);
  watch->error->line = err->line;
  watch->error->linepos = err->int2;
}

void OnInternalSubset(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* watch = static_cast<ParseWatch*>(ctxt->_private);
  if (watch && !watch->sawDtd) {
    watch->sawDtd = true;
    watch->error->code = XML_E_DTDPROHIBITED;
    watch->error->reason = u"DTD is prohibited.";
    watch->error->line = xmlSAX2GetLineNumber(ctxt);
    watch->error->linepos = xmlSAX2GetColumnNumber(ctxt);
  }
  // Stopping here, before the internal subset is read, keeps its entity declarations from being
  // processed.
  xmlStopParser(ctxt);
}

// The declaration's text as written ("version='1.0' encoding='UTF-8'"), when the bytes start
// with one in an ASCII-compatible encoding.
bool ScanDeclaration(std::string_view bytes, std::string* data) {
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.remove_prefix(3);
  if (bytes.size() < 6 || bytes.compare(0, 5, "<?xml") != 0) return false;
  char c = bytes[5];
  // Byte 5 must be a blank, so a leading xml-stylesheet instruction, which has '-' there, is not
  // taken for a declaration.
  if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  auto end = bytes.find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view inner = bytes.substr(6, end - 6);
  while (!inner.empty() &&
         (inner.back() == ' ' || inner.back() == '\t' || inner.back() == '\r' || inner.back() == '\n'))
    inner.remove_suffix(1);
  *data = std::string(inner);
  return true;
}

// Serves input whose bytes ScanDeclaration cannot match, such as UTF-16. A standalone of -2
// (declared without that attribute) adds nothing.
std::string RebuiltDeclaration(xmlDocPtr doc) {
  std::string data =
      std::string("version=\"") + (doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0") + "\"";
  if (doc->encoding) data += std::string(" encoding=\"") + reinterpret_cast<const char*>(doc->encoding) + "\"";
  if (doc->standalone == 1) data += " standalone=\"yes\"";
  if (doc->standalone == 0) data += " standalone=\"no\"";
  return data;
}

// The namespace declarations keep the parser's raw values, in which a literal '&' is "&#38;".
void DecodeNamespaceDeclarations(xmlDocPtr doc) {
  WalkTree(
      reinterpret_cast<xmlNodePtr>(doc),
      [](xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE) return true;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
          if (!ns->href || !std::strstr(S(ns->href), "&#38;")) continue;
          xmlChar* decoded = xmlStrdup(X(LiteralAmpersands(S(ns->href))));
          if (!decoded) continue;
          // Elements and attributes point to this xmlNs rather than hold the URI, so replacing
          // href here changes the namespace for each of them.
          xmlFree(const_cast<xmlChar*>(ns->href));
          ns->href = decoded;
        }
        return true;
      },
      [](xmlNodePtr) {});
}

}  // namespace

// Saves the handlers in effect, so nested objects work as long as they are destroyed in reverse
// order.
QuietLibxml::QuietLibxml()
    : genericContext_(xmlGenericErrorContext),
      genericFunc_(reinterpret_cast<void*>(xmlGenericError)),
      structuredContext_(xmlStructuredErrorContext),
      structuredFunc_(reinterpret_cast<void*>(xmlStructuredError)) {
  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlSetStructuredErrorFunc(nullptr, SilentStructured);
}

QuietLibxml::~QuietLibxml() {
  xmlSetGenericErrorFunc(genericContext_, reinterpret_cast<xmlGenericErrorFunc>(genericFunc_));
  xmlSetStructuredErrorFunc(structuredContext_, reinterpret_cast<xmlStructuredErrorFunc>(structuredFunc_));
}

std::u16string ErrorMessage(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return ToU16(text);
}

xmlDocPtr ParseDocument(const ParseRequest& request, ParseErrorInfo* error) {
  *error = ParseErrorInfo{};
  error->url = request.url;
  QuietLibxml quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error->code = E_OUTOFMEMORY;
    error->reason = u"Out of memory.";
    return nullptr;
  }
  ParseWatch watch{error};
  ctxt->_private = &watch;
  ctxt->sax->serror = OnError;
  ctxt->sax->internalSubset = OnInternalSubset;
  int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
  if (request.textFromUtf16) options |= XML_PARSE_IGNORE_ENC;
  std::string url = ToU8(request.url);
  // libxml2 takes the length as an int; -1 marks input above INT32_MAX, which is not handed to the
  // parser.
  const int size =
      request.bytes.size() > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(request.bytes.size());
  xmlDocPtr doc = nullptr;
  if (size >= 0)
    doc = xmlCtxtReadMemory(ctxt, request.bytes.data(), size, url.empty() ? nullptr : url.c_str(),
                            request.textFromUtf16 ? "UTF-8" : nullptr, options);
  // An undeclared prefix clears nsWellFormed but not wellFormed, so libxml2 can still return a
  // tree that has to be refused here.
  const bool ok =
      size >= 0 && doc && ctxt->wellFormed && ctxt->nsWellFormed && !watch.sawDtd && xmlDocGetRootElement(doc);
  if (!ok) {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    // A code set by a callback has priority; this fills in the failures that neither of them
    // reported.
    if (error->code == 0) {
      error->code = size < 0 ? E_OUTOFMEMORY : XML_E_MISSINGROOT;
      error->reason = size < 0 ? u"The document is too large." : u"XML document must have a top level element.";
    }
  }
  xmlFreeParserCtxt(ctxt);
  if (!doc) return nullptr;

  DecodeNamespaceDeclarations(doc);
  if (!request.preserveWhiteSpace) StripWhiteSpace(doc);
  // -1 means the input had no XML declaration; -2, one without standalone, still gets the node.
  if (doc->standalone != -1) {
    std::string data;
    if (!ScanDeclaration(request.bytes, &data)) data = RebuiltDeclaration(doc);
    xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", X(data));
    if (pi) LinkChild(reinterpret_cast<xmlNodePtr>(doc), pi, doc->children);
  }
  return doc;
}

}  // namespace xml
