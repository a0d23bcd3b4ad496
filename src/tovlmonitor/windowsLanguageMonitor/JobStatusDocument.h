// The JobStatus document: the request that names a printer job, and the answer with the job's
// state as the job list knows it.
#pragma once

#include <cstdint>
#include <string>

// The printer job id of a request (<JobStatus><PrinterJobID>n</PrinterJobID></JobStatus>, UTF-16).
// A request that does not parse or lacks the element leaves `printerJobId` unchanged; a text that
// holds no number sets nothing either. Each failure is traced; nothing throws.
void ReadJobStatusRequest(const std::u16string& request, std::int32_t& printerJobId);

// What the answer says of one job.
struct JobStatusValues {
  std::string clientId;
  std::uint32_t windowsJobId = 0;
  std::uint32_t printerJobId = 0;
  const char* jobState = "NotAvailable";
  std::uint32_t restartCount = 0;
};

// The state word of a job: "NotAvailable" without an entry; on a kiosk printer a card state of 1
// or 2 gives "CardReadyToRetrieve" or "CardNotRetrieved"; then the entry's result: 0
// "JobSucceeded", 1 "JobFailed", 2 "JobCancelled", any other value "JobActive".
const char* JobStateWord(bool hasEntry, bool kiosk, std::uint32_t kioskStatus, std::uint32_t result);

// The answer as UTF-8 text, one element per line, tab-indented. With `debugFileName` it is also
// saved there; a copy that cannot be saved is only traced. Throws std::bad_alloc when memory runs
// out.
std::string BuildJobStatusXml(const JobStatusValues& values, const char16_t* debugFileName = nullptr);
