/*
 * Reads everything back from disk on each call and keeps no state in between. Errors on opening a
 * folder go into an error code, so a folder that does not exist gives zero cards or no images
 * instead of an exception.
 */
#include "PrintedCards_testhelper.h"

#include <algorithm>
#include <filesystem>

#include "CardPreview.h"
#include "testsupport/ReadFile_testhelper.h"

namespace monitortest {

int FinishedCards(const std::string& outputFolder) {
  int cards = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(outputFolder, ec))
    if (entry.is_directory() && entry.path().filename().string().rfind("card-", 0) == 0 &&
        testsupport::ReadFileBytes((entry.path() / "summary.json").string()).find("\"finished\": true") !=
            std::string::npos)
      ++cards;
  return cards;
}

std::vector<std::string> PanelImages(const std::string& cardFolder) {
  std::vector<std::string> images;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(cardFolder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".png" && it->path().filename() != emulator::kPreviewFileName)
      images.push_back(testsupport::ReadFileBytes(it->path().string()));
  // Directory order is unspecified; sorting by content makes the result comparable between runs.
  std::sort(images.begin(), images.end());
  return images;
}

}  // namespace monitortest
