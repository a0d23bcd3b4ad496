// What the layer's WMI files share: the objects (classes, instances, method parameters) with
// their properties as VARIANTs, the WQL forms of ExecQuery, and the classes other layers serve
// (the spooler's print classes register themselves here when their layer loads).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/ComObject.h"
#include "system/Wbemidl.h"

namespace sys {

// One object. A class object (isClass) answers GetMethod for its methods and SpawnInstance with
// an instance of its properties, all null; a method's input signature spawns the parameters.
class WmiObject final : public com::ComObject<IWbemClassObject> {
 public:
  struct Method {
    std::vector<std::string> inputs;  // input parameter names
  };
  WmiObject() = default;

  void SetText(const std::string& name, const std::string& text);
  void SetInt(const std::string& name, std::int32_t number, CIMTYPE type = CIM_SINT32);
  void SetNull(const std::string& name, CIMTYPE type = CIM_STRING);
  // A property's value as text ("" for null or a property it lacks; numbers in decimal).
  std::string Text(const std::string& name) const;
  bool Has(const std::string& name) const;
  // The value of a property: its VARIANT, or null when the object lacks it.
  const VARIANT* Find(const std::string& name) const;

  bool isClass = false;
  std::string className;
  std::map<std::string, Method> methods;  // keys in lower case

  STDMETHODIMP Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override;
  STDMETHODIMP Put(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE Type) override;
  STDMETHODIMP GetMethod(LPCWSTR wszName, LONG lFlags, IWbemClassObject** ppInSignature,
                         IWbemClassObject** ppOutSignature) override;
  STDMETHODIMP SpawnInstance(LONG lFlags, IWbemClassObject** ppNewInstance) override;

 private:
  ~WmiObject() override;
  struct Property {
    std::string name;  // as first given
    VARIANT value{};
    CIMTYPE type = CIM_STRING;
  };
  void Store(const std::string& name, const VARIANT& value, CIMTYPE type);
  std::map<std::string, Property> properties_;  // keys in lower case
};

// A new object (one reference for the caller) with the properties given, all texts.
IWbemClassObject* NewTextObject(const std::vector<std::pair<std::string, std::string>>& properties);

// A BSTR argument as UTF-8 ("" for null).
std::string NarrowBstr(const BSTR text);

// A text property of any object (ours or not): "" when it is missing or not a text.
std::string TextProperty(IWbemClassObject* object, const char16_t* name);

// A class served in a namespace by code outside this layer.
struct WmiClass {
  std::string name;                     // "Win32_Printer"
  std::vector<std::string> properties;  // of its instances, all texts unless in intProperties
  std::vector<std::string> intProperties;
  std::map<std::string, WmiObject::Method> methods;  // keys in lower case
  // The instances now, each a list of property -> text (numbers in decimal).
  std::function<std::vector<std::map<std::string, std::string>>()> instances;
  // PutInstance with WBEM_FLAG_CREATE_ONLY: the creation's status (WBEM_S_NO_ERROR,
  // WBEM_E_ALREADY_EXISTS, ...). Null: the class takes no creations.
  std::function<HRESULT(WmiObject& instance)> create;
  // A method of the class: fills the output parameters' "ReturnValue" (a Win32 error, 0 on
  // success) or fails the call.
  std::function<HRESULT(const std::string& method, IWbemClassObject* in, std::uint32_t& returnValue)> call;
};

// Serves the class in the namespace ("ROOT\CIMV2", "ROOT\DEFAULT"; letter case ignored).
void RegisterWmiClass(std::string_view ns, WmiClass c);

// IWbemServices over the registered classes of a namespace (GetObject, ExecQuery, ExecMethod,
// PutInstance); WBEM_E_INVALID_CLASS for a class the namespace does not have.
HRESULT GetClassObject(std::string_view ns, const BSTR path, IWbemClassObject** object);
HRESULT QueryClassObjects(std::string_view ns, const BSTR language, const BSTR query, IEnumWbemClassObject** results);
HRESULT CallClassMethod(std::string_view ns, const BSTR path, const BSTR method, IWbemClassObject* in,
                        IWbemClassObject** out);
HRESULT PutClassInstance(std::string_view ns, IWbemClassObject* instance, LONG flags, IWbemCallResult** callResult);

// The services of a namespace over its registered classes (the calls above); no event queries
// unless a namespace's own services add them.
class NamespaceServices : public com::ComObject<IWbemServices> {
 public:
  explicit NamespaceServices(std::string ns) : m_ns(std::move(ns)) {}
  STDMETHODIMP GetObject(const BSTR strObjectPath, LONG lFlags, IWbemContext* pCtx, IWbemClassObject** ppObject,
                         IWbemCallResult** ppCallResult) override;
  STDMETHODIMP PutInstance(IWbemClassObject* pInst, LONG lFlags, IWbemContext* pCtx,
                           IWbemCallResult** ppCallResult) override;
  STDMETHODIMP ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
                         IEnumWbemClassObject** ppEnum) override;
  STDMETHODIMP ExecMethod(const BSTR strObjectPath, const BSTR strMethodName, LONG lFlags, IWbemContext* pCtx,
                          IWbemClassObject* pInParams, IWbemClassObject** ppOutParams,
                          IWbemCallResult** ppCallResult) override;
  STDMETHODIMP ExecNotificationQueryAsync(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags,
                                          IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) override;
  STDMETHODIMP CancelAsyncCall(IWbemObjectSink* pSink) override;

 private:
  std::string m_ns;
};

}  // namespace sys
