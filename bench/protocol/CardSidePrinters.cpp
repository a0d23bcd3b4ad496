// The card side of each client (ProtocolClients.h). Job numbers grow from card to card, so that
// every card is a new job to the printer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BenchPrinter.h"
#include "CardSideBuilder.h"
#include "CardSideJob.h"
#include "LibraryCardPrinter.h"
#include "ProtocolClients.h"
#include "RawHttp.h"
#include "SendCapture.h"
#include "tovlTovl2Proxy.h"

namespace bench {

namespace {

class LibrarySide : public CardSidePrinter {
 public:
  LibrarySide(const BenchPrinter& printer, const CardImages& images)
      : card_(printer.Address(), kClientId),
        panels_{MakePanel(PanelColor, images.color), MakePanel(PanelMonochromeText, images.black)},
        sides_{MakeSide(panels_)} {}

  bool PrintSide() override { return card_.PrintCard(sides_); }

 private:
  LibraryCardPrinter card_;
  // Has to be declared before sides_: members are initialised in this order, and sides_ is made
  // from panels_.
  std::vector<CardPanel> panels_;
  std::vector<CardSideJob> sides_;
};

// The bare proxy's exchanges of one card side, as a plain gSOAP client writes them.
class BareSide : public CardSidePrinter {
 public:
  BareSide(const BenchPrinter& printer, const CardImages& images, std::uint32_t firstJobId = 1000)
      : proxy_(MakeBareProxy(printer.Endpoint())), images_(images), jobId_(firstJobId) {}

  bool PrintSide() override {
    return PrintSide([] {});
  }

  // Calls `after` after each exchange (whatever its outcome) and frees its reply.
  template <typename After>
  bool PrintSide(After after) {
    // Raised before use, so a BareSide made with 1000 prints its first card as job 1001, and a
    // failed card's number is not used again.
    ++jobId_;
    // Both counts start afresh with each job: the actions get 1 to 5 and the two images 1 and 2.
    actionId_ = dataId_ = 0;
    const auto step = [&](bool done) {
      // The outcome is already worked out when step is entered, so freeing the reply and the
      // request's parameters here cannot touch it; after runs first, while the exchange is still
      // the latest one.
      after();
      proxy_->destroy();
      return done;
    };
    // The chain stops at the first exchange that fails, and the later ones, End included, are then
    // not sent.
    return step(Start()) &&
           step(Action("CheckSupplies", {{"CheckInputHopper", "true"}, {"CheckPrintRibbon", "true"}})) &&
           step(Action("Pick", {{"PageNumber", "1"}, {"InputHopperNumber", "1"}})) &&
           step(Action("Color", {{"PageNumber", "1"}, {"PrintColorResolution", "300x300"}})) &&
           step(Data(images_.color, "Graphics")) &&
           step(Action("Monochrome", {{"PageNumber", "1"}, {"PrintMonoResolution", "300x300"}})) &&
           step(Data(images_.black, "Text")) && step(Action("Eject", {})) && step(End());
  }

  Tovl2Proxy& Proxy() { return *proxy_; }

 private:
  bool Start() {
    TOVL2__StartJob2Input input;
    input.client = kClientId;
    input.jobId = jobId_;
    input.settingsGroup = "";
    input.exceptionJob = false;
    input.allowRestart = true;
    input.maxSecondsIdle = 600;
    TOVL2__StartJob3Response response;
    return proxy_->StartJob3(&input, response) == SOAP_OK && response.output.success;
  }

  bool Action(const char* type, std::initializer_list<std::pair<const char*, const char*>> parameters) {
    TOVL__SubmitActionInput input;
    AddParameters(input.parameter, parameters);
    input.client = kClientId;
    input.jobId = jobId_;
    input.actionId = ++actionId_;
    input.type = type;
    TOVL2__SubmitActionResponse response;
    return proxy_->SubmitAction(&input, response) == SOAP_OK && response.output.success;
  }

  bool Data(const std::string& image, const char* content) {
    TOVL__SubmitDataInput input;
    AddParameters(input.parameter,
                  {{"Orientation", "Portrait"}, {"ImageContent", content}, {"XOrigin", "0"}, {"YOrigin", "0"}});
    input.client = kClientId;
    input.jobId = jobId_;
    // Data carries the number of the action sent just before it: the colour image goes with action
    // 3 and the black one with action 4.
    input.actionId = actionId_;
    input.dataId = ++dataId_;
    input.moreData = false;
    input.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
    _xop__Include& include = input.attachment.union_Attachment.xop__Include;
    include = _xop__Include{};
    // Points at the image's own bytes without copying them, so the string has to stay unchanged
    // until SubmitData returns. gSOAP's field is not const, hence the cast.
    include.__ptr = reinterpret_cast<unsigned char*>(const_cast<char*>(image.data()));
    include.__size = static_cast<int>(image.size());
    include.type = const_cast<char*>("image/png");
    input.attachment.xmime5__contentType = "image/png";
    TOVL2__SubmitDataResponse response;
    return proxy_->SubmitData(&input, response) == SOAP_OK && response.output.success;
  }

  bool End() {
    TOVL__EndJobInput input;
    input.client = kClientId;
    input.jobId = jobId_;
    TOVL2__EndJobResponse response;
    return proxy_->EndJob(&input, response) == SOAP_OK && response.output.success;
  }

  void AddParameters(std::vector<TOVL__Parameter*>& list,
                     std::initializer_list<std::pair<const char*, const char*>> parameters) {
    for (const auto& [name, value] : parameters) {
      // Allocated in the proxy's context, which owns it: the list holds plain pointers, and
      // destroy() in PrintSide frees the parameters after the exchange.
      TOVL__Parameter* parameter = soap_new_TOVL__Parameter(proxy_.get());
      parameter->name = name;
      parameter->value = value;
      list.push_back(parameter);
    }
  }

  std::unique_ptr<Tovl2Proxy> proxy_;
  // A reference, so the caller's images have to outlive this object.
  const CardImages& images_;
  std::uint32_t jobId_;
  std::uint32_t actionId_ = 0;
  std::uint32_t dataId_ = 0;
};

// The job number of the captured card: nine digits that occur nowhere else in the requests.
constexpr std::uint32_t kCapturedJobId = 123456789;
// The angle brackets pin the match to a whole element value, so the same digits inside a longer
// number do not count.
constexpr std::string_view kCapturedJobText = ">123456789<";

// The bare proxy's nine requests, sent again over a plain socket with the job number replaced
// (same width, so every length in them stays right). A reply counts as done when its status is
// 200 and it says success.
class RawSide : public CardSidePrinter {
 public:
  RawSide(const BenchPrinter& printer, std::vector<std::string> requests)
      : socket_(printer.Address(), kProtocolPort), requests_(std::move(requests)) {
    // Notes once where each job number stands, as request index and offset of the first digit: a
    // match at 400 is stored as 401, past the bracket. Later cards then only overwrite digits.
    for (std::size_t r = 0; r < requests_.size(); ++r)
      for (std::size_t at = requests_[r].find(kCapturedJobText); at != std::string::npos;
           at = requests_[r].find(kCapturedJobText, at + 1))
        jobIdAt_.emplace_back(r, at + 1);
  }

  bool JobIdFound() const { return !jobIdAt_.empty(); }

  bool PrintSide() override {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09u", ++jobId_);
    // Copies nine bytes, the eleven of the search text less its two brackets, so the terminating
    // null of digits stays out of the request.
    for (const auto& [request, at] : jobIdAt_)
      std::memcpy(requests_[request].data() + at, digits, kCapturedJobText.size() - 2);
    for (const std::string& request : requests_)
      if (!socket_.Exchange(request, reply_) || socket_.Status() != 200 ||
          reply_.find("success>true<") == std::string::npos)
        return false;
    return true;
  }

 private:
  RawHttpClient socket_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::size_t, std::size_t>> jobIdAt_;
  std::string reply_;
  // Starts at nine digits so that the numbers keep the captured width, and above the captured
  // number so that no replayed card repeats it.
  std::uint32_t jobId_ = 200000000;
};

}  // namespace

CardImages::CardImages() : color(ExampleCardFile("Color.png")), black(ExampleCardFile("K.png")) {}

std::unique_ptr<CardSidePrinter> MakeCardSidePrinter(Client client, BenchPrinter& printer, const CardImages& images,
                                                     std::string& error) {
  if (!images.Loaded()) {
    error = "examples/card/Color.png and K.png cannot be read";
    return nullptr;
  }
  std::unique_ptr<CardSidePrinter> side;
  switch (client) {
    case Client::Library: side = std::make_unique<LibrarySide>(printer, images); break;
    case Client::BareProxy: side = std::make_unique<BareSide>(printer, images); break;
    case Client::RawSocket: {
      // PrintSide raises the number before using it, so starting one lower gives the captured card
      // 123456789, the text RawSide looks for.
      BareSide bare(printer, images, kCapturedJobId - 1);
      std::vector<std::string> requests;
      // Declared after bare, so it is destroyed before the proxy it was given.
      SendCapture capture(bare.Proxy());
      const bool printed = bare.PrintSide([&] { requests.push_back(capture.Take()); });
      printer.WaitUntilIdle();
      auto raw = std::make_unique<RawSide>(printer, std::move(requests));
      // A failed print may leave the set of requests short, and with no job number found each
      // replay would be the same job again.
      if (!printed || !raw->JobIdFound()) {
        error = "the bare proxy's card side to capture failed";
        return nullptr;
      }
      side = std::move(raw);
      break;
    }
  }
  // The first card opens the connection (and, for the library, negotiates the protocol).
  const bool printed = side->PrintSide();
  // Gives the printer time to finish this card, even a failed one, so that the first measured card
  // does not pay for it.
  printer.WaitUntilIdle();
  if (!printed) {
    error = "the first card side failed";
    return nullptr;
  }
  return side;
}

}  // namespace bench
