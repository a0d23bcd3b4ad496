// Cards from the spooler to the printer: the spooler service loads libvlq07mon.so as the driver's
// language monitor, opens the queue's port (a USB port over the emulator's USB front end, or a
// Standard TCP/IP port on the emulator's address) and hands it each job in chunks of varying
// size; the emulator prints what arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CardStream.h"
#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "MessageMonitor/NotificationDocuments.h"
#include "MonitorEntry.h"
#include "MonitorSpooler_testhelper.h"
#include "PrintedCards_testhelper.h"
#include "PrinterEmulator.h"
#include "common/FilterpipelineData.h"
#include "common/files/DebugFile.h"
#include "spooler/AsyncNotifyTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

enum class Transport { Usb, Network };

// The files under the folder, one a line, for failure messages.
std::string Listing(const std::string& folder) {
  std::string text;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    text += std::filesystem::relative(it->path(), folder).string() + "\n";
  return text;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What the emulator's summary says of one card.
struct CardOutcome {
  std::string folder;
  bool ejected = false;
  bool ended = false;  // cancelled or failed: the printer dropped it
  std::size_t files = 0;
};

// The cards of the output folder, in their order, but those named in `earlier`.
std::vector<CardOutcome> CardOutcomes(const std::string& folder, const std::vector<CardOutcome>& earlier = {}) {
  std::vector<CardOutcome> cards;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || name.rfind("card-", 0) != 0) continue;
    if (std::any_of(earlier.begin(), earlier.end(), [&](const CardOutcome& c) { return c.folder == name; })) continue;
    const nlohmann::json summary =
        nlohmann::json::parse(testsupport::ReadFileBytes((entry.path() / "summary.json").string()), nullptr, false);
    CardOutcome card;
    card.folder = name;
    if (summary.is_object()) {
      card.ejected = summary.value("ejected", false);
      card.ended = summary.value("cancelled", false) || summary.value("failed", false);
      card.files = summary.value("files", nlohmann::json::array()).size();
    }
    cards.push_back(card);
  }
  std::sort(cards.begin(), cards.end(), [](const CardOutcome& a, const CardOutcome& b) { return a.folder < b.folder; });
  return cards;
}

// How many requests the printer received whose operation names contains the text.
std::size_t RequestCount(emulator::PrinterEmulator& printer, std::string_view text) {
  std::size_t n = 0;
  for (const emulator::JournalEntry& entry : printer.Log().Entries())
    if (entry.operation.find(text) != std::string::npos) ++n;
  return n;
}

class MonitorPrintTest : public monitortest::MonitorSpoolerTest, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    MonitorSpoolerTest::SetUp();
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    if (GetParam() == Transport::Usb) {
      o.httpPort = -1;
      o.usbSocket = socket;
    }
    printer.Start(o);
    if (GetParam() == Transport::Usb) {
      port = u"USB001";
      ASSERT_EQ(spooler::AddUsbPort(port, win32::Utf8ToUtf16(socket), u"USB\\VID_0F3E&PID_0100\\CARD01"),
                ERROR_SUCCESS);
    } else {
      port = u"IP_" + win32::Utf8ToUtf16(emulatortest::TestAddress());
      ASSERT_EQ(spooler::AddTcpPort(port, win32::Utf8ToUtf16(emulatortest::TestAddress()), 9100, u""), ERROR_SUCCESS);
    }
    StartSpooler(port, SpoolerOptions());
  }

  static spooler::SpoolerOptions SpoolerOptions() {
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    options.closeRetryMs = 60000;
    return options;
  }

  // Spools the stream and waits until the queue is idle and the printer has finished; then the
  // monitor marks the Windows job complete and printed and deletes it, and the print system's job
  // history keeps that status.
  void Print(const std::string& stream, int expectedCards) {
    const DWORD id = monitortest::SubmitDocument(kQueue, stream);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
    for (int i = 0; i < 600 && monitortest::FinishedCards(printer.OutputFolder()) < expectedCards; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), expectedCards);
    spooler::JobOutcome outcome;
    ASSERT_TRUE(WaitForOutcome(id, outcome)) << "Windows job " << id << " was not deleted";
    EXPECT_EQ(outcome.status & (JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED), JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED)
        << "Windows job " << id << " status 0x" << std::hex << outcome.status;
    EXPECT_EQ(outcome.status & JOB_STATUS_ERROR, 0u)
        << "Windows job " << id << " status 0x" << std::hex << outcome.status;
  }

  // The history record of a Windows job once it is deleted, waiting on the store's job changes.
  static bool WaitForOutcome(DWORD id, spooler::JobOutcome& outcome) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      const std::uint64_t seen = SpoolerStore::JobChangeCount();
      if (SpoolerStore::GetJobOutcome(id, outcome) == ERROR_SUCCESS) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      SpoolerStore::WaitForJobChange(seen, static_cast<DWORD>(left.count()));
    }
  }

  static constexpr const char16_t* kQueue = monitortest::kSpoolerQueue;
  std::string socket = testsupport::MakeTempFolder("usbprinter") + "/usb.sock";
  std::u16string port;
};

TEST_P(MonitorPrintTest, OneAndTwoSidedCardsAndCopiesPrint) {
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string back = cardstream::SimplePackage({"K.png"});
  std::string stream = cardstream::StreamBytes(cardstream::CardRecord(front.size()), front);
  Print(stream, 1);
  // The panels as the package carried them (the test package's colour panel is 24-bit, its black
  // panel 1-bit).
  const std::string color = cardstream::PanelPng(16, 24, 24), black = cardstream::PanelPng(16, 24, 1);
  EXPECT_EQ(monitortest::PanelImages(printer.OutputFolder() + "/card-0001"), Sorted({color, black}))
      << Listing(printer.OutputFolder());

  // A two-sided card, then two copies of a one-sided card.
  std::string twoSided = cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, true, false), front) +
                         cardstream::StreamBytes(cardstream::CardRecord(back.size(), 1, true, true), back);
  Print(twoSided, 2);
  EXPECT_EQ(monitortest::PanelImages(printer.OutputFolder() + "/card-0002"), Sorted({color, black, black}))
      << Listing(printer.OutputFolder());
  std::string copies = cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, false, true, 2, 1), front) +
                       cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, false, true, 2, 2), front);
  Print(copies, 4);
}

TEST_P(MonitorPrintTest, ADocumentThatIsNoCardStreamIsDroppedAndTheNextOnePrints) {
  const DWORD dropped = monitortest::SubmitDocument(kQueue, std::string(70000, 'x'));
  ASSERT_NE(dropped, 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), 0);
  // No printer job will ever end its Windows job: it leaves the queue all the same.
  spooler::JobOutcome outcome;
  EXPECT_TRUE(WaitForOutcome(dropped, outcome)) << "Windows job " << dropped << " stays in the queue";
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  Print(cardstream::StreamBytes(cardstream::CardRecord(front.size()), front), 1);
}

TEST_P(MonitorPrintTest, ARawJobStartsAndEndsAtThePrinterAndThePortTakesTheNextJob) {
  // A raw job ends with its "VLQ_JE" line, or with its document when that line never comes.
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  // The cards ejected with panels on them (the raw job's own card has none).
  auto printedCards = [&] {
    int n = 0;
    for (const CardOutcome& card : CardOutcomes(printer.OutputFolder())) n += card.ejected && card.files > 0 ? 1 : 0;
    return n;
  };
  int cards = 0;
  for (const char* raw : {"\x1bVLQ_JS\r\x1bVLQ_JE\r", "\x1bVLQ_JS\r"}) {
    SCOPED_TRACE(raw + 1);
    const std::size_t starts = RequestCount(printer, "StartJob"), ends = RequestCount(printer, "EndJob");
    const DWORD rawJob = monitortest::SubmitDocument(kQueue, raw, u"Raw job");
    ASSERT_NE(rawJob, 0u);
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
    EXPECT_GE(RequestCount(printer, "StartJob"), starts + 1) << printer.Log().Dump();
    EXPECT_GE(RequestCount(printer, "EndJob"), ends + 1) << printer.Log().Dump();
    // Its document handed no card to the print worker: its Windows job leaves the queue.
    spooler::JobOutcome outcome;
    EXPECT_TRUE(WaitForOutcome(rawJob, outcome)) << "Windows job " << rawJob << " stays in the queue";
    // The raw job is over: the port is not held by it and prints the next document.
    ASSERT_NE(monitortest::SubmitDocument(kQueue, cardstream::StreamBytes(cardstream::CardRecord(front.size()), front)),
              0u);
    ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
    ++cards;
    for (int i = 0; i < 600 && printedCards() < cards; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(printedCards(), cards) << Listing(printer.OutputFolder());
  }
}

TEST_P(MonitorPrintTest, ADocumentEndingInsideAZipIsAbortedAndTheNextOnePrints) {
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string whole = cardstream::StreamBytes(cardstream::CardRecord(front.size()), front);
  ASSERT_NE(monitortest::SubmitDocument(kQueue, whole.substr(0, whole.size() - 100)), 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  EXPECT_EQ(monitortest::FinishedCards(printer.OutputFolder()), 0) << Listing(printer.OutputFolder());
  Print(whole, 1);
}

TEST_P(MonitorPrintTest, ADocumentWhoseLastRecordIsNotMarkedLastIsAbortedAndTheNextOnePrints) {
  // Its card is given up with message 504, which names no printer job: the Windows job ends when
  // the user has seen the message. The user cancels it, and the job ends in error.
  SpoolerService::Stop();
  monitortest::InstallNotifyLibrary();
  ASSERT_EQ(SpoolerService::Start(SpoolerOptions()), ERROR_SUCCESS);
  // The user, in this process, closes the message's box.
  spooler::RecordingCallback user(ButtonReply(2), MessageBoxNotificationType);
  GUID type = MessageBoxNotificationType;
  HANDLE registration = nullptr;
  ASSERT_EQ(RegisterForPrintAsyncNotifications(kQueue, &type, kPerUser, kBiDirectional, &user, &registration), S_OK);
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const DWORD aborted = monitortest::SubmitDocument(
      kQueue, cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, false, false), front));
  ASSERT_NE(aborted, 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  spooler::JobOutcome outcome;
  ASSERT_TRUE(WaitForOutcome(aborted, outcome)) << "Windows job " << aborted << " stays in the queue";
  EXPECT_NE(outcome.status & JOB_STATUS_ERROR, 0u) << std::hex << outcome.status;
  EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u) << std::hex << outcome.status;
  ASSERT_FALSE(user.Records().empty());
  EXPECT_NE(spooler::RecordingCallback::Text(user.Records()[0].payload).find(u"<title stringID =\"504\""),
            std::u16string::npos);
  EXPECT_EQ(UnRegisterForPrintAsyncNotifications(registration), S_OK);
  Print(cardstream::StreamBytes(cardstream::CardRecord(front.size()), front), 1);
}

TEST_P(MonitorPrintTest, ABrokenRecordInADocumentAbortsItAndItsPrinterJob) {
  // A two-sided card whose front is whole and whose back record is no record: the document is
  // aborted, the printer job that the front started is given up (its card not ejected half
  // printed), and the next document prints.
  const std::vector<CardOutcome> earlier = CardOutcomes(printer.OutputFolder());
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string back = cardstream::SimplePackage({"K.png"});
  std::string brokenBack = cardstream::StreamBytes(cardstream::CardRecord(back.size(), 1, true, true), back);
  brokenBack.replace(0, 32, 32, 'x');
  const DWORD broken = monitortest::SubmitDocument(
      kQueue, cardstream::StreamBytes(cardstream::CardRecord(front.size(), 0, true, false), front) + brokenBack);
  ASSERT_NE(broken, 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  const std::string next = cardstream::SimplePackage({"Color.png"});
  ASSERT_NE(monitortest::SubmitDocument(kQueue, cardstream::StreamBytes(cardstream::CardRecord(next.size()), next)),
            0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  auto printed = [&] {
    int ejected = 0;
    for (const CardOutcome& card : CardOutcomes(printer.OutputFolder(), earlier)) ejected += card.ejected ? 1 : 0;
    return ejected;
  };
  for (int i = 0; i < 600 && printed() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<CardOutcome> cards = CardOutcomes(printer.OutputFolder(), earlier);
  ASSERT_FALSE(cards.empty()) << printer.Log().Dump();
  // The last card is the next document's, whole; every card before it was dropped by the printer.
  EXPECT_TRUE(cards.back().ejected) << Listing(printer.OutputFolder()) << printer.Log().Dump();
  EXPECT_EQ(cards.back().files, 1u) << Listing(printer.OutputFolder());
  for (std::size_t i = 0; i + 1 < cards.size(); ++i) {
    EXPECT_FALSE(cards[i].ejected) << cards[i].folder;
    EXPECT_TRUE(cards[i].ended) << cards[i].folder << "\n" << printer.Log().Dump();
  }
  // The aborted document's Windows job ends in error: the monitor deletes it, and the print
  // system's job history keeps how it ended.
  spooler::JobOutcome outcome;
  ASSERT_TRUE(WaitForOutcome(broken, outcome));
  EXPECT_NE(outcome.status & JOB_STATUS_ERROR, 0u);
  EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u);
}

TEST_P(MonitorPrintTest, WithDebugFilesOnEachCardRecordIsWrittenAsItsPrefixDocument) {
  // Debug files are on for the queue when its port opens: the spooler restarts with them.
  SpoolerService::Stop();
  const std::filesystem::path folder = win32::MapPath("c:\\XPSDriverLog");
  std::filesystem::create_directories(folder);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            (std::u16string(u"System\\CurrentControlSet\\control\\Print\\Printers\\") + kQueue +
                             u"\\PrinterDriverData")
                                .c_str(),
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(key, u"WriteFilesOnDisk", 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), sizeof on),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(SpoolerService::Start(SpoolerOptions()), ERROR_SUCCESS);

  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  const std::string back = cardstream::SimplePackage({"K.png"});
  const FilterpipelineData frontRecord = cardstream::CardRecord(front.size(), 0, true, false);
  const FilterpipelineData backRecord = cardstream::CardRecord(back.size(), 1, true, true);
  const DWORD job = monitortest::SubmitDocument(
      kQueue, cardstream::StreamBytes(frontRecord, front) + cardstream::StreamBytes(backRecord, back));
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 120000));
  // Each record's document, named with the job's card counter and the side.
  std::vector<std::string> prefixDocuments;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 14 && name.compare(name.size() - 14, 14, "PrefixData.xml") == 0) prefixDocuments.push_back(name);
  }
  std::sort(prefixDocuments.begin(), prefixDocuments.end());
  std::vector<std::string> expected = {MakeDebugFileName("Orvanta", job, 1, false) + "PrefixData.xml",
                                       MakeDebugFileName("Orvanta", job, 2, true) + "PrefixData.xml"};
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(prefixDocuments, expected) << Listing(folder.string());
  EXPECT_EQ(
      testsupport::ReadFileBytes((folder / MakeDebugFileName("Orvanta", job, 1, false)).string() + "PrefixData.xml"),
      FormatFilterPrefixDocument(frontRecord));
  EXPECT_EQ(
      testsupport::ReadFileBytes((folder / MakeDebugFileName("Orvanta", job, 2, true)).string() + "PrefixData.xml"),
      FormatFilterPrefixDocument(backRecord));
}

INSTANTIATE_TEST_SUITE_P(Transports, MonitorPrintTest, ::testing::Values(Transport::Usb, Transport::Network),
                         [](const auto& info) { return info.param == Transport::Usb ? "Usb" : "Network"; });

}  // namespace
