// WMI event queries on "ROOT\CIMV2" (see Wbemidl.h) and the unsecured apartment's stubs.
//
// Each query keeps the instances it watches as they were when it last looked (key -> state). The
// layer's thread looks once a second (the WITHIN interval, on the platform clock), compares the
// machine's devices with that picture and hands each query that saw real changes one Indicate with
// an event per created, changed or deleted instance. A query that sees nothing change sends
// nothing. CancelAsyncCall takes a sink's queries away and waits for an Indicate still running on
// them, so that none comes after it returns.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "system/MachineState.h"
#include "system/WbemObjects.h"
#include "system/Wbemidl.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/WideText.h"

namespace sys {

namespace {

constexpr DWORD kWithinMilliseconds = 1000;
constexpr char kCimv2[] = "ROOT\\CIMV2";

enum class Watch { OrvantaAdapters, AdapterConfigurationsAndDevices };

// Instance key ("Win32_PNPEntity:USB\VID_...") -> its state as text.
using Picture = std::map<std::string, std::string>;

bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

std::string Flags(const DeviceRecord& d) {
  return std::string(d.enabled ? "E" : "e") + (d.problem ? "P" : "p") + (d.disconnected ? "D" : "d");
}

// The adapter record (MSFT_NetAdapter) of a node, as text; empty when none.
std::string AdapterText(const MachineState& s, const std::string& instanceId) {
  for (const NetAdapterRecord& a : s.adapters)
    if (EqualNoCase(a.pnpDeviceId, instanceId))
      return a.name + "|" + a.interfaceDescription + "|" + std::to_string(a.status);
  return {};
}

Picture TakePicture(Watch watch, const MachineState& s) {
  Picture p;
  for (const DeviceRecord& d : s.devices) {
    if (!d.present) continue;
    const bool network = EqualNoCase(d.classGuid, kNetClassGuid);
    const std::string description = d.description.empty() ? d.friendlyName : d.description;
    if (watch == Watch::OrvantaAdapters) {
      if (network && ContainsNoCase(description, "Orvanta"))
        p["Win32_NetworkAdapter:" + d.instanceId] =
            description + "|" + d.friendlyName + "|" + Flags(d) + "|" + AdapterText(s, d.instanceId);
      continue;
    }
    p["Win32_PNPEntity:" + d.instanceId] = d.classGuid + "|" + d.friendlyName + "|" + d.description + "|" + Flags(d);
    if (network)
      p["Win32_NetworkAdapterConfiguration:" + d.instanceId] = description + "|" + AdapterText(s, d.instanceId);
  }
  if (watch == Watch::AdapterConfigurationsAndDevices)
    for (const UsbLanAdapter& a : s.usbLan)
      p["Win32_NetworkAdapterConfiguration:USBLAN" + std::to_string(a.index)] =
          std::string(a.info.begin(), a.info.end());
  return p;
}

IWbemClassObject* Event(const char* eventClass, const std::string& key) {
  const std::size_t colon = key.find(':');
  return NewTextObject(
      {{"__CLASS", eventClass}, {"TargetClass", key.substr(0, colon)}, {"TargetKey", key.substr(colon + 1)}});
}

// The events that lead from one picture to the next.
std::vector<IWbemClassObject*> Changes(const Picture& before, const Picture& after) {
  std::vector<IWbemClassObject*> events;
  for (const auto& [key, state] : after) {
    auto was = before.find(key);
    if (was == before.end())
      events.push_back(Event("__InstanceCreationEvent", key));
    else if (was->second != state)
      events.push_back(Event("__InstanceModificationEvent", key));
  }
  for (const auto& [key, state] : before)
    if (!after.count(key)) events.push_back(Event("__InstanceDeletionEvent", key));
  return events;
}

struct EventQuery {
  const void* services = nullptr;   // the services object that accepted it
  IWbemObjectSink* sink = nullptr;  // one reference, held while the query lives
  Watch watch = Watch::OrvantaAdapters;
  bool sendStatus = false;
  Picture picture;
};

// The layer's queries and its thread. Never destroyed: the thread may still look while the process
// ends.
struct Engine {
  std::mutex lock;
  std::condition_variable delivered;
  std::vector<std::shared_ptr<EventQuery>> queries;
  std::vector<std::shared_ptr<EventQuery>> delivering;  // queries in an Indicate or SetStatus now
  std::thread::id thread;
  bool running = false;
};

Engine& TheEngine() {
  static Engine* engine = new Engine();
  return *engine;
}

void Deliver(Engine& e, const std::shared_ptr<EventQuery>& q, std::vector<IWbemClassObject*>& events) {
  if (!events.empty()) {
    TRACE_VERBOSE("WMI event query: %zu events", events.size());
    q->sink->Indicate(static_cast<LONG>(events.size()), events.data());
  }
  for (IWbemClassObject* o : events) o->Release();
  events.clear();
  std::lock_guard hold(e.lock);
  std::erase(e.delivering, q);
  e.delivered.notify_all();
}

void Run() {
  Engine& e = TheEngine();
  for (;;) {
    Sleep(kWithinMilliseconds);
    std::vector<std::shared_ptr<EventQuery>> queries;
    {
      std::lock_guard hold(e.lock);
      if (e.queries.empty()) {
        e.running = false;
        return;
      }
      queries = e.queries;
    }
    const MachineState state = ReadMachineState();
    for (const std::shared_ptr<EventQuery>& q : queries) {
      std::vector<IWbemClassObject*> events;
      {
        std::lock_guard hold(e.lock);
        if (std::find(e.queries.begin(), e.queries.end(), q) == e.queries.end()) continue;  // cancelled
        Picture now = TakePicture(q->watch, state);
        events = Changes(q->picture, now);
        q->picture = std::move(now);
        if (events.empty()) continue;
        e.delivering.push_back(q);
      }
      Deliver(e, q, events);
    }
  }
}

// Starts the thread when it is not running. Under the engine's lock.
void EnsureThreadLocked(Engine& e) {
  if (e.running) return;
  e.running = true;
  std::thread t(Run);
  e.thread = t.get_id();
  t.detach();
}

// The classes of the namespace are the registered ones (WbemObjects.h): the print classes of the
// spooler layer; the event queries are its own.
class Cimv2Services final : public NamespaceServices {
 public:
  Cimv2Services() : NamespaceServices(kCimv2) {}
  ~Cimv2Services() override { Cancel(nullptr); }

  STDMETHODIMP ExecNotificationQueryAsync(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext*,
                                          IWbemObjectSink* pResponseHandler) override {
    if (!pResponseHandler || !strQuery) return WBEM_E_INVALID_PARAMETER;
    if (!EqualNoCase(NarrowBstr(strQueryLanguage), "WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    const std::u16string_view text(strQuery, SysStringLen(strQuery));
    auto q = std::make_shared<EventQuery>();
    if (text == kOrvantaAdapterEventQuery) {
      q->watch = Watch::OrvantaAdapters;
    } else if (text == kAdapterOrDeviceEventQuery) {
      q->watch = Watch::AdapterConfigurationsAndDevices;
    } else {
      TRACE_WARNING(u"ExecNotificationQueryAsync: query not served: %s", std::u16string(text).c_str());
      return WBEM_E_INVALID_QUERY;
    }
    TRACE_INFO(u"ExecNotificationQueryAsync: %s", std::u16string(text).c_str());
    q->services = this;
    q->sink = pResponseHandler;
    q->sendStatus = (lFlags & WBEM_FLAG_SEND_STATUS) != 0;
    q->picture = TakePicture(q->watch, ReadMachineState());
    pResponseHandler->AddRef();
    if (q->sendStatus) pResponseHandler->SetStatus(WBEM_STATUS_PROGRESS, WBEM_S_NO_ERROR, nullptr, nullptr);
    Engine& e = TheEngine();
    std::lock_guard hold(e.lock);
    e.queries.push_back(q);
    EnsureThreadLocked(e);
    return WBEM_S_NO_ERROR;
  }

  STDMETHODIMP CancelAsyncCall(IWbemObjectSink* pSink) override {
    if (!pSink) return WBEM_E_INVALID_PARAMETER;
    return Cancel(pSink) ? WBEM_S_NO_ERROR : WBEM_E_NOT_FOUND;
  }

 private:
  // Ends this object's queries of the sink (every query of this object for null); waits for an
  // Indicate still running on them unless the layer's own thread cancels from inside one.
  bool Cancel(IWbemObjectSink* sink) {
    Engine& e = TheEngine();
    std::vector<std::shared_ptr<EventQuery>> ended;
    {
      std::unique_lock hold(e.lock);
      for (auto it = e.queries.begin(); it != e.queries.end();) {
        if ((*it)->services == this && (!sink || (*it)->sink == sink)) {
          ended.push_back(*it);
          it = e.queries.erase(it);
        } else {
          ++it;
        }
      }
      auto busy = [&] {
        for (const auto& q : ended)
          if (std::find(e.delivering.begin(), e.delivering.end(), q) != e.delivering.end()) return true;
        return false;
      };
      if (std::this_thread::get_id() != e.thread) e.delivered.wait(hold, [&] { return !busy(); });
    }
    for (const auto& q : ended) {
      if (q->sendStatus) q->sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
      q->sink->Release();
    }
    return !ended.empty();
  }
};

// A stub of the unsecured apartment: answers IUnknown and IWbemObjectSink and forwards the sink's
// calls to the object it holds.
class SinkStub final : public com::ComObject<IWbemObjectSink> {
 public:
  explicit SinkStub(IWbemObjectSink* target) : m_target(target) { m_target->AddRef(); }
  ~SinkStub() override { m_target->Release(); }
  STDMETHODIMP Indicate(LONG lObjectCount, IWbemClassObject** apObjArray) override {
    return m_target->Indicate(lObjectCount, apObjArray);
  }
  STDMETHODIMP SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject* pObjParam) override {
    return m_target->SetStatus(lFlags, hResult, strParam, pObjParam);
  }

 private:
  IWbemObjectSink* m_target;
};

class UnsecuredApartment final : public com::ComObject<IUnsecuredApartment> {
 public:
  STDMETHODIMP CreateObjectStub(IUnknown* pObject, IUnknown** ppStub) override {
    if (!ppStub) return E_POINTER;
    *ppStub = nullptr;
    if (!pObject) return E_INVALIDARG;
    IWbemObjectSink* sink = nullptr;
    const HRESULT hr = pObject->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr) || !sink) return FAILED(hr) ? hr : E_NOINTERFACE;
    *ppStub = new SinkStub(sink);
    sink->Release();
    return S_OK;
  }
};

[[maybe_unused]] const bool g_apartmentRegistered =
    com::RegisterBuiltInClass(CLSID_UnsecuredApartment, &com::CreateInstanceOf<UnsecuredApartment>);

}  // namespace

IWbemServices* NewCimv2Services() { return new Cimv2Services(); }

}  // namespace sys
