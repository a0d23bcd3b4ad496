// What a user-interface plug-in of the printer class driver compiles against: the class driver's
// option items (OPTITEM with its OPTTYPE and OPTPARAM, the keyword in USERDATA), the parameter
// blocks of the plug-in's devmode and property-sheet calls, the header of the plug-in's private
// devmode part, and the plug-in interfaces under their Windows identifiers. Layouts are those of
// 64-bit Windows.
#pragma once

#include "com/Unknwn.h"
#include "spooler/DevMode.h"
#include "ui/compstui.h"

// --- Option items of the common property sheet ---
struct OPTPARAM {
  WORD cbSize;
  BYTE Flags;
  BYTE Style;
  LPWSTR pData;  // the option's display text
  ULONG_PTR IconID;
  LPARAM lParam;
  ULONG_PTR dwReserved[2];
};
using POPTPARAM = OPTPARAM*;

struct OPTTYPE {
  WORD cbSize;
  BYTE Type;
  BYTE Flags;
  WORD Count;  // options in pOptParam
  WORD BegCtrlID;
  POPTPARAM pOptParam;
  WORD Style;
  WORD wReserved[3];
  ULONG_PTR dwReserved[3];
};
using POPTTYPE = OPTTYPE*;

struct OPTITEM {
  WORD cbSize;
  BYTE Level;
  BYTE DlgPageIdx;
  DWORD Flags;
  ULONG_PTR UserData;  // the class driver's USERDATA
  LPWSTR pName;
  union {
    LONG Sel;
    LPWSTR pSel;
  };
  void* pExtChkBox;
  POPTTYPE pOptType;
  DWORD HelpIndex;
  BYTE DMPubID;
  BYTE UserItemID;
  WORD wReserved;
  void* pOIExt;
  ULONG_PTR dwReserved[3];
};
using POPTITEM = OPTITEM*;

inline constexpr DWORD OPTIF_HIDE = 0x00000002;
inline constexpr DWORD OPTIF_CHANGED = 0x00000008;
inline constexpr BYTE OPTPF_DISABLED = 0x02;

// The class driver's data of each of its items: the feature's keyword, narrow text.
struct USERDATA {
  DWORD dwSize;
  ULONG_PTR dwItemID;
  LPSTR pKeyWordName;
  DWORD dwReserved[8];
};
using PUSERDATA = USERDATA*;

// --- Parameter blocks ---
using POEMUIOBJ = void*;
using OEMCUIPCALLBACK = LONG (*)(void* pCPSUICBParam, struct OEMCUIPPARAM* pOEMUIParam);

struct OEMCUIPPARAM {
  DWORD cbSize;
  POEMUIOBJ poemuiobj;
  HANDLE hPrinter;
  LPWSTR pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  PDEVMODEW pPublicDM;
  PVOID pOEMDM;
  DWORD dwFlags;
  POPTITEM pDrvOptItems;
  DWORD cDrvOptItems;
  POPTITEM pOEMOptItems;
  DWORD cOEMOptItems;
  PVOID pOEMUserData;
  OEMCUIPCALLBACK OEMCUIPCallback;
};
using POEMCUIPPARAM = OEMCUIPPARAM*;

inline constexpr DWORD OEMCUIP_DOCPROP = 1;
inline constexpr DWORD OEMCUIP_PRNPROP = 2;

struct OEMDMPARAM {
  DWORD cbSize;
  PVOID pdriverobj;
  HANDLE hPrinter;
  HANDLE hModule;
  PDEVMODEW pPublicDMIn;
  PDEVMODEW pPublicDMOut;
  PVOID pOEMDMIn;
  PVOID pOEMDMOut;
  DWORD cbBufSize;
};
using POEMDMPARAM = OEMDMPARAM*;

// The header of a plug-in's private devmode part.
struct OEM_DMEXTRAHEADER {
  DWORD dwSize;
  DWORD dwSignature;
  DWORD dwVersion;
};
using POEM_DMEXTRAHEADER = OEM_DMEXTRAHEADER*;

// --- Interfaces ---
VLQ07_DECLARE_IID(IPrintOemUI, 0xC6A7A9D0, 0x774C, 0x11D1, 0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8);
VLQ07_DECLARE_IID(IPrintOemDriverUI, 0x92B05D50, 0x78BC, 0x11D1, 0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8);
VLQ07_DECLARE_IID(IPrintOemPrintTicketProvider, 0xBCF5E011, 0xF60A, 0x49FF, 0xAB, 0x2F, 0xE0, 0x6F, 0x4A, 0xBD, 0xF2,
                  0x81);
VLQ07_DECLARE_IID(IPrintOemUIMXDC, 0x7349D725, 0xE2C1, 0x4DCA, 0xAF, 0xB5, 0xC1, 0x3E, 0x91, 0xBC, 0x93, 0x06);
VLQ07_DECLARE_IID(IPrintCoreHelperUni, 0x7E8E51D6, 0xE5EE, 0x4426, 0x81, 0x7B, 0x95, 0x8B, 0x94, 0x44, 0xEB, 0x79);

// The class driver's services to its plug-in.
struct IPrintOemDriverUI : public IUnknown {
  STDMETHOD(DrvGetDriverSetting)
  (PVOID pci, LPCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded, PDWORD pdwOptionsReturned) PURE;
  STDMETHOD(DrvUpgradeRegistrySetting)(HANDLE hPrinter, LPCSTR pFeature, LPCSTR pOption) PURE;
  // Tells the class driver that the plug-in changed one of its items (dwMode OEMCUIP_DOCPROP or
  // OEMCUIP_PRNPROP).
  STDMETHOD(DrvUpdateUISetting)(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) PURE;
};

// The plug-in interfaces the class driver asks the plug-in for, and the helper it hands the
// print-ticket provider. Their operations come with the objects that implement and use them.
struct IPrintOemUI : public IUnknown {};
struct IPrintOemPrintTicketProvider : public IUnknown {};
struct IPrintOemUIMXDC : public IUnknown {};
struct IPrintCoreHelperUni : public IUnknown {};
