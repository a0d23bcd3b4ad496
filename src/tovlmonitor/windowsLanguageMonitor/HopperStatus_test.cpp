// The hopper page's document against the printer emulator: the exact text for an exception slot,
// the hopper words of each layout the emulator can report, an unreachable printer, and the
// replacement of the printer object.
#include "HopperStatus.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "MonitorTests_testhelper.h"
#include "TestPrinter_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/WideText.h"

namespace {

using monitortest::kClient;
constexpr char kOtherClient[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

emulator::EmulatorOptions WithHoppers(const char* layout) {
  emulator::EmulatorOptions options;
  options.httpsPort = -1;
  if (layout != nullptr) {
    EXPECT_TRUE(emulator::AddHopperLayout(options.scenario, layout));
  }
  return options;
}

std::string Query(CHopperStatus& hoppers, const std::string& address, bool detect, bool multiHopper, bool exceptionSlot,
                  const char* client = kClient) {
  std::u16string text;
  hoppers.GetHopperStatusXml(text, address, client, detect, multiHopper, exceptionSlot);
  return win32::Utf16ToUtf8(text);
}

std::string Slot(const char* name, const char* type, const char* status) {
  return std::string("<HopperInformation Name = \"") + name + "\" Type = \"" + type + "\" Status = \"" + status +
         "\" CardStock = \"\"/>";
}

std::string Document(const char* printerStatus, const char* detection, const std::string& slots) {
  return std::string("<?xml version=\"1.0\"?><HopperStatus><PrinterStatus>") + printerStatus +
         "</PrinterStatus><HopperDetection>" + detection + "</HopperDetection>" + slots + "</HopperStatus>";
}

std::string NoneSlots(int count) {
  std::string slots;
  for (int i = 0; i < count; ++i) slots += Slot("None", "", "");
  return slots;
}

std::size_t Discoveries(emulatortest::TestPrinter& printer) {
  std::size_t count = 0;
  for (const auto& entry : printer.Log().Entries())
    if (entry.operation.find("DiscoverPrinter") != std::string::npos) ++count;
  return count;
}

TEST(HopperStatus, ExceptionSlotWithoutDetection) {
  emulatortest::TestPrinter printer(WithHoppers("ThreeInThreeOut"));
  CHopperStatus hoppers(printer.Options().address, kClient, nullptr);
  EXPECT_EQ(Query(hoppers, printer.Options().address, false, false, true),
            Document("Ready", "Unavailable", Slot("Exception", "Input", "Cannot Detect") + NoneSlots(6)));
  EXPECT_EQ(hoppers.LayoutOk(), 0);
}

TEST(HopperStatus, ThreeInputsAndThreeOutputs) {
  emulatortest::TestPrinter printer(WithHoppers("ThreeInThreeOut"));
  CHopperStatus hoppers(printer.Options().address, kClient, nullptr);
  // "InputHopper4" to "InputHopper6" land in their own slots, so the layout is recognised.
  EXPECT_EQ(Query(hoppers, printer.Options().address, true, true, false),
            Document("Ready", "Available",
                     Slot("None", "", "") + Slot("Hopper1", "Output", "Empty") + Slot("Hopper2", "Output", "Full") +
                         Slot("Hopper3", "Output", "Cards Present") + Slot("Hopper4", "Input", "Empty") +
                         Slot("Hopper5", "Input", "Cards Present") + Slot("Hopper6", "Input", "Cards Present")));
  EXPECT_EQ(hoppers.LayoutOk(), 1);
  // The slots are reset at every query.
  EXPECT_EQ(Query(hoppers, printer.Options().address, false, true, false),
            Document("Ready", "Unavailable", NoneSlots(7)));
  EXPECT_EQ(hoppers.LayoutOk(), 0);
}

TEST(HopperStatus, SixInputHoppersAndTheExceptionSlot) {
  emulator::EmulatorOptions options = WithHoppers("SixInputHoppers");
  ASSERT_TRUE(emulator::AddHopperLayout(options.scenario, "ExceptionSlot"));
  emulatortest::TestPrinter printer(options);
  CHopperStatus hoppers(printer.Options().address, kClient, nullptr);
  const std::string six = Slot("Hopper1", "Input", "Empty") + Slot("Hopper2", "Input", "Cards Present") +
                          Slot("Hopper3", "Input", "Cards Present") + Slot("Hopper4", "Input", "Cards Present") +
                          Slot("Hopper5", "Input", "Cards Present") + Slot("Hopper6", "Input", "Cards Present");
  // On a multi-hopper printer the exception slot cannot be detected; otherwise its level counts.
  EXPECT_EQ(Query(hoppers, printer.Options().address, true, true, true),
            Document("Ready", "Available", Slot("Exception", "Input", "Cannot Detect") + six));
  EXPECT_EQ(Query(hoppers, printer.Options().address, true, false, true),
            Document("Ready", "Available", Slot("Exception", "Input", "Cards Present") + six));
  EXPECT_EQ(hoppers.LayoutOk(), 0);
}

TEST(HopperStatus, UnreachablePrinter) {
  trace::TraceCapture capture;
  emulatortest::TestPrinter printer(WithHoppers("ThreeInThreeOut"));
  std::string error;
  ASSERT_TRUE(printer.Faults().Set("refuse", {}, error)) << error;
  // The listener goes down in the background.
  ASSERT_TRUE(emulatortest::WaitUntilRefused(printer.Options().address, printer.HttpPort()));
  CHopperStatus hoppers(printer.Options().address, kClient, nullptr);
  const std::string offline =
      Document("Unavailable", "Unavailable", Slot("Exception", "Input", "Cannot Detect") + NoneSlots(6));
  EXPECT_EQ(Query(hoppers, printer.Options().address, true, true, true), offline);
  // No printer object at all: nothing is sent.
  CHopperStatus unaddressed("0.0.0.0", kClient, nullptr);
  EXPECT_EQ(Query(unaddressed, "0.0.0.0", true, true, true), offline);
  CHopperStatus noClient(printer.Options().address, "", nullptr);
  EXPECT_EQ(Query(noClient, printer.Options().address, true, true, true, ""), offline);
  // Back on line (the listener comes back in the background), the same object answers.
  printer.Faults().Clear("refuse");
  const std::string online =
      Document("Ready", "Unavailable", Slot("Exception", "Input", "Cannot Detect") + NoneSlots(6));
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answer != online && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answer = Query(hoppers, printer.Options().address, false, true, true);
  }
  EXPECT_EQ(answer, online);
}

TEST(HopperStatus, AnotherClientIdReplacesThePrinterObject) {
  emulatortest::TestPrinter printer(WithHoppers(nullptr));
  CHopperStatus hoppers(printer.Options().address, kClient, nullptr);
  Query(hoppers, printer.Options().address, true, false, false);
  const std::size_t first = Discoveries(printer);
  EXPECT_GT(first, 0u);
  Query(hoppers, printer.Options().address, true, false, false);
  EXPECT_EQ(Discoveries(printer), first) << "the same object keeps its connection";
  EXPECT_EQ(Query(hoppers, printer.Options().address, true, false, false, kOtherClient),
            Document("Ready", "Available", NoneSlots(7)));
  EXPECT_EQ(Discoveries(printer), 2 * first) << "a new object negotiates again";
  // An address that cannot be reached leaves no object behind.
  EXPECT_EQ(Query(hoppers, "0.0.0.0", true, false, false, kOtherClient),
            Document("Unavailable", "Unavailable", NoneSlots(7)));
}

}  // namespace
