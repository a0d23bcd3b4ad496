/*
 * Decides how a request body is to be answered by pulling it node by node through libxml2's text
 * reader. The first element settles the envelope question, but reading goes on to the end, so a
 * syntax error further down replaces a version mismatch already noted. Verdict, reason and the
 * envelope version for the reply come back together in one EnvelopeCheck.
 */
#include "SoapEnvelopeCheck.h"

#include <climits>

#include <libxml/xmlreader.h>

namespace emulator {

namespace {

// The parser's own messages are not wanted on the emulator's standard error.
void Quiet(void*, const char*, ...) {}
void QuietStructured(void*, const xmlError*) {}

// libxml2 gives null for the namespace of an element that has none; as an empty string it can be
// compared and joined into the detail text.
std::string Text(const xmlChar* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

EnvelopeCheck CheckSoapEnvelope(std::string_view body) {
  EnvelopeCheck check;
  // The reader takes its length as an int, so this test must come before the cast below.
  if (body.size() > static_cast<std::size_t>(INT_MAX)) {
    check.result = EnvelopeCheck::NotWellFormed;
    check.detail = "request body too large to read";
    return check;
  }
  xmlSetGenericErrorFunc(nullptr, Quiet);
  // The cast bridges libxml2 releases that differ in whether the handler's error parameter is
  // const.
  xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(QuietStructured));
  xmlTextReaderPtr reader = xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) {
    check.result = EnvelopeCheck::NotWellFormed;
    check.detail = "the request body is not XML";
    return check;
  }
  bool sawRoot = false;
  int rc;
  while ((rc = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    // Leaving the loop here keeps rc at 1, so neither branch after the loop overwrites this
    // detail.
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
      check.result = EnvelopeCheck::NotWellFormed;
      check.detail = "a SOAP message carries no document type declaration";
      break;
    }
    if (type == XML_READER_TYPE_ELEMENT && !sawRoot) {
      sawRoot = true;
      const std::string name = Text(xmlTextReaderConstLocalName(reader));
      const std::string space = Text(xmlTextReaderConstNamespaceUri(reader));
      if (name != "Envelope" || space != kSoap12Namespace) {
        // Known only once the whole body is known to be XML.
        check.result = EnvelopeCheck::VersionMismatch;
        // Both name and namespace must match for version 1: a root "Envelope" in an unknown
        // namespace is answered in SOAP 1.2.
        check.soapVersion = name == "Envelope" && space == kSoap11Namespace ? 1 : 2;
        check.detail = space == kSoap11Namespace
                           ? "a SOAP 1.1 envelope; this printer speaks SOAP 1.2"
                           : "the root element {" + space + "}" + name + " is no SOAP 1.2 envelope";
      }
    }
  }
  // The reader returns 0 at the end of the input and -1 on an error. The version goes back to 2
  // because a SOAP 1.1 root may have set it to 1 before the error was met.
  if (rc < 0) {
    check.result = EnvelopeCheck::NotWellFormed;
    check.soapVersion = 2;
    const xmlError* error = xmlGetLastError();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    check.detail = "the request body is not well-formed XML" +
                   (message.empty() ? std::string() : " (" + message + ", line " + std::to_string(error->line) + ")");
  } else if (check.result == EnvelopeCheck::Ok && !sawRoot) {
    check.result = EnvelopeCheck::NotWellFormed;
    check.detail = "the request body holds no element";
  }
  xmlFreeTextReader(reader);
  return check;
}

}  // namespace emulator
