// GDI as far as the driver uses it: bitmaps, memory device contexts and device-independent
// bitmap transfers (GetDIBits / SetDIBits), over plain memory.
//
// - The screen is a 32-bit display: GetDC(nullptr) gives a screen context, CreateCompatibleDC a
//   memory context (with a 1x1 stock bitmap selected), CreateCompatibleBitmap a 32-bit bitmap
//   (every pixel 0) whatever context it is made for.
// - A bitmap is selected into at most one memory context at a time; DeleteObject refuses a
//   bitmap that is still selected (FALSE), DeleteDC gives the selected bitmap free again.
// - Device-independent transfers take a BITMAPINFOHEADER of 40 bytes or more, 1 plane,
//   BI_RGB and 24 or 32 bits per pixel; a positive height means bottom-up scan lines, a
//   negative one top-down. Scan lines are padded to 4 bytes.
// - Handles are checked: a handle that is not a live object of the right kind fails
//   (ERROR_INVALID_HANDLE) instead of being used.
// - Printing: CreateDCW makes a context for a print queue (PrinterDC.cpp); what is drawn on it
//   between StartPage and EndPage is recorded as the page's text runs and images, and EndDoc
//   hands the pages to the document converter, which spools them as one XPS job. Text is drawn
//   with the TrueType faces of the machine's font folder or of fontconfig (FontFiles.h).
#pragma once

#include <string>

#include "win32/WinTypes.h"

struct HBITMAP__;
struct HDC__;
struct HPALETTE__;
struct HFONT__;
using HBITMAP = HBITMAP__*;
using HDC = HDC__*;
using HPALETTE = HPALETTE__*;
using HFONT = HFONT__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// GetDeviceCaps indexes.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stock objects.
inline constexpr int SYSTEM_FIXED_FONT = 16;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// Font weights.
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;

inline constexpr int LF_FACESIZE = 32;

typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;
static_assert(sizeof(LOGFONTW) == 92);

typedef struct _DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;

// The screen context (hWnd must be null: there are no windows here); balanced by ReleaseDC.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);

// A memory context compatible with the context (null: the screen); deleted by DeleteDC.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// A 32-bit bitmap of that size, every pixel 0; null with ERROR_INVALID_PARAMETER for a size
// that is not positive or too large. Deleted by DeleteObject.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

// Selects a bitmap into a memory context; returns the bitmap selected before (null on failure:
// not a memory context, not a bitmap, or a bitmap selected into another context).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);

// Fills a BITMAP record for a bitmap; returns the bytes written (0 on failure).
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);

// Copies cLines scan lines from scan line `start` (counted from the bottom for bottom-up
// transfers, as on Windows) between the bitmap and the buffer; returns the lines copied, 0 on
// failure. GetDIBits with null bits fills the header (size, 32 bits per pixel, BI_RGB, image
// size) when biBitCount is 0, and returns non-zero.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse);

// Printer contexts. CreateDCW takes no driver name (the printer's own driver is used) and no
// output name: the device is a print queue of the spooler, with the devmode given (null: the
// queue's default devmode). Null with the spooler's error for an unknown queue. The device size
// comes from the devmode's form (paper width and length in 1/10 mm), orientation (landscape
// swaps the sides) and resolution (print quality and y resolution; 300 DPI when the devmode
// gives none); the whole page is printable, so HORZRES and VERTRES equal the physical size.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const void* pdm);
int GetDeviceCaps(HDC hdc, int index);
// StartDocW gives a positive job number, or SP_ERROR (-1) with the last error: not a printer
// context, a document already started, no document name. StartPage and EndPage give a positive
// value or 0 (SP_ERROR for EndPage); EndDoc spools the recorded pages as one XPS job (a positive
// value, else SP_ERROR and nothing is submitted); AbortDoc drops the document unspooled.
int StartDocW(HDC hdc, const DOCINFOW* lpdi);
int StartPage(HDC hdc);
int EndPage(HDC hdc);
int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);
inline constexpr int SP_ERROR = -1;

// Fonts: a logical font (height in logical units, negative for the em height, positive for the
// cell height; weight; italic; face name). GetStockObject(SYSTEM_FIXED_FONT) gives the stock
// fixed-pitch font: "Courier New" of a 16-unit cell, regular. Every context starts with it
// selected. Stock objects are never deleted.
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
HGDIOBJ GetStockObject(int i);
COLORREF SetTextColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
// Writes the text with its top-left corner at (x, y) in the selected font and the text colour
// (printer contexts only here: the text becomes a text run of the page).
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);

// A 32-bit top-down DIB section (biHeight negative, BI_RGB): *ppvBits points at its pixels,
// blue, green, red and an unused byte per pixel. Other layouts fail with ERROR_INVALID_PARAMETER.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);
// Copies a rectangle of the bitmap selected into a memory context (SRCCOPY only) into another
// memory context's bitmap or onto the page of a printer context (as an image of the page).
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

namespace imaging {

// Number of live GDI objects (bitmaps and contexts) of the process: how tests see that every
// object made was released.
int LiveGdiObjectCount();

}  // namespace imaging
