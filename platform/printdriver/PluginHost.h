// The class driver's host of its user-interface plug-in: the module the driver description names,
// loaded from the driver directory (else by its bare name), asked through DllGetClassObject for
// the plug-in's user-interface object, which gets GetInfo and PublishDriverInterface with the
// class driver's IPrintOemDriverUI. A module that does not load or does not answer is traced and
// the host has no plug-in: the driver works on without it. A module once loaded stays loaded for
// the life of the process, as a COM server does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printdriver/DriverDescription.h"
#include "printdriver/PrinterUi.h"

namespace printdriver {

// The class driver's services to its plug-in. DrvUpdateUISetting goes to the sheet that is open
// (SetUpdateHandler), else gives E_PENDING.
class DriverUi final : public IPrintOemDriverUI {
 public:
  using UpdateHandler = std::function<HRESULT(PVOID ui, OPTITEM* item, DWORD previous, DWORD mode)>;
  void SetUpdateHandler(UpdateHandler handler) { _update = std::move(handler); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  // Owned by its host, which outlives every use the plug-in may make of it: counted, not deleting.
  STDMETHODIMP_(ULONG) AddRef() override { return ++_references; }
  STDMETHODIMP_(ULONG) Release() override { return --_references; }
  STDMETHODIMP DrvGetDriverSetting(PVOID, LPCSTR, PVOID, DWORD, PDWORD, PDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP DrvUpgradeRegistrySetting(HANDLE, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  STDMETHODIMP DrvUpdateUISetting(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) override;

 private:
  UpdateHandler _update;
  ULONG _references = 1;
};

class PluginHost;

// The class driver's helper handed to the print-ticket provider.
class CoreHelper final : public IPrintCoreHelperUni {
 public:
  explicit CoreHelper(const DriverDescription* description) : _description(description) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++_references; }
  STDMETHODIMP_(ULONG) Release() override { return --_references; }
  STDMETHODIMP GetOption(const DEVMODEW* pDevmode, DWORD cbSize, LPCSTR pszFeatureRequested,
                         LPCSTR* ppszOption) override;

 private:
  const DriverDescription* _description;
  ULONG _references = 1;
};

class PluginHost {
 public:
  // Loads the plug-in of the description for the printer (null description: no plug-in).
  PluginHost(std::u16string printer, const DriverDescription* description);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The plug-in's user-interface object, or null.
  IPrintOemUI* Ui() const { return _ui; }
  DriverUi& DriverInterface() { return _driverUi; }
  const std::u16string& Printer() const { return _printer; }
  // The printer opened for the plug-in's calls (null when it cannot be opened).
  HANDLE PrinterHandle() const { return _printerHandle; }
  // The size of the plug-in's devmode part (its OEMDM_SIZE answer); 0 without a plug-in.
  DWORD PrivateSize() const { return _privateSize; }
  // The plug-in's print-ticket provider (asked for once), bound to the printer (BindPrinter,
  // version 1) with the class driver's helper published to it; null when the plug-in has none or
  // it does not bind.
  IPrintOemPrintTicketProvider* Provider();
  // The image compression the plug-in's document-converter object asks for over the devmode:
  // S_OK with `mode` set, else the failure (no plug-in, no such object, its own failure).
  HRESULT ImageCompression(HDC dc, const std::vector<BYTE>& devmode, INT& mode);
  // The namespaces the provider declared when it was bound.
  const std::vector<std::u16string>& ProviderNamespaces() const { return _providerNamespaces; }
  const DriverDescription* Description() const { return _description; }

 private:
  std::u16string _printer;
  HANDLE _printerHandle = nullptr;
  HMODULE _module = nullptr;
  IClassFactory* _factory = nullptr;
  IPrintOemUI* _ui = nullptr;
  IPrintOemPrintTicketProvider* _provider = nullptr;
  bool _providerAsked = false;
  DWORD _privateSize = 0;
  const DriverDescription* _description = nullptr;
  std::vector<std::u16string> _providerNamespaces;
  DriverUi _driverUi;
  CoreHelper _coreHelper;
};

// The image compression for the document converter of the queue's printer contexts: the answer
// of the driver's plug-in, MXDC_IMAGETYPE_PNG when the queue's driver has none or it does not say.
INT DocumentImageCompression(const std::u16string& printer, HDC dc, const std::vector<BYTE>& devmode);

}  // namespace printdriver
