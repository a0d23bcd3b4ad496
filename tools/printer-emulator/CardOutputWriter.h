// Writes what the printer put on each card: one folder per card (card-0001, card-0002, ...) with a
// folder per side ("front" for page 1, "back" for page 2) holding the images and data documents as
// received (Color.png, Monochrome.png, Emboss.xml, MagStripe.xml, ...), and summary.json with the
// job, the actions and the files.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace emulator {

class CardOutputWriter {
 public:
  explicit CardOutputWriter(std::string folder);

  const std::string& Folder() const { return folder_; }

  // Writes one data item of a card; side is "front", "back" or empty (the card folder itself).
  // Gives the path relative to the card folder, or false with a message.
  bool WriteItem(int card, const std::string& side, const std::string& actionType, const std::string& contentType,
                 const std::string& bytes, std::string& relativePath, std::string& error);
  bool WriteSummary(int card, const nlohmann::json& summary, std::string& error);
  // Moves an item written in the card folder itself (its path relative to the card folder) into
  // a side's folder, under a free name; gives its new relative path, or false with a message.
  bool MoveItemToSide(int card, const std::string& relativePath, const std::string& side, std::string& movedPath,
                      std::string& error);

  // The highest card number among the card folders already in the output folder (0 when there
  // are none), so that a printer started again on the same folder numbers its next card after them.
  int HighestCardNumber() const;

  static std::string CardFolderName(int card);
  static std::string SideOfPage(const std::string& pageNumber);
  static std::string FileNameFor(const std::string& actionType, const std::string& contentType);

 private:
  mutable std::mutex lock_;
  std::string folder_;
};

}  // namespace emulator
