// The GDI objects behind the handles of wingdi.h, shared by the GDI and GDI+ code of this layer.
// Every live object is registered, so that a handle can be checked before it is used.
#pragma once

#include <mutex>
#include <vector>

#include "imaging/wingdi.h"

// A 32-bit bitmap: top-down rows of width * 4 bytes, blue, green, red and an unused byte.
struct HBITMAP__ {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> pixels;
  HDC selectedInto = nullptr;
  bool stock = false;
};

struct HDC__ {
  bool memory = false;
  HBITMAP selected = nullptr;
};

namespace imaging {

// Guards the registry and every object's fields.
std::mutex& GdiLock();

// The live bitmap or context of a handle, or null (the lock must be held).
HBITMAP LiveBitmap(HGDIOBJ handle);
HDC LiveContext(HDC handle);

// A new registered bitmap (every pixel 0); null when the size is not positive or too large
// (the lock must be held).
HBITMAP NewBitmap(LONG width, LONG height);

}  // namespace imaging
