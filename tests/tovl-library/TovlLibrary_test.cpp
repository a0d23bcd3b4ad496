// The protocol library through its two exports, as the language monitor uses it: a two-panel card
// printed end to end on the printer emulator over HTTP, over HTTPS and through the emulator's USB
// front end, the printer object's status over each, and the library's traces at creation.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CardSideBuilder.h"
#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterStatusData.h"
#include "TestPrinter_testhelper.h"
#include "TestUsbExecutor_testhelper.h"
#include "TovlLibrary.h"
#include "Transport_testhelper.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"

namespace {

// Checks the library from the creation of its objects to their release, against a printer emulator
// each card or status test starts for itself. LibraryPrinter starts the emulator for one transport
// and hands out job and printer objects, which the test disconnects and releases. The card test
// then reads the emulator's log back through CardRequests and FrontEnds to see what arrived and by
// which way. The trace test needs no emulator: a child process creates the objects, and the test
// searches the file its traces went to.
constexpr char kClient[] = "{3F6A9D2C-1B7E-4C05-A8D4-6E2F0B9C7A15}";

// The requests of a card, one line each: the operation and, for an action, its type. Discovery
// and status requests are left out.
std::vector<std::string> CardRequests(emulator::PrinterEmulator& printer) {
  std::vector<std::string> lines;
  for (const auto& entry : printer.Log().Entries()) {
    // Matched as substrings, so these operations are dropped whatever prefix stands before their
    // name.
    if (entry.operation.find("DiscoverPrinter") != std::string::npos ||
        entry.operation.find("WaitForStatus") != std::string::npos)
      continue;
    std::string line = entry.operation;
    // An action logged without a type would leave a trailing blank on the line, so the list
    // comparison fails and shows it.
    if (entry.operation == "TOVL2:SubmitAction") line += " " + entry.members.value("type", std::string());
    // Only the first attachment is named; for a panel that gives "TOVL2:SubmitData image/png".
    if (entry.operation == "TOVL2:SubmitData" && !entry.attachments.empty())
      line += " " + entry.attachments.front().first;
    lines.push_back(line);
  }
  return lines;
}

// Collapses runs of the same front end: http, http, https gives {http, https}, while http, https,
// http gives three entries, so a switch back is not hidden.
std::vector<std::string> FrontEnds(emulator::PrinterEmulator& printer) {
  std::vector<std::string> seen;
  for (const auto& entry : printer.Log().Entries())
    if (seen.empty() || seen.back() != entry.frontEnd) seen.push_back(entry.frontEnd);
  return seen;
}

class LibraryPrinter {
 public:
  explicit LibraryPrinter(Transport transport) : transport_(transport) {
    emulator::EmulatorOptions o;
    o.scenario.identity.options = {transport == Transport::Https ? "TOVL2Secure" : "TOVL2", "PrintEngineType2"};
    if (transport != Transport::Https) o.httpsPort = -1;
    // The socket path is kept in the options because the executor below must be routed to the same
    // one the emulator was started with.
    if (transport == Transport::Usb) o.usbSocket = testsupport::MakeTempFolder() + "/usb.sock";
    printer.Start(o);
    // No address is set in the options above, so it is read back from the printer once it has
    // started.
    address = printer.Options().address;
    if (transport == Transport::Usb) {
      executor = std::make_shared<tovltest::TestUsbExecutor>();
      executor->RouteToUsbSocket(o.usbSocket);
    }
  }
  // Runs before the members are destroyed, so the emulator has stopped by the time the fixture
  // drops its executor.
  ~LibraryPrinter() { printer.Stop(); }

  // The exports take plain char pointers, hence data() and the cast. The executor is empty unless
  // the transport is USB, so one call serves all three.
  IPrintJob* Job() { return GetPrintJob(address.data(), const_cast<char*>(kClient), executor); }
  IPrinter* Printer() { return GetPrinterInformation(address.data(), const_cast<char*>(kClient), executor); }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::string address;
  std::shared_ptr<tovltest::TestUsbExecutor> executor;

 private:
  Transport transport_;
};

class TovlLibraryCard : public ::testing::TestWithParam<Transport> {};

TEST_P(TovlLibraryCard, TwoPanelCardEndToEnd) {
  LibraryPrinter p(GetParam());
  IPrintJob* job = p.Job();
  ASSERT_NE(nullptr, job);
  EXPECT_TRUE(p.printer.Log().Entries().empty());  // nothing is sent at creation

  const std::string colour = "colour panel image";
  const std::string black = "black panel image";
  // Two panels are the smallest side that shows how colour and monochrome share a card; the
  // expected list below depends on exactly these two.
  std::vector<CardPanel> panels = {MakePanel(PanelColor, colour), MakePanel(PanelMonochromeText, black)};
  const CardSideJob side = MakeSide(panels);

  ASSERT_EQ(0u, job->StartJob(1234, 1, "", false, true, false, false, "1", false, false, false, 0, 0, 0, false, 0));
  ASSERT_EQ(0u, job->PrintCardSide(side));
  ASSERT_EQ(0u, job->EndJob());
  // The job has to be released before the checks: the executor's use count below falls to one only
  // when the job no longer holds it.
  job->Disconnect();
  job->Release();

  // Both panels go out after a single CMYK action, as two data items, and the card is ejected
  // before the job ends. The comparison is of the whole list, so an extra, missing or reordered
  // request fails.
  EXPECT_EQ((std::vector<std::string>{"TOVL2:StartJob3", "TOVL2:SubmitAction CheckSupplies", "TOVL2:SubmitAction Pick",
                                      "TOVL2:SubmitAction CMYK", "TOVL2:SubmitData image/png",
                                      "TOVL2:SubmitData image/png", "TOVL2:SubmitAction Eject", "TOVL2:EndJob"}),
            CardRequests(p.printer))
      << Name(GetParam());
  const std::vector<std::string> expectedFrontEnd = {GetParam() == Transport::Usb     ? "usb"
                                                     : GetParam() == Transport::Https ? "https"
                                                                                      : "http"};
  std::vector<std::string> frontEnds = FrontEnds(p.printer);
  // The secure protocol is found through the first generation's discovery on the plain port.
  if (GetParam() == Transport::Https && !frontEnds.empty() && frontEnds.front() == "http")
    frontEnds.erase(frontEnds.begin());
  // After the step above {http, https} has become {https} and passes; {https, http} is left as it
  // is and fails, so a fall back to the plain port during the card is noticed.
  EXPECT_EQ(expectedFrontEnd, frontEnds) << Name(GetParam());
  if (p.executor) {
    // The list above has eight requests; more than eight calls shows that requests CardRequests
    // leaves out also went through the executor.
    EXPECT_GT(p.executor->CallCount(), 8u);
    EXPECT_EQ(15000u, p.executor->LastCall().timeout);
    EXPECT_EQ(5, p.executor->LastCall().attempts);
    EXPECT_EQ(1, p.executor.use_count());  // released with the job object
  }
}

TEST_P(TovlLibraryCard, PrinterObjectStatusAndProtocol) {
  LibraryPrinter p(GetParam());
  IPrinter* printer = p.Printer();
  ASSERT_NE(nullptr, printer);
  // The protocol number follows the printer's options: "TOVL2Secure" gives 3, "TOVL2" gives 2,
  // also over USB.
  EXPECT_EQ(GetParam() == Transport::Https ? 3u : 2u, printer->GetProtocol());
  PrinterStatusData status;
  ASSERT_EQ(0u, printer->GetPrinterStatus(1, &status, 0));
  EXPECT_EQ(2u, status.supplies.size());
  EXPECT_EQ(1u, status.mode);
  // Starts as an empty string, so a call that writes nothing fails the comparison instead of
  // reading uninitialised memory.
  char url[128] = "";
  EXPECT_EQ(0u, printer->GetSupplyOrderUrl(url, sizeof url));
  EXPECT_STREQ("https://supplies.example/order", url);
  printer->Disconnect();
  printer->Release();
}

INSTANTIATE_TEST_SUITE_P(Transports, TovlLibraryCard,
                         ::testing::Values(Transport::Http, Transport::Https, Transport::Usb),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(Name(info.param)); });

// Creates a job object without and one with an executor, then a printer object, in a process
// whose library traces go to the file named in the arguments.
VLQ07_CHILD_ROLE(create_objects) {
  // No emulator runs for this role. The objects are only created and released, never used for a
  // job.
  std::string address = "127.0.0.1";
  std::string client = "{client}";
  IPrintJob* network = GetPrintJob(address.data(), client.data(), {});
  auto executor = std::make_shared<tovltest::TestUsbExecutor>();
  executor->FailWith(ERROR_INVALID_HANDLE);
  IPrintJob* usb = GetPrintJob(address.data(), client.data(), executor);
  IPrinter* printer = GetPrinterInformation(address.data(), client.data(), {});
  // All three are judged together, but each is released on its own, so one failed creation does
  // not leak the others. The exit code is the only result the parent gets besides the trace file.
  const bool made = network != nullptr && usb != nullptr && printer != nullptr;
  if (network) network->Release();
  if (usb) usb->Release();
  if (printer) printer->Release();
  return made ? 0 : 1;
}

TEST(TovlLibrary, CreationTracesTheArgumentsAndWhetherAnExecutorIsGiven) {
  const std::string file = testsupport::MakeTempFolder() + "/trace.txt";
  ::setenv("VLQ07_TRACE", "vlq07TOVLLib:information", 1);
  ::setenv("VLQ07_TRACE_FILE", file.c_str(), 1);
  // The variables are set before the child starts, so even the trace of the library being loaded
  // reaches the file. They are unset before the exit code is asserted, so a failure here does not
  // leave tracing on for later tests.
  const int exitCode = testsupport::RunChild("create_objects");
  ::unsetenv("VLQ07_TRACE");
  ::unsetenv("VLQ07_TRACE_FILE");
  ASSERT_EQ(0, exitCode);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string traces = text.str();
  EXPECT_NE(std::string::npos, traces.find("vlq07TOVLLib loaded"));
  // FALSE belongs to the job made with an empty executor, TRUE in the next check to the one made
  // with a real object.
  EXPECT_NE(std::string::npos, traces.find("GetPrintJob: printer 127.0.0.1, client {client}, USB executor FALSE"));
  EXPECT_NE(std::string::npos, traces.find("GetPrintJob: printer 127.0.0.1, client {client}, USB executor TRUE"));
  EXPECT_NE(std::string::npos, traces.find("GetPrinterInformation: printer 127.0.0.1, client {client}"));
}

}  // namespace
