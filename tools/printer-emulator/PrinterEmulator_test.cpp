// Whole card jobs through the generated client proxies, over HTTP, HTTPS and the USB stream.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

namespace {

using emulatortest::Transport;

std::string ReadFile(const std::filesystem::path& path) { return testsupport::ReadFileBytes(path.string()); }

// The parameter is allocated in the given soap context, which owns it: it must not be deleted by
// hand, and it goes when destroy() is called on that proxy.
TOVL__Parameter* Param(struct soap* soap, const char* name, const char* value) {
  TOVL__Parameter* p = soap_new_TOVL__Parameter(soap);
  p->name = name;
  p->value = value;
  return p;
}

// Submits one action for client "tester" and job 7, the pair the test starts its job with. The
// checks are EXPECTs, so a refused action is recorded as a failure and the job still runs on to
// its end.
int Action(Tovl2Proxy& proxy, unsigned actionId, const char* type, const char* page = nullptr) {
  TOVL__SubmitActionInput in;
  in.client = "tester";
  in.jobId = 7;
  in.actionId = actionId;
  in.type = type;
  if (page != nullptr) in.parameter.push_back(Param(&proxy, "PageNumber", page));
  TOVL2__SubmitActionResponse out;
  const int rc = proxy.SubmitAction(&in, out);
  EXPECT_EQ(rc, SOAP_OK) << type;
  EXPECT_TRUE(out.output.success) << type;
  return rc;
}

class CardJob : public ::testing::TestWithParam<Transport> {};

// The same job goes through each transport: discover, start, pick, colour panel with its image,
// eject, end, then wait for the status to say it succeeded. Afterwards the card folder and the
// journal are compared with what was sent. Only the front end under test is opened, so a request
// cannot arrive by another way unnoticed.
TEST_P(CardJob, PrintsTheCardSideAndJournalsEveryRequest) {
  const Transport transport = GetParam();
  emulator::EmulatorOptions options;
  options.httpPort = transport == Transport::Http ? 0 : -1;
  options.httpsPort = transport == Transport::Https ? 0 : -1;
  if (transport == Transport::Usb) options.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
  emulatortest::TestPrinter printer(options);
  const std::string address = printer.Options().address;

  Tovl2Proxy proxy(SOAP_IO_KEEPALIVE | SOAP_ENC_MTOM);
  emulatortest::UsbLink link(printer.Options().usbSocket);
  std::string endpoint;
  if (transport == Transport::Http) {
    endpoint = "http://" + address + ":" + std::to_string(printer.HttpPort());
    // Negotiation: the first generation's discovery names the second generation.
    Tovl1Proxy first(endpoint.c_str(), SOAP_IO_KEEPALIVE);
    TOVL__DiscoverPrinterInput in;
    in.includeActions = true;
    TOVL__DiscoverPrinterResponse out;
    ASSERT_EQ(first.DiscoverPrinter(&in, out), SOAP_OK);
    bool tovl2 = false;
    for (const TOVL__Option* o : out.output.option) tovl2 = tovl2 || o->name == "TOVL2";
    EXPECT_TRUE(tovl2);
    EXPECT_FALSE(out.output.action.empty());
    first.destroy();
  } else if (transport == Transport::Https) {
    endpoint = "https://" + address + ":" + std::to_string(printer.HttpsPort());
    // The printer's certificate file is given as the CA file, because the default client setting
    // verifies the server and would otherwise have nothing to check this certificate against.
    ASSERT_EQ(soap_ssl_client_context(&proxy, SOAP_SSL_DEFAULT, nullptr, nullptr, printer.CertificateFile().c_str(),
                                      nullptr, nullptr),
              SOAP_OK);
  } else {
    // Neither port is open in this case. The URL gives the proxy an endpoint to address, while the
    // attached link carries the exchange over the USB stream.
    endpoint = "http://" + address + ":9100";
    link.Attach(&proxy);
  }
  // The proxy keeps only the pointer, so endpoint must stay alive and unchanged for as long as the
  // proxy sends requests.
  proxy.soap_endpoint = endpoint.c_str();

  TOVL__DiscoverPrinterInput discover;
  discover.includeActions = true;
  TOVL2__DiscoverPrinterResponse discovered;
  ASSERT_EQ(proxy.DiscoverPrinter(&discover, discovered), SOAP_OK);
  EXPECT_EQ(discovered.output.model, "CX-7 Card Printer");

  TOVL2__StartJob2Input start;
  start.client = "tester";
  start.jobId = 7;
  start.settingsGroup = "Group01";
  TOVL2__StartJob3Response started;
  ASSERT_EQ(proxy.StartJob3(&start, started), SOAP_OK);
  ASSERT_TRUE(started.output.success);

  Action(proxy, 1, "Pick");
  Action(proxy, 2, "Color", "1");
  // The 8 signature bytes and 5000 filler bytes make 5008 in all. The stored file is compared byte
  // for byte, so any change on the way through the attachment shows.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x42');
  TOVL__SubmitDataInput data;
  data.client = "tester";
  data.jobId = 7;
  data.actionId = 2;
  data.dataId = 1;
  data.moreData = false;
  data.attachment.__union_Attachment = SOAP_UNION__TOVL__union_Attachment_xop__Include;
  data.attachment.union_Attachment.xop__Include = _xop__Include{};  // a union member: not initialised
  // The attachment points at image's own memory without copying it, so image has to outlive the
  // SubmitData call.
  data.attachment.union_Attachment.xop__Include.__ptr =
      reinterpret_cast<unsigned char*>(const_cast<char*>(image.data()));
  data.attachment.union_Attachment.xop__Include.__size = static_cast<int>(image.size());
  data.attachment.union_Attachment.xop__Include.type = const_cast<char*>("image/png");
  data.attachment.xmime5__contentType = "image/png";
  TOVL2__SubmitDataResponse submitted;
  ASSERT_EQ(proxy.SubmitData(&data, submitted), SOAP_OK);
  EXPECT_TRUE(submitted.output.success);
  Action(proxy, 3, "Eject");

  TOVL__EndJobInput end;
  end.client = "tester";
  end.jobId = 7;
  TOVL2__EndJobResponse ended;
  ASSERT_EQ(proxy.EndJob(&end, ended), SOAP_OK);
  EXPECT_TRUE(ended.output.success);

  // Poll until the job is done, as the status tracker does.
  bool done = false;
  // Each answer gives the markers for the next request, so a later wait asks for conditions and
  // supply changes from there on instead of receiving the old ones again.
  unsigned marker = 0, supplyMarker = 0;
  for (int i = 0; i < 50 && !done; ++i) {
    TOVL2__WaitForStatus2Input wait;
    wait.maxSeconds = 1;
    wait.minConditionMarker = marker;
    wait.minSupplyMarker = supplyMarker;
    wait.minConditionSeverity = TOVL__ConditionSeverity__Debug;
    wait.includeNetworkAdapters = wait.includeSensors = wait.includeTunnels = false;
    TOVL2__WaitForStatus2Response status;
    ASSERT_EQ(proxy.WaitForStatus2(&wait, status), SOAP_OK);
    marker = status.output.nextConditionMarker;
    supplyMarker = status.output.nextSupplyMarker;
    for (const TOVL2__JobStatus* job : status.output.status.job)
      if (job->id == 7 && job->state == TOVL2__Succeeded) {
        done = true;
        EXPECT_FALSE(job->takingActions);
        ASSERT_EQ(job->action.size(), 3u);
        EXPECT_EQ(job->action[1]->state, TOVL2__Completed);
      }
    // Frees what this answer allocated in the proxy. The markers were copied out before, and the
    // job pointers are not used after this point.
    proxy.destroy();
  }
  EXPECT_TRUE(done);

  // The output folder is new, so the first Pick makes card 1. The files can be read without
  // further waiting, because the model reports a job as succeeded only after its summaries are
  // written.
  const std::filesystem::path card = std::filesystem::path(printer.OutputFolder()) / "card-0001";
  EXPECT_EQ(ReadFile(card / "front" / "Color.png"), image);
  const auto summary = nlohmann::json::parse(ReadFile(card / "summary.json"));
  EXPECT_TRUE(summary["finished"].get<bool>());
  EXPECT_EQ(summary["files"][0]["path"], "front/Color.png");

  bool sawData = false, sawStart = false;
  for (const emulator::JournalEntry& e : printer.Log().Entries()) {
    EXPECT_EQ(e.frontEnd, transport == Transport::Http ? "http" : transport == Transport::Https ? "https" : "usb");
    // A transaction belongs to the USB stream alone, so its presence must agree with the transport
    // for every journal entry.
    EXPECT_EQ(e.transaction.has_value(), transport == Transport::Usb);
    if (e.operation == "TOVL2:StartJob3") {
      sawStart = true;
      EXPECT_EQ(e.members["client"], "tester");
      // The test does not set allowRestart, so this checks the value a request carries when the
      // client leaves it alone.
      EXPECT_EQ(e.members["allowRestart"], true);
    }
    if (e.operation == "TOVL2:SubmitData") {
      sawData = true;
      ASSERT_EQ(e.attachments.size(), 1u);
      EXPECT_EQ(e.attachments[0].first, "image/png");
      EXPECT_EQ(e.attachments[0].second, image.size());
    }
  }
  EXPECT_TRUE(sawStart);
  EXPECT_TRUE(sawData);
  proxy.destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, CardJob, ::testing::Values(Transport::Http, Transport::Https, Transport::Usb), [](const auto& info) {
      return std::string(info.param == Transport::Http ? "Http" : info.param == Transport::Https ? "Https" : "Usb");
    });

}  // namespace
