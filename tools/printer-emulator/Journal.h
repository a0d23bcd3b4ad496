// The journal of every request the printer received: front end, operation, its members, its
// parameters in order, the attachments' MIME types and sizes, the USB transaction number and the
// arrival time. Tests and the main job read it through the control interface.
#pragma once

#include <cstdint>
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
    std::string frontEnd;  // "http", "https", "usb"
    std::string operation; // "TOVL2:StartJob3", "GET /", "(bad request)", ...
    nlohmann::json members = nlohmann::json::object();
    std::vector<std::pair<std::string, std::string>> parameters;
    std::vector<std::pair<std::string, std::size_t>> attachments;  // MIME type, bytes
    std::optional<std::uint64_t> transaction;
    std::string time;  // UTC, ISO 8601 with milliseconds
};

class Journal {
public:
    void Add(JournalEntry entry);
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
    mutable std::mutex lock_;
    std::vector<JournalEntry> entries_;
};

nlohmann::json JournalEntryToJson(const JournalEntry& entry);

}  // namespace emulator
