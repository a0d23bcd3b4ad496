// The device mode: a printer's settings block (paper, orientation, copies, colour, form name),
// followed by dmDriverExtra bytes of the driver's own settings. The public part is 220 bytes with
// UTF-16 names, as the driver's stored devmodes expect.
#pragma once

#include "win32/WinTypes.h"

// Both name lengths count UTF-16 units, so each name field takes 64 bytes.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// dmFields bits.
constexpr DWORD DM_ORIENTATION = 0x00000001;
// Each bit marks one member as set, and bits are combined: orientation with copies is 0x00000101.
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_TTOPTION = 0x00004000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;
constexpr DWORD DM_MEDIATYPE = 0x02000000;

constexpr short DMORIENT_PORTRAIT = 1;
constexpr short DMORIENT_LANDSCAPE = 2;
constexpr short DMCOLOR_MONOCHROME = 1;
constexpr short DMCOLOR_COLOR = 2;
constexpr short DMDUP_SIMPLEX = 1;
constexpr short DMDUP_VERTICAL = 2;
constexpr short DMDUP_HORIZONTAL = 3;

// The members fall on their natural boundaries without padding: 72 bytes up to dmFields, 4 for it,
// 16 for the union, 10 for five shorts, 64 for the form name, 2 for dmLogPixels and 52 for
// thirteen DWORDs, 220 in all. Adding, reordering or resizing a member breaks stored devmodes.
typedef struct _devicemodeW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  // Both views cover the same 16 bytes, eight shorts or four 32-bit values, so writing dmPositionX
  // overwrites dmOrientation and dmPaperSize.
  union {
    struct {
      SHORT dmOrientation;
      SHORT dmPaperSize;
      SHORT dmPaperLength;
      SHORT dmPaperWidth;
      SHORT dmScale;
      SHORT dmCopies;
      SHORT dmDefaultSource;
      SHORT dmPrintQuality;
    };
    struct {
      LONG dmPositionX;
      LONG dmPositionY;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

// Stops the build if WCHAR is not 2 bytes or LONG and DWORD are not 4, as either would shift the
// fields.
static_assert(sizeof(DEVMODEW) == 220, "the devmode's public part is 220 bytes");

constexpr WORD DM_SPECVERSION = 0x0401;
