/*
 * Loads the plug-in module, gets its objects through DllGetClassObject and answers the calls it
 * makes back. The `PluginHost` constructor runs a fixed handshake (signature, version, driver
 * interface, devmode size) and keeps the user-interface object; the print-ticket provider is
 * fetched on first request, the converter object anew for each call. A failed step is traced or
 * returned and leaves its member null, which the later methods test for. The plug-in gets plain
 * pointers to the host's own `DriverUi` and `CoreHelper` members, so its objects must be released
 * before the host is gone.
 */
#include "printdriver/PluginHost.h"

#include <mutex>
#include <set>

#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "printdriver/ClassDevMode.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace printdriver {

namespace {

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

// The plug-in module: from the driver directory's version folder as the driver installs it,
// else by its bare name.
HMODULE LoadModuleOf(const std::u16string& module) {
  // Only a bare name is looked up in the driver directory: "p.dll" becomes the folder plus
  // \3\p.dll. A name with a separator, an unknown folder or a failed load there goes to the plain
  // load below.
  std::u16string folder;
  if (module.find_first_of(u"\\/") == std::u16string::npos &&
      spooler::SpoolerStore::GetDriverDirectory(spooler::kDefaultEnvironment, folder) == ERROR_SUCCESS) {
    const std::u16string installed = folder + u"\\3\\" + module;
    if (HMODULE h = LoadLibraryW(installed.c_str())) return h;
  }
  return LoadLibraryW(module.c_str());
}

// As a COM server stays loaded once a process has used it, the first load of each plug-in module
// keeps a reference of its own for the life of the process: a host's FreeLibrary then only drops
// its own, and the next host (each ticket conversion, each event) does not map and run the module
// again.
HMODULE LoadPluginModule(const std::u16string& module) {
  HMODULE h = LoadModuleOf(module);
  if (!h) return nullptr;
  // Shared by the hosts of all threads, so the set is changed under the lock. The first load needs
  // no lock, as it only adds this host's own reference.
  static std::mutex lock;
  static std::set<HMODULE> kept;
  std::lock_guard<std::mutex> guard(lock);
  // Loading a loaded module again just raises its count. The first host makes two loads and frees
  // one, leaving 1; a later host raises it to 2 and drops it back to 1.
  if (kept.insert(h).second) LoadModuleOf(module);
  return h;
}

}  // namespace

STDMETHODIMP DriverUi::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPrintOemDriverUI)) {
    *ppv = static_cast<IPrintOemDriverUI*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP DriverUi::DrvUpdateUISetting(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) {
  // A null item is refused whether or not a sheet is open; E_PENDING is kept for a valid item with
  // no handler set.
  if (!pOptItem) return E_INVALIDARG;
  if (!_update) return E_PENDING;
  return _update(pci, static_cast<OPTITEM*>(pOptItem), dwPreviousSelection, dwMode);
}

STDMETHODIMP CoreHelper::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPrintCoreHelperUni)) {
    *ppv = static_cast<IPrintCoreHelperUni*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CoreHelper::GetOption(const DEVMODEW* pDevmode, DWORD cbSize, LPCSTR pszFeatureRequested,
                                   LPCSTR* ppszOption) {
  if (!pDevmode || !pszFeatureRequested || !ppszOption) return E_POINTER;
  *ppszOption = nullptr;
  const auto* bytes = reinterpret_cast<const BYTE*>(pDevmode);
  std::string why;
  // The checks run in this order because each relies on the one before: a description, a
  // well-formed devmode of `cbSize` bytes, then the class driver's own part in it, from which the
  // selection is read.
  if (!_description || !CheckDevMode(bytes, cbSize, why) || !HasCorePart(*_description, bytes, cbSize))
    return E_INVALIDARG;
  const std::size_t index = _description->IndexOf(pszFeatureRequested);
  // A parameter feature has a number and no options, so there is no keyword to return.
  if (index == std::string::npos || _description->features[index].parameter) return E_INVALIDARG;
  // The copy serves only to read the selection. The text returned below belongs to the
  // description, so it outlives this call and lasts as long as the description does.
  const std::vector<BYTE> devmode(bytes, bytes + cbSize);
  *ppszOption = _description->features[index].options[GetSelection(*_description, devmode, index)].keyword.c_str();
  return S_OK;
}

// The description is kept as a plain pointer, here and in the helper, so the caller must keep it
// alive longer than the host.
PluginHost::PluginHost(std::u16string printer, const DriverDescription* description)
    : _printer(std::move(printer)), _description(description), _coreHelper(description) {
  // A printer that does not open leaves a null handle, and the plug-in is loaded all the same.
  if (!_printer.empty() && !OpenPrinterW(_printer.c_str(), &_printerHandle, nullptr)) _printerHandle = nullptr;
  if (!description || description->plugin.empty()) return;
  const std::string name = win32::Utf16ToUtf8(description->plugin);
  _module = LoadPluginModule(description->plugin);
  if (!_module) {
    TRACE_ERROR("class driver: the plug-in %s does not load (%u); the driver works on without it", name.c_str(),
                GetLastError());
    return;
  }
  auto entry = reinterpret_cast<GetClassObject>(GetProcAddress(_module, "DllGetClassObject"));
  if (!entry) {
    TRACE_ERROR("class driver: the plug-in %s has no DllGetClassObject; the driver works on without it", name.c_str());
    return;
  }
  HRESULT hr = entry(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&_factory));
  if (SUCCEEDED(hr) && _factory)
    hr = _factory->CreateInstance(nullptr, IID_IPrintOemUI, reinterpret_cast<void**>(&_ui));
  // A success code with a null object counts as a failure too. The factory stays held until the
  // destructor.
  if (FAILED(hr) || !_ui) {
    TRACE_ERROR("class driver: the plug-in %s gives no user-interface object (0x%08X)", name.c_str(),
                static_cast<unsigned>(hr));
    _ui = nullptr;
    return;
  }
  DWORD signature = 0, version = 0, needed = 0;
  // Each step runs only if the one before succeeded, so the driver interface goes only to a
  // plug-in that has answered both questions.
  hr = _ui->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed);
  if (SUCCEEDED(hr)) hr = _ui->GetInfo(OEMGI_GETVERSION, &version, sizeof version, &needed);
  if (SUCCEEDED(hr)) hr = _ui->PublishDriverInterface(static_cast<IPrintOemDriverUI*>(&_driverUi));
  if (FAILED(hr)) {
    TRACE_ERROR("class driver: the plug-in %s does not answer GetInfo or PublishDriverInterface (0x%08X)", name.c_str(),
                static_cast<unsigned>(hr));
    // Cleared after the release, so `Ui()` gives null and the destructor does not release the
    // object a second time.
    _ui->Release();
    _ui = nullptr;
    return;
  }
  OEMDMPARAM param{};
  param.cbSize = sizeof param;
  hr = _ui->DevMode(OEMDM_SIZE, &param);
  // A bad size answer does not drop the plug-in: `_ui` stays and the size remains 0. Accepted are
  // 0, meaning no private part, and 12 (the three DWORDs of the header) up to 0x7FFF; 8 and 0x8000
  // are both refused.
  if (FAILED(hr)) {
    TRACE_ERROR("class driver: the plug-in %s does not give its devmode size (0x%08X)", name.c_str(),
                static_cast<unsigned>(hr));
  } else if (param.cbBufSize != 0 && param.cbBufSize < sizeof(OEM_DMEXTRAHEADER)) {
    TRACE_ERROR("class driver: the plug-in %s gives a devmode part of %u bytes, less than its header", name.c_str(),
                param.cbBufSize);
  } else if (param.cbBufSize > 0x7FFF) {
    TRACE_ERROR("class driver: the plug-in %s asks for a devmode part of %u bytes", name.c_str(), param.cbBufSize);
  } else {
    _privateSize = param.cbBufSize;
  }
  TRACE_INFO("class driver: plug-in %s, signature 0x%08X, version %u, devmode part %u bytes", name.c_str(), signature,
             version, _privateSize);
}

PluginHost::~PluginHost() {
  // The objects go before the module, because their Release code lies in it. The printer handle is
  // closed last, since the provider was bound with it.
  if (_provider) _provider->Release();
  if (_ui) _ui->Release();
  if (_factory) _factory->Release();
  if (_module) FreeLibrary(_module);
  if (_printerHandle) ClosePrinter(_printerHandle);
}

IPrintOemPrintTicketProvider* PluginHost::Provider() {
  if (_providerAsked) return _provider;
  // Set before the attempt, so a failure is remembered as well and later calls return null without
  // asking again.
  _providerAsked = true;
  // Tests the module and not `_ui`, so a plug-in whose user-interface object failed can still give
  // a provider.
  if (!_module) return nullptr;
  auto entry = reinterpret_cast<GetClassObject>(GetProcAddress(_module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  HRESULT hr = entry ? entry(CLSID_OEMPTPROVIDER, IID_IClassFactory, reinterpret_cast<void**>(&factory)) : E_FAIL;
  if (SUCCEEDED(hr) && factory)
    hr = factory->CreateInstance(nullptr, IID_IPrintOemPrintTicketProvider, reinterpret_cast<void**>(&_provider));
  if (factory) factory->Release();
  if (FAILED(hr) || !_provider) {
    TRACE_WARNING("class driver: the plug-in gives no print-ticket provider (0x%08X)", static_cast<unsigned>(hr));
    _provider = nullptr;
    return nullptr;
  }
  DWORD options = 0;
  INT count = 0;
  BSTR* namespaces = nullptr;
  hr = _provider->BindPrinter(_printerHandle, 1, &options, &count, &namespaces);
  if (SUCCEEDED(hr)) {
    for (INT i = 0; namespaces && i < count; ++i) {
      // The strings and their array come from the plug-in but are the caller's to free, so each is
      // copied by its stored length first. A null entry is skipped, and SysFreeString accepts
      // null.
      if (namespaces[i]) _providerNamespaces.emplace_back(namespaces[i], SysStringLen(namespaces[i]));
      SysFreeString(namespaces[i]);
    }
    CoTaskMemFree(namespaces);
    hr = _provider->PublishPrintTicketHelperInterface(static_cast<IPrintCoreHelperUni*>(&_coreHelper));
  }
  if (FAILED(hr)) {
    TRACE_ERROR("class driver: the print-ticket provider does not bind to the printer (0x%08X)",
                static_cast<unsigned>(hr));
    // Reached when either binding or publishing fails. The namespaces may already have been
    // collected by then, so they are cleared together with the provider.
    _provider->Release();
    _provider = nullptr;
    _providerNamespaces.clear();
  }
  return _provider;
}

HRESULT PluginHost::ImageCompression(HDC dc, const std::vector<BYTE>& devmode, INT& mode) {
  if (!_module) return E_NOINTERFACE;
  auto entry = reinterpret_cast<GetClassObject>(GetProcAddress(_module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  HRESULT hr = entry ? entry(CLSID_OEMUIMXDC, IID_IClassFactory, reinterpret_cast<void**>(&factory)) : E_NOINTERFACE;
  IPrintOemUIMXDC* mxdc = nullptr;
  if (SUCCEEDED(hr) && factory)
    hr = factory->CreateInstance(nullptr, IID_IPrintOemUIMXDC, reinterpret_cast<void**>(&mxdc));
  if (factory) factory->Release();
  // A success code without an object is turned into E_NOINTERFACE, so the caller can rely on the
  // result alone.
  if (FAILED(hr) || !mxdc) return FAILED(hr) ? hr : E_NOINTERFACE;
  // The plug-in's part of a devmode of ours (none in another driver's devmode).
  std::vector<BYTE> copy = devmode;
  std::string why;
  // For a devmode that is not the class driver's, the plug-in is still asked, but with null
  // pointers and zero sizes. For one that is, the pointers lead into `copy`, so anything the
  // plug-in writes to its part does not reach the caller's devmode.
  const bool ours = _description && CheckDevMode(copy.data(), copy.size(), why) &&
                    HasCorePart(*_description, copy.data(), copy.size());
  const auto* dm = ours ? reinterpret_cast<const DEVMODEW*>(copy.data()) : nullptr;
  PVOID part = ours && _privateSize ? PluginPart(*_description, copy) : nullptr;
  const DWORD size = ours ? static_cast<DWORD>(copy.size()) : 0;
  // The answer goes to a local first, so `mode` is untouched on failure.
  // `DocumentImageCompression` relies on this to keep its PNG default.
  INT answer = 0;
  hr = mxdc->AdjustImageCompression(dc, size, dm, part ? _privateSize : 0, part, &answer);
  mxdc->Release();
  if (SUCCEEDED(hr)) mode = answer;
  return hr;
}

INT DocumentImageCompression(const std::u16string& printer, HDC dc, const std::vector<BYTE>& devmode) {
  std::shared_ptr<const DriverDescription> description;
  std::string error;
  if (QueueDescription(printer, description, error) != ERROR_SUCCESS || !description) return MXDC_IMAGETYPE_PNG;
  // Declared after `description`, so it is destroyed first and its plain pointer stays valid
  // throughout.
  PluginHost plugin(printer, description.get());
  INT mode = MXDC_IMAGETYPE_PNG;
  const HRESULT hr = plugin.ImageCompression(dc, devmode, mode);
  // E_NOINTERFACE just means that the plug-in has nothing to say here, so it is not traced; the
  // other failures are, and PNG is returned in both cases.
  if (FAILED(hr) && hr != E_NOINTERFACE)
    TRACE_WARNING("class driver: the plug-in gives no image compression (0x%08X)", static_cast<unsigned>(hr));
  return mode;
}

}  // namespace printdriver
