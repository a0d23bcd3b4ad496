/*
 * Keeps recent requests in a deque, totals per operation in a map and, once a file is open, one
 * line per record on disk. Add numbers an entry and hands the number back; SetFault later uses it
 * to find the same entry. One mutex guards the window, the counts, the counter and the file.
 * Readers copy under it, so callers work on snapshots.
 */
#include "Journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace emulator {

namespace {

std::string NowText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder within the second: 5042 ms after the epoch is second 5 and ".042".
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // gmtime_r fills the local struct; Add calls this before taking the lock, so a shared static
  // buffer would be a race.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace

Journal::~Journal() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Journal::WriteTo(const std::string& path) {
  // "a" keeps the lines of earlier runs, "e" closes the file in executed child processes. Opening
  // before the swap leaves the current file in use when this fails.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  return true;
}

// The caller holds lock_. Bytes that are not UTF-8 are replaced, where dump would otherwise throw,
// and the flush lets a reader see each line at once.
void Journal::AppendLineLocked(const nlohmann::json& line) {
  if (file_ == nullptr) return;
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

std::uint64_t Journal::Add(JournalEntry entry) {
  if (entry.time.empty()) entry.time = NowText();
  std::lock_guard<std::mutex> guard(lock_);
  // Numbering and appending under one lock keep the sequence numbers in the window consecutive,
  // which SetFault's indexing relies on.
  entry.sequence = ++sequence_;
  ++counts_[entry.operation];
  // Must come before the push below, which moves the entry away.
  AppendLineLocked(JournalEntryToJson(entry));
  while (entries_.size() >= kWindow) entries_.pop_front();
  entries_.push_back(std::move(entry));
  return sequence_;
}

void Journal::SetFault(std::uint64_t sequence, int status, const std::string& code, const std::string& reason) {
  const nlohmann::json fault = {{"status", status}, {"code", code}, {"reason", reason}};
  std::lock_guard<std::mutex> guard(lock_);
  AppendLineLocked({{"sequence", sequence}, {"fault", fault}});
  // A window of 2018 to 3017 puts sequence 2020 at index 2. Numbers outside it, or an emptied
  // window, stop here with only the file line written.
  if (entries_.empty() || sequence < entries_.front().sequence || sequence > entries_.back().sequence) return;
  entries_[static_cast<std::size_t>(sequence - entries_.front().sequence)].fault = fault;
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {entries_.begin(), entries_.end()};
}

std::vector<JournalEntry> Journal::Faults() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<JournalEntry> faults;
  for (const JournalEntry& e : entries_)
    if (!e.fault.is_null()) faults.push_back(e);
  return faults;
}

// Searches the window only, so in a long run it can give fewer entries than Count reports.
std::vector<JournalEntry> Journal::Entries(std::string_view operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<JournalEntry> matching;
  for (const JournalEntry& e : entries_)
    if (e.operation == operation) matching.push_back(e);
  return matching;
}

std::size_t Journal::Count(std::string_view operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The map's transparent comparator takes the string_view as it is, and find adds no zero entry
  // for an unknown operation.
  const auto found = counts_.find(operation);
  return found == counts_.end() ? 0 : found->second;
}

std::map<std::string, std::size_t> Journal::CountsByOperation() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {counts_.begin(), counts_.end()};
}

std::string Journal::Dump() const {
  const std::vector<JournalEntry> entries = Entries();
  std::string text;
  std::size_t number = 0;
  for (const JournalEntry& e : entries) {
    // The number is the position in this snapshot, not the sequence: after 3017 requests "#1" is
    // sequence 2018.
    text += "#" + std::to_string(++number) + " " + e.time + " " + e.frontEnd + " " + e.operation;
    if (e.transaction) text += " transaction " + std::to_string(*e.transaction);
    if (!e.members.empty()) text += " " + e.members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& [name, value] : e.parameters) text += " " + name + "=" + value;
    for (const auto& [type, size] : e.attachments) text += " [" + type + ", " + std::to_string(size) + " bytes]";
    if (!e.fault.is_null())
      text += " -> fault " + e.fault.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "\n";
  }
  return text.empty() ? "(no requests)\n" : text;
}

// sequence_ and the file are left alone, so numbers stay unique over the run and a late SetFault
// cannot hit a newer entry.
void Journal::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
  counts_.clear();
}

nlohmann::json JournalEntryToJson(const JournalEntry& e) {
  nlohmann::json j;
  j["frontEnd"] = e.frontEnd;
  j["operation"] = e.operation;
  j["members"] = e.members;
  j["parameters"] = nlohmann::json::array();
  for (const auto& [name, value] : e.parameters) j["parameters"].push_back({{"name", name}, {"value", value}});
  j["attachments"] = nlohmann::json::array();
  for (const auto& [type, size] : e.attachments) j["attachments"].push_back({{"contentType", type}, {"size", size}});
  j["transaction"] = e.transaction ? nlohmann::json(*e.transaction) : nlohmann::json(nullptr);
  j["time"] = e.time;
  j["sequence"] = e.sequence;
  // The key is absent without a fault, so readers can test for its presence.
  if (!e.fault.is_null()) j["fault"] = e.fault;
  return j;
}

nlohmann::json Journal::ToJson() const {
  nlohmann::json all = nlohmann::json::array();
  // Entries() takes the lock itself; holding lock_ here would deadlock.
  for (const JournalEntry& e : Entries()) all.push_back(JournalEntryToJson(e));
  return all;
}

}  // namespace emulator
