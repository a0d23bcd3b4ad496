#include "Journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace emulator {

namespace {

// The journal keeps the most recent entries; a long-running printer does not grow without bound.
constexpr std::size_t kMaxEntries = 100000;

std::string NowText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace

void Journal::Add(JournalEntry entry)
{
    if (entry.time.empty())
        entry.time = NowText();
    std::lock_guard<std::mutex> guard(lock_);
    if (entries_.size() >= kMaxEntries)
        entries_.erase(entries_.begin(), entries_.begin() + kMaxEntries / 10);
    entries_.push_back(std::move(entry));
}

std::vector<JournalEntry> Journal::Entries() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

std::vector<JournalEntry> Journal::Entries(std::string_view operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<JournalEntry> matching;
  for (const JournalEntry& e : entries_)
    if (e.operation == operation) matching.push_back(e);
  return matching;
}

std::size_t Journal::Count(std::string_view operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t count = 0;
  for (const JournalEntry& e : entries_) count += e.operation == operation;
  return count;
}

std::map<std::string, std::size_t> Journal::CountsByOperation() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::map<std::string, std::size_t> counts;
  for (const JournalEntry& e : entries_) ++counts[e.operation];
  return counts;
}

std::string Journal::Dump() const {
  const std::vector<JournalEntry> entries = Entries();
  std::string text;
  std::size_t number = 0;
  for (const JournalEntry& e : entries) {
    text += "#" + std::to_string(++number) + " " + e.time + " " + e.frontEnd + " " + e.operation;
    if (e.transaction) text += " transaction " + std::to_string(*e.transaction);
    if (!e.members.empty()) text += " " + e.members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& [name, value] : e.parameters) text += " " + name + "=" + value;
    for (const auto& [type, size] : e.attachments) text += " [" + type + ", " + std::to_string(size) + " bytes]";
    text += "\n";
  }
  return text.empty() ? "(no requests)\n" : text;
}

void Journal::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

nlohmann::json JournalEntryToJson(const JournalEntry& e)
{
    nlohmann::json j;
    j["frontEnd"] = e.frontEnd;
    j["operation"] = e.operation;
    j["members"] = e.members;
    j["parameters"] = nlohmann::json::array();
    for (const auto& [name, value] : e.parameters)
        j["parameters"].push_back({{"name", name}, {"value", value}});
    j["attachments"] = nlohmann::json::array();
    for (const auto& [type, size] : e.attachments)
        j["attachments"].push_back({{"contentType", type}, {"size", size}});
    j["transaction"] = e.transaction ? nlohmann::json(*e.transaction) : nlohmann::json(nullptr);
    j["time"] = e.time;
    return j;
}

nlohmann::json Journal::ToJson() const
{
    nlohmann::json all = nlohmann::json::array();
    for (const JournalEntry& e : Entries())
        all.push_back(JournalEntryToJson(e));
    return all;
}

}  // namespace emulator
