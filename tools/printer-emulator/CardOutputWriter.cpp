/*
 * Stores what was received for each card as files in numbered card folders, with a folder for the
 * side where it is known. The public writers build a path from the card number, side and type,
 * then go through one helper that writes a temporary file and renames it. An item whose side is
 * not known yet is kept in the card folder, from where MoveItemToSide can take it later. One mutex
 * covers the methods that touch the disk, so choosing a free name and using it is a single step
 * among callers of the same writer.
 */
#include "CardOutputWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace emulator {

namespace fs = std::filesystem;

namespace {

// A reader of the final path finds the old file or the complete new one, not a half-written one.
// The temporary name is fixed for a path, so two calls for the same path must not overlap; the
// callers hold lock_.
bool WriteFileAtomically(const fs::path& path, const std::string& bytes, std::string& error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temp = path.string() + ".part";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "cannot write " + temp.string();
      return false;
    }
  }
  // An existing file at the path is replaced, which WriteSummary relies on.
  fs::rename(temp, path, ec);
  if (ec) {
    error = "cannot rename " + temp.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Accepts a single path component: with no separators allowed and "." and ".." refused, a joined
// name stays inside its folder. An empty name is refused too.
bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

CardOutputWriter::CardOutputWriter(std::string folder) : folder_(std::move(folder)) {}

std::string CardOutputWriter::CardFolderName(int card) {
  // Four digits are a minimum: 7 gives "card-0007" and 12345 gives "card-12345". HighestCardNumber
  // reads this form back, so the two must change together.
  char name[32];
  std::snprintf(name, sizeof name, "card-%04d", card);
  return name;
}

// Page "3" gives "page-3". An empty page gives an empty side, which WriteItem takes as the card
// folder itself.
std::string CardOutputWriter::SideOfPage(const std::string& pageNumber) {
  if (pageNumber == "1") return "front";
  if (pageNumber == "2") return "back";
  return pageNumber.empty() ? std::string() : "page-" + pageNumber;
}

std::string CardOutputWriter::FileNameFor(const std::string& actionType, const std::string& contentType) {
  // An action type that can't serve as a file name is replaced by "Data". The XML and indent
  // documents have fixed names whatever the action was.
  const std::string base = IsSafeName(actionType) ? actionType : "Data";
  if (contentType == "image/png") return base + ".png";
  if (contentType == "image/JPEG" || contentType == "image/jpeg") return base + ".jpg";
  if (contentType == "application/vnd.tovl.emboss+xml") return "Emboss.xml";
  if (contentType == "application/vnd.tovl.magstripe+xml") return "MagStripe.xml";
  if (contentType == "application/vnd.tovl.settings+xml") return "Settings.xml";
  if (contentType == "text/indent") return "Indent.txt";
  return base + ".bin";
}

bool CardOutputWriter::WriteItem(int card, const std::string& side, const std::string& actionType,
                                 const std::string& contentType, const std::string& bytes, std::string& relativePath,
                                 std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  const fs::path cardFolder = fs::path(folder_) / CardFolderName(card);
  // A side that is no plain name is treated like an empty one, so the item is still kept.
  const fs::path sideFolder = side.empty() || !IsSafeName(side) ? cardFolder : cardFolder / side;
  const std::string name = FileNameFor(actionType, contentType);
  const fs::path stem = fs::path(name).stem();
  const fs::path extension = fs::path(name).extension();
  fs::path target = sideFolder / name;
  // Nothing is overwritten: a second Color.png becomes Color-2.png, the next Color-3.png.
  for (int n = 2; fs::exists(target); ++n)
    target = sideFolder / (stem.string() + "-" + std::to_string(n) + extension.string());
  if (!WriteFileAtomically(target, bytes, error)) return false;
  relativePath = fs::relative(target, cardFolder).string();
  return true;
}

bool CardOutputWriter::MoveItemToSide(int card, const std::string& relativePath, const std::string& side,
                                      std::string& movedPath, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  // The item must be a bare file name, so one already in a side's folder, such as
  // "front/Color.png", is refused.
  if (!IsSafeName(side) || !IsSafeName(relativePath)) {
    error = "no such item of card " + std::to_string(card) + ": " + relativePath;
    return false;
  }
  const fs::path cardFolder = fs::path(folder_) / CardFolderName(card);
  const fs::path sideFolder = cardFolder / side;
  const fs::path name = fs::path(relativePath);
  std::error_code ec;
  fs::create_directories(sideFolder, ec);
  fs::path target = sideFolder / name;
  // Numbered as in WriteItem, so a moved item doesn't replace one already on that side.
  for (int n = 2; fs::exists(target); ++n)
    target = sideFolder / (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
  fs::rename(cardFolder / name, target, ec);
  if (ec) {
    error = "moving " + relativePath + " of card " + std::to_string(card) + " to " + side + ": " + ec.message();
    return false;
  }
  movedPath = fs::relative(target, cardFolder).string();
  return true;
}

int CardOutputWriter::HighestCardNumber() const {
  std::lock_guard<std::mutex> guard(lock_);
  int highest = 0;
  std::error_code ec;
  // A folder that is missing or can't be read sets ec, which ends the loop with the highest number
  // found so far, or 0.
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Lengths 9 to 14 mean "card-" and 4 to 9 digits. The largest, 999999999, still fits an int,
    // so the sum below can't overflow.
    if (name.size() < 9 || name.compare(0, 5, "card-") != 0 || name.size() > 14) continue;
    int number = 0;
    bool digits = true;
    for (std::size_t i = 5; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
        break;
      }
      number = number * 10 + (name[i] - '0');
    }
    if (digits) highest = std::max(highest, number);
  }
  return highest;
}

// The name is fixed, so a later summary of the same card replaces the earlier one, unlike the
// items.
bool CardOutputWriter::WriteSummary(int card, const nlohmann::json& summary, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  const fs::path path = fs::path(folder_) / CardFolderName(card) / "summary.json";
  return WriteFileAtomically(path, summary.dump(2) + "\n", error);
}

}  // namespace emulator
