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
#pragma once

#include "win32/WinTypes.h"

struct HBITMAP__;
struct HDC__;
struct HPALETTE__;
using HBITMAP = HBITMAP__*;
using HDC = HDC__*;
using HPALETTE = HPALETTE__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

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

namespace imaging {

// Number of live GDI objects (bitmaps and contexts) of the process: how tests see that every
// object made was released.
int LiveGdiObjectCount();

}  // namespace imaging
