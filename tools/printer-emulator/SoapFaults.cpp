/*
 * Builds complete HTTP replies around a SOAP fault and reads the status, code and reason back out
 * of finished replies. Both directions work on plain strings: the writer joins fixed XML pieces
 * with escaped reason text, and the reader searches for element names instead of parsing, so it
 * copes with replies of either envelope version. The blank line located by FindHeaderEnd separates
 * header edits and status from the body search.
 */
#include "SoapFaults.h"

#include "SoapEnvelopeCheck.h"
#include "UsbFraming.h"

namespace emulator {

namespace {

// Bytes from 0x80 up pass unchanged, so UTF-8 sequences in a reason survive; the cast to unsigned
// char keeps them from comparing as negative and turning into '?'.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters cannot appear in XML 1.0 text.
        out += (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : c;
    }
  }
  return out;
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// The text of the first element named `tag` (any prefix) in xml.
std::string ElementText(std::string_view xml, std::string_view tag) {
  std::size_t at = 0;
  while ((at = xml.find(tag, at)) != std::string_view::npos) {
    const bool startsName = at > 0 && (xml[at - 1] == '<' || xml[at - 1] == ':');
    const std::size_t after = at + tag.size();
    if (startsName && after < xml.size() && (xml[after] == '>' || xml[after] == ' ')) {
      // The nearest '<' before the name tells a start tag from an end tag. In
      // "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>" the first hit is the start tag, and the
      // text up to the next '<' is "SOAP-ENV:Sender". Entities in that text are left as written.
      std::size_t open = xml.rfind('<', at);
      if (open != std::string_view::npos && xml[open + 1] != '/') {
        const std::size_t begin = xml.find('>', after);
        const std::size_t end = begin == std::string_view::npos ? begin : xml.find('<', begin);
        if (end != std::string_view::npos) return std::string(xml.substr(begin + 1, end - begin - 1));
      }
    }
    at = after;
  }
  return {};
}

}  // namespace

std::string SoapFaultReply(const FaultReplyForm& form) {
  const std::string_view space = form.soapVersion == 1 ? kSoap11Namespace : kSoap12Namespace;
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
  body.append(space).append("\">");
  // The block names the SOAP 1.2 envelope even when the reply itself is in SOAP 1.1 form, since it
  // tells the client what to send instead.
  if (form.upgrade)
    body += std::string("<SOAP-ENV:Header><upg:Upgrade xmlns:upg=\"") + std::string(kSoap12Namespace) +
            "\"><upg:SupportedEnvelope qname=\"ns1:Envelope\" xmlns:ns1=\"" + std::string(kSoap12Namespace) +
            "\"/></upg:Upgrade></SOAP-ENV:Header>";
  body += "<SOAP-ENV:Body><SOAP-ENV:Fault>";
  if (form.soapVersion == 1) {
    // SOAP 1.1 has other names for two of the codes; VersionMismatch is spelled the same in both
    // versions and passes through.
    const std::string code = form.code == "Sender" ? "Client" : form.code == "Receiver" ? "Server" : form.code;
    body += "<faultcode>SOAP-ENV:" + code + "</faultcode><faultstring>" + Escaped(form.reason) + "</faultstring>";
  } else {
    body += "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:" + form.code +
            "</SOAP-ENV:Value></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" + Escaped(form.reason) +
            "</SOAP-ENV:Text></SOAP-ENV:Reason>";
  }
  body += "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  const char* type = form.soapVersion == 1 ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8";
  // The length is taken only now that the body is complete, and counts bytes, as HTTP requires.
  return "HTTP/1.1 " + std::to_string(form.status) + " " + StatusText(form.status) + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: " + (form.keepAlive ? "keep-alive" : "close") + "\r\n\r\n" + body;
}

ReplySummary SummariseReply(std::string_view reply) {
  ReplySummary summary;
  if (reply.substr(0, 5) == "HTTP/") {
    const std::size_t space = reply.find(' ');
    // Three characters must follow the space: in "HTTP/1.1 500 ..." the space is at 8 and the
    // digits at 9 to 11. A non-digit ends the number early.
    if (space != std::string_view::npos && space + 4 <= reply.size()) {
      int status = 0;
      for (std::size_t i = space + 1; i < space + 4 && reply[i] >= '0' && reply[i] <= '9'; ++i)
        status = status * 10 + (reply[i] - '0');
      summary.status = status;
    }
  }
  const auto headerEnd = FindHeaderEnd(reply);
  const std::string_view body = headerEnd ? reply.substr(*headerEnd + 4) : std::string_view();
  // Only a prefixed Fault element counts. A reply without a complete header block has an empty
  // body here and so reports no fault.
  if (body.find(":Fault>") == std::string_view::npos) return summary;
  summary.soapFault = true;
  // The SOAP 1.2 names are tried first, then the SOAP 1.1 ones, so the envelope version need not
  // be known.
  summary.code = ElementText(body, "Value");
  if (summary.code.empty()) summary.code = ElementText(body, "faultcode");
  summary.reason = ElementText(body, "Text");
  if (summary.reason.empty()) summary.reason = ElementText(body, "faultstring");
  return summary;
}

std::string KeepConnectionOpen(std::string reply) {
  const auto headerEnd = FindHeaderEnd(reply);
  if (!headerEnd) return reply;
  const std::string close = "\r\nConnection: close\r\n";
  const std::size_t at = reply.find(close);
  // The bound keeps the edit inside the header block. A match at headerEnd + 2 would begin with
  // the blank line's own CRLF and rewrite the first line of the body, which would also make
  // Content-Length wrong.
  if (at != std::string::npos && at < *headerEnd + 2) reply.replace(at, close.size(), "\r\nConnection: keep-alive\r\n");
  return reply;
}

}  // namespace emulator
