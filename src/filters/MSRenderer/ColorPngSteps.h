// The two GDI+ steps of the colour panels on PNG bytes: the job's colour adjustment of the YMC
// image, and the dither of the dithered panel (a 1-bpp image at 300 by 300 DPI).
#pragma once

#include <vector>

#include "common/ColorAdjustmentSettings.h"
#include "win32/WinTypes.h"

// The adjusted PNG bytes; a copy of the input when all five values are 0.
std::vector<BYTE> AdjustColorPng(std::vector<BYTE>& png, const ColorAdjustmentSettings& adjustment, INT dpiX, INT dpiY);
std::vector<BYTE> DitherColorPng(std::vector<BYTE>& png);
