// The printer's protocol core over gSOAP: answers one HTTP request read from a gSOAP context,
// whether SOAP (both protocol generations on one connection) or a GET for the dashboard page. The
// reply is not written to the peer but collected, so that each front end can frame it (USB) or
// apply its fault modes (close mid-reply, delay, HTTP errors) before it goes out.
//
// A request is read whole (as its header block frames it) before the runtime sees it, and a SOAP
// body must be well-formed XML with a SOAP 1.2 envelope (SoapEnvelopeCheck.h): a body that is not
// is answered with a Sender fault and HTTP 400, another envelope with a VersionMismatch fault and
// HTTP 500 (a SOAP 1.1 envelope in SOAP 1.1's form, text/xml). Every fault is a SOAP envelope and
// is recorded in the journal; the connection stays open after a fault whenever the request was
// read whole and did not ask to close it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct soap;

namespace emulator {

class FaultModes;
class Journal;
class PrinterModel;

// What one request carries besides its bytes; kept in the context's user pointer while served.
struct RequestInfo {
  std::string frontEnd;                      // "http", "https", "usb"
  std::optional<std::uint64_t> transaction;  // USB transaction number
  std::string operation;                     // set while the request is served
  std::string reply;                         // the reply bytes, collected
  // Input from memory (USB): the request bytes and how much of them was read.
  const std::string* input = nullptr;
  std::size_t inputPosition = 0;
  // Bytes read from the connection past the end of this request: the start of the next one.
  // Kept by the front end for the connection's life; null: none kept.
  std::string* carry = nullptr;
  std::string ownCarry;  // used when carry is null
  class SoapEngine* engine = nullptr;

  // The request's framing, found while it is read: the runtime is handed no byte past the
  // end its header block declares, so a short body ends in an error, not in a wait.
  std::string head;
  bool headComplete = false;
  bool chunked = false;
  std::uint64_t end = 0;        // the request's length, header block included
  std::uint64_t delivered = 0;  // bytes handed to the runtime
  std::size_t (*readRaw)(struct soap*, char*, std::size_t) = nullptr;
  // The journal entry of this request, once there is one (a fault answered is recorded on it).
  std::optional<std::uint64_t> journalId;
};

// The request a context serves (kept in its user pointer).
RequestInfo& RequestInfoOf(struct soap* soap);

class SoapEngine {
 public:
  SoapEngine(PrinterModel& model, Journal& journal, FaultModes& faults, std::function<std::string()> dashboardPage);

  // A context for one connection: the binding's namespace table and limits, keep-alive, the
  // dashboard's GET handler. Free it with FreeContext.
  struct soap* NewContext() const;
  static void FreeContext(struct soap* soap);

  // Makes the context read its request from info.input instead of a socket (USB).
  static void ReadFromMemory(struct soap* soap);

  // Reads one request and collects its reply in info.reply. Returns true when the connection
  // stays open for another request, false when it ends (peer closed, error, no keep-alive).
  bool ServeOne(struct soap* soap, RequestInfo& info);

  PrinterModel& Model() { return model_; }
  Journal& Log() { return journal_; }
  FaultModes& Faults() { return faults_; }
  std::string DashboardPage() const { return dashboardPage_(); }

  // Records on the request's journal entry (made when there is none) the fault its reply
  // carries, when it carries one (an HTTP error status or a SOAP fault).
  void RecordFault(RequestInfo& info, const char* what);

 private:
  PrinterModel& model_;
  Journal& journal_;
  FaultModes& faults_;
  std::function<std::string()> dashboardPage_;
};

}  // namespace emulator
