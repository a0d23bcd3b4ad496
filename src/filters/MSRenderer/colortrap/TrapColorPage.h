// The colour-trap step of a card side's colour page, as the page rendering runs it on a
// retransfer side whose panels have Ki: the side's Color image becomes the trapped colour layer
// and its K image the monochrome layer, thresholded to black and white when the rasterization
// settings file exists.
#pragma once

#include <vector>

#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"
#include "win32/WinTypes.h"

// `thresholdK`: the rasterization service found its settings file; `threshold`: its 1-bpp
// threshold. A colour page that does not trap leaves both images as they were (traced).
// Failures of the trap or of the imaging calls are thrown.
void TrapColorPage(const ColorTrapSide& side, std::vector<BYTE>& colorImage, std::vector<BYTE>& kImage, bool thresholdK,
                   BYTE threshold);
