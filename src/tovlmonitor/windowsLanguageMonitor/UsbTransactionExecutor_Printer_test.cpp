// The USB transaction executor against the printer emulator's USB front end through the print
// system's "USB Monitor": a card printed by the protocol library, and the emulator's USB fault
// modes (unplug and replug, an overstated reply length, a repeated transaction number).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CardSideBuilder.h"
#include "FaultModes.h"
#include "Journal.h"
#include "MonitorTests_testhelper.h"
#include "PrinterEmulator.h"
#include "TestPrinter_testhelper.h"
#include "TovlLibrary.h"
#include "UsbPort_testhelper.h"
#include "win32/WinError.h"

namespace {

using monitortest::Eventually;
using monitortest::UsbPort;

constexpr char kUsbClient[] = "{3F6A9D2C-1B7E-4C05-A8D4-6E2F0B9C7A15}";

struct UsbPrinter {
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::string socket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  std::unique_ptr<UsbPort> port;
  UsbPrinter() {
    emulator::EmulatorOptions o;
    o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
    o.httpPort = -1;
    o.httpsPort = -1;
    o.usbSocket = socket;
    printer.Start(o);
    port = std::make_unique<UsbPort>(socket);
    EXPECT_TRUE(port->opened);
  }
  ~UsbPrinter() {
    port.reset();
    printer.Stop();
  }
  void SetFault(const std::string& name, int remaining = -1, nlohmann::json value = {}) {
    emulator::FaultMode mode;
    mode.remaining = remaining;
    mode.value = std::move(value);
    std::string error;
    ASSERT_TRUE(printer.Faults().Set(name, mode, error)) << error;
  }
  std::future<std::pair<std::uint32_t, std::string>> Start(std::string request, std::uint32_t timeout = 60000,
                                                           int attempts = 1) {
    return std::async(std::launch::async, [this, request, timeout, attempts] {
      std::string reply;
      std::uint32_t rc = port->Transact(request, reply, timeout, attempts);
      return std::make_pair(rc, reply);
    });
  }
  std::size_t Entries(const std::string& operation) {
    std::size_t n = 0;
    for (const auto& e : printer.Log().Entries()) n += e.operation == operation;
    return n;
  }
};

const std::string& Discover() {
  static const std::string request = emulatortest::SoapPost(emulatortest::DiscoverEnvelope());
  return request;
}

// How long these tests poll a condition at most, in seconds of real time.
constexpr int kWaitSeconds = 10;

TEST(UsbTransactionExecutorPrinter, PrintsATwoPanelCardThroughTheLibrary) {
  UsbPrinter p;
  std::string address = p.printer.Options().address;
  IPrintJob* job = GetPrintJob(address.data(), const_cast<char*>(kUsbClient), p.port->executor);
  ASSERT_NE(job, nullptr);
  const std::string colour = "colour panel image", black = "black panel image";
  std::vector<CardPanel> panels = {MakePanel(PanelColor, colour), MakePanel(PanelMonochromeText, black)};
  const CardSideJob side = MakeSide(panels);
  ASSERT_EQ(0u, job->StartJob(1234, 1, "", false, true, false, false, "1", false, false, false, 0, 0, 0, false, 0));
  ASSERT_EQ(0u, job->PrintCardSide(side));
  ASSERT_EQ(0u, job->EndJob());
  job->Disconnect();
  job->Release();
  std::vector<std::string> card;
  for (const auto& e : p.printer.Log().Entries()) {
    EXPECT_EQ(e.frontEnd, "usb");
    if (e.operation == "TOVL2:SubmitData" || e.operation == "TOVL2:StartJob3" || e.operation == "TOVL2:EndJob")
      card.push_back(e.operation);
  }
  EXPECT_EQ(card,
            (std::vector<std::string>{"TOVL2:StartJob3", "TOVL2:SubmitData", "TOVL2:SubmitData", "TOVL2:EndJob"}));
}

// Unplugged while a call waits: the call fails with the read error; while the port cannot be
// opened again calls fail with 6; after the replug the port is reopened and calls succeed.
TEST(UsbTransactionExecutorPrinter, UnplugFailsPendingCallsAndReplugRecovers) {
  UsbPrinter p;
  std::string reply;
  ASSERT_EQ(p.port->Transact(Discover(), reply), 0u);
  p.SetFault("delay", 1, 5000);
  auto pending = p.Start(Discover());
  ASSERT_TRUE(Eventually([&] { return !p.printer.Faults().Active("delay"); }, kWaitSeconds));
  p.SetFault("usbUnplug");
  EXPECT_EQ(pending.get().first, ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(p.port->state->handleLock);
        return p.port->state->port == nullptr;
      },
      kWaitSeconds));
  EXPECT_EQ(p.port->Transact(Discover(), reply), ERROR_INVALID_HANDLE);
  p.printer.Faults().Clear("usbUnplug");
  EXPECT_TRUE(Eventually([&] { return p.port->Transact(Discover(), reply, 2000, 1) == 0; }, kWaitSeconds));
  EXPECT_NE(reply.find("Corvexa-TRX-ID"), std::string::npos);
}

// An overstated length swallows the start of the reply after it; what is left is no reply, so
// the stream is reset: the call pending at the reset fails with 122, and the next one works.
TEST(UsbTransactionExecutorPrinter, OverstatedLengthResetsTheStream) {
  UsbPrinter p;
  p.SetFault("usbLengthTooLarge", 1);
  auto first = p.Start(Discover());
  ASSERT_TRUE(Eventually([&] { return p.Entries("TOVL2:DiscoverPrinter") + p.Entries("TOVL1:DiscoverPrinter") >= 1; },
                         kWaitSeconds));
  std::string reply;
  EXPECT_EQ(p.port->Transact(Discover(), reply, 60000, 1), ERROR_INSUFFICIENT_BUFFER);
  first.get();  // completed with the swallowed bytes, or failed at the reset
  EXPECT_TRUE(Eventually([&] { return p.port->Transact(Discover(), reply, 2000, 1) == 0; }, kWaitSeconds));
}

// A retry writes the same request with the same number. By default the printer answers it from
// its reply cache; under "usbExecuteAgain" it runs the request again.
TEST(UsbTransactionExecutorPrinter, RetriesRepeatTheTransactionNumber) {
  for (bool executeAgain : {false, true}) {
    UsbPrinter p;
    if (executeAgain) p.SetFault("usbExecuteAgain");
    p.SetFault("delay", 1, 600);
    std::string reply;
    EXPECT_EQ(p.port->Transact(Discover(), reply, 300, 3), 0u);
    ASSERT_TRUE(Eventually([&] { return p.printer.Log().Entries().size() >= 2; }, kWaitSeconds));
    const auto entries = p.printer.Log().Entries();
    EXPECT_EQ(entries[0].transaction, entries[1].transaction);
    if (executeAgain)
      EXPECT_EQ(entries[1].operation, entries[0].operation);
    else
      EXPECT_EQ(entries[1].operation, "(repeated transaction)");
  }
}

}  // namespace
