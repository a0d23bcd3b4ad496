// The card record and the job stream of a port's document.
//
// The record reader: any bytes either give an error or a record that writes back to bytes the
// reader reads as the same record, and whose prefix document is well-formed XML.
//
// The intake: the input is a document that WritePort receives in pieces whose sizes the input
// chooses, taken apart by the intake over a port context whose print worker does not run, so the
// cards the port hands it stay in its queue. A recorder between the intake and the port checks
// what the port is asked to do: every card begins with a sound record, gets no more zip bytes than
// its record announces, and is queued exactly when all of them came; the card's job pipe then
// holds exactly those bytes. Once the document is aborted nothing more happens to it.
#include <tinyxml2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "MonitorEntry.h"
#include "common/FilterpipelineData.h"
#include "win32/Event.h"
#include "win32/Pipe.h"

namespace {

void ReadRecord(std::string_view bytes) {
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const FilterpipelineDataRead read = ReadFilterpipelineData(span);
  FUZZ_CHECK(read.ok() == (bytes.size() >= kFilterpipelineDataSize &&
                           HasFilterpipelineSignature(span.first(kFilterpipelineDataSize))));
  if (!read.ok()) return;
  const FilterpipelineDataBytes written = WriteFilterpipelineData(read.record);
  const FilterpipelineDataRead again = ReadFilterpipelineData(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(WriteFilterpipelineData(again.record) == written);
  // Only the reserved bytes may differ from the input.
  for (std::size_t i = 0; i < kFilterpipelineDataSize; ++i) {
    const bool reserved = (i >= 0x18A && i < 0x18C) || (i >= 0x191 && i < 0x194) || (i >= 0x19D && i < 0x1A0) ||
                          (i >= 0x1BC && i < 0x1C4) || i >= 0x1F2;
    if (!reserved) FUZZ_CHECK(written[i] == span[i]);
  }
  const std::string document = FormatFilterPrefixDocument(read.record);
  tinyxml2::XMLDocument xml;
  FUZZ_CHECK(xml.Parse(document.data(), document.size()) == tinyxml2::XML_SUCCESS);
  FUZZ_CHECK(xml.RootElement() && std::string_view(xml.RootElement()->Name()) == "FilterLanguageMonitorPrefix");
}

struct Card {
  FilterpipelineData record{};
  std::string zip;
  bool queued = false;
};

// Sits between the intake and the port's own target and checks each call.
class Recorder final : public IJobStreamTarget {
 public:
  explicit Recorder(PortContext& port) : port_(port) {}

  bool BeginCard(const FilterpipelineData& record) override {
    FUZZ_CHECK(!aborted);
    FUZZ_CHECK(record.zipFileSize <= CJobStreamIntake::kMaxZipSize);
    FUZZ_CHECK(FilterpipelineText(record.structureName).find(kFilterpipelineDataSignature) != std::u16string::npos);
    if (!cards.empty()) FUZZ_CHECK(cards.back().queued || cards.back().zip.size() == cards.back().record.zipFileSize);
    cards.push_back({record, {}, false});
    return port_.jobTarget.BeginCard(record);
  }
  bool WriteCardData(const std::uint8_t* data, std::size_t size) override {
    FUZZ_CHECK(!aborted && !cards.empty() && !cards.back().queued);
    Card& card = cards.back();
    FUZZ_CHECK(size > 0 && card.zip.size() + size <= card.record.zipFileSize);
    card.zip.append(reinterpret_cast<const char*>(data), size);
    bytes += size;
    return port_.jobTarget.WriteCardData(data, size);
  }
  void QueueCard() override {
    FUZZ_CHECK(!aborted && !cards.empty() && !cards.back().queued);
    Card& card = cards.back();
    FUZZ_CHECK(card.record.zipFileSize > 0 && card.zip.size() == card.record.zipFileSize);
    card.queued = true;
    // What the print worker gets: the record's values, the document's job id, and a pipe with the zip.
    const QueuedJob handed = port_.currentCard;
    const QueuedJob expected = QueuedJobFromRecord(card.record);
    FUZZ_CHECK(handed.zipSize == expected.zipSize && handed.cardSide == expected.cardSide &&
               handed.lastZip == expected.lastZip && handed.copyNumber == expected.copyNumber);
    FUZZ_CHECK(handed.windowsJobId == port_.windowsJobId);
    FUZZ_CHECK(handed.readHandle != nullptr && handed.writeHandle != nullptr);
    port_.jobTarget.QueueCard();
    FUZZ_CHECK(port_.currentCard.readHandle == nullptr && port_.currentCard.writeHandle == nullptr);
    std::string inPipe(card.zip.size() + 1, '\0');
    const std::uint32_t got =
        CTovlMonitor::DrainJobPipe(handed.readHandle, inPipe.data(), static_cast<std::uint32_t>(card.zip.size()));
    inPipe.resize(got);
    FUZZ_CHECK(inPipe == card.zip);
    DWORD more = 0;
    FUZZ_CHECK(PeekNamedPipe(handed.readHandle, nullptr, 0, nullptr, &more, nullptr) && more == 0);
  }
  void AbortJob() override {
    FUZZ_CHECK(!aborted);
    aborted = true;
    port_.jobTarget.AbortJob();
    FUZZ_CHECK(port_.currentCard.readHandle == nullptr && port_.currentCard.writeHandle == nullptr);
  }
  void StartRawJob(std::string_view line) override {
    FUZZ_CHECK(!aborted && line.find("VLQ_JS") != std::string_view::npos);
    FUZZ_CHECK(line.size() < CJobStreamIntake::kCommandLineBuffer);
    port_.jobTarget.StartRawJob(line);
  }
  void EndRawJob(std::string_view line) override {
    FUZZ_CHECK(!aborted && line.find("VLQ_JE") != std::string_view::npos);
    FUZZ_CHECK(line.size() < CJobStreamIntake::kCommandLineBuffer);
    port_.jobTarget.EndRawJob(line);
  }

  std::vector<Card> cards;
  std::size_t bytes = 0;
  bool aborted = false;

 private:
  PortContext& port_;
};

void Intake(fuzz::FuzzInput& input) {
  // Up to eight piece sizes, used in turn.
  std::size_t pieces[8];
  const std::size_t count = 1 + input.Byte() % 8;
  for (std::size_t i = 0; i < count; ++i) pieces[i] = fuzz::PieceSize(input.Byte());
  const std::string_view document = input.Rest();

  PortContext port;
  port.signature = kPortContextSignature;
  port.printerName = u"Orvanta Fuzz";
  port.windowsJobId = 41;
  // The port is closing: a raw job start does not wait for a printer that is not there.
  SetEvent(port.closeEvent);
  Recorder recorder(port);
  CJobStreamIntake intake(recorder);
  intake.StartDocument();
  std::size_t at = 0;
  for (std::size_t i = 0; at < document.size(); ++i) {
    const std::size_t piece = pieces[i % count];
    const std::size_t n = piece == 0 ? document.size() - at : std::min(piece, document.size() - at);
    intake.Write(reinterpret_cast<const std::uint8_t*>(document.data()) + at, n);
    at += n;
    FUZZ_CHECK(intake.ZipBytesWritten() <= intake.ZipSize());
    FUZZ_CHECK(intake.HeldLength() < kFilterpipelineDataSize);
    FUZZ_CHECK(recorder.bytes + recorder.cards.size() * kFilterpipelineDataSize <= at);
    if (recorder.aborted) FUZZ_CHECK(intake.Discarding());
  }
  const bool unfinished = intake.EndDocument();
  if (unfinished) FUZZ_CHECK(!recorder.aborted);
  if (!recorder.aborted && !recorder.cards.empty() && !recorder.cards.back().queued &&
      recorder.cards.back().record.zipFileSize != 0)
    FUZZ_CHECK(unfinished);
  FUZZ_CHECK(intake.StateBits() == 0 && intake.HeldLength() == 0);
  if (unfinished) {
    AbortPortJob(&port);
    CloseCardPipe(port.currentCard);
  }
  CloseCardPipe(port.currentCard);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  if (input.Byte() % 4 == 0) {
    ReadRecord(input.Rest());
  } else {
    Intake(input);
  }
  return 0;
}
