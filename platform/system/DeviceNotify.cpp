#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/ServiceProcess.h"
#include "system/cfgmgr32.h"
#include "win32/Devices.h"
#include "win32/MachineRoot.h"
#include "win32/ThreadPool.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace sys {

namespace {

constexpr DWORD kServiceAnswerMs = 30000;

// A service recipient: its status handle's dispatcher runs the handler.
class ServiceRecipient final : public DeviceEventRecipient {
 public:
  explicit ServiceRecipient(SERVICE_STATUS_HANDLE handle) : m_handle(handle) {}
  void DeliverDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* record) override {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    ControlRequest request{SERVICE_CONTROL_DEVICEEVENT, event, {bytes, bytes + record->dbch_size}};
    CallServiceHandler(m_handle, request, kServiceAnswerMs);
  }

 private:
  SERVICE_STATUS_HANDLE m_handle;
};

struct Registration {
  std::uintptr_t id;
  std::shared_ptr<DeviceEventRecipient> recipient;
  bool allClasses;
  std::string classGuid;
  std::uint64_t from;  // journal offset at registration: earlier events are not its
};

std::string JournalPath() { return win32::MachineFolder("system") + "/journal.txt"; }

std::uint64_t JournalSize() {
  std::ifstream in(JournalPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::uint64_t>(in.tellg()) : 0;
}

// The record of an interface event.
std::vector<std::uint8_t> Record(const std::string& classGuid, const std::string& path) {
  const std::u16string name = win32::Utf8ToUtf16(path);
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint8_t> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
  record->dbcc_size = static_cast<DWORD>(size);
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_classguid = GuidOf(classGuid);
  std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return bytes;
}

// The record of a configuration-manager interface event, and of a device-handle event.
std::vector<std::uint8_t> CmInterfaceRecord(const std::string& classGuid, const std::string& path) {
  const std::u16string name = win32::Utf8ToUtf16(path);
  const std::size_t size =
      offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) + (name.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint8_t> bytes(std::max(size, sizeof(CM_NOTIFY_EVENT_DATA)), 0);
  auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(bytes.data());
  data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  data->u.DeviceInterface.ClassGuid = GuidOf(classGuid);
  std::memcpy(data->u.DeviceInterface.SymbolicLink, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  bytes.resize(size);
  return bytes;
}

std::vector<std::uint8_t> CmHandleRecord() {
  std::vector<std::uint8_t> bytes(sizeof(CM_NOTIFY_EVENT_DATA), 0);
  auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(bytes.data());
  data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
  data->u.DeviceHandle.NameOffset = -1;
  return bytes;
}

std::string Me() { return "pid:" + std::to_string(::getpid()); }

// A configuration-manager registration: its filter, its callback and the events queued for it.
// Its events run one after the other on pool threads; Close drops the queued ones and waits for
// one that runs on another thread.
class CmRegistration : public std::enable_shared_from_this<CmRegistration> {
 public:
  struct Item {
    CM_NOTIFY_ACTION action;
    std::vector<std::uint8_t> data;
    std::shared_ptr<void> done;  // let go once the callback returned (or the item was dropped)
  };

  std::uintptr_t id = 0;
  CM_NOTIFY_FILTER_TYPE type = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  bool allClasses = false;
  std::string classGuid;   // interface registrations
  std::string path;        // handle registrations: the interface path the handle is open on
  std::string instanceId;  // ... and its node
  PCM_NOTIFY_CALLBACK callback = nullptr;
  PVOID context = nullptr;
  std::uint64_t from = 0;
  std::uint64_t entry = 0;  // handle registrations: its watch in the machine state

  void Post(Item item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed) return;
    m_items.push_back(std::move(item));
    if (m_scheduled) return;
    m_scheduled = true;
    lock.unlock();
    win32::SubmitToThreadPool([self = shared_from_this()] { self->Drain(); });
  }

  void Close() {
    std::deque<Item> dropped;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    dropped.swap(m_items);
    if (m_runner != std::this_thread::get_id()) m_idle.wait(lock, [this] { return !m_running; });
    lock.unlock();
  }

 private:
  void Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closed && !m_items.empty()) {
      Item item = std::move(m_items.front());
      m_items.pop_front();
      m_running = true;
      m_runner = std::this_thread::get_id();
      lock.unlock();
      callback(reinterpret_cast<HCMNOTIFICATION>(id), context, item.action,
               reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(item.data.data()), static_cast<DWORD>(item.data.size()));
      item = Item{};
      lock.lock();
      m_running = false;
      m_runner = {};
      m_idle.notify_all();
    }
    m_scheduled = false;
  }

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::deque<Item> m_items;
  bool m_scheduled = false;
  bool m_running = false;
  bool m_closed = false;
  std::thread::id m_runner;
};

// Journals this process's answer to a query-remove once every callback it went to has returned.
struct QueryAnswer {
  explicit QueryAnswer(std::string t) : token(std::move(t)) {}
  QueryAnswer(const QueryAnswer&) = delete;
  QueryAnswer& operator=(const QueryAnswer&) = delete;
  std::string token;
  ~QueryAnswer() { AppendJournal("device queryremove-answered " + token + " " + Me()); }
};

// The registrations of this process and the thread that delivers their events.
class Notifier {
 public:
  Notifier() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Notifier() {
    StopThread();
    if (m_wake >= 0) ::close(m_wake);
  }

  HDEVNOTIFY Add(Registration r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    r.id = ++m_lastId;
    r.from = JournalSize();
    if (EmptyLocked()) m_position = r.from;
    m_registrations.push_back(std::move(r));
    FollowLocked();
    return reinterpret_cast<HDEVNOTIFY>(m_registrations.back().id);
  }

  HCMNOTIFICATION AddCm(std::shared_ptr<CmRegistration> r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    r->id = ++m_lastId;
    r->from = JournalSize();
    if (EmptyLocked()) m_position = r->from;
    m_cm.push_back(r);
    FollowLocked();
    return reinterpret_cast<HCMNOTIFICATION>(r->id);
  }

  std::shared_ptr<CmRegistration> RemoveCm(HCMNOTIFICATION handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    auto it = std::find_if(m_cm.begin(), m_cm.end(), [&](const auto& r) { return r->id == id; });
    if (it == m_cm.end()) return nullptr;
    std::shared_ptr<CmRegistration> r = *it;
    m_cm.erase(it);
    Wake();
    return r;
  }

 private:
  bool EmptyLocked() const { return m_registrations.empty() && m_cm.empty(); }

  void FollowLocked() {
    if (!m_following) {
      // A thread that ended (it found no registration) has returned or is returning: joining it
      // takes no time.
      if (m_thread.joinable()) m_thread.join();
      m_following = true;
      m_thread = std::thread([this] { Follow(); });
    }
  }

 public:
  // Never waits for the thread: a recipient's handler may unregister while the thread waits for
  // it. The thread ends by itself once no registration is left.
  bool Remove(HDEVNOTIFY handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    auto it =
        std::find_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) { return r.id == id; });
    if (it == m_registrations.end()) return false;
    m_registrations.erase(it);
    Wake();
    return true;
  }

 private:
  void StopThread() {
    m_stop = true;
    Wake();
    if (m_thread.joinable()) m_thread.join();
  }

  // Wakes the following thread to look at its registrations and the stop flag again.
  void Wake() {
    const std::uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
      // The counter is full: the thread is woken already.
    }
  }

  // Whether to go on; the thread ends once no registration is left.
  bool Following() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (EmptyLocked()) m_following = false;
    return m_following;
  }

  void Follow() {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) ::inotify_add_watch(watch, win32::MachineFolder("system").c_str(), IN_MODIFY | IN_CREATE);
    // With the watch and the wake-up both there, the thread sleeps until the journal's folder
    // changes, a registration goes or the notifier stops; without either it looks every 100 ms.
    const int timeout = watch >= 0 && m_wake >= 0 ? -1 : 100;
    while (!m_stop && Following()) {
      DeliverNew();
      pollfd p[2] = {{watch, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (::poll(p, 2, timeout) > 0) {
        char buffer[4096];
        if (p[0].revents & POLLIN)
          while (::read(watch, buffer, sizeof buffer) > 0) {}
        if (p[1].revents & POLLIN)
          while (::read(m_wake, buffer, sizeof(std::uint64_t)) > 0) {}
      }
    }
    if (watch >= 0) ::close(watch);
  }

  void DeliverNew() {
    std::uint64_t position;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (EmptyLocked()) return;
      position = m_position;
    }
    std::ifstream in(JournalPath(), std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(position));
    std::string line;
    while (!m_stop && std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written (no newline yet)
      const std::uint64_t at = position;
      position += line.size() + 1;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_position = position;
      }
      DeliverLine(line, at);
    }
  }

  void DeliverLine(const std::string& line, std::uint64_t at) {
    if (line.rfind("device arrival ", 0) == 0 || line.rfind("device removal ", 0) == 0) {
      DeliverInterfaceLine(line[7] == 'a', line.substr(15), at);
      return;
    }
    // "device <event> <token> <instance id>": the events of a safe removal.
    static const std::pair<const char*, CM_NOTIFY_ACTION> kHandleEvents[] = {
        {"device queryremove ", CM_NOTIFY_ACTION_DEVICEQUERYREMOVE},
        {"device queryremovefailed ", CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED},
        {"device removepending ", CM_NOTIFY_ACTION_DEVICEREMOVEPENDING}};
    for (const auto& [prefix, action] : kHandleEvents) {
      const std::size_t length = std::strlen(prefix);
      if (line.compare(0, length, prefix) != 0) continue;
      const std::string rest = line.substr(length);
      const std::size_t blank = rest.find(' ');
      if (blank == std::string::npos) return;
      std::shared_ptr<QueryAnswer> answer;
      if (action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) answer = std::make_shared<QueryAnswer>(rest.substr(0, blank));
      const std::string node = rest.substr(blank + 1);
      for (const auto& r : CmRecipients(at, [&](const CmRegistration& c) {
             return c.type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE && EqualNoCase(c.instanceId, node);
           }))
        r->Post({action, CmHandleRecord(), answer});
      return;
    }
  }

  // An interface arrived or went: a removal first completes the removal for the handles open on
  // it, then the interface registrations and the other recipients hear of it.
  void DeliverInterfaceLine(bool arrival, const std::string& rest, std::uint64_t at) {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string::npos) return;
    const std::string cls = rest.substr(0, blank), path = rest.substr(blank + 1);
    if (!arrival)
      for (const auto& r : CmRecipients(at, [&](const CmRegistration& c) {
             return c.type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE && EqualNoCase(c.path, path);
           }))
        r->Post({CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE, CmHandleRecord(), nullptr});
    for (const auto& r : CmRecipients(at, [&](const CmRegistration& c) {
           return c.type == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE && (c.allClasses || EqualNoCase(c.classGuid, cls));
         }))
      r->Post({arrival ? CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL : CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
               CmInterfaceRecord(cls, path), nullptr});

    const std::vector<std::uint8_t> record = Record(cls, path);
    std::vector<std::shared_ptr<DeviceEventRecipient>> recipients;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Registration& r : m_registrations)
        if (r.from <= at && (r.allClasses || EqualNoCase(r.classGuid, cls))) recipients.push_back(r.recipient);
    }
    for (const auto& recipient : recipients)
      recipient->DeliverDeviceEvent(arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                                    reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data()));
  }

  template <typename Match>
  std::vector<std::shared_ptr<CmRegistration>> CmRecipients(std::uint64_t at, Match match) {
    std::vector<std::shared_ptr<CmRegistration>> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_cm)
      if (r->from <= at && match(*r)) out.push_back(r);
    return out;
  }

  std::mutex m_mutex;
  std::vector<Registration> m_registrations;
  std::vector<std::shared_ptr<CmRegistration>> m_cm;
  std::uintptr_t m_lastId = 0;
  std::uint64_t m_position = 0;
  bool m_following = false;  // a thread follows the journal (under m_mutex)
  std::atomic<bool> m_stop{false};
  int m_wake;  // eventfd: Remove and StopThread wake the thread through it
  std::thread m_thread;
};

std::atomic<std::uint64_t> g_lastEntry{0};

// Takes one entry of this process out of a list of the machine state.
void RemoveEntry(bool watches, std::uint64_t id) {
  const std::string me = Me();
  UpdateMachineState([&](MachineState& s) {
    auto& list = watches ? s.handleWatches : s.openDevices;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const DeviceHandleEntry& e) { return e.id == id && e.owner == me; }),
               list.end());
  });
}

// A handle on a present device interface: no input or output, no controls; it only holds the
// device open (recorded in the machine state) until it is closed or its process ends.
class InterfaceDevice final : public win32::DeviceObject {
 public:
  InterfaceDevice(std::string path, std::uint64_t id) : m_path(std::move(path)), m_id(id) {}
  ~InterfaceDevice() override { RemoveEntry(false, m_id); }
  BOOL Control(DWORD, const void*, DWORD, void*, DWORD, DWORD*) override {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::uint64_t m_id;
};

std::shared_ptr<win32::DeviceObject> OpenInterface(std::u16string_view name, DWORD) {
  const std::string path = win32::Utf16ToUtf8(name);
  const std::uint64_t id = ++g_lastEntry;
  bool present = false;
  const bool written = UpdateMachineState([&](MachineState& s) {
    for (const DeviceRecord& d : s.devices) {
      if (!d.present) continue;
      for (const DeviceInterface& i : d.interfaces)
        if (EqualNoCase(i.path, path)) present = true;
    }
    if (present) s.openDevices.push_back({path, Me(), id});
  });
  if (!written || !present) {
    SetLastError(written ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::make_shared<InterfaceDevice>(path, id);
}

const bool g_interfaceOpener = win32::RegisterInterfacePathOpener(OpenInterface);

// Whether the machine refuses this registration (it counts one refusal down).
bool TakeRegistrationRefusal() {
  bool refused = false;
  if (ReadMachineState().refuseNotifications > 0) {
    UpdateMachineState([&](MachineState& s) {
      if (s.refuseNotifications > 0) {
        --s.refuseNotifications;
        refused = true;
      }
    });
  }
  return refused;
}

Notifier& TheNotifier() {
  static Notifier notifier;
  return notifier;
}

std::mutex g_resolverMutex;
WindowRecipientResolver& Resolver() {
  static WindowRecipientResolver resolver;
  return resolver;
}

}  // namespace

void SetWindowRecipientResolver(WindowRecipientResolver resolver) {
  std::lock_guard<std::mutex> lock(g_resolverMutex);
  Resolver() = std::move(resolver);
}

}  // namespace sys

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
  const DWORD kind = Flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
  if (!filter || filter->dbcc_size != sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
      filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      (kind != DEVICE_NOTIFY_WINDOW_HANDLE && kind != DEVICE_NOTIFY_SERVICE_HANDLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<sys::DeviceEventRecipient> recipient;
  if (kind == DEVICE_NOTIFY_SERVICE_HANDLE) {
    if (sys::SlotOf(hRecipient)) recipient = std::make_shared<sys::ServiceRecipient>(hRecipient);
  } else {
    std::lock_guard<std::mutex> lock(sys::g_resolverMutex);
    if (sys::Resolver() && hRecipient) recipient = sys::Resolver()(hRecipient);
  }
  if (!recipient) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool refused = sys::TakeRegistrationRefusal();
  if (refused) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  sys::Registration r{0, recipient, (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0,
                      sys::GuidText(filter->dbcc_classguid), 0};
  return sys::TheNotifier().Add(std::move(r));
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  if (!Handle || !sys::TheNotifier().Remove(Handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext) {
  if (!pFilter || !pCallback || !pNotifyContext) return CR_INVALID_POINTER;
  if (pFilter->cbSize != sizeof(CM_NOTIFY_FILTER)) return CR_INVALID_DATA;
  auto r = std::make_shared<sys::CmRegistration>();
  r->type = pFilter->FilterType;
  r->callback = pCallback;
  r->context = pContext;
  if (pFilter->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
    if (pFilter->Flags & ~CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) return CR_INVALID_DATA;
    r->allClasses = (pFilter->Flags & CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) != 0;
    r->classGuid = sys::GuidText(pFilter->u.DeviceInterface.ClassGuid);
  } else if (pFilter->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) {
    auto device =
        std::dynamic_pointer_cast<sys::InterfaceDevice>(win32::ReferenceHandle(pFilter->u.DeviceHandle.hTarget));
    if (pFilter->Flags != 0 || !device) return CR_INVALID_DATA;
    r->path = device->Path();
    r->instanceId = sys::InstanceIdOfInterfacePath(r->path);
  } else {
    return CR_INVALID_DATA;
  }
  const bool refused = sys::TakeRegistrationRefusal();
  if (refused) return CR_ACCESS_DENIED;
  // The handle watch is in the machine state before events can come, so a safe removal that
  // starts now waits for this process's answer.
  const std::uint64_t entry = ++sys::g_lastEntry;
  if (r->type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) {
    if (!sys::UpdateMachineState([&](sys::MachineState& s) { s.handleWatches.push_back({r->path, sys::Me(), entry}); }))
      return CR_FAILURE;
    r->entry = entry;
  }
  *pNotifyContext = sys::TheNotifier().AddCm(r);
  return CR_SUCCESS;
}

CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext) {
  std::shared_ptr<sys::CmRegistration> r = NotifyContext ? sys::TheNotifier().RemoveCm(NotifyContext) : nullptr;
  if (!r) return CR_INVALID_DATA;
  r->Close();
  if (r->entry) sys::RemoveEntry(true, r->entry);
  return CR_SUCCESS;
}

namespace sys {

namespace {

// The journal's lines from a byte offset on (whole lines only).
std::vector<std::string> JournalFrom(std::uint64_t offset) {
  std::vector<std::string> lines;
  std::ifstream in(JournalPath(), std::ios::binary);
  if (!in) return lines;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  while (std::getline(in, line) && !in.eof()) lines.push_back(line);
  return lines;
}

bool OnNode(const std::string& path, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return EqualNoCase(p, path); });
}

}  // namespace

EjectResult EjectDevice(const std::string& instanceId) {
  std::vector<std::string> paths;
  bool found = false;
  for (const DeviceRecord& d : ReadMachineState().devices)
    if (d.present && EqualNoCase(d.instanceId, instanceId)) {
      found = true;
      for (const DeviceInterface& i : d.interfaces) paths.push_back(i.path);
    }
  if (!found) return EjectResult::NoDevice;

  static std::atomic<std::uint64_t> lastToken{0};
  const std::string token = std::to_string(::getpid()) + "-" + std::to_string(++lastToken);
  const std::uint64_t from = JournalSize();
  AppendJournal("device queryremove " + token + " " + instanceId);

  // Every process watching the node answers once its callbacks returned; one that stopped
  // watching or ended needs no answer. Answers are waited for on the real clock, as long as
  // Windows waits for a service to answer.
  std::set<std::string> answered;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceAnswerMs);
  for (;;) {
    for (const std::string& line : JournalFrom(from)) {
      const std::string prefix = "device queryremove-answered " + token + " ";
      if (line.rfind(prefix, 0) == 0) answered.insert(line.substr(prefix.size()));
    }
    bool waiting = false;
    for (const DeviceHandleEntry& w : ReadMachineState().handleWatches)
      if (OnNode(w.path, paths) && !answered.count(w.owner)) waiting = true;
    if (!waiting || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  bool held = false;
  for (const DeviceHandleEntry& h : ReadMachineState().openDevices)
    if (OnNode(h.path, paths)) held = true;
  if (held) {
    AppendJournal("device queryremovefailed " + token + " " + instanceId);
    return EjectResult::Vetoed;
  }
  AppendJournal("device removepending " + token + " " + instanceId);
  UnplugDevice(instanceId);
  return EjectResult::Removed;
}

}  // namespace sys
