#include "JobStreamIntake.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "trace/Trace.h"

namespace {

constexpr std::size_t kRecordSize = kFilterpipelineDataSize;
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
constexpr std::uint8_t kCarriageReturn = 13;

// The signature as the record's first bytes carry it (UTF-16LE).
constexpr std::size_t kSignatureBytes = kFilterpipelineDataSignature.size() * 2;
const std::array<std::uint8_t, kSignatureBytes>& SignatureBytes() {
  static const std::array<std::uint8_t, kSignatureBytes> bytes = [] {
    std::array<std::uint8_t, kSignatureBytes> b{};
    for (std::size_t i = 0; i < kFilterpipelineDataSignature.size(); ++i) {
      b[2 * i] = static_cast<std::uint8_t>(kFilterpipelineDataSignature[i] & 0xFF);
      b[2 * i + 1] = static_cast<std::uint8_t>(kFilterpipelineDataSignature[i] >> 8);
    }
    return b;
  }();
  return bytes;
}

enum class Lead { Record, MaybeRecord, Other };

// What the start of a buffer is: a card record (its leading text, within the bytes present,
// holds the signature), possibly one (the bytes are too few and begin as the signature does), or
// something else.
Lead ClassifyLead(const std::uint8_t* data, std::size_t size) {
  if (HasFilterpipelineSignature(std::span<const std::uint8_t>(data, size))) return Lead::Record;
  if (size < kSignatureBytes && std::memcmp(data, SignatureBytes().data(), size) == 0) return Lead::MaybeRecord;
  return Lead::Other;
}

}  // namespace

void CJobStreamIntake::StartDocument() {
  waitingFirst_ = true;
  cardInProgress_ = false;
  commandDocument_ = false;
  discard_ = false;
  zipSize_ = 0;
  zipWritten_ = 0;
  lastZip_ = 1;
  held_.clear();
  line_.clear();
  inLine_ = false;
}

std::uint32_t CJobStreamIntake::StateBits() const {
  return (cardInProgress_ ? kCardDataInProgress : 0u) | (waitingFirst_ ? kWaitingForFirstRecord : 0u);
}

void CJobStreamIntake::Write(const std::uint8_t* data, std::size_t size) {
  if (discard_ || size == 0 || data == nullptr) return;
  if (!held_.empty() && waitingFirst_ && !cardInProgress_ && held_.size() < kSignatureBytes) {
    // The first buffers began as a record does but were too short to tell: decide with the
    // signature's bytes complete.
    std::size_t take = std::min(kSignatureBytes - held_.size(), size);
    std::vector<std::uint8_t> lead(held_);
    lead.insert(lead.end(), data, data + take);
    Lead kind = ClassifyLead(lead.data(), lead.size());
    if (kind == Lead::MaybeRecord) {
      held_ = std::move(lead);
      return;
    }
    if (kind == Lead::Other) {
      TRACE_WARNING("%zu held bytes at the start of the document are not a card record: dropped", held_.size());
      held_.clear();
    }
  }
  if (!held_.empty()) {
    bool done = false;
    std::size_t used = CompleteHeldRecord(data, size, done);
    if (!done) return;
    ContinueRecordData(data + used, size - used);
    return;
  }
  if (waitingFirst_ && !cardInProgress_) {
    if (inLine_) {
      ParseCommandLines(data, size);
      return;
    }
    switch (ClassifyLead(data, size)) {
      case Lead::Record: ParseFilterPipelineRecord(data, size); return;
      case Lead::MaybeRecord: held_.assign(data, data + size); return;
      case Lead::Other: break;
    }
    if (data[0] == kEscape || commandDocument_) {
      ParseCommandLines(data, size);
    } else {
      TRACE_INFO("%zu bytes that are neither a card record nor a command line: dropped", size);
    }
    return;
  }
  if (cardInProgress_) ContinueRecordData(data, size);
}

std::size_t CJobStreamIntake::CompleteHeldRecord(const std::uint8_t* data, std::size_t size, bool& done) {
  done = false;
  std::size_t take = std::min(kRecordSize - held_.size(), size);
  held_.insert(held_.end(), data, data + take);
  if (held_.size() < kRecordSize) return take;
  std::vector<std::uint8_t> record = std::move(held_);
  held_.clear();
  TRACE_VERBOSE("card record joined from the held bytes and %zu new ones", take);
  if (!TakeRecord(record.data())) return size;
  std::size_t zip = FeedZip(data + take, size - take);
  if (zip == kFailed) return size;
  done = true;
  return take + zip;
}

void CJobStreamIntake::ParseFilterPipelineRecord(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !discard_) {
    if (size < kRecordSize) {
      // The rest of the record comes with the next call.
      held_.assign(data, data + size);
      zipSize_ = 0;
      zipWritten_ = 0;
      TRACE_VERBOSE("card record cut short: %zu bytes held", size);
      return;
    }
    if (!TakeRecord(data)) return;
    data += kRecordSize;
    size -= kRecordSize;
    std::size_t zip = FeedZip(data, size);
    if (zip == kFailed) return;
    data += zip;
    size -= zip;
  }
}

bool CJobStreamIntake::TakeRecord(const std::uint8_t* bytes) {
  FilterpipelineDataRead read = ReadFilterpipelineData(std::span<const std::uint8_t>(bytes, kRecordSize));
  if (!read.ok()) {
    zipSize_ = 0;
    zipWritten_ = 0;
    Fail(read.error.c_str());
    return false;
  }
  const FilterpipelineData& record = read.record;
  if (record.zipFileSize > kMaxZipSize) {
    TRACE_ERROR("card record announces a zip of %u bytes (at most %u)", record.zipFileSize, kMaxZipSize);
    zipSize_ = 0;
    zipWritten_ = 0;
    Fail("zip size out of range");
    return false;
  }
  zipSize_ = record.zipFileSize;
  zipWritten_ = 0;
  lastZip_ = record.isLastZipInJob;
  TRACE_INFO("card record: zip %u bytes, side %u, two-sided %u, last %u, copy %u of %u", zipSize_,
             unsigned(record.cardSide), unsigned(record.twoSidedCard), unsigned(record.isLastZipInJob),
             record.copyNumber, record.numberOfCopies);
  if (!target_.BeginCard(record)) {
    zipSize_ = 0;
    Fail("the card's job pipe could not be made");
    return false;
  }
  cardInProgress_ = true;
  waitingFirst_ = false;
  if (zipSize_ == 0) TRACE_WARNING("card record without a zip: nothing is queued for it");
  return true;
}

std::size_t CJobStreamIntake::FeedZip(const std::uint8_t* data, std::size_t size) {
  if (zipSize_ == 0) return 0;
  std::size_t take = std::min<std::size_t>(size, zipSize_ - zipWritten_);
  if (take > 0) {
    if (!target_.WriteCardData(data, take)) {
      Fail("the zip bytes could not be written to the card's job pipe");
      return kFailed;
    }
    zipWritten_ += static_cast<std::uint32_t>(take);
  }
  CompleteZipIfDone();
  return take;
}

bool CJobStreamIntake::CompleteZipIfDone() {
  if (zipSize_ == 0 || zipWritten_ != zipSize_) return false;
  TRACE_INFO("zip of %u bytes complete: card queued", zipSize_);
  zipSize_ = 0;
  zipWritten_ = 0;
  target_.QueueCard();
  return true;
}

void CJobStreamIntake::ContinueRecordData(const std::uint8_t* data, std::size_t size) {
  if (discard_) return;
  if (zipSize_ != 0) {
    std::size_t zip = FeedZip(data, size);
    if (zip == kFailed) return;
    data += zip;
    size -= zip;
  }
  if (size > 0) ParseFilterPipelineRecord(data, size);
}

void CJobStreamIntake::ParseCommandLines(const std::uint8_t* data, std::size_t size) {
  commandDocument_ = true;
  std::size_t i = 0;
  while (i < size) {
    if (!inLine_) {
      if (data[i++] != kEscape) continue;
      inLine_ = true;
      line_.clear();
    }
    // Copy up to the carriage return, the end of the data, or a full line buffer.
    while (i < size && line_.size() < kCommandLineBuffer - 1 && data[i] != kCarriageReturn)
      line_.push_back(static_cast<char>(data[i++]));
    if (i < size && data[i] == kCarriageReturn) {
      ++i;
    } else if (line_.size() < kCommandLineBuffer - 1) {
      return;  // the line goes on in the next call
    }
    inLine_ = false;
    CommandLine(line_);
    if (discard_) return;
  }
}

void CJobStreamIntake::CommandLine(std::string_view line) {
  if (line.find("VLQ_JS") != std::string_view::npos) {
    TRACE_INFO("command line VLQ_JS: raw printer job starts");
    target_.StartRawJob(line);
  } else if (line.find("VLQ_JE") != std::string_view::npos) {
    TRACE_INFO("command line VLQ_JE: raw printer job ends");
    target_.EndRawJob(line);
  } else {
    TRACE_INFO("command line of %zu bytes ignored", line.size());
  }
}

void CJobStreamIntake::Fail(const char* why) {
  TRACE_ERROR("job stream broken (%s): the document is aborted and its other data dropped", why);
  discard_ = true;
  held_.clear();
  target_.AbortJob();
}

bool CJobStreamIntake::EndDocument() {
  if (inLine_ && !discard_) {
    // The end of the document ends its last command line.
    inLine_ = false;
    CommandLine(line_);
  }
  bool unfinished = !discard_ && ((zipSize_ != 0 && zipSize_ != zipWritten_) || lastZip_ == 0 || !held_.empty());
  if (unfinished)
    TRACE_WARNING("document ends inside a card: zip %u of %u bytes, last-zip mark %u, %zu record bytes held",
                  zipWritten_, zipSize_, lastZip_, held_.size());
  waitingFirst_ = false;
  cardInProgress_ = false;
  commandDocument_ = false;
  zipSize_ = 0;
  zipWritten_ = 0;
  held_.clear();
  line_.clear();
  inLine_ = false;
  return unfinished;
}
