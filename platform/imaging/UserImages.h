// What the window layer's front end and the tests read of the icons LoadImageW makes.
#pragma once

#include <vector>

#include "ui/WinUser.h"

namespace imaging {

// Icons made and not yet destroyed in the process.
int LiveIconCount();
// The icon's size and its top-down blue, green, red, alpha pixels; false for a handle that is no
// live icon.
bool IconPixels(HICON icon, int& width, int& height, std::vector<BYTE>& pixels);

}  // namespace imaging
