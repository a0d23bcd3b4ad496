// What a user-interface plug-in of the printer class driver compiles against: the class driver's
// option items (OPTITEM with its OPTTYPE and OPTPARAM, the keyword in USERDATA), the parameter
// blocks of the plug-in's devmode and property-sheet calls, the header of the plug-in's private
// devmode part, and the plug-in interfaces under their Windows identifiers. Layouts are those of
// 64-bit Windows.
#pragma once

#include "com/OleAuto.h"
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

// The classes a plug-in module serves through DllGetClassObject; each answers whichever of the
// plug-in interfaces it is asked for.
inline constexpr GUID CLSID_OEMUI = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
inline constexpr GUID CLSID_OEMPTPROVIDER = {
    0x91723892, 0x45D2, 0x48E2, {0x9E, 0xC9, 0x56, 0x23, 0x79, 0xDA, 0xF9, 0x92}};
inline constexpr GUID CLSID_OEMUIMXDC = {0x4E144300, 0x5B43, 0x4288, {0x93, 0x2A, 0x5E, 0x4D, 0xD6, 0xD8, 0x2B, 0xED}};

// The class driver's services to its plug-in.
struct IPrintOemDriverUI : public IUnknown {
  STDMETHOD(DrvGetDriverSetting)
  (PVOID pci, LPCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded, PDWORD pdwOptionsReturned) PURE;
  STDMETHOD(DrvUpgradeRegistrySetting)(HANDLE hPrinter, LPCSTR pFeature, LPCSTR pOption) PURE;
  // Tells the class driver that the plug-in changed one of its items (dwMode OEMCUIP_DOCPROP or
  // OEMCUIP_PRNPROP).
  STDMETHOD(DrvUpdateUISetting)(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) PURE;
};

// --- The plug-in's devmode and information calls ---
inline constexpr DWORD OEMDM_SIZE = 1;
inline constexpr DWORD OEMDM_DEFAULT = 2;
inline constexpr DWORD OEMDM_CONVERT = 3;
inline constexpr DWORD OEMDM_MERGE = 4;

inline constexpr DWORD OEMGI_GETSIGNATURE = 1;
inline constexpr DWORD OEMGI_GETINTERFACEVERSION = 2;
inline constexpr DWORD OEMGI_GETVERSION = 3;
inline constexpr DWORD OEMGI_GETPUBLISHERINFO = 4;
inline constexpr DWORD OEMGI_GETREQUESTEDHELPERINTERFACES = 5;

// Printer and driver events (DrvPrinterEvent, DrvDriverEvent).
inline constexpr INT PRINTER_EVENT_CONFIGURATION_CHANGE = 0;
inline constexpr INT PRINTER_EVENT_ADD_CONNECTION = 1;
inline constexpr INT PRINTER_EVENT_DELETE_CONNECTION = 2;
inline constexpr INT PRINTER_EVENT_INITIALIZE = 3;
inline constexpr INT PRINTER_EVENT_DELETE = 4;
inline constexpr INT PRINTER_EVENT_CACHE_REFRESH = 5;
inline constexpr INT PRINTER_EVENT_CACHE_DELETE = 6;
inline constexpr INT PRINTER_EVENT_ATTRIBUTES_CHANGED = 7;
inline constexpr INT PRINTER_EVENT_CONFIGURATION_UPDATE = 8;
inline constexpr DWORD PRINTER_EVENT_FLAG_NO_UI = 0x00000001;
inline constexpr DWORD DRIVER_EVENT_INITIALIZE = 0x00000001;
inline constexpr DWORD DRIVER_EVENT_DELETE = 0x00000002;

// DrvUpgradePrinter's level-1 information.
struct DRIVER_UPGRADE_INFO_1 {
  LPWSTR pPrinterName;
  LPWSTR pOldDriverDirectory;
};
using PDRIVER_UPGRADE_INFO_1 = DRIVER_UPGRADE_INFO_1*;

// The plug-in's user-interface object, in the slot order the class driver calls.
struct IPrintOemUI : public IUnknown {
  STDMETHOD(GetInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) PURE;
  STDMETHOD(DevMode)(DWORD dwMode, POEMDMPARAM pOemDMParam) PURE;
  STDMETHOD(PublishDriverInterface)(IUnknown* pIUnknown) PURE;
  STDMETHOD(CommonUIProp)(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) PURE;
  STDMETHOD(DocumentPropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) PURE;
  STDMETHOD(DevicePropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) PURE;
  STDMETHOD(DevQueryPrintEx)(POEMUIOBJ poemuiobj, PVOID pDQPInfo, PDEVMODEW pPublicDM, PVOID pOEMDM) PURE;
  STDMETHOD(DeviceCapabilities)
  (POEMUIOBJ poemuiobj, HANDLE hPrinter, PWSTR pDeviceName, WORD wCapability, PVOID pOutput, PDEVMODEW pPublicDM,
   PVOID pOEMDM, DWORD dwOld, DWORD* dwResult) PURE;
  STDMETHOD(UpgradePrinter)(DWORD dwLevel, BYTE* pDriverUpgradeInfo) PURE;
  STDMETHOD(PrinterEvent)(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) PURE;
  STDMETHOD(DriverEvent)(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) PURE;
  STDMETHOD(QueryColorProfile)
  (HANDLE hPrinter, POEMUIOBJ poemuiobj, PDEVMODEW pPublicDM, PVOID pOEMDM, ULONG ulQueryMode, void* pvProfileData,
   ULONG* pcbProfileData, DWORD* pflProfileData) PURE;
  STDMETHOD(FontInstallerDlgProc)(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) PURE;
  STDMETHOD(UpdateExternalFonts)(HANDLE hPrinter, HANDLE hHeap, PWSTR pwstrCartridges) PURE;
};

struct IXMLDOMDocument2;

inline constexpr DWORD OEMPT_DEFAULT = 0x00000000;
inline constexpr DWORD OEMPT_NOSNAPSHOT = 0x00000001;
// BindPrinter's answer to a version the provider does not know.
inline constexpr HRESULT OLE_E_ADVF = static_cast<HRESULT>(0x80040001);
inline constexpr HRESULT S_NO_CONFLICT = 0x00040001;
inline constexpr HRESULT S_CONFLICT_RESOLVED = 0x00040002;

// The plug-in's print-ticket provider, in slot order.
struct IPrintOemPrintTicketProvider : public IUnknown {
  STDMETHOD(GetSupportedVersions)(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) PURE;
  STDMETHOD(BindPrinter)
  (HANDLE hPrinter, INT version, DWORD* pOptions, INT* cNamespaces, BSTR** ppNamespaces) PURE;
  STDMETHOD(PublishPrintTicketHelperInterface)(IUnknown* pHelper) PURE;
  STDMETHOD(QueryDeviceDefaultNamespace)(BSTR* pbstrNamespaceUri) PURE;
  STDMETHOD(ConvertPrintTicketToDevMode)
  (IXMLDOMDocument2* pPrintTicket, ULONG cbDevmode, PDEVMODEW pDevmode, ULONG cbDrvPrivateSize,
   PVOID pPrivateDevmode) PURE;
  STDMETHOD(ConvertDevModeToPrintTicket)
  (ULONG cbDevmode, PDEVMODEW pDevmode, ULONG cbDrvPrivateSize, PVOID pPrivateDevmode,
   IXMLDOMDocument2* pPrintTicket) PURE;
  STDMETHOD(CompletePrintCapabilities)(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2* pCapabilities) PURE;
  STDMETHOD(ExpandIntentOptions)(IXMLDOMDocument2* pPrintTicket) PURE;
  STDMETHOD(ValidatePrintTicket)(IXMLDOMDocument2* pBaseTicket) PURE;
};

// The class driver's helper the print-ticket provider holds: the feature settings of a devmode.
struct IPrintCoreHelperUni : public IUnknown {
  // The keyword of the option selected for the feature in the devmode (a text the helper keeps).
  STDMETHOD(GetOption)(const DEVMODEW* pDevmode, DWORD cbSize, LPCSTR pszFeatureRequested, LPCSTR* ppszOption) PURE;
};

// A device context (the imaging layer's).
struct HDC__;
using HDC = HDC__*;

// The image compression the plug-in asks the document converter for.
inline constexpr INT MXDC_IMAGETYPE_JPEGHIGH_COMPRESSION = 1;
inline constexpr INT MXDC_IMAGETYPE_JPEGMEDIUM_COMPRESSION = 2;
inline constexpr INT MXDC_IMAGETYPE_JPEGLOW_COMPRESSION = 3;
inline constexpr INT MXDC_IMAGETYPE_PNG = 4;

// The plug-in's answers to the document converter, in slot order.
struct IPrintOemUIMXDC : public IUnknown {
  STDMETHOD(AdjustImageableArea)
  (HDC hdc, DWORD cbDevMode, const DEVMODEW* pDevMode, DWORD cbOEMDM, PVOID pOEMDM, RECT* prclImageableArea) PURE;
  STDMETHOD(AdjustImageCompression)
  (HDC hdc, DWORD cbDevMode, const DEVMODEW* pDevMode, DWORD cbOEMDM, PVOID pOEMDM, INT* pCompressionMode) PURE;
  STDMETHOD(AdjustDPI)
  (HDC hdc, DWORD cbDevMode, const DEVMODEW* pDevMode, DWORD cbOEMDM, PVOID pOEMDM, LONG* pDPI) PURE;
};
