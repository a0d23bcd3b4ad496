// WMI as the driver uses it: a locator (CLSID_WbemLocator) connects to the namespace
// "ROOT\StandardCimv2", whose class MSFT_NetAdapter lists the machine's network adapters from the
// machine's device state (MachineState.h). Services: a WQL query (SELECT * FROM <class>
// [WHERE <property> = | LIKE '<text>']; in the text "\'" is a quote and "\\" a backslash; both
// comparisons ignore letter case, LIKE knows '%' and '_'), an object or class by path, and the
// adapters' method "Enable", whose output parameters hold "ReturnValue".
//
// The locators CLSID_WbemLocator and CLSID_WbemAdministrativeLocator are one. "ROOT\CIMV2" also
// serves the print classes Win32_Printer, Win32_TCPIPPrinterPort and Win32_PrinterDriver (with
// its method AddPrinterDriver; WbemPrint.cpp) and "root\default" the registry provider
// StdRegProv (SetStringValue); both take the query forms above, and instances of the first two
// are created with PutInstance(WBEM_FLAG_CREATE_ONLY). Another namespace is
// WBEM_E_INVALID_NAMESPACE. What WMI does can be scripted for tests (FakeWmi.h).
//
// The namespace "ROOT\CIMV2" serves event queries (WbemEvents.cpp): ExecNotificationQueryAsync
// with one of the two texts below, exactly, hands an IWbemObjectSink the changes of the machine's
// devices (MachineState.h), at most one Indicate per second and query, on a thread of the layer:
//   kOrvantaAdapterEventQuery: creation, change and deletion of the network adapters (device nodes
//     of the network class) whose description holds "Orvanta";
//   kAdapterOrDeviceEventQuery: any change of an adapter's configuration (the network adapters
//     and the USB-LAN driver's records) or of a device node.
// Any other text: WBEM_E_INVALID_QUERY. CancelAsyncCall ends every query of that sink; no Indicate
// comes after it returns. A refused connection is scripted with sys::RefuseCimv2Connection
// (FakeDevices.h).
//
// Only the methods the driver calls are declared, in the order they are declared here.
#pragma once

#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "com/Unknwn.h"
#include "com/Variant.h"

using CIMTYPE = LONG;
constexpr CIMTYPE CIM_SINT32 = 3;
constexpr CIMTYPE CIM_UINT32 = 19;
constexpr CIMTYPE CIM_STRING = 8;
constexpr CIMTYPE CIM_BOOLEAN = 11;
constexpr CIMTYPE CIM_OBJECT = 13;

constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_INFINITE = static_cast<LONG>(0xFFFFFFFF);
constexpr LONG WBEM_FLAG_CREATE_OR_UPDATE = 0;
constexpr LONG WBEM_FLAG_UPDATE_ONLY = 1;
constexpr LONG WBEM_FLAG_CREATE_ONLY = 2;

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
constexpr HRESULT WBEM_E_TYPE_MISMATCH = static_cast<HRESULT>(0x80041005);
constexpr HRESULT WBEM_E_INVALID_OPERATION = static_cast<HRESULT>(0x80041016);
constexpr HRESULT WBEM_E_ALREADY_EXISTS = static_cast<HRESULT>(0x80041019);
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);
constexpr HRESULT WBEM_E_INVALID_METHOD = static_cast<HRESULT>(0x8004102E);
constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = static_cast<HRESULT>(0x8004103A);
constexpr HRESULT WBEM_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004100C);
constexpr HRESULT WBEM_E_ACCESS_DENIED = static_cast<HRESULT>(0x80041003);
constexpr HRESULT WBEM_E_CALL_CANCELLED = static_cast<HRESULT>(0x80041032);

constexpr LONG WBEM_FLAG_SEND_STATUS = 0x80;
constexpr LONG WBEM_STATUS_COMPLETE = 0;
constexpr LONG WBEM_STATUS_PROGRESS = 2;

VLQ07_DECLARE_IID(IWbemContext, 0x44aca674, 0xe8fc, 0x11d0, 0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20);
VLQ07_DECLARE_IID(IWbemCallResult, 0x44aca675, 0xe8fc, 0x11d0, 0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20);
VLQ07_DECLARE_IID(IWbemClassObject, 0xdc12a681, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24);
VLQ07_DECLARE_IID(IEnumWbemClassObject, 0x027947e1, 0xd731, 0x11ce, 0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
VLQ07_DECLARE_IID(IWbemServices, 0x9556dc99, 0x828c, 0x11cf, 0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7);
VLQ07_DECLARE_IID(IWbemLocator, 0xdc12a687, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24);
VLQ07_DECLARE_IID(IWbemObjectSink, 0x7c857801, 0x7381, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24);
VLQ07_DECLARE_IID(IUnsecuredApartment, 0x1cfaba8c, 0x1523, 0x11d1, 0xad, 0x79, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff);

constexpr CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
// The administrative locator: the same locator, for administrators' tools.
constexpr CLSID CLSID_WbemAdministrativeLocator = {
    0xcb8555cc, 0x9128, 0x11d1, {0xad, 0x9b, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};
// A context object (named values passed to providers; ours use none).
constexpr CLSID CLSID_WbemContext = {0x674b6698, 0xee92, 0x11d0, {0xad, 0x71, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};
// The unsecured apartment (a local server): stubs through which WMI calls a sink back.
constexpr CLSID CLSID_UnsecuredApartment = {
    0x49bd2028, 0x1523, 0x11d1, {0xad, 0x79, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};

// The two event queries the layer serves (see the top of this file), byte for byte.
inline constexpr char16_t kOrvantaAdapterEventQuery[] =
    u"SELECT * FROM __InstanceOperationEvent  WITHIN 1 Where TargetInstance ISA 'Win32_NetworkAdapter'And "
    u"TargetInstance.Description Like '%Orvanta%'";
inline constexpr char16_t kAdapterOrDeviceEventQuery[] =
    u"SELECT * FROM __InstanceOperationEvent WITHIN 1 Where TargetInstance ISA 'Win32_NetworkAdapterConfiguration' OR "
    u"TargetInstance ISA 'Win32_PNPEntity'";

struct IWbemContext : public IUnknown {};
// The outcome of a call made with a call-result object (PutInstance): GetCallStatus gives
// WBEM_S_NO_ERROR with the call's own status in *plStatus once the call has ended, and
// WBEM_S_TIMEDOUT while it still runs.
struct IWbemCallResult : public IUnknown {
  STDMETHOD(GetCallStatus)(LONG lTimeout, LONG* plStatus) PURE;
};

struct IWbemClassObject : public IUnknown {
  // A property's value (VT_BSTR, VT_I4, VT_BOOL or VT_NULL) and CIM type; WBEM_E_NOT_FOUND for a
  // property the object lacks.
  STDMETHOD(Get)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) PURE;
  STDMETHOD(Put)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE Type) PURE;
  // A method's input and output signatures (a null input signature for a method without
  // parameters).
  STDMETHOD(GetMethod)
  (LPCWSTR wszName, LONG lFlags, IWbemClassObject** ppInSignature, IWbemClassObject** ppOutSignature) PURE;
  STDMETHOD(SpawnInstance)(LONG lFlags, IWbemClassObject** ppNewInstance) PURE;
};

struct IEnumWbemClassObject : public IUnknown {
  // Back to the first object.
  STDMETHOD(Reset)() PURE;
  // WBEM_S_NO_ERROR when uCount objects came, WBEM_S_FALSE when fewer (the end).
  STDMETHOD(Next)(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) PURE;
};

// What WMI calls back with the results of an asynchronous call. The objects of an Indicate are the
// events (class "__InstanceCreationEvent", "__InstanceModificationEvent" or
// "__InstanceDeletionEvent", with the instance's "__CLASS" and key as "TargetClass" and
// "TargetKey"); they stay valid for the call only unless the sink adds a reference.
struct IWbemObjectSink : public IUnknown {
  STDMETHOD(Indicate)(LONG lObjectCount, IWbemClassObject** apObjArray) PURE;
  STDMETHOD(SetStatus)(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject* pObjParam) PURE;
};

// Stubs for objects that WMI calls back: the stub answers IUnknown and the object's sink
// interface, forwards each call to the object and holds it until the stub is released.
struct IUnsecuredApartment : public IUnknown {
  STDMETHOD(CreateObjectStub)(IUnknown* pObject, IUnknown** ppStub) PURE;
};

struct IWbemServices : public IUnknown {
  STDMETHOD(GetObject)
  (const BSTR strObjectPath, LONG lFlags, IWbemContext* pCtx, IWbemClassObject** ppObject,
   IWbemCallResult** ppCallResult) PURE;
  // Creates an instance of a class that takes creations (WBEM_FLAG_CREATE_ONLY only: another
  // flag gives WBEM_E_NOT_SUPPORTED). With a call-result object the call returns at once and
  // the creation's status comes from GetCallStatus; without, the status is the result.
  STDMETHOD(PutInstance)(IWbemClassObject* pInst, LONG lFlags, IWbemContext* pCtx, IWbemCallResult** ppCallResult) PURE;
  STDMETHOD(ExecQuery)
  (const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
   IEnumWbemClassObject** ppEnum) PURE;
  STDMETHOD(ExecMethod)
  (const BSTR strObjectPath, const BSTR strMethodName, LONG lFlags, IWbemContext* pCtx, IWbemClassObject* pInParams,
   IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) PURE;
  // Event queries (only "ROOT\CIMV2" serves them; other namespaces WBEM_E_INVALID_QUERY).
  STDMETHOD(ExecNotificationQueryAsync)
  (const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
   IWbemObjectSink* pResponseHandler) PURE;
  STDMETHOD(CancelAsyncCall)(IWbemObjectSink* pSink) PURE;
};

struct IWbemLocator : public IUnknown {
  STDMETHOD(ConnectServer)
  (const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword, const BSTR strLocale, LONG lSecurityFlags,
   const BSTR strAuthority, IWbemContext* pCtx, IWbemServices** ppNamespace) PURE;
};

namespace sys {
// Registers the locator class (done when the layer loads; callable again).
bool RegisterWbemLocator();
// The services of "ROOT\CIMV2" (WbemEvents.cpp), one reference for the caller.
IWbemServices* NewCimv2Services();
}  // namespace sys
