// The picture of a printed card side for a person, composed from the panels the printer received
// for it: the colour panel, the black (K) panel over it (its dark pixels black), and the topcoat
// area outlined. Panels of other sizes are scaled to the colour panel's (else the first panel's)
// size. Written as preview.png into the side's folder.
#pragma once

#include <string>

namespace emulator {

inline constexpr char kPreviewFileName[] = "preview.png";

// The kind of panel a received image file is, by its name.
enum class PanelKind { kColor, kBlack, kTopcoat, kOther };
PanelKind PanelKindOfFile(const std::string& fileName);

// Composes the preview of the side folder's panels (*.png other than the preview itself). False,
// with a message, when the folder holds no panel that decodes as PNG or the file cannot be written.
bool WriteCardSidePreview(const std::string& sideFolder, std::string& error);

}  // namespace emulator
