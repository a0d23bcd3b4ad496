// The colour trap of a card side's colour page, as the page rendering calls it: the side's
// settings from "ColorTrap.INI", the engine run on a copy of the colour PNG, the trapped colour
// layer into `trappedColorPng` and the monochrome layer into `kPanelPng` (whatever it held).
//
// A colour page that does not decode, or layers that do not encode, replace nothing: the trapped
// colour buffer receives a copy of the colour page, the K buffer keeps its image, an error is
// traced and the result is false. Otherwise the result is true. Failures of the memory stream
// (its HRESULT), of allocation and of the engine (std::runtime_error) are thrown.
#pragma once

#include <vector>

#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"
#include "win32/WinTypes.h"

bool ApplyColorTrap(const ColorTrapSide& side, const std::vector<BYTE>& colorPng, std::vector<BYTE>& trappedColorPng,
                    std::vector<BYTE>& kPanelPng);
