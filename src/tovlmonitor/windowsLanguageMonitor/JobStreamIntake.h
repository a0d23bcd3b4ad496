// The job stream of one port's document: the spool bytes that WritePort receives, taken apart
// into card records with their zip archives, or into escape command lines. A record or a zip may
// be cut anywhere across WritePort calls, and one call may carry several records and zips.
//
// The intake keeps the document's state (waiting for the first record, card data in progress,
// the current zip's size and progress, the last-zip mark, the discard flag and the bytes of a
// record cut short) and hands what it finds to its target, the port's printer side: a new card
// and its zip bytes, a complete card, an abort, a raw job's start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FilterpipelineData.h"

// What the intake asks of the port. Each call comes from the thread that writes the document.
class IJobStreamTarget {
 public:
  virtual ~IJobStreamTarget() = default;
  // A card record was read: make the card's job pipe for `record.zipFileSize` bytes. False when
  // that failed; the document is then aborted.
  virtual bool BeginCard(const FilterpipelineData& record) = 0;
  // The next bytes of the current card's zip; false when they could not be stored.
  virtual bool WriteCardData(const std::uint8_t* data, std::size_t size) = 0;
  // The current card's zip is complete: queue it for the print worker and wake it.
  virtual void QueueCard() = 0;
  // The document is broken: end its printer job and drop the current card's pipe.
  virtual void AbortJob() = 0;
  // A command line "VLQ_JS" or "VLQ_JE" (the whole line as it came, without its carriage return).
  virtual void StartRawJob(std::string_view line) = 0;
  virtual void EndRawJob(std::string_view line) = 0;
};

class CJobStreamIntake {
 public:
  // The largest zip a card record may announce.
  static constexpr std::uint32_t kMaxZipSize = 64u * 1024u * 1024u;
  // The line buffer of a command line: at most this many bytes of a line are kept.
  static constexpr std::size_t kCommandLineBuffer = 5000;
  static constexpr std::uint8_t kEscape = 27;

  // State bits as the port context shows them.
  static constexpr std::uint32_t kCardDataInProgress = 0x1;
  static constexpr std::uint32_t kWaitingForFirstRecord = 0x2;

  explicit CJobStreamIntake(IJobStreamTarget& target) : target_(target) {}

  // A new document: waiting for its first record, nothing held, last-zip mark 1, discard off.
  void StartDocument();
  // The document's next bytes (WritePort of a port that is not pass-through).
  void Write(const std::uint8_t* data, std::size_t size);
  // The document ends: true when it ended in the middle of a card (a zip or a record unfinished,
  // or the last record not marked last). The state returns to closed.
  bool EndDocument();
  // Sets the discard flag (the rest of the document is dropped).
  void Discard() { discard_ = true; }

  std::uint32_t StateBits() const;
  bool Discarding() const { return discard_; }
  std::uint32_t ZipSize() const { return zipSize_; }
  std::uint32_t ZipBytesWritten() const { return zipWritten_; }
  std::uint32_t LastZipFlag() const { return lastZip_; }
  std::size_t HeldLength() const { return held_.size(); }

  // The steps of Write, each on a buffer as its name says.
  // A buffer that starts with a record: one or more records and zips.
  void ParseFilterPipelineRecord(const std::uint8_t* data, std::size_t size);
  // A buffer while card data is in progress: the zip's next bytes, then the records that follow.
  void ContinueRecordData(const std::uint8_t* data, std::size_t size);
  // Queues the card when its zip is complete.
  bool CompleteZipIfDone();
  // The escape-command scan of a raw document.
  void ParseCommandLines(const std::uint8_t* data, std::size_t size);

 private:
  // Reads the record at `record` (500 bytes); false (the document is aborted) when it is broken.
  bool TakeRecord(const std::uint8_t* record);
  // Writes the zip bytes at the front of the buffer; the count taken, or SIZE_MAX on failure.
  std::size_t FeedZip(const std::uint8_t* data, std::size_t size);
  // Completes a record held from an earlier call with the front of this buffer; the bytes used.
  std::size_t CompleteHeldRecord(const std::uint8_t* data, std::size_t size, bool& done);
  void Fail(const char* why);
  void CommandLine(std::string_view line);

  IJobStreamTarget& target_;
  bool waitingFirst_ = false;
  bool cardInProgress_ = false;
  bool commandDocument_ = false;  // a command line came: later buffers are scanned for more
  bool discard_ = false;
  std::uint32_t zipSize_ = 0;
  std::uint32_t zipWritten_ = 0;
  std::uint32_t lastZip_ = 1;
  std::vector<std::uint8_t> held_;  // the start of a record cut short
  std::string line_;                // a command line not yet ended by its carriage return
  bool inLine_ = false;
};
