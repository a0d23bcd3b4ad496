/*
 * Emulates the WMI interfaces over the machine state. A client creates a Locator and connects to a
 * namespace: StandardCimv2 is served by Services, which builds adapter objects from the state, and
 * root\default by NamespaceServices, which passes its calls to the functions over the table of
 * registered classes. Class, instance and parameter objects are all WmiObject property bags,
 * handed out with a reference that the receiver releases. A class must be registered before it can
 * be found; the registry provider registers at static initialisation, and a miss in root\cimv2
 * loads the print classes' module.
 */
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "system/MachineState.h"
#include "system/WbemObjects.h"
#include "system/Wbemidl.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace sys {

namespace {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

constexpr char kNamespace[] = "ROOT\\StandardCimv2";
constexpr char kAdapterClass[] = "MSFT_NetAdapter";
constexpr char kCimv2Namespace[] = "ROOT\\CIMV2";

// Folds ASCII letters only, so the bytes of other UTF-8 characters pass unchanged and the locale
// has no effect. Table keys and name comparisons rely on this one folding.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Hands out a finished result list in portions. It owns one reference to each entry of objects, so
// the code that fills the list gives up its own, and Next adds a further one for the caller.
class Enumerator final : public com::ComObject<IEnumWbemClassObject> {
 public:
  std::vector<IWbemClassObject*> objects;
  std::size_t next = 0;
  STDMETHODIMP Reset() override {
    next = 0;
    return WBEM_S_NO_ERROR;
  }
  ~Enumerator() override {
    for (IWbemClassObject* o : objects) o->Release();
  }
  // Gives up to uCount objects from the current position on. With 3 objects and uCount 2, the
  // first call gives 2 and WBEM_S_NO_ERROR, the second gives 1 and WBEM_S_FALSE. The time-out is
  // ignored because the list is complete from the start.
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
    // Escapes quotes and backslashes so that a quote in the name does not end the key;
    // NameFromPath undoes it. The name a"b becomes a\"b.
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
  // The prefix includes the opening quote, so the size test makes sure that the last character is
  // a separate closing quote and not the opening one again.
  if (Lower(rest.substr(0, prefix.size())) != prefix || rest.size() < prefix.size() + 1 || rest.back() != '"')
    return false;
  name.clear();
  // Stops short of the closing quote. A backslash is dropped and the character after it taken as
  // it is, unless that character is the closing quote itself.
  for (std::size_t i = prefix.size(); i + 1 < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 2 < rest.size()) ++i;
    name += rest[i];
  }
  return true;
}

// The new object carries one reference, which the caller must release or pass on.
WmiObject* MakeAdapterObject(const NetAdapterRecord& a) {
  auto* o = new WmiObject();
  o->SetText("__CLASS", kAdapterClass);
  o->SetText("__PATH", AdapterPath(a));
  o->SetText("Name", a.name);
  o->SetText("InterfaceDescription", a.interfaceDescription);
  o->SetText("PnPDeviceID", a.pnpDeviceId);
  o->SetText("DeviceID", a.pnpDeviceId);
  o->SetText("DriverName", a.driverName);
  o->SetInt("InterfaceOperationalStatus", a.status, CIM_UINT32);
  return o;
}

// WQL LIKE: '%' any run, '_' one character, letter case ignored.
bool Like(const std::string& text, const std::string& pattern, std::size_t t = 0, std::size_t p = 0) {
  while (p < pattern.size()) {
    if (pattern[p] == '%') {
      // Tries each length of the run, from nothing to the rest of the text, and matches the
      // remaining pattern from there. For "abc" and "a%c" the empty run fails on b, then a run of
      // one reaches c and matches.
      for (std::size_t k = t; k <= text.size(); ++k)
        if (Like(text, pattern, k, p + 1)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (pattern[p] != '_' && Lower(std::string(1, pattern[p])) != Lower(std::string(1, text[t]))) return false;
    ++t;
    ++p;
  }
  // The pattern has to cover the whole text, so "ab" does not match "a".
  return t == text.size();
}

// A class name and at most one condition, which tests equality unless like is set.
struct Query {
  std::string className;
  std::string property;  // empty: no condition
  bool like = false;
  std::string literal;
};

void SkipBlanks(const std::string& q, std::size_t& i) {
  while (i < q.size() && (q[i] == ' ' || q[i] == '\t' || q[i] == '\r' || q[i] == '\n')) ++i;
}

// Skips blanks and takes the longest run of letters, digits, '_' and '*'. An empty result means
// that another character or the end of the text stands at i.
std::string Word(const std::string& q, std::size_t& i) {
  SkipBlanks(q, i);
  const std::size_t start = i;
  while (i < q.size() && (std::isalnum(static_cast<unsigned char>(q[i])) || q[i] == '_' || q[i] == '*')) ++i;
  return q.substr(start, i - start);
}

// Parses the WQL forms listed at the top of Wbemidl.h.
bool ParseQuery(const std::string& q, Query& out) {
  // The helpers all advance this one position, so the order of the Word calls is the grammar. The
  // || chain keeps that order and stops at the first word that does not fit.
  std::size_t i = 0;
  if (Lower(Word(q, i)) != "select" || Word(q, i) != "*" || Lower(Word(q, i)) != "from") return false;
  out.className = Word(q, i);
  if (out.className.empty()) return false;
  SkipBlanks(q, i);
  // Property stays empty, which Matches takes as a query without a condition.
  if (i == q.size()) return true;
  if (Lower(Word(q, i)) != "where") return false;
  out.property = Word(q, i);
  if (out.property.empty()) return false;
  SkipBlanks(q, i);
  // '=' is no word character, so it has to be tested before the operator is read as a word.
  if (i < q.size() && q[i] == '=') {
    ++i;
  } else if (Lower(Word(q, i)) == "like") {
    out.like = true;
  } else {
    return false;
  }
  SkipBlanks(q, i);
  if (i >= q.size() || (q[i] != '\'' && q[i] != '"')) return false;
  // Only the kind of quote that opened the literal closes it, so the other kind can stand inside.
  const char quote = q[i++];
  bool closed = false;
  for (; i < q.size(); ++i) {
    // A backslash takes the next character literally, so an escaped quote does not close the
    // literal: 'a\'b' gives a'b.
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
  // Only blanks may follow the literal; a second condition, for example, makes the query invalid.
  return closed && i == q.size();
}

// Without a condition every object passes; with one, an object lacking the property does not. Both
// operators ignore letter case, and numbers are compared as decimal text, so the literal '1'
// matches a status of 1.
bool Matches(const WmiObject* o, const Query& q) {
  if (q.property.empty()) return true;
  if (!o->Has(q.property)) return false;
  const std::string value = o->Text(q.property);
  return q.like ? Like(value, q.literal) : Lower(value) == Lower(q.literal);
}

// Serves the network adapters. Each request builds its objects from the state as it is then, so an
// object that a client already holds does not follow later changes. ExecMethod is the one call
// here that changes an adapter.
class Services final : public com::ComObject<IWbemServices> {
 public:
  STDMETHODIMP GetObject(const BSTR strObjectPath, LONG, IWbemContext*, IWbemClassObject** ppObject,
                         IWbemCallResult** ppCallResult) override {
    if (ppCallResult) *ppCallResult = nullptr;
    if (!ppObject) return WBEM_E_INVALID_PARAMETER;
    *ppObject = nullptr;
    const std::string path = NarrowBstr(strObjectPath);
    // The bare class name asks for the class object, through which a client reaches the method's
    // signature; any other path has to name an instance.
    if (Lower(path) == Lower(kAdapterClass)) {
      auto* c = new WmiObject();
      c->isClass = true;
      c->className = kAdapterClass;
      // The key is lower case because GetMethod folds the name before looking it up. The empty
      // signature means no input parameters.
      c->methods["enable"] = {};
      c->SetText("__CLASS", kAdapterClass);
      *ppObject = c;
      return WBEM_S_NO_ERROR;
    }
    std::string name;
    if (!NameFromPath(path, name)) return WBEM_E_INVALID_OBJECT_PATH;
    for (const NetAdapterRecord& a : ReadMachineState().adapters) {
      // The adapter's name is compared exactly, unlike the class name and the property name in the
      // path.
      if (a.name == name) {
        *ppObject = MakeAdapterObject(a);
        return WBEM_S_NO_ERROR;
      }
    }
    return WBEM_E_NOT_FOUND;
  }

  STDMETHODIMP PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult** ppCallResult) override {
    if (ppCallResult) *ppCallResult = nullptr;
    return WBEM_E_INVALID_OPERATION;  // adapters come from the machine's devices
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
      // Each adapter becomes a full object before the test, since the condition may name any of
      // its properties. A match passes its reference to the enumerator; the others are released at
      // once.
      WmiObject* o = MakeAdapterObject(a);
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
    // Stays at this value unless the update meets an adapter of that name, which also decides
    // whether the journal gets a line.
    HRESULT hr = WBEM_E_NOT_FOUND;
    std::uint32_t returnValue = 0;
    std::string description;
    // The lookup and the change happen in one update and so act on the same state. Results leave
    // through the captured variables, because return ends only the lambda.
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
        // The adapter comes up only if the method reports 0 and the record names "wmi" as what
        // brings it up. Otherwise the call can succeed and leave the status as it was.
        if (returnValue == 0 && a.upOn == "wmi") a.status = 1;
        return;
      }
    });
    if (hr == WBEM_E_NOT_FOUND) return hr;
    // An attempt on a known adapter is journalled even when it is set to fail.
    AppendJournal("wmi Enable " + description);
    if (FAILED(hr)) return hr;
    if (ppOutParams) {
      auto* out = new WmiObject();
      out->SetInt("ReturnValue", static_cast<std::int32_t>(returnValue), CIM_UINT32);
      *ppOutParams = out;
    }
    return WBEM_S_NO_ERROR;
  }

  STDMETHODIMP ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_INVALID_QUERY;
  }
  STDMETHODIMP CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_FOUND; }
};

// ---- Classes served by registration -------------------------------------------------------------

struct ClassTable {
  // Guards namespaces, for registration as well as lookup.
  std::mutex lock;
  std::map<std::string, std::map<std::string, WmiClass>> namespaces;  // lower-case keys
};

// Built on first use, so classes can register during static initialisation in whatever order the
// source files are initialised.
ClassTable& Classes() {
  static ClassTable* table = new ClassTable();  // never destroyed: used until the process ends
  return *table;
}

// Brings the spellings of a local namespace to one key: "\\.\ROOT\CIMV2" and "root\cimv2" both
// give "root\cimv2". Registration and lookup must both go through here to meet.
std::string NamespaceKey(std::string_view ns) {
  std::string key = Lower(std::string(ns));
  if (key.rfind("\\\\.\\", 0) == 0) key = key.substr(4);
  return key;
}

bool FindRegisteredClass(std::string_view ns, const std::string& name, WmiClass& out) {
  ClassTable& t = Classes();
  std::lock_guard hold(t.lock);
  auto n = t.namespaces.find(NamespaceKey(ns));
  if (n == t.namespaces.end()) return false;
  auto c = n->second.find(Lower(name));
  if (c == n->second.end()) return false;
  // Copied while the lock is held, so that the caller can run the class's callbacks without
  // holding it.
  out = c->second;
  return true;
}

// The print classes' module, loaded once (and kept) the first time "root\cimv2" lacks a class.
void LoadPrintClasses() {
  static std::once_flag once;
  // Threads that arrive during the first load wait for it to end. A failed load is not tried
  // again, because the lambda returns normally and so counts as done.
  std::call_once(once, [] {
    if (!LoadLibraryW(u"libplatform_wbemprint.so")) TRACE_WARNING("WMI: the print classes' module cannot be loaded");
  });
}

// Looks in the table, and after a miss in root\cimv2 loads the print module and looks once more.
// The table's lock is free in between, so that classes can be registered during the load.
bool FindClass(std::string_view ns, const std::string& name, WmiClass& out) {
  if (FindRegisteredClass(ns, name, out)) return true;
  if (NamespaceKey(ns) != Lower(kCimv2Namespace)) return false;
  LoadPrintClasses();
  return FindRegisteredClass(ns, name, out);
}

// Lets the machine state hide a method of a registered class. An entry is written "Class.Method"
// and compared without letter case.
bool MethodIsMissing(const std::string& className, const std::string& method) {
  for (const std::string& m : ReadMachineState().wmi.missingMethods)
    if (EqualNoCase(m, className + "." + method)) return true;
  return false;
}

// The class of an object path: "Win32_Printer", or the part before its key
// ("Win32_Printer.DeviceID=\"x\""), without a machine and namespace.
std::string ClassOfPath(std::string path) {
  // The part up to the colon has to go first, since the dot in "\\.\" would otherwise end the
  // class name. After that the first dot ends it, and dots within the key do not matter.
  const std::size_t colon = path.find(':');
  if (colon != std::string::npos) path = path.substr(colon + 1);
  const std::size_t dot = path.find('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

// Builds the object that stands for the class itself. Its properties are present but null, so that
// SpawnInstance can copy their names and types for the client to fill. Hidden methods are left
// out, and GetMethod then does not find them.
WmiObject* NewClassObject(const WmiClass& c) {
  auto* o = new WmiObject();
  o->isClass = true;
  o->className = c.name;
  o->SetText("__CLASS", c.name);
  for (const std::string& p : c.properties) o->SetNull(p);
  for (const std::string& p : c.intProperties) o->SetNull(p, CIM_SINT32);
  for (const auto& [name, method] : c.methods)
    if (!MethodIsMissing(c.name, name)) o->methods[name] = method;
  return o;
}

// Turns the provider's text values into typed properties. A listed property without a value
// becomes empty text, or 0 for an integer because strtol gives 0 for empty text. A value whose
// name the class does not list is left out.
WmiObject* NewInstanceObject(const WmiClass& c, const std::map<std::string, std::string>& values) {
  auto* o = new WmiObject();
  o->className = c.name;
  o->SetText("__CLASS", c.name);
  auto text = [&](const std::string& p) {
    auto it = values.find(p);
    return it == values.end() ? std::string() : it->second;
  };
  for (const std::string& p : c.properties) o->SetText(p, text(p));
  for (const std::string& p : c.intProperties)
    o->SetInt(p, static_cast<std::int32_t>(std::strtol(text(p).c_str(), nullptr, 10)));
  return o;
}

// The scripted "ReturnValue" as its VARIANT type.
void PutScriptedValue(WmiObject& out, const WmiScriptedValue& v) {
  switch (v.type) {
    case VT_NULL: out.SetNull("ReturnValue", CIM_UINT32); return;
    case VT_BSTR: out.SetText("ReturnValue", v.value); return;
    case VT_BOOL: {
      VARIANT b;
      VariantInit(&b);
      b.vt = VT_BOOL;
      b.boolVal = v.value == "true" ? VARIANT_TRUE : VARIANT_FALSE;
      // SetText, SetInt and SetNull have no form for this variant type, so the value goes in
      // through Put.
      out.Put(u"ReturnValue", 0, &b, CIM_BOOLEAN);
      return;
    }
    case VT_UI4: {
      VARIANT u;
      VariantInit(&u);
      u.vt = VT_UI4;
      u.ulVal = static_cast<ULONG>(std::strtoul(v.value.c_str(), nullptr, 10));
      out.Put(u"ReturnValue", 0, &u, CIM_UINT32);
      return;
    }
    default:
      // Stored as VT_I4 with the CIM type uint32, the same form as a return value that was not
      // scripted.
      out.SetInt("ReturnValue", static_cast<std::int32_t>(std::strtol(v.value.c_str(), nullptr, 10)), CIM_UINT32);
  }
}

// The outcome of one PutInstance: done at once, or held while the machine holds creations.
class CallResult final : public com::ComObject<IWbemCallResult> {
 public:
  // Takes its own reference to the instance, as a held creation still needs it after the client
  // has released it. While pending is set, status is not reported.
  CallResult(WmiClass c, WmiObject* instance, HRESULT status, bool pending)
      : m_class(std::move(c)), m_instance(instance), m_status(status), m_pending(pending) {
    if (m_instance) m_instance->AddRef();
  }
  ~CallResult() override {
    if (m_instance) m_instance->Release();
  }
  // A held creation runs once the hold is lifted; until then its status is not known.
  // A held creation is waited for up to the time-out on the platform clock (WBEM_INFINITE: until
  // the hold ends), then reported as not yet done.
  STDMETHODIMP GetCallStatus(LONG lTimeout, LONG* plStatus) override {
    if (!plStatus) return WBEM_E_INVALID_PARAMETER;
    // Kept for the whole wait, so that two threads asking at once do not both run the creation.
    std::lock_guard hold(m_lock);
    if (m_pending) {
      if (ReadMachineState().wmi.holdCreations) {
        if (lTimeout >= 0) {
          Sleep(static_cast<DWORD>(lTimeout));
        } else {
          while (ReadMachineState().wmi.holdCreations) Sleep(100);
        }
        // The creation stays pending, and the client can ask again.
        if (ReadMachineState().wmi.holdCreations) return WBEM_S_TIMEDOUT;
      }
      // Cleared before the creation runs, so that it runs once and later calls report the stored
      // status.
      m_pending = false;
      m_status = m_class.create(*m_instance);
    }
    *plStatus = m_status;
    return WBEM_S_NO_ERROR;
  }

 private:
  std::mutex m_lock;
  WmiClass m_class;
  WmiObject* m_instance;
  HRESULT m_status;
  bool m_pending;
};

// "root\default": the registry provider.
constexpr char kDefaultNamespace[] = "ROOT\\DEFAULT";

// The root arrives as a number and not as a handle. The cast keeps the low 32 bits, so the -1 that
// IntProperty gives for a missing value becomes 0xFFFFFFFF and finds no root.
HKEY RootOfDefKey(std::int64_t value) {
  switch (static_cast<std::uint32_t>(value)) {
    case 0x80000000u: return HKEY_CLASSES_ROOT;
    case 0x80000001u: return HKEY_CURRENT_USER;
    case 0x80000002u: return HKEY_LOCAL_MACHINE;
    case 0x80000003u: return HKEY_USERS;
    default: return nullptr;
  }
}

// Gives -1 for a missing property or one of another type. A VT_I4 passes through an unsigned type
// first, so 0x80000002 held in a signed long comes out as 2147483650 and not as a negative number.
std::int64_t IntProperty(IWbemClassObject* object, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::int64_t n = -1;
  if (SUCCEEDED(object->Get(name, 0, &v, nullptr, nullptr))) {
    if (v.vt == VT_I4) n = static_cast<std::uint32_t>(v.lVal);
    if (v.vt == VT_UI4) n = v.ulVal;
  }
  VariantClear(&v);
  return n;
}

// StdRegProv.SetStringValue: a REG_SZ value in an existing key (the provider creates no key).
std::uint32_t SetStringValue(IWbemClassObject* in) {
  HKEY root = RootOfDefKey(IntProperty(in, u"hDefKey"));
  if (!root) return ERROR_INVALID_PARAMETER;
  std::u16string subKey = win32::Utf8ToUtf16(TextProperty(in, u"sSubKeyName"));
  while (!subKey.empty() && subKey.back() == u'\\') subKey.pop_back();
  const std::u16string name = win32::Utf8ToUtf16(TextProperty(in, u"sValueName"));
  const std::u16string value = win32::Utf8ToUtf16(TextProperty(in, u"sValue"));
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE, &key);
  if (e != ERROR_SUCCESS) return static_cast<std::uint32_t>(e);
  // The size is in bytes and includes the terminator: "ab" takes 6.
  e = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return static_cast<std::uint32_t>(e);
}

// Registers the class as a side effect of initialising this constant. The method's key is lower
// case because lookups fold the name, and its list of input names is what GetMethod turns into the
// parameter object.
[[maybe_unused]] const bool g_registryProviderRegistered = [] {
  WmiClass c;
  c.name = "StdRegProv";
  c.methods["setstringvalue"] = {{"hDefKey", "sSubKeyName", "sValueName", "sValue"}};
  // A query calls this without a test, so a class without instances still supplies it and gives an
  // empty list.
  c.instances = [] { return std::vector<std::map<std::string, std::string>>(); };
  // The table holds a single method for this class, so the name need not be looked at. A registry
  // error goes into returnValue and the journal, while the call itself succeeds.
  c.call = [](const std::string&, IWbemClassObject* in, std::uint32_t& returnValue) {
    returnValue = SetStringValue(in);
    AppendJournal("wmi StdRegProv.SetStringValue " + TextProperty(in, u"sSubKeyName") + " " +
                  TextProperty(in, u"sValueName") + " = " + TextProperty(in, u"sValue") + ": " +
                  std::to_string(returnValue));
    return WBEM_S_NO_ERROR;
  };
  RegisterWmiClass(kDefaultNamespace, std::move(c));
  return true;
}();

// Picks the service object by namespace; the credentials and the other connection arguments are
// ignored. The state can make root\cimv2 and root\default refuse, and the client then gets an
// access error and a null pointer.
class Locator final : public com::ComObject<IWbemLocator> {
 public:
  STDMETHODIMP ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                             IWbemContext*, IWbemServices** ppNamespace) override {
    if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    const std::string resource = NamespaceKey(NarrowBstr(strNetworkResource));
    // "\\.\ROOT\StandardCimv2" names the same namespace on the local machine.
    if (resource == Lower(kCimv2Namespace)) {
      if (ReadMachineState().refuseCimv2) {
        TRACE_WARNING("ConnectServer: ROOT\\CIMV2 refused");
        return WBEM_E_ACCESS_DENIED;
      }
      *ppNamespace = NewCimv2Services();
      return WBEM_S_NO_ERROR;
    }
    if (resource == Lower(kDefaultNamespace)) {
      if (ReadMachineState().wmi.refuseDefault) {
        TRACE_WARNING("ConnectServer: root\\default refused");
        return WBEM_E_ACCESS_DENIED;
      }
      *ppNamespace = new NamespaceServices(kDefaultNamespace);
      return WBEM_S_NO_ERROR;
    }
    if (resource != Lower(kNamespace)) return WBEM_E_INVALID_NAMESPACE;
    *ppNamespace = new Services();
    return WBEM_S_NO_ERROR;
  }
};

// A context object: named values for a provider; ours take none, so it holds nothing.
class Context final : public com::ComObject<IWbemContext> {};

}  // namespace

// ---- WmiObject -----------------------------------------------------------------------------------

WmiObject::~WmiObject() {
  // A VARIANT does not free what it holds by itself, so strings and interface references are given
  // up here.
  for (auto& [key, p] : properties_) VariantClear(&p.value);
}

// The setters, Put and SpawnInstance all store through here. The key is folded, while p.name keeps
// the spelling first used. The value is copied, so the caller still owns its own.
void WmiObject::Store(const std::string& name, const VARIANT& value, CIMTYPE type) {
  Property& p = properties_[Lower(name)];
  if (p.name.empty()) p.name = name;
  VariantClear(&p.value);
  VariantCopy(&p.value, &value);
  p.type = type;
}

void WmiObject::SetText(const std::string& name, const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(Utf8ToUtf16(text).c_str());
  Store(name, v, CIM_STRING);
  // Store has made its copy, so the string allocated above is freed.
  VariantClear(&v);
}

void WmiObject::SetInt(const std::string& name, std::int32_t number, CIMTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = number;
  Store(name, v, type);
}

void WmiObject::SetNull(const std::string& name, CIMTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  Store(name, v, type);
}

// Points into the object's own storage. A caller must not clear the value, nor keep the pointer
// beyond the next change of that property.
const VARIANT* WmiObject::Find(const std::string& name) const {
  auto it = properties_.find(Lower(name));
  return it == properties_.end() ? nullptr : &it->second.value;
}

bool WmiObject::Has(const std::string& name) const { return Find(name) != nullptr; }

// Null values and types without a text form give an empty text, as a missing property does; Has
// tells whether the property exists.
std::string WmiObject::Text(const std::string& name) const {
  const VARIANT* v = Find(name);
  if (!v) return {};
  switch (v->vt) {
    case VT_BSTR: return NarrowBstr(v->bstrVal);
    case VT_I4: return std::to_string(v->lVal);
    case VT_UI4: return std::to_string(v->ulVal);
    case VT_BOOL: return v->boolVal ? "true" : "false";
    default: return {};
  }
}

// The value, type and flavor pointers are each optional. The caller receives a copy of the value
// and has to clear it.
STDMETHODIMP WmiObject::Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) {
  if (!wszName) return WBEM_E_INVALID_PARAMETER;
  auto it = properties_.find(Lower(Utf16ToUtf8(wszName)));
  if (it == properties_.end()) return WBEM_E_NOT_FOUND;
  if (plFlavor) *plFlavor = 0;
  if (pType) *pType = it->second.type;
  if (pVal) {
    // VariantCopy first clears its target, so memory that was never set up must be initialised
    // here. Contents that the caller still owned are not freed, so a reused VARIANT has to be
    // cleared before the call.
    VariantInit(pVal);
    const HRESULT hr = VariantCopy(pVal, &it->second.value);
    if (FAILED(hr)) return hr;
  }
  return WBEM_S_NO_ERROR;
}

STDMETHODIMP WmiObject::Put(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE type) {
  if (!wszName) return WBEM_E_INVALID_PARAMETER;
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  // A null pointer and VT_EMPTY both store a null value; the property itself remains.
  const VARIANT& value = pVal && pVal->vt != VT_EMPTY ? *pVal : null;
  if (value.vt != VT_NULL && value.vt != VT_BSTR && value.vt != VT_I4 && value.vt != VT_UI4 && value.vt != VT_BOOL &&
      value.vt != VT_UNKNOWN)
    return WBEM_E_TYPE_MISMATCH;
  const std::string name = Utf16ToUtf8(wszName);
  CIMTYPE cim = type;
  // Type 0 leaves the choice to the object: an existing property keeps its type, and a new one
  // takes it from the value. A new property with a null or a number becomes CIM_SINT32.
  if (cim == 0) {
    auto it = properties_.find(Lower(name));
    cim = it != properties_.end()  ? it->second.type
          : value.vt == VT_BSTR    ? CIM_STRING
          : value.vt == VT_BOOL    ? CIM_BOOLEAN
          : value.vt == VT_UNKNOWN ? CIM_OBJECT
                                   : CIM_SINT32;
  }
  Store(name, value, cim);
  return WBEM_S_NO_ERROR;
}

// Works on class objects only. A method without inputs succeeds with *ppIn left null, so a caller
// has to test the pointer and not only the result.
STDMETHODIMP WmiObject::GetMethod(LPCWSTR wszName, LONG, IWbemClassObject** ppIn, IWbemClassObject** ppOut) {
  if (ppIn) *ppIn = nullptr;
  if (ppOut) *ppOut = nullptr;
  if (!wszName || !isClass) return WBEM_E_INVALID_PARAMETER;
  auto it = methods.find(Lower(Utf16ToUtf8(wszName)));
  if (it == methods.end()) return WBEM_E_NOT_FOUND;
  if (ppIn && !it->second.inputs.empty()) {
    auto* in = new WmiObject();
    in->isClass = true;  // a signature, whose SpawnInstance gives the parameters
    in->className = "__PARAMETERS";
    for (const std::string& p : it->second.inputs) in->SetNull(p);
    *ppIn = in;
  }
  if (ppOut) {
    auto* out = new WmiObject();
    out->className = "__PARAMETERS";
    out->SetNull("ReturnValue", CIM_UINT32);
    *ppOut = out;
  }
  return WBEM_S_NO_ERROR;
}

// Copies the properties with their types but not the methods or the class mark, so the result is
// an instance. It keeps className, by which PutClassInstance later finds the class.
STDMETHODIMP WmiObject::SpawnInstance(LONG, IWbemClassObject** ppNewInstance) {
  if (!ppNewInstance) return WBEM_E_INVALID_PARAMETER;
  auto* copy = new WmiObject();
  copy->className = className;
  for (const auto& [key, p] : properties_) copy->Store(p.name, p.value, p.type);
  *ppNewInstance = copy;
  return WBEM_S_NO_ERROR;
}

// ---- Registered classes -------------------------------------------------------------------------

void RegisterWmiClass(std::string_view ns, WmiClass c) {
  ClassTable& t = Classes();
  std::lock_guard hold(t.lock);
  // Taken before c is moved into the table, after which its name can no longer be relied on.
  // Registering the same name again, in any letter case, replaces the class.
  const std::string key = Lower(c.name);
  t.namespaces[NamespaceKey(ns)][key] = std::move(c);
}

// Only the class part of the path is used, so an instance path gives the class object too.
HRESULT GetClassObject(std::string_view ns, const BSTR path, IWbemClassObject** object) {
  if (!object) return WBEM_E_INVALID_PARAMETER;
  *object = nullptr;
  WmiClass c;
  if (!FindClass(ns, ClassOfPath(NarrowBstr(path)), c)) return WBEM_E_NOT_FOUND;
  *object = NewClassObject(c);
  return WBEM_S_NO_ERROR;
}

// Takes the instances from the class's callback, builds an object from each and keeps those that
// meet the condition. When none does, the call still succeeds with an empty enumerator.
HRESULT QueryClassObjects(std::string_view ns, const BSTR language, const BSTR query, IEnumWbemClassObject** results) {
  if (!results) return WBEM_E_INVALID_PARAMETER;
  *results = nullptr;
  if (Lower(NarrowBstr(language)) != "wql") return WBEM_E_INVALID_QUERY_TYPE;
  Query q;
  if (!ParseQuery(NarrowBstr(query), q)) return WBEM_E_INVALID_QUERY;
  WmiClass c;
  if (!FindClass(ns, q.className, c)) return WBEM_E_INVALID_CLASS;
  TRACE_VERBOSE("ExecQuery: %s", NarrowBstr(query).c_str());
  auto* e = new Enumerator();
  for (const auto& values : c.instances()) {
    WmiObject* o = NewInstanceObject(c, values);
    if (Matches(o, q)) {
      e->objects.push_back(o);
    } else {
      o->Release();
    }
  }
  *results = e;
  return WBEM_S_NO_ERROR;
}

// Runs a method of a registered class, with *out set only on success. The method must be known and
// not hidden, and its inputs must be given if it declares any. A return value scripted in the
// machine state then replaces the provider's call, which does not run.
HRESULT CallClassMethod(std::string_view ns, const BSTR path, const BSTR method, IWbemClassObject* in,
                        IWbemClassObject** out) {
  if (out) *out = nullptr;
  WmiClass c;
  if (!FindClass(ns, ClassOfPath(NarrowBstr(path)), c)) return WBEM_E_INVALID_CLASS;
  const std::string name = NarrowBstr(method);
  auto m = c.methods.find(Lower(name));
  if (m == c.methods.end() || MethodIsMissing(c.name, name) || !c.call) return WBEM_E_INVALID_METHOD;
  if (!m->second.inputs.empty() && !in) return WBEM_E_INVALID_PARAMETER;
  auto* result = new WmiObject();
  result->className = "__PARAMETERS";
  const MachineState state = ReadMachineState();
  bool scripted = false;
  // The loop goes on after a match, so the last matching entry decides.
  for (const auto& [key, value] : state.wmi.returnValues) {
    if (!EqualNoCase(key, c.name + "." + name)) continue;
    PutScriptedValue(*result, value);
    scripted = true;
  }
  if (!scripted) {
    std::uint32_t returnValue = 0;
    // A failing HRESULT ends the call without an output object; an error that the provider puts in
    // returnValue still reaches the client as "ReturnValue".
    const HRESULT hr = c.call(Lower(name), in, returnValue);
    if (FAILED(hr)) {
      result->Release();
      return hr;
    }
    result->SetInt("ReturnValue", static_cast<std::int32_t>(returnValue), CIM_UINT32);
  }
  if (out) {
    *out = result;
  } else {
    result->Release();
  }
  return WBEM_S_NO_ERROR;
}

// A creation is refused with the scripted status, held, or run at once. With callResult the
// function succeeds in all three cases and the client reads the outcome there; without it the
// outcome is the return value, WBEM_S_TIMEDOUT for a held creation.
HRESULT PutClassInstance(std::string_view ns, IWbemClassObject* instance, LONG flags, IWbemCallResult** callResult) {
  if (callResult) *callResult = nullptr;
  // The create callback takes a WmiObject, so another implementation of the interface is turned
  // down. A null instance also gives null here.
  auto* object = dynamic_cast<WmiObject*>(instance);
  if (!object) return WBEM_E_INVALID_PARAMETER;
  // Only create-only by itself passes: update-only, both flags and neither are turned down. Other
  // flags are not looked at.
  if ((flags & (WBEM_FLAG_CREATE_ONLY | WBEM_FLAG_UPDATE_ONLY)) != WBEM_FLAG_CREATE_ONLY) return WBEM_E_NOT_SUPPORTED;
  WmiClass c;
  if (!FindClass(ns, object->className, c)) return WBEM_E_INVALID_CLASS;
  if (!c.create) return WBEM_E_INVALID_OPERATION;
  const WmiScript script = ReadMachineState().wmi;
  HRESULT status = WBEM_S_NO_ERROR;
  bool pending = false;
  if (script.refuseCreations != 0) {
    status = script.refuseCreations;
  } else if (script.holdCreations) {
    pending = true;
  } else {
    status = c.create(*object);
  }
  TRACE_INFO("PutInstance %s: 0x%08X%s", object->className.c_str(), static_cast<unsigned>(status),
             pending ? " (held)" : "");
  if (!callResult) return pending ? WBEM_S_TIMEDOUT : status;
  *callResult = new CallResult(c, object, status, pending);
  return WBEM_S_NO_ERROR;
}

// GetObject and ExecMethod are finished when they return, so they set the call result to null.
// PutInstance passes its pointer on, since a creation can be held.
STDMETHODIMP NamespaceServices::GetObject(const BSTR strObjectPath, LONG, IWbemContext*, IWbemClassObject** ppObject,
                                          IWbemCallResult** ppCallResult) {
  if (ppCallResult) *ppCallResult = nullptr;
  return GetClassObject(m_ns, strObjectPath, ppObject);
}

STDMETHODIMP NamespaceServices::PutInstance(IWbemClassObject* pInst, LONG lFlags, IWbemContext*,
                                            IWbemCallResult** ppCallResult) {
  return PutClassInstance(m_ns, pInst, lFlags, ppCallResult);
}

STDMETHODIMP NamespaceServices::ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG, IWbemContext*,
                                          IEnumWbemClassObject** ppEnum) {
  return QueryClassObjects(m_ns, strQueryLanguage, strQuery, ppEnum);
}

STDMETHODIMP NamespaceServices::ExecMethod(const BSTR strObjectPath, const BSTR strMethodName, LONG, IWbemContext*,
                                           IWbemClassObject* pInParams, IWbemClassObject** ppOutParams,
                                           IWbemCallResult** ppCallResult) {
  if (ppCallResult) *ppCallResult = nullptr;
  return CallClassMethod(m_ns, strObjectPath, strMethodName, pInParams, ppOutParams);
}

STDMETHODIMP NamespaceServices::ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                           IWbemObjectSink*) {
  return WBEM_E_INVALID_QUERY;
}

STDMETHODIMP NamespaceServices::CancelAsyncCall(IWbemObjectSink*) { return WBEM_E_NOT_FOUND; }

// A null object, a missing property and a value that is not text all give an empty string, so a
// caller cannot tell them apart.
std::string TextProperty(IWbemClassObject* object, const char16_t* name) {
  if (!object) return {};
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(object->Get(name, 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR) text = NarrowBstr(v.bstrVal);
  // Frees the string that Get copied; after a failed Get the variant is empty and nothing happens.
  VariantClear(&v);
  return text;
}

// The caller owns the one reference to the new object.
IWbemClassObject* NewTextObject(const std::vector<std::pair<std::string, std::string>>& properties) {
  auto* o = new WmiObject();
  for (const auto& [name, text] : properties) o->SetText(name, text);
  return o;
}

// Both locator class ids create the same Locator. The chain stops at the first registration that
// fails and gives false.
bool RegisterWbemLocator() {
  return com::RegisterBuiltInClass(CLSID_WbemLocator, &com::CreateInstanceOf<Locator>) &&
         com::RegisterBuiltInClass(CLSID_WbemAdministrativeLocator, &com::CreateInstanceOf<Locator>) &&
         com::RegisterBuiltInClass(CLSID_WbemContext, &com::CreateInstanceOf<Context>);
}

namespace {
// Initialising this constant registers the classes, with no call needed from elsewhere.
[[maybe_unused]] const bool g_locatorRegistered = RegisterWbemLocator();
}

// Uses the length stored with the BSTR and not the first null character, so embedded nulls are
// kept. A null BSTR gives an empty string, so callers pass their arguments on without a test.
std::string NarrowBstr(const BSTR text) {
  return text ? win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : "";
}

}  // namespace sys
