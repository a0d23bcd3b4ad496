// What the printer emulator made of the cards it received, read from its output folder: how many
// it finished, and the panel images of one card.
#pragma once

#include <string>
#include <vector>

namespace monitortest {

// The cards the printer has finished in its output folder (the summary of each says so).
int FinishedCards(const std::string& outputFolder);

// The panel images the printer received for one card, each as its bytes, in order of their bytes
// (the preview the printer composes of each side is none of them).
std::vector<std::string> PanelImages(const std::string& cardFolder);

}  // namespace monitortest
