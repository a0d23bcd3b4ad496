// The status poll of each client (ProtocolClients.h).
#include <string>

#include "BarePoll.h"
#include "BenchPrinter.h"
#include "PrinterStatusData.h"
#include "ProtocolClients.h"
#include "RawHttp.h"
#include "SendCapture.h"
#include "TovlPrinter.h"

namespace bench {

namespace {

// Polls through the printer object; status_ is kept between polls so that Conditions can count
// those of the latest one.
class LibraryPoller : public StatusPoller {
 public:
  explicit LibraryPoller(const BenchPrinter& printer) : object_(printer.Address(), kClientId, nullptr) {}
  ~LibraryPoller() override { object_.Disconnect(); }
  bool Poll() override { return object_.GetPrinterStatus(0, &status_, 1) == 0; }
  std::size_t Conditions() const override { return status_.conditions.size(); }

 private:
  TovlPrinter object_;
  PrinterStatusData status_;
};

// Polls through the generated proxy. request_ outlives each poll because what one reply leaves in
// it shapes the next request.
class BarePoller : public StatusPoller {
 public:
  explicit BarePoller(const BenchPrinter& printer) : proxy_(MakeBareProxy(printer.Endpoint())) {
    proxy_->recv_timeout = proxy_->send_timeout = proxy_->connect_timeout = 2;
  }
  bool Poll() override {
    TOVL2__WaitForStatus2Response response;
    const bool answered = BarePoll(*proxy_, request_, 0, 0, response) == SOAP_OK;
    conditions_ = response.output.status.condition.size();
    // Frees what gSOAP allocated for this reply, so memory does not pile up over a long run; the
    // count is copied out first.
    proxy_->destroy();
    return answered;
  }
  std::size_t Conditions() const override { return conditions_; }
  Tovl2Proxy& Proxy() { return *proxy_; }

 private:
  std::unique_ptr<Tovl2Proxy> proxy_;
  BarePollState request_;
  std::size_t conditions_ = 0;
};

// Sends the same captured bytes each time and leaves the reply's XML unparsed; a poll succeeds on
// a complete reply with status 200.
class RawPoller : public StatusPoller {
 public:
  RawPoller(const BenchPrinter& printer, std::string request)
      : socket_(printer.Address(), kProtocolPort), request_(std::move(request)) {}
  bool Poll() override { return socket_.Exchange(request_, reply_) && socket_.Status() == 200; }

 private:
  RawHttpClient socket_;
  std::string request_;
  std::string reply_;
};

}  // namespace

// Builds the poller for the client and returns it warmed up, or returns null with the reason in
// error.
std::unique_ptr<StatusPoller> MakeStatusPoller(Client client, BenchPrinter& printer, std::string& error) {
  std::unique_ptr<StatusPoller> poller;
  std::string request;
  switch (client) {
    case Client::Library: poller = std::make_unique<LibraryPoller>(printer); break;
    case Client::BareProxy: poller = std::make_unique<BarePoller>(printer); break;
    case Client::RawSocket: {
      // The bytes of a bare proxy's poll once its request state has settled (the supply marker
      // and the expected states taken from the replies before).
      BarePoller bare(printer);
      bool answered = bare.Poll() && bare.Poll();
      // Installed after the two settling polls, so it holds the third request alone. Being
      // declared after bare, it is destroyed first and restores the send hook while the proxy
      // still exists.
      SendCapture capture(bare.Proxy());
      answered = answered && bare.Poll();
      request = capture.Take();
      if (!answered || request.empty()) {
        error = "the bare proxy's poll to capture failed";
        return nullptr;
      }
      poller = std::make_unique<RawPoller>(printer, std::move(request));
      break;
    }
  }
  // The first polls open the connection (and, for the library, negotiate the protocol).
  for (int warmUp = 0; warmUp < 3; ++warmUp)
    if (!poller->Poll()) {
      // One failed warm-up poll rejects the poller, so callers never start measuring on a
      // connection that did not answer.
      error = "the first status polls failed";
      return nullptr;
    }
  return poller;
}

}  // namespace bench
