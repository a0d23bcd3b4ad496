#include "SoapEngine.h"

#include <sys/socket.h>
#include <cctype>
#include <cstring>
#include <string_view>

#include "Journal.h"
#include "PrinterModel.h"
#include "SoapEnvelopeCheck.h"
#include "SoapFaults.h"
#include "TovlContext.h"
#include "TovlHandlers.h"
#include "UsbFraming.h"

namespace emulator {

RequestInfo& RequestInfoOf(struct soap* soap) { return *static_cast<RequestInfo*>(soap->user); }

namespace {

int CollectReply(struct soap* soap, const char* data, std::size_t length) {
  RequestInfoOf(soap).reply.append(data, length);
  return SOAP_OK;
}

std::size_t ReadMemory(struct soap* soap, char* buffer, std::size_t size) {
  RequestInfo& info = RequestInfoOf(soap);
  if (info.input == nullptr || info.inputPosition >= info.input->size()) return 0;
  const std::size_t count = std::min(size, info.input->size() - info.inputPosition);
  std::memcpy(buffer, info.input->data() + info.inputPosition, count);
  info.inputPosition += count;
  return count;
}

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

bool IsChunked(std::string_view headerBlock) {
  std::string lower(headerBlock);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\ntransfer-encoding:");
  return at != std::string::npos && lower.find("chunked", at) < lower.find("\r\n", at + 2);
}

// Hands the runtime the bytes of one request: what the front end read past the previous request
// first, then the connection's own bytes, never beyond the end the request's header block
// declares (Content-Length; no length: no body). Chunked bodies end by their own framing.
std::size_t ReadFramed(struct soap* soap, char* buffer, std::size_t size) {
  RequestInfo& info = RequestInfoOf(soap);
  if (info.headComplete && !info.chunked && info.delivered >= info.end) return 0;
  std::string& pending = info.carry != nullptr ? *info.carry : info.ownCarry;
  if (pending.empty()) {
    char block[SOAP_BUFLEN];
    const std::size_t n = info.readRaw(soap, block, sizeof block);
    if (n == 0) return 0;
    pending.assign(block, n);
  }
  std::size_t give = std::min(size, pending.size());
  if (!info.headComplete) {
    const std::size_t before = info.head.size();
    info.head.append(pending, 0, give);
    if (const auto headerEnd = FindHeaderEnd(info.head)) {
      const std::string_view block = std::string_view(info.head).substr(0, *headerEnd);
      info.headComplete = true;
      info.chunked = IsChunked(block);
      info.end = *headerEnd + 4 + BodyLength(block);
      if (!info.chunked && info.end - before < give) give = static_cast<std::size_t>(info.end - before);
      info.head.clear();
    } else if (info.head.size() > kMaxHeaderBytes) {
      info.headComplete = true;  // no end in sight: the runtime fails on what it has
      info.end = info.head.size();
    }
  } else if (!info.chunked && info.end - info.delivered < give) {
    give = static_cast<std::size_t>(info.end - info.delivered);
  }
  std::memcpy(buffer, pending.data(), give);
  pending.erase(0, give);
  info.delivered += give;
  return give;
}

// The framing of a request read whole before the runtime sees it.
struct WholeRequest {
  bool complete = false;
  std::size_t headerEnd = 0;  // offset of the empty line
  std::size_t total = 0;      // the request's length, header block included
  bool tooLarge = false;      // the declared body is over the size limit: refused unread
};

// Reads into the connection's carry until it holds the whole request its header block frames.
// Incomplete (the runtime then reads as before and fails on what it gets): a chunked body, a
// declared body over the size limit, a header block over its bound, or the peer closing early.
WholeRequest ReadWhole(struct soap* soap, RequestInfo& info) {
  WholeRequest whole;
  std::string& pending = info.carry != nullptr ? *info.carry : info.ownCarry;
  char block[SOAP_BUFLEN];
  for (;;) {
    if (const auto end = FindHeaderEnd(pending)) {
      const std::string_view header = std::string_view(pending).substr(0, *end);
      const std::uint64_t length = BodyLength(header);
      whole.tooLarge = length > kTovlMaxMessageBytes;
      if (IsChunked(header) || whole.tooLarge) return whole;
      whole.headerEnd = *end;
      whole.total = static_cast<std::size_t>(*end + 4 + length);
      if (pending.size() >= whole.total) {
        whole.complete = true;
        return whole;
      }
    } else if (pending.size() > kMaxHeaderBytes) {
      return whole;
    }
    const std::size_t n = info.readRaw(soap, block, sizeof block);
    if (n == 0) return whole;
    pending.append(block, n);
  }
}

// Whether a request's header block lets the connection stay open after the answer.
bool AllowsKeepAlive(std::string_view header) {
  const std::string connection = HeaderText(header, "Connection");
  if (connection.find("close") != std::string::npos) return false;
  const std::size_t lineEnd = header.find("\r\n");
  const std::string_view first = header.substr(0, lineEnd);
  return first.find("HTTP/1.0") == std::string_view::npos || connection.find("keep-alive") != std::string::npos;
}

int KeepOpen(struct soap*) { return SOAP_OK; }

// A GET request: the dashboard page, or the model as JSON at /status.json.
int ServeGet(struct soap* soap) {
  RequestInfo& info = RequestInfoOf(soap);
  const std::string path = soap->path[0] != '\0' ? soap->path : "/";
  info.operation = "GET " + path;
  JournalEntry entry;
  entry.frontEnd = info.frontEnd;
  entry.operation = info.operation;
  entry.transaction = info.transaction;
  info.journalId = info.engine->Log().Add(std::move(entry));
  std::string body;
  if (path == "/status.json") {
    soap->http_content = "application/json";
    body = info.engine->Model().ToJson().dump(2);
  } else if (path == "/" || path == "/index.html") {
    soap->http_content = "text/html; charset=utf-8";
    body = info.engine->DashboardPage();
  } else {
    return 404;  // answered "Not Found" by the runtime's fault writer
  }
  // The whole page is stored before it is sent, so the reply carries its Content-Length.
  const soap_mode saved = soap->omode;
  soap_set_omode(soap, SOAP_IO_STORE);
  if (soap_response(soap, SOAP_FILE) || soap_send_raw(soap, body.data(), body.size()) || soap_end_send(soap)) {
    soap->omode = saved;
    return soap->error;
  }
  soap->omode = saved;
  return SOAP_OK;
}

}  // namespace

SoapEngine::SoapEngine(PrinterModel& model, Journal& journal, FaultModes& faults,
                       std::function<std::string()> dashboardPage)
    : model_(model), journal_(journal), faults_(faults), dashboardPage_(std::move(dashboardPage)) {}

struct soap* SoapEngine::NewContext() const {
  struct soap* soap = soap_new1(SOAP_IO_KEEPALIVE);
  if (soap == nullptr) return nullptr;
  TovlInitContext(soap);
  soap->fget = ServeGet;
  // Replies are collected, not written: the runtime must not probe the socket before a fault.
  soap->fpoll = nullptr;
  soap->bind_flags = SO_REUSEADDR;
  soap->max_keep_alive = 1000;
  soap->recv_timeout = 60;
  soap->send_timeout = 60;
  return soap;
}

void SoapEngine::FreeContext(struct soap* soap) {
  if (soap == nullptr) return;
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
}

void SoapEngine::ReadFromMemory(struct soap* soap) {
  soap->frecv = ReadMemory;
  soap->fclose = KeepOpen;
  // Without a socket the runtime would take itself for a CGI program and answer "Status:"
  // lines; no standard streams makes it write the HTTP status line a printer sends.
  soap->recvfd = -1;
  soap->sendfd = -1;
}

void SoapEngine::RecordFault(RequestInfo& info, const char* what) {
  const ReplySummary summary = SummariseReply(info.reply);
  if (summary.status < 400 && !summary.soapFault) return;
  if (!info.journalId) {
    JournalEntry entry;
    entry.frontEnd = info.frontEnd;
    entry.operation = what;
    entry.transaction = info.transaction;
    info.journalId = journal_.Add(std::move(entry));
  }
  journal_.SetFault(*info.journalId, summary.status, summary.code, summary.reason);
}

bool SoapEngine::ServeOne(struct soap* soap, RequestInfo& info) {
  info.engine = this;
  info.operation.clear();
  info.reply.clear();
  info.journalId.reset();
  void* const savedUser = soap->user;
  auto* const savedSend = soap->fsend;
  auto* const savedClose = soap->fclose;
  auto* const savedReceive = soap->frecv;
  soap->user = &info;
  soap->fsend = CollectReply;
  info.readRaw = savedReceive;
  soap->frecv = ReadFramed;
  // The runtime closes the connection after it writes a fault; the collected reply has not gone
  // out yet then, so closing is left to the front end.
  soap->fclose = KeepOpen;
  if (soap->keep_alive > 0 && soap->max_keep_alive > 0) --soap->keep_alive;
  const auto aliveBefore = soap->keep_alive;

  std::string& pending = info.carry != nullptr ? *info.carry : info.ownCarry;
  const WholeRequest whole = ReadWhole(soap, info);
  bool keepOpen = true;
  bool served = false;
  bool keepAlive = false;
  if (whole.complete) {
    const std::string_view header = std::string_view(pending).substr(0, whole.headerEnd);
    keepAlive = AllowsKeepAlive(header);
    std::size_t start = 0;
    while (start < header.size() && (header[start] == '\r' || header[start] == '\n')) ++start;
    const std::string type = HeaderText(header, "Content-Type");
    // A SOAP body (not a MIME package, whose root part the runtime reads itself) is checked first.
    const bool soapBody = header.substr(start, 5) == "POST " && type.find("multipart/") == std::string::npos &&
                          type.find("application/dime") == std::string::npos;
    if (soapBody) {
      const EnvelopeCheck check =
          CheckSoapEnvelope(std::string_view(pending).substr(whole.headerEnd + 4, whole.total - whole.headerEnd - 4));
      if (check.result != EnvelopeCheck::Ok) {
        JournalEntry entry;
        entry.frontEnd = info.frontEnd;
        entry.operation = "(bad request)";
        entry.transaction = info.transaction;
        entry.members = {{"error", check.detail}};
        info.journalId = journal_.Add(std::move(entry));
        info.operation = "(bad request)";
        FaultReplyForm form;
        const bool mismatch = check.result == EnvelopeCheck::VersionMismatch;
        form.status = mismatch ? 500 : 400;
        form.soapVersion = check.soapVersion;
        form.code = mismatch ? "VersionMismatch" : "Sender";
        form.reason = check.detail;
        form.keepAlive = keepAlive;
        form.upgrade = mismatch;
        info.reply = SoapFaultReply(form);
        pending.erase(0, whole.total);
        keepOpen = keepAlive;
        served = true;
      }
    }
  }

  if (!served && whole.tooLarge) {
    // A declared body beyond the largest legitimate message is refused before it is read; the
    // stream cannot be followed past it.
    JournalEntry entry;
    entry.frontEnd = info.frontEnd;
    entry.operation = "(bad request)";
    entry.transaction = info.transaction;
    entry.members = {{"error", "body too large"}};
    info.journalId = journal_.Add(std::move(entry));
    FaultReplyForm form;
    form.status = 413;
    form.reason = "the request body is larger than " + std::to_string(kTovlMaxMessageBytes) + " bytes";
    form.keepAlive = false;
    info.reply = SoapFaultReply(form);
    pending.clear();
    keepOpen = false;
    served = true;
  }
  if (served) {
    // answered above
  } else if (soap_begin_serve(soap)) {
    if (soap->error == SOAP_STOP) {
      keepOpen = soap->keep_alive != 0;  // a GET, answered
    } else if (soap->error == SOAP_EOF && info.delivered == 0) {
      keepOpen = false;  // the peer closed the connection between requests
    } else {
      JournalEntry entry;
      entry.frontEnd = info.frontEnd;
      entry.operation = "(bad request)";
      entry.transaction = info.transaction;
      entry.members = {{"error", soap->error}};
      info.journalId = journal_.Add(std::move(entry));
      const int error = soap->error;
      if (error != SOAP_EOF && error < SOAP_STOP) soap_send_fault(soap);
      if (info.reply.empty()) {
        // Not a request the runtime answers itself (no HTTP request, a cut-off body): a
        // Sender fault, then the connection closes.
        FaultReplyForm form;
        form.reason = "the request could not be read (error " + std::to_string(error) + ")";
        form.keepAlive = false;
        info.reply = SoapFaultReply(form);
      }
      keepOpen = false;
    }
  } else if (soap->length > kTovlMaxMessageBytes) {
    // A declared body beyond the largest legitimate message is refused before it is read.
    FaultReplyForm form;
    form.status = 413;
    form.reason = "the request body is larger than " + std::to_string(kTovlMaxMessageBytes) + " bytes";
    form.keepAlive = false;
    info.reply = SoapFaultReply(form);
    keepOpen = false;
  } else {
    int rc;
    {
      Tovl2Handler second(soap, *this);
      rc = second.dispatch();
    }
    if (rc == SOAP_NO_METHOD) {
      Tovl1Handler first(soap, *this);
      rc = first.dispatch();
    }
    if (rc != SOAP_OK && soap->error != SOAP_OK && soap->error < SOAP_STOP) {
      if (info.operation.empty()) {
        JournalEntry entry;
        entry.frontEnd = info.frontEnd;
        entry.operation = std::string("(unknown) ") + (soap->tag[0] != '\0' ? soap->tag : "");
        entry.transaction = info.transaction;
        entry.members = {{"error", soap->error}};
        info.journalId = journal_.Add(std::move(entry));
      }
      const bool readError = soap->error != SOAP_FAULT && soap->error != SOAP_NO_METHOD &&
                             soap->error != SOAP_CLI_FAULT && soap->error != SOAP_SVR_FAULT;
      soap_send_fault(soap);
      if (whole.complete && keepAlive && !info.reply.empty()) {
        // The request was read whole: the connection can carry the next one.
        info.reply = KeepConnectionOpen(std::move(info.reply));
        soap->keep_alive = aliveBefore;
      } else if (readError) {
        keepOpen = false;  // the rest of a bad request may still be on the connection
      }
    }
    keepOpen = keepOpen && soap->keep_alive != 0;
  }
  if (whole.complete && !served && info.delivered < whole.total) {
    // What the runtime left unread of this request is not the start of the next one.
    pending.erase(0, std::min(pending.size(), static_cast<std::size_t>(whole.total - info.delivered)));
  }
  RecordFault(info, "(bad request)");
  soap_destroy(soap);
  soap_end(soap);
  soap->fsend = savedSend;
  soap->fclose = savedClose;
  soap->frecv = savedReceive;
  soap->user = savedUser;
  return keepOpen;
}

}  // namespace emulator
