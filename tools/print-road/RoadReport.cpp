// What the road reports of a document's job, as the road's programs print it.
#include "RoadReport.h"

#include <cstdio>
#include <filesystem>

namespace printroad {

namespace {

namespace fs = std::filesystem;

// Exact below 10 KiB, then rounded to the nearest KiB, halves up: 10239 gives "10239 bytes", 10240
// gives "10 KiB" and 10752 gives "11 KiB".
std::string Size(std::uint64_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  return std::to_string((bytes + 512) / 1024) + " KiB";
}

}  // namespace

// Writes a headline, the failure if there was one, then each card and the stage times. Cards and
// times appear for a failed job too, so a partly printed document still shows what came out.
void ShowResult(std::ostream& out, const DocumentResult& r, const std::string& outFolder) {
  out << "== " << r.document << ": " << (r.ok ? "printed" : "FAILED") << ", job " << r.jobId << ", " << r.cards.size()
      << (r.cards.size() == 1 ? " card" : " cards") << "\n";
  if (!r.ok) out << "   failed in " << r.failedStage << ": " << r.message << "\n";
  for (std::size_t i = 0; i < r.cards.size(); ++i) {
    const PrintedCard& card = r.cards[i];
    // The position in this job and the printer's own card number are shown side by side, as they
    // can differ. Cancelled wins over the other flags, and a card that finished but also failed
    // reads "not printed".
    out << "   card " << i + 1 << " of " << r.cards.size() << " (printer's card " << card.number << ", "
        << (card.finished && !card.failed && !card.cancelled ? "printed"
            : card.cancelled                                 ? "cancelled"
                                                             : "not printed")
        << ") in " << fs::relative(card.folder, outFolder).string() << "/\n";
    for (const CardSide& side : card.sides) {
      out << "     " << side.side << ":";
      for (const CardItem& item : side.items) {
        out << " " << item.name;
        // Images show pixels and the horizontal resolution alone; other items show their size in
        // bytes.
        if (item.image)
          out << " (" << item.width << "x" << item.height << ", " << item.bitsPerPixel << " bpp, " << item.dpiX
              << " dpi)";
        else
          out << " (" << Size(item.bytes) << ")";
      }
      out << "\n";
      if (!side.preview.empty()) out << "       preview " << side.preview << "\n";
    }
    for (const CardItem& item : card.cardItems) out << "     " << item.name << " (" << Size(item.bytes) << ")\n";
    if (!card.actions.empty()) {
      out << "     printer actions:";
      for (const std::string& action : card.actions) out << " " << action;
      out << "\n";
    }
  }
  out << "   times:";
  for (const StageTime& stage : r.stages) {
    char ms[32];
    // Rounds to whole milliseconds, so a stage under half a millisecond shows as "0 ms".
    std::snprintf(ms, sizeof ms, "%.0f ms", stage.milliseconds);
    out << " " << stage.stage << " " << ms << ";";
  }
  out << "\n";
}

}  // namespace printroad
