// The renderer's job settings, as far as the panel renderers read them: the colour adjustment and
// the three resolutions of the job (the short edge across the print head, the long edge for the
// colour and for the monochrome images). The members the rest of the renderer reads join them
// with the job's ticket reading.
#pragma once

#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "win32/WinTypes.h"

struct RendererJobSettings {
  ColorAdjustmentSettings colorAdjustment;
  INT shortEdgeDpi = 300;
  INT colorLongEdgeDpi = 300;
  INT monochromeLongEdgeDpi = 300;
};
