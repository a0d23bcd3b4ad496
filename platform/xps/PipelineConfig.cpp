/*
 * Turns the XML description of a filter chain into a checked list of filters, and writes such a
 * list back as XML. Parsing works through the Filter elements in order and tests each against the
 * one accepted before it, so a list returned with success can be joined end to end. The first
 * fault stops the work, sets the message and empties the list. Reading from a file only fetches
 * the bytes and leaves these checks to the parser.
 */
#include "xps/PipelineConfig.h"

#include <libxml/tree.h>

#include <fstream>
#include <sstream>

#include "com/ComBase.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xml/DomParser.h"
#include "xps/filterpipeline.h"

namespace xps {

namespace {

std::string Attribute(xmlNodePtr node, const char* name) {
  // xmlGetProp returns an allocated copy, which must be freed here. A missing attribute and an
  // empty one both come back as an empty string.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool IsElement(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool ParseGuid(const std::string& text, GUID& guid) {
  const std::u16string wide = win32::Utf8ToUtf16(text);
  return !wide.empty() && SUCCEEDED(CLSIDFromString(wide.c_str(), &guid));
}

std::string GuidText(const GUID& guid) {
  // StringFromGUID2 needs room for 38 characters, braces included, and the terminating null, so 40
  // is enough.
  OLECHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return win32::Utf16ToUtf8(text);
}

}  // namespace

HRESULT ParsePipelineConfig(const std::string& bytes, std::vector<FilterConfig>& filters, std::string& message) {
  filters.clear();
  xml::QuietLibxml quiet;
  xml::ParseErrorInfo error;
  xml::ParseRequest request;
  request.bytes = bytes;
  xmlDocPtr doc = xml::ParseDocument(request, &error);
  if (!doc) {
    message = "the pipeline configuration is not well-formed XML";
    return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
  }
  HRESULT hr = S_OK;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!IsElement(root, "Filters")) {
    message = "the pipeline configuration has no Filters element";
    hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
  }
  for (xmlNodePtr node = root ? root->children : nullptr; SUCCEEDED(hr) && node; node = node->next) {
    if (!IsElement(node, "Filter")) continue;
    FilterConfig filter;
    filter.module = win32::Utf8ToUtf16(Attribute(node, "dll"));
    filter.name = win32::Utf8ToUtf16(Attribute(node, "name"));
    if (filter.name.empty()) filter.name = filter.module;
    // The loop stops at the first fault, so the number of accepted filters plus one is this one's
    // position among the Filter elements: with two accepted, the message names filter 3.
    const std::string label =
        "filter " + std::to_string(filters.size() + 1) + " (" + win32::Utf16ToUtf8(filter.name) + ")";
    bool haveInput = false, haveOutput = false;
    for (xmlNodePtr child = node->children; child; child = child->next) {
      // Other children are ignored. If Input or Output occurs more than once, the last one
      // decides.
      if (IsElement(child, "Input")) haveInput = ParseGuid(Attribute(child, "guid"), filter.input);
      if (IsElement(child, "Output")) haveOutput = ParseGuid(Attribute(child, "guid"), filter.output);
    }
    if (!ParseGuid(Attribute(node, "clsid"), filter.clsid)) {
      message = "the " + label + " has no valid class identifier";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    } else if (!haveInput || !(filter.input == IID_IXpsDocumentProvider || filter.input == IID_IPrintReadStream)) {
      message = "the " + label + " has no valid input interface";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    } else if (!haveOutput || !(filter.output == IID_IXpsDocumentConsumer || filter.output == IID_IPrintWriteStream)) {
      message = "the " + label + " has no valid output interface";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    } else if (filters.empty() && filter.input != IID_IXpsDocumentProvider) {
      message = "the " + label + " must read the XPS spool document";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    } else if (!filters.empty() && filters.back().output == IID_IPrintWriteStream) {
      message = "the " + label + " follows a filter whose byte-stream output ends the pipeline";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    } else if (!filters.empty() && filter.input != IID_IXpsDocumentProvider) {
      // The filter before is known to write XPS parts here, because the previous branch took the
      // byte-stream case.
      message = "the " + label + " reads bytes, but the filter before it writes XPS parts";
      hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    if (SUCCEEDED(hr)) filters.push_back(std::move(filter));
  }
  if (SUCCEEDED(hr) && filters.empty()) {
    message = "the pipeline configuration names no filter";
    hr = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
  }
  xmlFreeDoc(doc);
  // A later fault must not leave the earlier filters behind for a caller to run.
  if (FAILED(hr)) filters.clear();
  return hr;
}

HRESULT ReadPipelineConfig(const std::u16string& path, std::vector<FilterConfig>& filters, std::string& message) {
  std::ifstream file(win32::MapPath(std::u16string_view(path)), std::ios::binary);
  // Any failure to open the file, not just its absence, is reported as ERROR_FILE_NOT_FOUND.
  if (!file) {
    message = "the pipeline configuration " + win32::Utf16ToUtf8(path) + " cannot be read";
    filters.clear();
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return ParsePipelineConfig(bytes.str(), filters, message);
}

namespace {

// A text as an attribute value in double quotes: markup characters and the white space that
// attribute normalisation would turn into spaces are written as references, so that the value
// reads back as it was.
std::string AttributeText(const std::u16string& text) {
  std::string out;
  // Works on UTF-8 bytes: those of a multi-byte character are all above 0x7F, match no case and
  // pass unchanged. Each source character is looked at once, so the ampersand of a reference just
  // written is not escaped again.
  for (char c : win32::Utf16ToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatPipelineConfig(const std::vector<FilterConfig>& filters) {
  auto name = [](const IID& iid) {
    if (iid == IID_IXpsDocumentProvider) return "IID_IXpsDocumentProvider";
    if (iid == IID_IXpsDocumentConsumer) return "IID_IXpsDocumentConsumer";
    if (iid == IID_IPrintReadStream) return "IID_IPrintReadStream";
    // Reached by any other identifier, which for a parsed list can only be this one. The text goes
    // into the comment attribute, which ParsePipelineConfig does not read.
    return "IID_IPrintWriteStream";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Filters>\n";
  for (const FilterConfig& f : filters) {
    xml += "  <Filter dll=\"" + AttributeText(f.module) + "\" clsid=\"" + GuidText(f.clsid) + "\" name=\"" +
           AttributeText(f.name) + "\">\n";
    xml += "    <Input guid=\"" + GuidText(f.input) + "\" comment=\"" + name(f.input) + "\"/>\n";
    xml += "    <Output guid=\"" + GuidText(f.output) + "\" comment=\"" + name(f.output) + "\"/>\n";
    xml += "  </Filter>\n";
  }
  return xml + "</Filters>\n";
}

}  // namespace xps
