// The journal of every request the printer received: front end, operation, its members, its
// parameters in order, the attachments' MIME types and sizes, the USB transaction number, the
// arrival time and, for a request answered with a fault, the fault (HTTP status, fault code,
// reason). Tests and the main job read it through the control interface. Memory stays bounded in a
// long run: the most recent kWindow entries are kept, while the counts by operation cover the
// whole run; when given a file, every entry is also appended to it as one JSON line (and each
// fault as a line naming its entry's sequence number).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace emulator {

struct JournalEntry {
  std::string frontEnd;   // "http", "https", "usb"
  std::string operation;  // "TOVL2:StartJob3", "GET /", "(bad request)", ...
  nlohmann::json members = nlohmann::json::object();
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::pair<std::string, std::size_t>> attachments;  // MIME type, bytes
  std::optional<std::uint64_t> transaction;
  std::string time;            // UTC, ISO 8601 with milliseconds
  std::uint64_t sequence = 0;  // 1, 2, ... over the whole run
  // Null, or {"status": 400, "code": "SOAP-ENV:Sender", "reason": "..."} of the fault answered.
  nlohmann::json fault;
};

class Journal {
 public:
  // About 1.5 KB an entry: the requests of some 85 cards, more than any one test reads.
  static constexpr std::size_t kWindow = 1000;

  // Gives the entry's sequence number.
  std::uint64_t Add(JournalEntry entry);
  // Records the fault answered to the request of entry `sequence`; an entry that has left the
  // window is recorded in the file only.
  void SetFault(std::uint64_t sequence, int status, const std::string& code, const std::string& reason);
  // Appends every entry from now on to this file (JSON lines); false when it cannot be opened.
  bool WriteTo(const std::string& path);
  // The entries answered with a fault, in arrival order.
  std::vector<JournalEntry> Faults() const;
  std::vector<JournalEntry> Entries() const;
  // The entries of one operation ("TOVL2:StartJob3", "GET /", ...), in arrival order.
  std::vector<JournalEntry> Entries(std::string_view operation) const;
  // How many requests of one operation arrived, and of each operation.
  std::size_t Count(std::string_view operation) const;
  std::map<std::string, std::size_t> CountsByOperation() const;
  // The journal as text for a person: one line per entry (number, time, front end, operation,
  // transaction, members, parameters, attachments).
  std::string Dump() const;
  nlohmann::json ToJson() const;
  void Clear();

 private:
  void AppendLineLocked(const nlohmann::json& line);

  mutable std::mutex lock_;
  std::deque<JournalEntry> entries_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  std::uint64_t sequence_ = 0;
  std::FILE* file_ = nullptr;

 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
};

nlohmann::json JournalEntryToJson(const JournalEntry& entry);

}  // namespace emulator
