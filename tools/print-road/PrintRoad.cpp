#include "PrintRoad.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <nlohmann/json.hpp>

#include "FaultModes.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "common/FilterpipelineData.h"
#include "common/UserSession.h"
#include "common/ZipArchive.h"
#include "common/files/ConfigFile.h"
#include "imaging/FontFiles.h"
#include "imaging/XpsRasterization.h"
#include "printdriver/DriverDescription.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerSocket.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "ui/WindowTable.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/PipelineHost.h"
#include "xps/SpoolerPipeline.h"
#include "xps/prntvpt.h"

extern char** environ;

namespace printroad {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kQueue[] = u"Orvanta";
constexpr char16_t kDriver[] = u"Orvanta";
constexpr char16_t kMonitorName[] = u"VLQ Language Monitor";
constexpr char16_t kMonitorModule[] = u"vlq07mon.dll";
constexpr char16_t kUsbPort[] = u"USB001";
constexpr char16_t kNetworkPort[] = u"VLQ07 Network Port";
constexpr char16_t kUsbDeviceId[] = u"USB\\VID_0F3E&PID_0100\\CARD01";
constexpr char kFontFolder[] = "/usr/share/fonts/truetype/dejavu";
// The console user the road logs on, in whose session the monitor starts the notification client.
constexpr char kConsoleUser[] = "operator";
constexpr std::uint32_t kConsoleSession = 1;
// The condition the printer raises when its ribbon has run out: one of those the monitor shows the
// user at once, whatever the printer's state.
constexpr std::uint32_t kRibbonOutCondition = 171;

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The size, depth and resolution of a PNG file from its IHDR and pHYs chunks.
void ReadPngFacts(const std::string& bytes, CardItem& item) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 33 || bytes.compare(0, 8, kSignature, 8) != 0) return;
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  item.image = true;
  item.width = u32(16);
  item.height = u32(20);
  const unsigned depth = std::uint8_t(bytes[24]);
  const unsigned colourType = std::uint8_t(bytes[25]);
  const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  item.bitsPerPixel = depth * channels;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = u32(at);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "pHYs" && length >= 9 && at + 8 + 9 <= bytes.size() && bytes[at + 16] == 1) {
      item.dpiX = static_cast<unsigned>(u32(at + 8) * 0.0254 + 0.5);
      item.dpiY = static_cast<unsigned>(u32(at + 12) * 0.0254 + 0.5);
    }
    if (type == "IDAT" || type == "IEND" || length > bytes.size()) break;
    at += 12 + static_cast<std::size_t>(length);
  }
}

CardItem ItemOf(const fs::path& path) {
  CardItem item;
  item.name = path.filename().string();
  item.path = path.string();
  std::error_code ec;
  item.bytes = fs::file_size(path, ec);
  if (path.extension() == ".png") {
    std::string bytes;
    if (ReadWholeFile(item.path, bytes)) ReadPngFacts(bytes, item);
  }
  return item;
}

// The printer messages the notification client shows: its message boxes of the road's queue
// (their caption is the queue's name, "\\<server>\Orvanta" when the monitor names the queue with
// its server), oldest first.
std::vector<ui::TableWindow> MessageBoxesShown(const std::u16string& queue) {
  std::vector<ui::TableWindow> boxes;
  for (ui::TableWindow& w : ui::OpenWindows()) {
    const std::size_t slash = w.caption.rfind(u'\\');
    const std::u16string name = slash == std::u16string::npos ? w.caption : w.caption.substr(slash + 1);
    if (w.className == u"#32770" && name == queue) boxes.push_back(std::move(w));
  }
  return boxes;
}

// The button a user presses for the answer: resume is OK (or Retry), cancel is Cancel; a box
// without that button gets its first one.
int ButtonFor(const ui::TableWindow& box, OnMessage answer) {
  const std::vector<int> wanted =
      answer == OnMessage::kResume ? std::vector<int>{IDOK, IDRETRY} : std::vector<int>{IDCANCEL};
  for (int id : wanted)
    for (const ui::TableButton& b : box.buttons)
      if (b.id == id) return id;
  return box.buttons.empty() ? IDOK : box.buttons.front().id;
}

// The printer's jobs and conditions now, without waiting.
emulator::StatusSnapshot JobsAndConditions(emulator::PrinterModel& model) {
  emulator::StatusQuery query;
  query.maxSeconds = 0;
  query.includeCounters = query.includeSupplies = query.includeSettings = false;
  query.includeNetworkAdapters = query.includeSensors = query.includeTunnels = false;
  query.includeCloud = query.includeWifi = false;
  return model.WaitForStatus(query);
}

// True while a job of the printer takes actions (it runs, waits for its client or is held).
bool PrinterTakesActions(emulator::PrinterModel& model) {
  for (const emulator::JobRecord& job : JobsAndConditions(model).jobs)
    if (job.takingActions) return true;
  return false;
}

// The card folders (card-NNNN) of the printer's output folder.
std::set<std::string> CardFolders(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_directory() && it->path().filename().string().rfind("card-", 0) == 0)
      names.insert(it->path().filename().string());
  return names;
}

PrintedCard ReadCard(const fs::path& folder) {
  PrintedCard card;
  card.folder = folder.string();
  card.number = std::atoi(folder.filename().string().c_str() + 5);
  std::string text;
  if (ReadWholeFile((folder / "summary.json").string(), text)) {
    const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
    if (summary.is_object()) {
      card.finished = summary.value("finished", false);
      card.failed = summary.value("failed", false);
      card.cancelled = summary.value("cancelled", false);
      if (summary.contains("actions") && summary["actions"].is_array())
        for (const auto& action : summary["actions"])
          if (action.is_object()) card.actions.push_back(action.value("type", ""));
    }
  }
  std::error_code ec;
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    if (fs::is_directory(entry)) {
      CardSide side;
      side.side = entry.filename().string();
      std::vector<fs::path> files;
      for (auto it = fs::directory_iterator(entry, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        files.push_back(it->path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        if (file.filename() == "preview.png")
          side.preview = file.string();
        else
          side.items.push_back(ItemOf(file));
      }
      card.sides.push_back(std::move(side));
    } else if (entry.filename() != "summary.json") {
      card.cardItems.push_back(ItemOf(entry));
    }
  }
  // The front first, whatever the names sort as.
  std::stable_sort(card.sides.begin(), card.sides.end(),
                   [](const CardSide& a, const CardSide& b) { return a.side == "front" && b.side != "front"; });
  return card;
}

// The cards the printer made for one document: the card folders that appear after it was
// submitted. A folder whose card has ended (printed, failed or cancelled) is read once.
class CardTally {
 public:
  explicit CardTally(std::string folder) : folder_(std::move(folder)), before_(CardFolders(folder_)) {}

  // How many of the document's cards the printer has ended so far.
  int Ended() {
    for (const std::string& name : CardFolders(folder_)) {
      if (before_.count(name) || ended_.count(name)) continue;
      const PrintedCard card = ReadCard(fs::path(folder_) / name);
      if (card.finished || card.failed || card.cancelled) ended_.insert(name);
    }
    return static_cast<int>(ended_.size());
  }
  // The document's cards as the printer left them, in the printer's order.
  std::vector<PrintedCard> Cards() const {
    std::vector<PrintedCard> cards;
    for (const std::string& name : CardFolders(folder_))
      if (!before_.count(name)) cards.push_back(ReadCard(fs::path(folder_) / name));
    return cards;
  }

 private:
  std::string folder_;
  std::set<std::string> before_;
  std::set<std::string> ended_;
};

// The end of a job that stopped moving: renewed whenever the job's progress mark changes, it
// passes once the mark has stayed the same for the stall time.
class StallWatch {
 public:
  explicit StallWatch(std::uint32_t stallMs) : stall_(stallMs), since_(std::chrono::steady_clock::now()) {}

  // Notes the job's progress mark; false once it has not changed for the stall time.
  bool Moving(const std::string& mark) {
    const auto now = std::chrono::steady_clock::now();
    if (mark != mark_) {
      mark_ = mark;
      since_ = now;
    }
    return now - since_ < stall_;
  }
  // A wait of at most `ms` that does not pass the stall's end (at least 1 ms).
  std::uint32_t WaitMs(std::uint32_t ms) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_ + stall_ - std::chrono::steady_clock::now());
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 1, ms));
  }

 private:
  std::chrono::milliseconds stall_;
  std::chrono::steady_clock::time_point since_;
  std::string mark_;
};

// The cards of a document that were not printed, by their number in it ("card 2 of 3 cancelled
// at the printer, ..."); empty when every card printed.
std::string MissingCards(const std::vector<PrintedCard>& cards, int expected) {
  std::string missing;
  const int total = std::max<int>(expected, static_cast<int>(cards.size()));
  for (int i = 0; i < total; ++i) {
    const PrintedCard* card = i < static_cast<int>(cards.size()) ? &cards[i] : nullptr;
    if (card && card->finished && !card->failed && !card->cancelled) continue;
    missing += (missing.empty() ? "" : ", ") + std::string("card ") + std::to_string(i + 1) + " of " +
               std::to_string(total) +
               (!card             ? " never reached the printer"
                : card->cancelled ? " cancelled at the printer"
                : card->failed    ? " failed at the printer"
                                  : " left unfinished in the printer");
  }
  return missing;
}

// The requests of the printer's journal that move a job (starts, also those refused, data,
// actions, ends, cancels, resumes, the answers to its messages); status queries do not.
std::uint64_t JobRequests(const emulator::Journal& journal) {
  std::uint64_t count = 0;
  for (const auto& [operation, n] : journal.CountsByOperation())
    if (operation.find("Job") != std::string::npos || operation.find("Submit") != std::string::npos ||
        operation.find("Message") != std::string::npos)
      count += n;
  return count;
}

const char* StageName(spooler::JobStage stage) {
  switch (stage) {
    case spooler::JobStage::kSpooling: return "spooling";
    case spooler::JobStage::kQueued: return "queued";
    case spooler::JobStage::kPrinting: return "in the filter pipeline and the language monitor";
    case spooler::JobStage::kPrinted: return "sent to the printer, cards printing";
    case spooler::JobStage::kFailed: return "failed";
  }
  return "?";
}

const char* PrinterJobState(int state) {
  switch (state) {
    case emulator::kJobQueued: return "queued";
    case emulator::kJobRunning: return "printing";
    case emulator::kJobBlocked: return "blocked";
    case emulator::kJobSucceeded: return "succeeded";
    case emulator::kJobFailed: return "failed";
    case emulator::kJobCancelled: return "cancelled";
    default: return "in another state";
  }
}

// Counts the card records of the card stream on its way to the port (the renderer's output, as
// the language monitor receives it), and tells each card side as it passes.
class CardStreamCounter {
 public:
  explicit CardStreamCounter(std::function<void(const std::string&)> progress) : progress_(std::move(progress)) {}

  void Add(const BYTE* data, std::size_t size) {
    while (size > 0 && !broken_) {
      if (skip_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
        skip_ -= n;
        data += n;
        size -= n;
        continue;
      }
      const std::size_t n = std::min(size, kFilterpipelineDataSize - header_.size());
      header_.append(reinterpret_cast<const char*>(data), n);
      data += n;
      size -= n;
      if (header_.size() < kFilterpipelineDataSize) break;
      const auto read = ReadFilterpipelineData(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(header_.data()), header_.size()));
      header_.clear();
      if (!read.ok()) {
        broken_ = true;  // not a card stream: the monitor decides what it is
        break;
      }
      const FilterpipelineData& r = read.record;
      ++sides_;
      if (r.cardSide == 0 || !r.twoSidedCard) ++cards_;
      skip_ = r.zipFileSize;
      if (progress_)
        progress_("renderer: card " + std::to_string(cards_) + ", " + (r.cardSide == 0 ? "front" : "back") +
                  (r.numberOfCopies > 1
                       ? ", copy " + std::to_string(r.copyNumber) + " of " + std::to_string(r.numberOfCopies)
                       : std::string()) +
                  ": " + std::to_string(r.zipFileSize) + " bytes to the language monitor");
    }
  }
  int Cards() const { return cards_; }
  int Sides() const { return sides_; }

 private:
  std::function<void(const std::string&)> progress_;
  std::string header_;
  std::uint64_t skip_ = 0;
  bool broken_ = false;
  int cards_ = 0;
  int sides_ = 0;
};

std::string PrinterJobKey(const emulator::JobRecord& job) { return job.client + "/" + std::to_string(job.id); }

// Follows the printer's events (its job queue and conditions) on a thread of its own and tells
// each change as a progress line. Only what happens from its start on is told: the printer jobs
// that were there before (an earlier document's) and the conditions raised before stay untold.
class PrinterWatcher {
 public:
  PrinterWatcher(emulator::PrinterModel& model, std::function<void(const std::string&)> progress)
      : model_(model), progress_(std::move(progress)) {
    const emulator::StatusSnapshot before = JobsAndConditions(model_);
    for (const emulator::JobRecord& job : before.jobs) earlier_.insert(PrinterJobKey(job));
    if (before.nextConditionMarker > 0) marker_ = before.nextConditionMarker - 1;
    thread_ = std::thread([this] { Loop(); });
  }
  // The changes since the last look are told before the watcher ends (the document's last job's
  // end may come after the road saw its card end).
  ~PrinterWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    TellChanges(JobsAndConditions(model_));
  }

 private:
  void Loop() {
    while (!stop_) {
      emulator::StatusQuery query;
      query.includeCounters = query.includeSupplies = query.includeSettings = false;
      query.includeNetworkAdapters = query.includeSensors = query.includeTunnels = false;
      query.includeCloud = query.includeWifi = false;
      query.minConditionMarker = marker_ + 1;
      query.maxSeconds = 60;
      const std::uint64_t jobChanges = model_.JobChangeCount();
      const emulator::StatusSnapshot s = model_.WaitForStatus(query, &stop_);
      if (stop_) break;
      // A printer that holds no status request (its hold capped) answers at once: then a job's
      // change, or a second, ends the wait.
      if (!s.trigger) model_.WaitForJobChange(jobChanges, 1000);
      TellChanges(s);
    }
  }
  void TellChanges(const emulator::StatusSnapshot& s) {
    for (const emulator::ConditionRecord& c : s.conditions) {
      if (c.startMarker <= marker_) continue;
      Tell("printer: condition " + std::to_string(c.code) + (c.resolved ? " resolved" : " raised") + " (module " +
           c.module + ", severity " + std::to_string(c.severity) + ")");
    }
    if (s.nextConditionMarker > 0) marker_ = std::max(marker_, s.nextConditionMarker - 1);
    for (const emulator::JobRecord& job : s.jobs) {
      const std::string key = PrinterJobKey(job);
      if (earlier_.count(key)) continue;
      if (jobStates_[key] != job.state + 1) {
        jobStates_[key] = job.state + 1;
        Tell("printer: job " + std::to_string(job.id) + " " + PrinterJobState(job.state));
      }
      for (const emulator::ActionRecord& a : job.actions) {
        const std::string actionKey = key + "/" + std::to_string(a.id);
        if (a.state == emulator::kActionCompleted && done_.insert(actionKey).second)
          Tell("printer: card " + std::to_string(a.card) + ": " + a.type + " done");
      }
    }
  }
  void Tell(const std::string& line) {
    if (progress_) progress_(line);
  }

  emulator::PrinterModel& model_;
  std::function<void(const std::string&)> progress_;
  std::atomic<bool> stop_{false};
  std::set<std::string> earlier_;
  std::uint32_t marker_ = 0;
  std::map<std::string, int> jobStates_;
  std::set<std::string> done_;
  std::thread thread_;
};

// Pulls the printer's USB cable once, while a card of a job started after it was made prints
// (its colour panel done), and plugs it in again as soon as the printer's USB device has gone.
class CablePuller {
 public:
  CablePuller(emulator::PrinterEmulator& printer, std::function<void(const std::string&)> progress)
      : printer_(printer), progress_(std::move(progress)) {
    for (const emulator::JobRecord& job : Jobs()) before_.insert(PrinterJobKey(job));
    thread_ = std::thread([this] { Loop(); });
  }
  ~CablePuller() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<emulator::JobRecord> Jobs() { return JobsAndConditions(printer_.Model()).jobs; }
  bool ColourPrinted() {
    for (const emulator::JobRecord& job : Jobs()) {
      if (before_.count(PrinterJobKey(job))) continue;
      for (const emulator::ActionRecord& a : job.actions)
        if (a.type == "Color" && a.state == emulator::kActionCompleted) return true;
    }
    return false;
  }
  void Loop() {
    emulator::PrinterModel& model = printer_.Model();
    for (;;) {
      const std::uint64_t changes = model.JobChangeCount();
      if (stop_) return;
      if (ColourPrinted()) break;
      model.WaitForJobChange(changes, 500);  // looks at the stop flag at least twice a second
    }
    std::string error;
    printer_.Faults().Set("usbUnplug", {-1, "", nullptr}, error);
    Tell("printer: USB cable pulled");
    const bool gone = printer_.Faults().WaitInEffect("usbUnplug", 10000);
    printer_.Faults().Clear("usbUnplug");
    Tell(gone ? "printer: USB cable plugged in again" : "printer: the USB device did not go away; cable plugged in");
  }
  void Tell(const std::string& line) {
    if (progress_) progress_(line);
  }

  emulator::PrinterEmulator& printer_;
  std::function<void(const std::string&)> progress_;
  std::set<std::string> before_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The target of the first relationship of the given type in a relationships part, or empty.
std::string RelationshipTarget(const std::string& rels, const std::string& type) {
  for (std::size_t at = rels.find("<Relationship"); at != std::string::npos; at = rels.find("<Relationship", at + 1)) {
    const std::size_t end = rels.find('>', at);
    if (end == std::string::npos) break;
    const std::string element = rels.substr(at, end - at);
    auto attribute = [&](const std::string& name) -> std::string {
      const std::size_t a = element.find(" " + name + "=\"");
      if (a == std::string::npos) return {};
      const std::size_t from = a + name.size() + 3;
      const std::size_t to = element.find('"', from);
      return to == std::string::npos ? std::string() : element.substr(from, to - from);
    };
    if (attribute("Type") == type) return attribute("Target");
  }
  return {};
}

// A part name resolved against the part that names it ("/a/b/c.fpage" + "../d" = "a/d"), as a
// zip member name.
std::string ResolvePart(const std::string& base, const std::string& target) {
  fs::path path = target.rfind('/', 0) == 0 ? fs::path(target) : fs::path(base).parent_path() / target;
  std::string name = path.lexically_normal().generic_string();
  return name.rfind('/', 0) == 0 ? name.substr(1) : name;
}

std::string RelsOf(const std::string& member) {
  const fs::path p(member);
  return (p.parent_path() / "_rels" / (p.filename().string() + ".rels")).generic_string();
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The most the parts of a package may inflate to, all together, for a print ticket to be merged
// into it here (the package is rewritten whole, in memory).
constexpr std::uint64_t kMergeLimit = 256ull << 20;

bool ReadMembers(const std::string& package, Members& members, std::string& error) {
  try {
    auto archive = ZipArchive::OpenMemory(package.data(), package.size());
    const std::vector<ZipEntryInfo> entries = archive->List();
    std::uint64_t total = 0;
    for (const ZipEntryInfo& entry : entries) total += entry.uncompressedSize;
    if (total > kMergeLimit) {
      error = "its parts inflate to " + std::to_string(total >> 20) + " MiB, more than the " +
              std::to_string(kMergeLimit >> 20) + " MiB a print ticket is merged into";
      return false;
    }
    for (const ZipEntryInfo& entry : entries) members.emplace_back(entry.name, archive->ReadEntry(entry.fileIndex));
    return true;
  } catch (const std::exception& e) {
    error = std::string("not a zip package (") + e.what() + ")";
    // The reader's texts name its calls; what they mean for the file:
    const std::string what = e.what();
    if (package.empty())
      error += ": the file is empty (0 bytes)";
    else if (what == "mz_zip_reader_init_mem() failed!")
      error += ": the file is no XPS package, or it is cut short (its zip directory is missing or damaged)";
    else if (what.find("is too large") != std::string::npos)
      error += ": a part of the package is larger than a part may be";
    else if (what.find("mz_zip_reader_file_stat") != std::string::npos)
      error += ": a part of the package cannot be read (the package is damaged)";
    return false;
  }
}

std::string WriteMembers(const Members& members) {
  auto archive = ZipArchive::CreateInMemory();
  for (const auto& [name, bytes] : members) archive->AddMem(name, bytes);
  archive->Finalize();
  return archive->ResultBytes();
}

std::string* FindMember(Members& members, const std::string& name) {
  for (auto& [member, bytes] : members)
    if (member == name) return &bytes;
  return nullptr;
}

constexpr char kFixedRepresentation[] = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr char kPrintTicketRelationship[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
constexpr char kPrintSchemaFramework[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr char kRequiredResource[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

CComPtr<IStream> StreamOf(const std::string& text) {
  CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  ULONG written = 0;
  stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::string TextOf(IStream* stream) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
  return out;
}

// The delta's features and parameters over the base ticket, at job scope, through the queue's
// print-ticket provider.
bool MergeTickets(const std::string& base, const std::string& delta, std::string& merged, std::string& error) {
  HPTPROVIDER provider = nullptr;
  if (FAILED(PTOpenProvider(kQueue, 1, &provider))) {
    error = "the queue's print-ticket provider cannot be opened";
    return false;
  }
  CComPtr<IStream> baseStream = StreamOf(base), deltaStream = StreamOf(delta), result = StreamOf("");
  BSTR message = nullptr;
  const HRESULT hr =
      baseStream && deltaStream && result
          ? PTMergeAndValidatePrintTicket(provider, baseStream, deltaStream, kPTJobScope, result, &message)
          : E_OUTOFMEMORY;
  PTCloseProvider(provider);
  if (FAILED(hr)) {
    error = hr == E_DELTA_PRINTTICKET_FORMAT ? "the print ticket is not well formed"
            : hr == E_PRINTTICKET_FORMAT     ? "the document's job ticket is not well formed"
                                             : "the print tickets cannot be merged (" + Hex(hr) + ")";
    if (message) {
      error += ": " + win32::Utf16ToUtf8(message);
      SysFreeString(message);
    }
    return false;
  }
  if (message) SysFreeString(message);
  merged = TextOf(result);
  return true;
}

// A ticket that asks for the job's copy count.
std::string CopiesTicket(std::uint32_t copies) {
  std::string ticket = xps::FeaturelessPrintTicket();
  const std::size_t end = ticket.rfind("</psf:PrintTicket>");
  ticket.insert(end, "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" +
                         std::to_string(copies) + "</psf:Value></psf:ParameterInit>");
  return ticket;
}

}  // namespace

emulator::Scenario DirectToCardScenario() {
  emulator::Scenario scenario = emulator::DefaultScenario();
  for (std::string& option : scenario.identity.options)
    if (option == "PrintEngineType2") option = "PrintEngineType1";
  // No retransfer film: the ribbon alone.
  scenario.supplies.erase(std::remove_if(scenario.supplies.begin(), scenario.supplies.end(),
                                         [](const emulator::SupplyRecord& s) { return s.module.find("Film") == 0; }),
                          scenario.supplies.end());
  return scenario;
}

bool PrinterFaultOf(const std::string& name, PrinterFault& fault) {
  static const std::pair<const char*, PrinterFault> kNames[] = {{"offline", PrinterFault::kOffline},
                                                                {"ribbon-out", PrinterFault::kRibbonOut},
                                                                {"usb-unplug", PrinterFault::kUsbUnplug}};
  for (const auto& [text, value] : kNames)
    if (name == text) {
      fault = value;
      return true;
    }
  return false;
}

bool LoadDocument(const std::string& path, std::string& package, std::string& error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error = path + ": no such file";
    return false;
  }
  Members members;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string bytes;
      if (!ReadWholeFile(file.string(), bytes)) {
        error = file.string() + ": cannot be read";
        return false;
      }
      members.emplace_back(fs::relative(file, path).generic_string(), std::move(bytes));
    }
    // Font parts the pages require that the folder does not keep come from fonts-dejavu-core.
    std::set<std::string> present;
    for (const auto& [name, bytes] : members) present.insert(name);
    Members fonts;
    for (const auto& [name, bytes] : members) {
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0) continue;
      const fs::path relsPath(name);
      const std::string owner = (relsPath.parent_path().parent_path() / relsPath.stem()).generic_string();
      for (std::size_t at = bytes.find(kRequiredResource); at != std::string::npos;
           at = bytes.find(kRequiredResource, at + 1)) {
        const std::size_t target = bytes.find("Target=\"", bytes.rfind("<Relationship", at));
        if (target == std::string::npos) break;
        const std::size_t end = bytes.find('"', target + 8);
        const std::string part = ResolvePart("/" + owner, bytes.substr(target + 8, end - target - 8));
        if (present.count(part) || fs::path(part).extension() != ".ttf") continue;
        std::string font;
        const std::string source = std::string(kFontFolder) + "/" + fs::path(part).filename().string();
        if (!ReadWholeFile(source, font)) {
          error = path + ": the font part " + part + " is missing and " + source +
                  " cannot be read (install fonts-dejavu-core)";
          return false;
        }
        present.insert(part);
        fonts.emplace_back(part, std::move(font));
      }
    }
    members.insert(members.end(), fonts.begin(), fonts.end());
    // The content types first, as producers write them.
    std::stable_partition(members.begin(), members.end(),
                          [](const auto& m) { return m.first == "[Content_Types].xml"; });
    package = WriteMembers(members);
    return true;
  }
  // A package file is submitted as it is: the print system's package reader checks it (without
  // inflating more of it than it prints) and its refusal is the job's message.
  if (!ReadWholeFile(path, package)) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

bool CheckTicket(const std::string& ticket, std::string& error) {
  xmlDocPtr doc = xmlReadMemory(ticket.data(), static_cast<int>(ticket.size()), "ticket.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError* last = xmlGetLastError();
    error = std::string("the print ticket is not well formed") +
            (last && last->message ? ": " + std::string(last->message) : std::string());
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }
  const xmlNodePtr root = xmlDocGetRootElement(doc);
  const bool ticketRoot = root && xmlStrcmp(root->name, BAD_CAST "PrintTicket") == 0 && root->ns &&
                          xmlStrcmp(root->ns->href, BAD_CAST kPrintSchemaFramework) == 0;
  xmlFreeDoc(doc);
  if (!ticketRoot) error = "the print ticket's root is not a psf:PrintTicket element";
  return ticketRoot;
}

bool MergeJobTicket(std::string& package, const std::string& ticket, std::string& error) {
  if (!CheckTicket(ticket, error)) return false;
  Members members;
  if (!ReadMembers(package, members, error)) return false;
  std::string* rootRels = FindMember(members, "_rels/.rels");
  const std::string sequence = rootRels ? ResolvePart("/", RelationshipTarget(*rootRels, kFixedRepresentation)) : "";
  if (sequence.empty() || !FindMember(members, sequence)) {
    error = "the package names no fixed document sequence";
    return false;
  }
  const std::string sequenceRels = RelsOf(sequence);
  std::string* rels = FindMember(members, sequenceRels);
  std::string target = rels ? RelationshipTarget(*rels, kPrintTicketRelationship) : "";
  std::string base;
  std::string ticketPart;
  if (!target.empty()) {
    ticketPart = ResolvePart("/" + sequence, target);
    if (std::string* existing = FindMember(members, ticketPart)) base = *existing;
  }
  if (base.empty()) base = xps::FeaturelessPrintTicket();
  std::string merged;
  if (!MergeTickets(base, ticket, merged, error)) return false;
  if (ticketPart.empty()) {
    ticketPart = "Metadata/Job_PT.xml";
    for (int n = 2; FindMember(members, ticketPart); ++n) ticketPart = "Metadata/Job_PT_" + std::to_string(n) + ".xml";
    const std::string relationship = "<Relationship Id=\"RJobTicket\" Type=\"" + std::string(kPrintTicketRelationship) +
                                     "\" Target=\"/" + ticketPart + "\"/>";
    if (rels) {
      const std::size_t end = rels->rfind("</Relationships>");
      if (end == std::string::npos) {
        error = sequenceRels + " is not a relationships part";
        return false;
      }
      rels->insert(end, relationship);
    } else {
      members.emplace_back(sequenceRels,
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Relationships xmlns=\"http://schemas."
                           "openxmlformats.org/package/2006/relationships\">" +
                               relationship + "</Relationships>");
    }
    std::string* types = FindMember(members, "[Content_Types].xml");
    const std::size_t end = types ? types->rfind("</Types>") : std::string::npos;
    if (end == std::string::npos) {
      error = "[Content_Types].xml is not a content types part";
      return false;
    }
    types->insert(end, "<Override PartName=\"/" + ticketPart +
                           "\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>");
    members.emplace_back(ticketPart, merged);
  } else {
    *FindMember(members, ticketPart) = merged;
  }
  package = WriteMembers(members);
  return true;
}

struct PrintRoad::Impl {
  RoadOptions options;
  emulator::PrinterEmulator printer;
  bool spoolerStarted = false;
  pid_t spoolerDaemon = -1;  // the spooler daemon's process, when the print system runs as one
  std::string outFolder;
  DWORD lastJobId = 0;  // the newest job the road submitted or followed
  // The machine root of the process before Start, given back at Stop.
  std::optional<std::string> previousRoot;
  bool rootChanged = false;
  // The cards of each job's card stream, counted on its way to the port, and the card records
  // of every job so far.
  std::mutex countsLock;
  std::map<DWORD, int> cardsOfJob;
  std::atomic<std::uint64_t> cardRecords{0};
  // The message boxes seen so far.
  std::set<HWND> boxesSeen;

  void Tell(const std::string& line) const {
    if (options.progress) options.progress(line);
  }

  // The queue the road prints to: the one it made, or the one the installers made.
  std::u16string Queue() const { return options.installedQueue.empty() ? kQueue : options.installedQueue; }

  bool InstallDriver(std::string& error);
  // The road's own port and queue "Orvanta" of the driver.
  bool AddQueue(std::string& error);
  // The print system, embedded or as the spooler daemon.
  bool StartPrintSystem(std::string& error);

  // Makes the options' machine root the process's, until Stop.
  bool UseRoot(std::string& error) {
    std::error_code ec;
    fs::create_directories(options.root, ec);
    if (const char* root = std::getenv("VLQ07_ROOT")) previousRoot = root;
    rootChanged = true;
    ::setenv("VLQ07_ROOT", options.root.c_str(), 1);
    if (ec || win32::MachineRoot() != options.root) {
      error = "cannot use the machine root " + options.root;
      return false;
    }
    Tell("machine root " + options.root);
    return true;
  }

  int CardsOfJob(DWORD jobId) {
    std::lock_guard guard(countsLock);
    const auto it = cardsOfJob.find(jobId);
    return it == cardsOfJob.end() ? 0 : it->second;
  }

  // What shows that a job moves: its record in the print system, the card records the renderer
  // handed to the language monitor, the printer's job list (jobs started, actions done, states
  // changed) and the requests that move a printer job (a start the printer refuses and the monitor
  // tries again moves it too). The monitor's status polls do not: it polls an idle printer too.
  std::string ProgressMark(DWORD jobId) {
    std::string mark;
    spooler::JobRecord job;
    if (spooler::SpoolerStore::GetJob(jobId, job) == ERROR_SUCCESS)
      mark = std::to_string(static_cast<int>(job.stage)) + "/" + std::to_string(job.status) + "/" +
             std::to_string(job.pagesPrinted) + "/" + win32::Utf16ToUtf8(job.statusText);
    return mark + "|" + std::to_string(cardRecords.load()) + "|" + std::to_string(printer.Model().JobChangeCount()) +
           "|" + std::to_string(JobRequests(printer.Log()));
  }

  // Shows the message boxes the notification client opened since the last look and answers each
  // as the user does, asked or by the road's option: the button is pressed on the box. The
  // message is the box's title (its first line, without the service code).
  void AnswerMessages(DocumentResult& result) {
    for (const ui::TableWindow& box : MessageBoxesShown(Queue())) {
      if (!boxesSeen.insert(box.handle).second) continue;
      const std::string boxText = win32::Utf16ToUtf8(box.text);
      std::string text = boxText.substr(0, boxText.find('\n'));
      text = text.substr(0, text.find("  ["));
      result.printerMessages.push_back(text);
      Tell("printer message box \"" + win32::Utf16ToUtf8(box.caption) + "\": " + boxText);
      const OnMessage answer = options.ask ? options.ask(text) : options.onMessage;
      Tell(std::string(options.ask ? "answered: " : "answered by --on-message: ") +
           (answer == OnMessage::kResume ? "resume" : "cancel"));
      if (answer == OnMessage::kResume) PutPrinterRight();
      if (!ui::PressButton(box.handle, ButtonFor(box, answer))) Tell("the message box went before it was answered");
    }
  }
  // A user who resumes a job puts the printer right first: a job queue that was taken offline
  // is brought back online, so the resumed job can start; a ribbon that ran out is replaced, so
  // the card retried prints.
  void PutPrinterRight() {
    if (options.fault == PrinterFault::kOffline && printer.Model().SetJobQueueState(0, nullptr, nullptr))
      Tell("printer: job queue back online");
    if (options.fault == PrinterFault::kRibbonOut && printer.Model().PutRight(kRibbonOutCondition))
      Tell("printer: a new ribbon loaded");
  }
};

bool PrintRoad::Impl::InstallDriver(std::string& error) {
  // The driver directory's version folder holds what the driver package installs.
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
    error = "the driver directory is unknown";
    return false;
  }
  const std::u16string windowsFolder = std::u16string(folder) + u"\\3";
  const std::string driverFolder = win32::MapPath(windowsFolder);
  std::error_code ec;
  fs::create_directories(driverFolder, ec);
  auto copy = [&](const std::string& from, const std::string& name) {
    fs::copy_file(from, driverFolder + "/" + name, fs::copy_options::overwrite_existing, ec);
    if (ec) error = "cannot install " + name + " into the driver directory: " + ec.message();
    return !ec;
  };
  const std::string filtersSource = options.sourceFolder + "/src/filters";
  if (!copy(filtersSource + "/" + win32::Utf16ToUtf8(xps::kPipelineConfigFileName),
            win32::Utf16ToUtf8(xps::kPipelineConfigFileName)))
    return false;
  std::vector<xps::FilterConfig> filters;
  std::string message;
  if (FAILED(xps::ReadPipelineConfig(
          win32::Utf8ToUtf16(driverFolder + "/" + win32::Utf16ToUtf8(xps::kPipelineConfigFileName)), filters,
          message))) {
    error = "the pipeline configuration cannot be read: " + message;
    return false;
  }
  for (const xps::FilterConfig& filter : filters) {
    // "vlq07Topcoat.dll" is libvlq07Topcoat.so here; its class points at the driver directory.
    std::string module = win32::Utf16ToUtf8(filter.module);
    const std::string stem = module.substr(0, module.rfind('.'));
    if (!copy(options.binFolder + "/lib" + stem + ".so", "lib" + stem + ".so")) return false;
    if (FAILED(com::RegisterPlugInClass(filter.clsid, windowsFolder + u"\\" + filter.module))) {
      error = "the class of the filter " + win32::Utf16ToUtf8(filter.name) + " cannot be registered";
      return false;
    }
  }
  // The English message library, which holds the texts of the printer's messages.
  if (!copy(options.binFolder + "/libvlq07enu.so", "libvlq07enu.so")) return false;
  // The driver's configuration folder, which the installer makes.
  const std::string settings = win32::MapPath(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS));
  fs::create_directories(fs::path(settings).parent_path(), ec);
  // The user-interface module: its version the language monitor compares with its own before
  // each job; its PrintSampleCard prints the sample and test cards through rundll32.
  if (!copy(options.binFolder + "/libvlq07UI.so", "libvlq07UI.so")) return false;
  // The printer messages' road to the user: the notification library the monitor loads, the
  // notification client the monitor starts in the console user's session (it shows the message
  // boxes the road presses), and the dismiss program that withdraws a box.
  if (!copy(options.binFolder + "/libvlq07AsyncNotify.so", "libvlq07AsyncNotify.so") ||
      !copy(options.binFolder + "/vlq07ClientNotify", "vlq07ClientNotify") ||
      !copy(options.binFolder + "/vlq07DismissNotification", "vlq07DismissNotification"))
    return false;
  // The magnetic-stripe font (its stand-in), installed into the font folder and registered.
  if (DWORD e = imaging::InstallFontFile(options.binFolder + "/MagTrackJISOrvanta.ttf", u"MagTrackJISOrvanta.ttf",
                                         u"Mag Track JIS Orvanta")) {
    error = "the magnetic-stripe font cannot be installed (" + std::to_string(e) + ")";
    return false;
  }
  if (DWORD e = spooler::RegisterLanguageMonitor(kMonitorName, kMonitorModule)) {
    error = "the language monitor cannot be registered (" + std::to_string(e) + ")";
    return false;
  }
  // The driver description: every feature with its options and defaults, so that each job's
  // ticket for the user carries what the filters read, whatever produced the document.
  if (!copy(filtersSource + "/" + win32::Utf16ToUtf8(printdriver::kDescriptionFileName),
            win32::Utf16ToUtf8(printdriver::kDescriptionFileName)))
    return false;
  spooler::DriverRecord driver;
  driver.name = kDriver;
  driver.monitor = kMonitorName;
  driver.dataFile = printdriver::kDescriptionFileName;
  driver.configFile = u"vlq07ui.dll";
  if (DWORD e = spooler::SpoolerStore::AddDriver(driver)) {
    error = "the driver cannot be added (" + std::to_string(e) + ")";
    return false;
  }
  return true;
}

PrintRoad::PrintRoad() : impl_(std::make_unique<Impl>()) {}
PrintRoad::~PrintRoad() { Stop(); }

emulator::PrinterEmulator& PrintRoad::Printer() { return impl_->printer; }
const std::string& PrintRoad::OutputFolder() const { return impl_->outFolder; }

bool PrintRoad::InstallDriver(const RoadOptions& options, std::string& error) {
  Impl& m = *impl_;
  m.options = options;
  return m.UseRoot(error) && m.InstallDriver(error);
}

bool PrintRoad::Start(const RoadOptions& options, std::string& error) {
  Impl& m = *impl_;
  m.options = options;
  if (!emulator::IsLoopbackAddress(options.address)) {
    error = "the printer's address must lie in 127.0.0.0/8";
    return false;
  }
  if (!m.UseRoot(error)) return false;
  for (const ui::TableWindow& box : MessageBoxesShown(m.Queue())) m.boxesSeen.insert(box.handle);

  const bool installed = !options.installedQueue.empty();
  if (options.https && !options.network) {
    error = "HTTPS is a protocol of the network port";
    return false;
  }
  if (installed && (options.fault == PrinterFault::kUsbUnplug || options.https)) {
    error = "a road over an installed queue has the printer on its network front end alone";
    return false;
  }
  const bool printClass = !options.usbPrintClassSerial.empty();
  if (printClass && (!installed || options.network || !options.usbLanSerial.empty())) {
    error = "a printing-class printer is reached over USB alone, through the queue the installers make for it";
    return false;
  }
  if (!options.usbLanSerial.empty() && !installed) {
    error = "a USB-LAN printer is reached through the queue the installers make for it";
    return false;
  }
  if (options.fault == PrinterFault::kUsbUnplug && options.network) {
    error = "a USB cable can be pulled on the USB port only";
    return false;
  }
  emulator::EmulatorOptions printerOptions;
  printerOptions.httpsPort = options.https ? 9111 : -1;
  printerOptions.scenario = options.scenario;
  std::vector<std::string>& printerOptionsList = printerOptions.scenario.identity.options;
  if (options.https) {
    // A printer that offers the secure protocol alone: the monitor finds it through the first
    // generation's discovery on the plain port and prints over HTTPS on 9111.
    printerOptionsList.erase(std::remove(printerOptionsList.begin(), printerOptionsList.end(), "TOVL2"),
                             printerOptionsList.end());
    if (std::find(printerOptionsList.begin(), printerOptionsList.end(), "TOVL2Secure") == printerOptionsList.end())
      printerOptionsList.push_back("TOVL2Secure");
  }
  if (options.fault == PrinterFault::kOffline) {
    printerOptions.scenario.jobQueueState = 2;  // TOVL2:Offline
  } else if (options.fault == PrinterFault::kRibbonOut) {
    emulator::ScenarioEvent event;
    event.card = 1;
    emulator::ConditionRecord condition;
    condition.code = kRibbonOutCondition;
    condition.severity = 3;  // Error
    condition.module = "Printer";
    condition.primary = true;
    event.raise = condition;
    event.untilResume = true;
    for (std::size_t i = 0; i < printerOptions.scenario.supplies.size(); ++i)
      if (printerOptions.scenario.supplies[i].module.find("Ribbon") != std::string::npos) {
        event.supplyIndex = static_cast<int>(i);
        break;
      }
    event.supplyPercentRemain = 0;
    printerOptions.scenario.events.push_back(event);
  }
  printerOptions.journalFile = true;
  printerOptions.usbLanSerial = options.usbLanSerial;
  const std::string usbSocket = options.root + "/usb-printer.sock";
  if ((!options.network && !installed) || printClass) {
    printerOptions.httpPort = -1;
    printerOptions.usbSocket = usbSocket;
  }
  if (printClass) {
    printerOptions.usbPrinterSerial = options.usbPrintClassSerial;
    printerOptions.usbPrintClass = true;
  }
  m.outFolder = options.outFolder.empty() ? options.root + "/printed-cards" : options.outFolder;
  printerOptions.outputFolder = m.outFolder;
  if (!m.printer.Start(options.address, printerOptions, error)) {
    error = "the printer emulator did not start: " + error;
    return false;
  }
  m.Tell("printer emulator on " + options.address +
         (options.https ? " (HTTPS port " + std::to_string(m.printer.HttpsPort()) + ")"
          : options.network || (installed && !printClass) ? " (HTTP port " + std::to_string(m.printer.HttpPort()) + ")"
                                                          : " (USB " + usbSocket + ")") +
         (printClass ? ", a printing-class printer with the serial number " + options.usbPrintClassSerial : "") +
         (options.usbLanSerial.empty() ? "" : ", a USB-LAN device with the serial number " + options.usbLanSerial));
  // The console user is logged on: the printer's messages are shown in that session.
  sys::UpdateMachineState([](sys::MachineState& state) {
    state.consoleUser = kConsoleUser;
    state.consoleSession = kConsoleSession;
  });

  if (installed) {
    // The installers made the driver, the port and the queue (or make them while the road runs,
    // as the USB install service does when the printer arrives).
    m.Tell("queue \"" + win32::Utf16ToUtf8(options.installedQueue) + "\" as the installers make it");
  } else if (!m.InstallDriver(error) || !m.AddQueue(error)) {
    return false;
  }
  return m.StartPrintSystem(error);
}

bool PrintRoad::Impl::AddQueue(std::string& error) {
  const std::u16string port = options.network ? kNetworkPort : kUsbPort;
  const std::string usbSocket = options.root + "/usb-printer.sock";
  const DWORD portError = options.network ? spooler::AddTcpPort(port, win32::Utf8ToUtf16(options.address),
                                                                static_cast<DWORD>(printer.HttpPort()), u"")
                                          : spooler::AddUsbPort(port, win32::Utf8ToUtf16(usbSocket), kUsbDeviceId);
  if (portError) {
    error = "the port cannot be added (" + std::to_string(portError) + ")";
    return false;
  }
  spooler::PrinterRecord queue;
  queue.name = kQueue;
  queue.ports = port;
  queue.driver = kDriver;
  queue.attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  if (DWORD e = spooler::SpoolerStore::AddPrinter(queue)) {
    error = "the queue cannot be added (" + std::to_string(e) + ")";
    return false;
  }
  Tell("queue \"Orvanta\" on port \"" + win32::Utf16ToUtf8(port) + "\", language monitor libvlq07mon.so");
  return true;
}

bool PrintRoad::Impl::StartPrintSystem(std::string& error) {
  Impl& m = *this;
  if (options.spoolerDaemon) {
    // The print system in a process of its own: the spooler daemon runs the driver's pipeline.
    std::string program = options.binFolder + "/vlq07-spooler";
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&m.spoolerDaemon, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      m.spoolerDaemon = -1;
      error = "the spooler daemon did not start";
      return false;
    }
    m.spoolerStarted = true;
    std::error_code exists;
    for (int i = 0; i < 3000 && !fs::exists(spooler::SpoolerSocketPath(), exists); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(spooler::SpoolerSocketPath(), exists)) {
      error = "the spooler daemon does not serve its socket";
      return false;
    }
    m.Tell("print system started: the spooler daemon, process " + std::to_string(m.spoolerDaemon));
    return true;
  }
  imaging::RegisterXpsRasterizationClasses();
  // The print system's XPS jobs run through the driver's pipeline; their card streams are counted
  // on the way to the port, so that the end of a job can wait for each of its cards.
  spooler::SpoolerService::SetXpsJobHandler(
      [&m](const spooler::XpsJob& job, const spooler::PortWriter& write, std::u16string& statusText) {
        CardStreamCounter counter(m.options.progress);
        const spooler::PortWriter counted = [&](const BYTE* data, std::size_t size) {
          const int sides = counter.Sides();
          counter.Add(data, size);
          if (counter.Sides() != sides) {
            m.cardRecords += static_cast<std::uint64_t>(counter.Sides() - sides);
            std::lock_guard guard(m.countsLock);
            m.cardsOfJob[job.jobId] = counter.Cards();
          }
          return write(data, size);
        };
        return xps::RunSpoolerXpsJob(job, counted, statusText);
      });
  spooler::SpoolerOptions spoolerOptions;
  spoolerOptions.serveSocket = true;  // the notification client registers from its own process
  if (DWORD e = spooler::SpoolerService::Start(spoolerOptions)) {
    error = "the print system did not start (" + std::to_string(e) + ")";
    return false;
  }
  m.spoolerStarted = true;
  m.Tell("print system started");
  return true;
}

void PrintRoad::Stop() {
  Impl& m = *impl_;
  if (m.spoolerStarted) {
    // The notification client ends (a box nobody answered goes with it) before the print system.
    StopClientNotify();
    if (m.spoolerDaemon > 0) {
      ::kill(m.spoolerDaemon, SIGTERM);
      int status = 0;
      ::waitpid(m.spoolerDaemon, &status, 0);
      m.spoolerDaemon = -1;
    } else {
      spooler::SpoolerService::Stop();
      spooler::SpoolerService::SetXpsJobHandler(nullptr);
    }
    m.spoolerStarted = false;
  }
  m.printer.Stop();
  if (m.rootChanged) {
    if (m.previousRoot)
      ::setenv("VLQ07_ROOT", m.previousRoot->c_str(), 1);
    else
      ::unsetenv("VLQ07_ROOT");
    m.rootChanged = false;
  }
}

DocumentResult PrintRoad::Print(const std::string& name, const std::string& original) {
  std::string package = original;
  std::string error;
  auto refused = [&](const std::string& message) {
    DocumentResult result;
    result.document = name;
    result.failedStage = "ticket";
    result.message = message;
    return result;
  };
  if (!impl_->options.ticket.empty() && !MergeJobTicket(package, impl_->options.ticket, error)) return refused(error);
  if (impl_->options.copies > 1 && !MergeJobTicket(package, CopiesTicket(impl_->options.copies), error))
    return refused(error);
  return Submit(name, package, spooler::kXpsDatatype, -1);
}

DocumentResult PrintRoad::PrintCardStream(const std::string& name, const std::string& stream) {
  CardStreamCounter counter(nullptr);
  counter.Add(reinterpret_cast<const BYTE*>(stream.data()), stream.size());
  return Submit(name, stream, u"RAW", counter.Cards());
}

DocumentResult PrintRoad::Submit(const std::string& name, const std::string& package, const char16_t* datatype,
                                 int cards) {
  return Follow(name, cards, [&](std::string& failure) -> DWORD {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    if (!OpenPrinterW(impl_->Queue().c_str(), &h, &defaults)) {
      failure = "the queue cannot be opened";
      return 0;
    }
    const std::u16string document = win32::Utf8ToUtf16(fs::path(name).filename().string());
    DOC_INFO_1W doc{const_cast<LPWSTR>(document.c_str()), nullptr, const_cast<LPWSTR>(datatype)};
    DWORD jobId = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    bool written = jobId != 0;
    for (std::size_t done = 0; written && done < package.size();) {
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(65536, package.size() - done));
      DWORD count = 0;
      written = WritePrinter(h, const_cast<char*>(package.data()) + done, n, &count) && count > 0;
      done += count;
    }
    if (written && !EndDocPrinter(h)) written = false;
    const DWORD submitError = GetLastError();
    ClosePrinter(h);
    if (!written) {
      failure = "the document could not be spooled (" + std::to_string(submitError) + ")";
      return 0;
    }
    impl_->Tell("job " + std::to_string(jobId) + " spooled: " + name + " (" + std::to_string(package.size()) +
                " bytes)");
    return jobId;
  });
}

DocumentResult PrintRoad::RunCommand(const std::u16string& arguments, int cards) {
  const std::string command = win32::Utf16ToUtf8(arguments);
  return RunInstallStep(
      command,
      [&](std::string& failure) {
        impl_->Tell("cmd.exe " + command);
        if (RunCmdCommand(arguments)) return true;
        failure = "the command could not be started: " + command;
        return false;
      },
      cards);
}

DocumentResult PrintRoad::RunInstallStep(const std::string& name, const std::function<bool(std::string&)>& step,
                                         int cards) {
  Impl& m = *impl_;
  DocumentResult result = Follow(name, cards, [&](std::string& failure) -> DWORD {
    if (!step(failure)) {
      if (failure.empty()) failure = "the step failed: " + name;
      return 0;
    }
    // The step's job is the first after the last one the road knows (job numbers only grow).
    const DWORD id = m.lastJobId + 1;
    spooler::JobRecord job;
    spooler::JobOutcome outcome;
    if (spooler::SpoolerStore::GetJob(id, job) == ERROR_SUCCESS) return id;
    if (spooler::SpoolerStore::GetJobOutcome(id, outcome) == ERROR_SUCCESS) return id;
    failure = "the step submitted no job: " + name;
    return 0;
  });
  // The document's name as the print system shows it.
  spooler::JobRecord job;
  spooler::JobOutcome outcome;
  if (result.jobId && spooler::SpoolerStore::GetJobOutcome(result.jobId, outcome) == ERROR_SUCCESS)
    result.document = win32::Utf16ToUtf8(outcome.document);
  else if (result.jobId && spooler::SpoolerStore::GetJob(result.jobId, job) == ERROR_SUCCESS)
    result.document = win32::Utf16ToUtf8(job.document);
  return result;
}

DocumentResult PrintRoad::Follow(const std::string& name, int cards,
                                 const std::function<std::uint32_t(std::string& failure)>& spool) {
  Impl& m = *impl_;
  DocumentResult result;
  result.document = name;
  auto fail = [&](const std::string& stage, const std::string& message) {
    result.failedStage = stage;
    result.message = message;
    return result;
  };
  CardTally tally(m.outFolder);

  PrinterWatcher watcher(m.printer.Model(), m.options.progress);
  std::optional<CablePuller> puller;
  if (m.options.fault == PrinterFault::kUsbUnplug) puller.emplace(m.printer, m.options.progress);
  const auto start = std::chrono::steady_clock::now();
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  std::string failure;
  const DWORD jobId = spool(failure);
  if (!jobId) return fail("submission", failure);
  m.lastJobId = std::max(m.lastJobId, jobId);
  result.jobId = jobId;
  result.stages.push_back({"submission", MillisecondsSince(start)});

  // The job's way, from the store's job record and the printer: each change of stage or status is
  // told. The document is done when the language monitor has finished with it: its Windows job is
  // gone (the monitor removes it once its cards have ended) and the printer ends no more of its
  // cards, or, for a job the filter pipeline failed (which stays in the queue), once the printer
  // has ended every card the pipeline handed to the monitor. A job that made no progress for the
  // stall time ends the wait; its cards are reported as the printer left them.
  emulator::PrinterModel& model = m.printer.Model();
  StallWatch stall(m.options.jobStallMs);
  spooler::JobStage lastStage = spooler::JobStage::kSpooling;
  std::string lastText;
  auto stageStart = std::chrono::steady_clock::now();
  bool sawPrinted = false;
  bool pipelineFailed = false;
  bool gone = false;
  bool stalled = false;
  int expected = cards;
  for (;;) {
    const std::uint64_t spoolerChanges = spooler::SpoolerStore::JobChangeCount();
    const std::uint64_t printerChanges = model.JobChangeCount();
    spooler::JobRecord job;
    gone = spooler::SpoolerStore::GetJob(jobId, job) != ERROR_SUCCESS;
    if (!gone) {
      if (job.stage != lastStage) {
        if (lastStage == spooler::JobStage::kPrinting)
          result.stages.push_back({"filters and language monitor", MillisecondsSince(stageStart)});
        else if (lastStage == spooler::JobStage::kQueued)
          result.stages.push_back({"queue", MillisecondsSince(stageStart)});
        stageStart = std::chrono::steady_clock::now();
        lastStage = job.stage;
        m.Tell("job " + std::to_string(jobId) + ": " + StageName(job.stage));
      }
      const std::string text = win32::Utf16ToUtf8(job.statusText);
      if (text != lastText) {
        lastText = text;
        if (!text.empty()) m.Tell("job " + std::to_string(jobId) + ": " + text);
      }
      m.AnswerMessages(result);
      result.status = job.status;
      result.statusText = text;
      // The filter pipeline or the port failed: the job ends in error at its port's end (and
      // stays in the queue, as a failed job does, until it is deleted).
      if (job.stage == spooler::JobStage::kFailed ||
          (job.stage == spooler::JobStage::kPrinted && (job.status & JOB_STATUS_ERROR) && !sawPrinted))
        pipelineFailed = true;
      if (job.stage == spooler::JobStage::kPrinted) sawPrinted = true;
    } else {
      m.AnswerMessages(result);
    }
    if (cards < 0) expected = m.CardsOfJob(jobId);
    const int ended = tally.Ended();
    if (gone && (ended >= expected || !PrinterTakesActions(model))) break;
    if (pipelineFailed && ended >= expected) break;
    if (!stall.Moving(m.ProgressMark(jobId))) {
      stalled = true;
      break;
    }
    // The print system's record changes, or the printer's job list does; a look a second at most.
    if (!spooler::SpoolerStore::WaitForJobChange(spoolerChanges, stall.WaitMs(100)))
      model.WaitForJobChange(printerChanges, stall.WaitMs(900));
  }
  if (gone) {
    spooler::JobOutcome outcome;
    if (spooler::SpoolerStore::GetJobOutcome(jobId, outcome) == ERROR_SUCCESS) {
      result.status = outcome.status;
      result.statusText = win32::Utf16ToUtf8(outcome.statusText);
    }
  } else if (pipelineFailed) {
    // The user's part, once the monitor has finished with it: the failed job is deleted from the
    // queue.
    HANDLE queue = nullptr;
    if (OpenPrinterW(m.Queue().c_str(), &queue, &defaults)) {
      SetJobW(queue, jobId, 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(queue);
    }
  }
  m.AnswerMessages(result);
  result.stages.push_back({lastStage == spooler::JobStage::kPrinted ? "printer" : "filters and language monitor",
                           MillisecondsSince(stageStart)});
  result.stages.push_back({"total", MillisecondsSince(start)});

  result.cards = tally.Cards();
  const bool printed = (result.status & JOB_STATUS_PRINTED) && !(result.status & JOB_STATUS_ERROR);
  const bool allCards =
      !result.cards.empty() && std::all_of(result.cards.begin(), result.cards.end(),
                                           [](const auto& c) { return c.finished && !c.failed && !c.cancelled; });
  result.ok = printed && allCards && static_cast<int>(result.cards.size()) == expected;
  if (!result.ok) {
    if (pipelineFailed)
      result.failedStage = "filter pipeline";
    else if (lastStage != spooler::JobStage::kPrinted)
      result.failedStage = "filters and language monitor";
    else
      result.failedStage = "printer";
    const std::string stallText = "the job made no progress for " + std::to_string(m.options.jobStallMs / 1000) + " s";
    result.message = stalled ? (result.statusText.empty() ? stallText : result.statusText + "; " + stallText)
                     : !result.statusText.empty() ? result.statusText
                     : result.cards.empty()       ? "the printer printed no card"
                     : static_cast<int>(result.cards.size()) != expected
                         ? "the printer ended " + std::to_string(result.cards.size()) + " of the job's " +
                               std::to_string(expected) + " cards"
                         : "a card was not printed (job status " + Hex(result.status) + ")";
    const std::string missing = MissingCards(result.cards, expected);
    if (!missing.empty()) result.message += " (" + missing + ")";
  }
  return result;
}

}  // namespace printroad
