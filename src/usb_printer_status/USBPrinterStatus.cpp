// The status object: its COM identity as a WMI event sink, its construction with the WMI
// subscription and its end.
#include "USBPrinterStatus.h"

#include <cstdio>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "trace/Trace.h"

namespace {

// Listens for WMI events about network adapters, their configuration and devices, and turns each
// non-empty batch into one window message without looking at the objects in it. Construction
// publishes the object in an atomic pointer, then subscribes step by step: COM, security,
// connection, proxy blanket, sink stub and the two queries. WMI delivers through the stub to
// Indicate and SetStatus. Shutdown cancels the events first, then stops the refresh worker, and
// only then releases the COM pointers and COM itself.
std::atomic<USBPrinterStatus*> g_status{nullptr};

// The two subscriptions: the printers' USB-LAN adapters, and adapter configuration and device
// changes; both looked at once a second.
constexpr char16_t kAdapterEventQuery[] =
    u"SELECT * FROM __InstanceOperationEvent  WITHIN 1 Where TargetInstance ISA 'Win32_NetworkAdapter'And "
    u"TargetInstance.Description Like '%Orvanta%'";
constexpr char16_t kConfigurationEventQuery[] =
    u"SELECT * FROM __InstanceOperationEvent WITHIN 1 Where TargetInstance ISA "
    u"'Win32_NetworkAdapterConfiguration' OR TargetInstance ISA 'Win32_PNPEntity'";

// Takes the pointer by reference so that it ends null: a later pass over the same member does
// nothing, and giveUp and ShutdownWmi can both run over members that were never filled.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

USBPrinterStatus* TheStatus() { return g_status.load(); }

USBPrinterStatus::USBPrinterStatus() {
  // Published before subscribing, because events can arrive as soon as the first query is
  // accepted.
  g_status.store(this);
  SubscribeNetworkAdapterEvents();
}

USBPrinterStatus::~USBPrinterStatus() {
  // The pointer is cleared only after this returns, so a refresh still running meanwhile finds the
  // object through TheStatus().
  ShutdownWmi();
  g_status.store(nullptr);
}

STDMETHODIMP USBPrinterStatus::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) {
    *ppv = static_cast<IWbemObjectSink*>(this);
    // COM hands the caller a reference of its own, to be given back with Release.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The count serves COM only: the one instance lives until the process ends.
STDMETHODIMP_(ULONG) USBPrinterStatus::AddRef() { return static_cast<ULONG>(++m_refCount); }
STDMETHODIMP_(ULONG) USBPrinterStatus::Release() { return static_cast<ULONG>(--m_refCount); }

STDMETHODIMP USBPrinterStatus::Indicate(LONG lObjectCount, IWbemClassObject**) {
  if (lObjectCount != 0) {
    TRACE_VERBOSE("Indicate: %d events, message 0x%X to the status window", lObjectCount, kWmiChangeMessage);
    // SendMessageW returns only after the window procedure has handled the message, so the
    // delivering thread waits here and a slow handler holds up further events.
    SendMessageW(StatusWindow(), kWmiChangeMessage, 0, 0);
  }
  return WBEM_S_NO_ERROR;
}

STDMETHODIMP USBPrinterStatus::SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject*) {
  TRACE_INFO(u"SetStatus: flags %d, result 0x%08X, %s", lFlags, static_cast<unsigned>(hResult),
             strParam ? strParam : u"");
  if (lFlags == WBEM_STATUS_COMPLETE) {
    std::printf("Call complete. hResult = 0x%X\n", static_cast<unsigned>(hResult));
  } else if (lFlags == WBEM_STATUS_PROGRESS) {
    std::printf("Call in progress.\n");
  }
  std::fflush(stdout);
  return WBEM_S_NO_ERROR;
}

void USBPrinterStatus::SubscribeNetworkAdapterEvents() {
  // S_FALSE, COM being already initialised on this thread, passes as success and needs its
  // CoUninitialize as well.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    TRACE_ERROR("SubscribeNetworkAdapterEvents: CoInitializeEx failed (0x%08X)", static_cast<unsigned>(hr));
    return;
  }
  m_comInitialized = true;
  // Interfaces go before CoUninitialize, and the cleared flag keeps ShutdownWmi from
  // uninitialising a second time.
  auto giveUp = [this] {
    ReleaseAndClear(m_stubSink);
    ReleaseAndClear(m_stubUnknown);
    ReleaseAndClear(m_apartment);
    ReleaseAndClear(m_services);
    ReleaseAndClear(m_locator);
    CoUninitialize();
    m_comInitialized = false;
  };
  // A failed step is traced and undoes what was done before it.
  auto failed = [&](const char* step) {
    // hr is captured by reference, so each call judges the step just before it.
    if (SUCCEEDED(hr)) return false;
    TRACE_ERROR("SubscribeNetworkAdapterEvents: %s failed (0x%08X)", step, static_cast<unsigned>(hr));
    giveUp();
    return true;
  };
  // Security is set once per process and must precede the first marshalled interface, or COM picks
  // its own defaults.
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                            nullptr, EOAC_NONE, nullptr);
  if (failed("CoInitializeSecurity")) return;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                        reinterpret_cast<void**>(&m_locator));
  if (failed("the WMI locator")) return;
  hr = m_locator->ConnectServer(CComBSTR(u"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &m_services);
  if (failed("the connection to ROOT\\CIMV2")) return;
  hr = CoSetProxyBlanket(m_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (failed("CoSetProxyBlanket")) return;
  hr = CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnsecuredApartment,
                        reinterpret_cast<void**>(&m_apartment));
  if (failed("the unsecured apartment")) return;
  // WMI calls this object through the apartment's stub, which holds a reference of its own.
  AddRef();
  hr = m_apartment->CreateObjectStub(static_cast<IWbemObjectSink*>(this), &m_stubUnknown);
  // The stub comes back as a plain IUnknown, while the queries take a sink: two pointers, each
  // released separately.
  if (SUCCEEDED(hr)) hr = m_stubUnknown->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&m_stubSink));
  if (failed("the sink stub")) {
    // Gives back the AddRef made before the stub; giveUp releases only the member pointers.
    Release();
    return;
  }
  hr = m_services->ExecNotificationQueryAsync(CComBSTR(u"WQL"), CComBSTR(kAdapterEventQuery), WBEM_FLAG_SEND_STATUS,
                                              nullptr, m_stubSink);
  if (failed("the adapter event query")) {
    Release();
    return;
  }
  hr = m_services->ExecNotificationQueryAsync(CComBSTR(u"WQL"), CComBSTR(kConfigurationEventQuery),
                                              WBEM_FLAG_SEND_STATUS, nullptr, m_stubSink);
  // Must run before failed(), whose giveUp nulls both pointers used here.
  if (FAILED(hr)) m_services->CancelAsyncCall(m_stubSink);  // the first query ends too
  if (failed("the configuration event query")) {
    Release();
    return;
  }
  TRACE_INFO("SubscribeNetworkAdapterEvents: subscribed to network adapter and device events");
}

void USBPrinterStatus::ShutdownWmi() {
  m_done = true;
  // Both queries share this sink, so one cancel ends both; after a failed subscription the
  // pointers are null and there is nothing to cancel.
  if (m_services && m_stubSink) m_services->CancelAsyncCall(m_stubSink);
  // The detached refresh worker uses the map and the locks this object's end destroys.
  StopRefreshWorker();
  ReleaseAndClear(m_services);
  ReleaseAndClear(m_locator);
  ReleaseAndClear(m_apartment);
  ReleaseAndClear(m_stubUnknown);
  ReleaseAndClear(m_stubSink);
  if (m_comInitialized) CoUninitialize();
  m_comInitialized = false;
}
