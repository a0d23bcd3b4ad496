// The plug-in's user-interface object: it declares the private devmode part and keeps it in step
// across driver versions, hides the class driver's items that the plug-in's pages replace, makes
// the document and device property pages, chooses the language module of their texts, and reacts
// to the spooler's printer and driver events (the notification client and the driver's events).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "common/status/PrinterInfo.h"
#include "printdriver/PrinterUi.h"
#include "ui/DocPropertyPage.h"
#include "ui/UiProperties.h"

// The pages the printer's sheets list, by name and in list order, whether this module makes them
// yet or not.
std::vector<std::string> DocumentPageList(const CPrinterInfo& printer, bool pooled);
std::vector<std::string> DevicePageList(const CPrinterInfo& printer, bool pooled);

class CUserInterface : public com::ComObject<IPrintOemUI> {
 public:
  CUserInterface();
  ~CUserInterface() override;

  STDMETHODIMP GetInfo(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) override;
  STDMETHODIMP DevMode(DWORD dwMode, POEMDMPARAM pOemDMParam) override;
  STDMETHODIMP PublishDriverInterface(IUnknown* pIUnknown) override;
  STDMETHODIMP CommonUIProp(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) override;
  STDMETHODIMP DocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) override;
  STDMETHODIMP DevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) override;
  STDMETHODIMP DevQueryPrintEx(POEMUIOBJ, PVOID, PDEVMODEW, PVOID) override { return E_NOTIMPL; }
  STDMETHODIMP DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODEW, PVOID, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP UpgradePrinter(DWORD dwLevel, BYTE* pDriverUpgradeInfo) override;
  STDMETHODIMP PrinterEvent(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) override;
  STDMETHODIMP DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) override;
  STDMETHODIMP QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODEW, PVOID, ULONG, void*, ULONG*, DWORD*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateExternalFonts(HANDLE, HANDLE, PWSTR) override { return E_NOTIMPL; }

  // The page lists of the two sheets, by the printer record's rules (see the tables in the
  // source). A failure keeps the pages made before it.
  virtual HRESULT CreateDocumentPages();
  virtual HRESULT DeleteDocumentPages();
  virtual HRESULT CreateDevicePages(HANDLE printer, const std::u16string& printerName);
  virtual HRESULT DeleteDevicePages();
  // The language module of the pages' texts: the one this object loaded, else the module of the
  // UI language in the driver folder, else the plug-in itself.
  virtual HRESULT LoadResourceDll();
  // The printer name learnt from the call's block while none is known, then the status query.
  virtual HRESULT RefreshPrinterFromDevModeParam(const OEMDMPARAM* param);
  virtual HRESULT RefreshPrinterFromCuiParam(const OEMCUIPPARAM* param);
  // The queue's name (or, for a client-side rendered connection, its "UNCName") and pooling.
  virtual HRESULT GetPrinterUncName(HANDLE printer);
  // The printer record from "\Printer.PrinterStatus:Read"; S_FALSE without a printer name.
  HRESULT QueryPrinterStatus();

  const std::u16string& PrinterName() const { return _printerName; }
  const CPrinterInfo& PrinterRecord() const { return _printer; }
  bool Pooled() const { return _pooled != 0; }
  const std::vector<std::unique_ptr<CDocPropertyPage>>& DocumentPages() const { return _documentPages; }
  const std::vector<std::unique_ptr<CDocPropertyPage>>& DevicePages() const { return _devicePages; }

 private:
  HRESULT DefaultDevMode(const OEMDMPARAM& param);
  HRESULT ConvertDevMode(const OEMDMPARAM& param, bool merge);
  // Binds the list's pages to the sheet and adds them, in list order; the first failure ends it.
  HRESULT AddPages(const std::vector<std::unique_ptr<CDocPropertyPage>>& pages, OEMCUIPPARAM* param,
                   CUiProperties* properties, PROPSHEETUI_INFO* info);
  // The model over the block's private part, kept for the sheet.
  HRESULT MakeSheetModel(const OEMCUIPPARAM* param, std::unique_ptr<CUiProperties>& model);
  // The name to ask and store under: empty or "NULL" counts as none.
  bool HasPrinterName() const;

  std::u16string _printerName;
  std::unique_ptr<CUiProperties> _documentProperties;
  std::unique_ptr<CUiProperties> _deviceProperties;
  IPrintOemDriverUI* _driverUI = nullptr;
  OEMCUIPPARAM* _documentParam = nullptr;
  OEMCUIPPARAM* _deviceParam = nullptr;
  std::vector<std::unique_ptr<CDocPropertyPage>> _documentPages;
  std::vector<std::unique_ptr<CDocPropertyPage>> _devicePages;
  HMODULE _languageModule = nullptr;
  CPrinterInfo _printer;
  DWORD _pooled = 0;
};
