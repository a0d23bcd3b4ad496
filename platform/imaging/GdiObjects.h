// The GDI objects behind the handles of wingdi.h, shared by the GDI and GDI+ code of this layer.
// Every live object is registered, so that a handle can be checked before it is used.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "imaging/wingdi.h"
#include "win32/WinError.h"

// A 32-bit bitmap: top-down rows of width * 4 bytes, blue, green, red and an unused byte.
struct HBITMAP__ {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> pixels;
  HDC selectedInto = nullptr;
  bool stock = false;
};

struct HFONT__ {
  LOGFONTW logFont{};
  bool stock = false;
};

namespace imaging {

// What a printer context records of a page, in drawing order, in device pixels.
struct PrintedText {
  double x = 0;          // left end of the baseline
  double baseline = 0;   // top + the font's ascent
  double emPixels = 0;   // the font's em size
  std::string fontFile;  // the TrueType file drawn with
  bool simulateBold = false;
  bool simulateItalic = false;
  COLORREF color = 0;
  std::u16string text;
};
struct PrintedImage {
  LONG x = 0, y = 0, width = 0, height = 0;
  std::vector<BYTE> pixels;  // top-down rows of width * 4 bytes: blue, green, red, unused
};
using PrintedItem = std::variant<PrintedText, PrintedImage>;
struct PrintedPage {
  std::vector<PrintedItem> items;
};

// The state of a printer context: its queue and devmode, its device size, and the document
// being recorded.
struct PrinterContext {
  std::u16string printer;
  std::vector<BYTE> devmode;  // the whole devmode (public and private parts)
  int width = 0, height = 0;  // device pixels
  int dpiX = 300, dpiY = 300;
  bool inDocument = false;
  bool inPage = false;
  bool failed = false;  // a page could not be recorded: EndDoc submits nothing
  std::u16string documentName;
  std::vector<PrintedPage> pages;
};

}  // namespace imaging

struct HDC__ {
  bool memory = false;
  HBITMAP selected = nullptr;
  HFONT font = nullptr;  // the stock fixed font until another is selected
  COLORREF textColor = 0;
  int backgroundMode = OPAQUE;
  std::unique_ptr<imaging::PrinterContext> printer;  // printer contexts only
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

// A new registered context (the lock must be held).
HDC NewContext(bool memory);

// The live font of a handle (stock fonts included), or null (the lock must be held).
HFONT LiveFont(HGDIOBJ handle);

// Adds a text run to the printer context's open page, its top-left corner at (x, top): the
// baseline lies the font's ascent at that em size below the top. False with ERROR_INVALID_HANDLE
// for a context that is no printer context, ERROR_INVALID_PARAMETER outside a page or for a face
// with no file (the lock must be held).
bool RecordText(HDC dc, double x, double top, std::u16string_view face, double emPixels, bool bold, bool italic,
                COLORREF color, std::u16string_view text);

// The metrics of a face at an em size, in pixels (the lock need not be held); false when the
// face has no readable file.
struct FaceMetrics {
  double ascent = 0;
  double descent = 0;
  double lineSpacing = 0;
};
bool MeasureFace(std::u16string_view face, bool bold, bool italic, double emPixels, FaceMetrics& metrics);
double MeasureAdvance(std::u16string_view face, bool bold, bool italic, double emPixels, std::u16string_view text);

// A GDI call's failure: the thread's last error set, 0 returned.
inline int FailGdi(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace imaging
