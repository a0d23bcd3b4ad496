#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "system/MachineState.h"
#include "system/WbemObjects.h"
#include "system/Wbemidl.h"
#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace sys {

namespace {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

constexpr char kNamespace[] = "ROOT\\StandardCimv2";
constexpr char kAdapterClass[] = "MSFT_NetAdapter";
constexpr char kCimv2Namespace[] = "ROOT\\CIMV2";

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A property value: text, 32-bit integer, or null.
struct Value {
  enum Kind { Null, Text, Int } kind = Null;
  std::string text;
  std::int32_t number = 0;
};

class ClassObject final : public com::ComObject<IWbemClassObject> {
 public:
  std::map<std::string, Value> properties;   // keys in lower case
  std::map<std::string, std::string> names;  // lower case -> as declared
  bool isClass = false;

  void Set(const std::string& name, Value v) {
    properties[Lower(name)] = std::move(v);
    names[Lower(name)] = name;
  }

  STDMETHODIMP Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    auto it = properties.find(Lower(Utf16ToUtf8(wszName)));
    if (it == properties.end()) return WBEM_E_NOT_FOUND;
    if (plFlavor) *plFlavor = 0;
    if (pType) *pType = it->second.kind == Value::Int ? CIM_UINT32 : CIM_STRING;
    if (pVal) {
      VariantInit(pVal);
      if (it->second.kind == Value::Text) {
        pVal->vt = VT_BSTR;
        pVal->bstrVal = SysAllocString(Utf8ToUtf16(it->second.text).c_str());
        if (!pVal->bstrVal) return E_OUTOFMEMORY;
      } else if (it->second.kind == Value::Int) {
        pVal->vt = VT_I4;
        pVal->lVal = it->second.number;
      } else {
        pVal->vt = VT_NULL;
      }
    }
    return WBEM_S_NO_ERROR;
  }
  STDMETHODIMP Put(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    Value v;
    if (pVal && pVal->vt == VT_BSTR) {
      v.kind = Value::Text;
      v.text = NarrowBstr(pVal->bstrVal);
    } else if (pVal && pVal->vt == VT_I4) {
      v.kind = Value::Int;
      v.number = pVal->lVal;
    }
    Set(Utf16ToUtf8(wszName), v);
    return WBEM_S_NO_ERROR;
  }
  STDMETHODIMP GetMethod(LPCWSTR wszName, LONG, IWbemClassObject** ppIn, IWbemClassObject** ppOut) override {
    if (!wszName || !isClass) return WBEM_E_INVALID_PARAMETER;
    if (Lower(Utf16ToUtf8(wszName)) != "enable") return WBEM_E_NOT_FOUND;
    // Enable takes no parameters and answers ReturnValue.
    if (ppIn) *ppIn = nullptr;
    if (ppOut) {
      auto* out = new ClassObject();
      out->Set("ReturnValue", Value{Value::Null, "", 0});
      *ppOut = out;
    }
    return WBEM_S_NO_ERROR;
  }
  STDMETHODIMP SpawnInstance(LONG, IWbemClassObject** ppNewInstance) override {
    if (!ppNewInstance) return WBEM_E_INVALID_PARAMETER;
    auto* copy = new ClassObject();
    copy->properties = properties;
    copy->names = names;
    *ppNewInstance = copy;
    return WBEM_S_NO_ERROR;
  }
};

class Enumerator final : public com::ComObject<IEnumWbemClassObject> {
 public:
  std::vector<IWbemClassObject*> objects;
  std::size_t next = 0;
  ~Enumerator() override {
    for (IWbemClassObject* o : objects) o->Release();
  }
  STDMETHODIMP Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    while (n < uCount && next < objects.size()) {
      apObjects[n] = objects[next++];
      apObjects[n]->AddRef();
      ++n;
    }
    *puReturned = n;
    return n == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }
};

// The path of an adapter object: its class and its name as the key.
std::string AdapterPath(const NetAdapterRecord& a) {
  std::string key;
  for (char c : a.name) {
    if (c == '"' || c == '\\') key += '\\';
    key += c;
  }
  return std::string("\\\\.\\") + kNamespace + ":" + kAdapterClass + ".Name=\"" + key + "\"";
}

// The adapter name of a path made by AdapterPath (with or without the machine and namespace).
bool NameFromPath(const std::string& path, std::string& name) {
  std::string rest = path;
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) rest = rest.substr(colon + 1);
  const std::string prefix = Lower(std::string(kAdapterClass) + ".Name=\"");
  if (Lower(rest.substr(0, prefix.size())) != prefix || rest.size() < prefix.size() + 1 || rest.back() != '"')
    return false;
  name.clear();
  for (std::size_t i = prefix.size(); i + 1 < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 2 < rest.size()) ++i;
    name += rest[i];
  }
  return true;
}

ClassObject* MakeAdapterObject(const NetAdapterRecord& a) {
  auto* o = new ClassObject();
  auto text = [](const std::string& s) { return Value{Value::Text, s, 0}; };
  o->Set("__CLASS", text(kAdapterClass));
  o->Set("__PATH", text(AdapterPath(a)));
  o->Set("Name", text(a.name));
  o->Set("InterfaceDescription", text(a.interfaceDescription));
  o->Set("PnPDeviceID", text(a.pnpDeviceId));
  o->Set("DeviceID", text(a.pnpDeviceId));
  o->Set("DriverName", text(a.driverName));
  o->Set("InterfaceOperationalStatus", Value{Value::Int, "", a.status});
  return o;
}

// WQL LIKE: '%' any run, '_' one character, letter case ignored.
bool Like(const std::string& text, const std::string& pattern, std::size_t t = 0, std::size_t p = 0) {
  while (p < pattern.size()) {
    if (pattern[p] == '%') {
      for (std::size_t k = t; k <= text.size(); ++k)
        if (Like(text, pattern, k, p + 1)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (pattern[p] != '_' && Lower(std::string(1, pattern[p])) != Lower(std::string(1, text[t]))) return false;
    ++t;
    ++p;
  }
  return t == text.size();
}

struct Query {
  std::string className;
  std::string property;  // empty: no condition
  bool like = false;
  std::string literal;
};

void SkipBlanks(const std::string& q, std::size_t& i) {
  while (i < q.size() && (q[i] == ' ' || q[i] == '\t' || q[i] == '\r' || q[i] == '\n')) ++i;
}

std::string Word(const std::string& q, std::size_t& i) {
  SkipBlanks(q, i);
  const std::size_t start = i;
  while (i < q.size() && (std::isalnum(static_cast<unsigned char>(q[i])) || q[i] == '_' || q[i] == '*')) ++i;
  return q.substr(start, i - start);
}

// Parses the WQL forms listed at the top of Wbemidl.h.
bool ParseQuery(const std::string& q, Query& out) {
  std::size_t i = 0;
  if (Lower(Word(q, i)) != "select" || Word(q, i) != "*" || Lower(Word(q, i)) != "from") return false;
  out.className = Word(q, i);
  if (out.className.empty()) return false;
  SkipBlanks(q, i);
  if (i == q.size()) return true;
  if (Lower(Word(q, i)) != "where") return false;
  out.property = Word(q, i);
  if (out.property.empty()) return false;
  SkipBlanks(q, i);
  if (i < q.size() && q[i] == '=') {
    ++i;
  } else if (Lower(Word(q, i)) == "like") {
    out.like = true;
  } else {
    return false;
  }
  SkipBlanks(q, i);
  if (i >= q.size() || (q[i] != '\'' && q[i] != '"')) return false;
  const char quote = q[i++];
  bool closed = false;
  for (; i < q.size(); ++i) {
    if (q[i] == '\\' && i + 1 < q.size()) {
      out.literal += q[++i];
      continue;
    }
    if (q[i] == quote) {
      closed = true;
      ++i;
      break;
    }
    out.literal += q[i];
  }
  SkipBlanks(q, i);
  return closed && i == q.size();
}

bool Matches(ClassObject* o, const Query& q) {
  if (q.property.empty()) return true;
  auto it = o->properties.find(Lower(q.property));
  if (it == o->properties.end()) return false;
  const std::string value = it->second.kind == Value::Int ? std::to_string(it->second.number) : it->second.text;
  return q.like ? Like(value, q.literal) : Lower(value) == Lower(q.literal);
}

class Services final : public com::ComObject<IWbemServices> {
 public:
  STDMETHODIMP GetObject(const BSTR strObjectPath, LONG, IWbemContext*, IWbemClassObject** ppObject,
                         IWbemCallResult** ppCallResult) override {
    if (ppCallResult) *ppCallResult = nullptr;
    if (!ppObject) return WBEM_E_INVALID_PARAMETER;
    *ppObject = nullptr;
    const std::string path = NarrowBstr(strObjectPath);
    if (Lower(path) == Lower(kAdapterClass)) {
      auto* c = new ClassObject();
      c->isClass = true;
      c->Set("__CLASS", Value{Value::Text, kAdapterClass, 0});
      *ppObject = c;
      return WBEM_S_NO_ERROR;
    }
    std::string name;
    if (!NameFromPath(path, name)) return WBEM_E_INVALID_OBJECT_PATH;
    for (const NetAdapterRecord& a : ReadMachineState().adapters) {
      if (a.name == name) {
        *ppObject = MakeAdapterObject(a);
        return WBEM_S_NO_ERROR;
      }
    }
    return WBEM_E_NOT_FOUND;
  }

  STDMETHODIMP ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG, IWbemContext*,
                         IEnumWbemClassObject** ppEnum) override {
    if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (Lower(NarrowBstr(strQueryLanguage)) != "wql") return WBEM_E_INVALID_QUERY_TYPE;
    Query query;
    if (!ParseQuery(NarrowBstr(strQuery), query)) return WBEM_E_INVALID_QUERY;
    if (Lower(query.className) != Lower(kAdapterClass)) return WBEM_E_INVALID_CLASS;
    auto* e = new Enumerator();
    for (const NetAdapterRecord& a : ReadMachineState().adapters) {
      ClassObject* o = MakeAdapterObject(a);
      if (Matches(o, query)) {
        e->objects.push_back(o);
      } else {
        o->Release();
      }
    }
    *ppEnum = e;
    return WBEM_S_NO_ERROR;
  }

  STDMETHODIMP ExecMethod(const BSTR strObjectPath, const BSTR strMethodName, LONG, IWbemContext*, IWbemClassObject*,
                          IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) override {
    if (ppCallResult) *ppCallResult = nullptr;
    if (ppOutParams) *ppOutParams = nullptr;
    if (Lower(NarrowBstr(strMethodName)) != "enable") return WBEM_E_INVALID_METHOD;
    std::string name;
    if (!NameFromPath(NarrowBstr(strObjectPath), name)) return WBEM_E_INVALID_OBJECT_PATH;
    HRESULT hr = WBEM_E_NOT_FOUND;
    std::uint32_t returnValue = 0;
    std::string description;
    UpdateMachineState([&](MachineState& state) {
      for (NetAdapterRecord& a : state.adapters) {
        if (a.name != name) continue;
        description = a.interfaceDescription;
        if (a.enableFails) {
          hr = WBEM_E_FAILED;
          return;
        }
        hr = WBEM_S_NO_ERROR;
        returnValue = a.enableReturnValue;
        if (returnValue == 0 && a.upOn == "wmi") a.status = 1;
        return;
      }
    });
    if (hr == WBEM_E_NOT_FOUND) return hr;
    AppendJournal("wmi Enable " + description);
    if (FAILED(hr)) return hr;
    if (ppOutParams) {
      auto* out = new ClassObject();
      out->Set("ReturnValue", Value{Value::Int, "", static_cast<std::int32_t>(returnValue)});
      *ppOutParams = out;
    }
    return WBEM_S_NO_ERROR;
  }

  STDMETHODIMP ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_INVALID_QUERY;
  }
  STDMETHODIMP CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_FOUND; }
};

class Locator final : public com::ComObject<IWbemLocator> {
 public:
  STDMETHODIMP ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                             IWbemContext*, IWbemServices** ppNamespace) override {
    if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::string resource = NarrowBstr(strNetworkResource);
    // "\\.\ROOT\StandardCimv2" names the same namespace on the local machine.
    if (resource.rfind("\\\\.\\", 0) == 0) resource = resource.substr(4);
    if (Lower(resource) == Lower(kCimv2Namespace)) {
      if (ReadMachineState().refuseCimv2) {
        TRACE_WARNING("ConnectServer: ROOT\\CIMV2 refused");
        return WBEM_E_ACCESS_DENIED;
      }
      *ppNamespace = NewCimv2Services();
      return WBEM_S_NO_ERROR;
    }
    if (Lower(resource) != Lower(kNamespace)) return WBEM_E_INVALID_NAMESPACE;
    *ppNamespace = new Services();
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

IWbemClassObject* NewTextObject(const std::vector<std::pair<std::string, std::string>>& properties) {
  auto* o = new ClassObject();
  for (const auto& [name, text] : properties) o->Set(name, Value{Value::Text, text, 0});
  return o;
}

bool RegisterWbemLocator() { return com::RegisterBuiltInClass(CLSID_WbemLocator, &com::CreateInstanceOf<Locator>); }

namespace {
[[maybe_unused]] const bool g_locatorRegistered = RegisterWbemLocator();
}

std::string NarrowBstr(const BSTR text) {
  return text ? win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : "";
}

}  // namespace sys
