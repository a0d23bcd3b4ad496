#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/ServiceProcess.h"
#include "win32/MachineRoot.h"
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
    if (m_registrations.empty()) m_position = r.from;
    m_registrations.push_back(std::move(r));
    if (!m_following) {
      // A thread that ended (it found no registration) has returned or is returning: joining it
      // takes no time.
      if (m_thread.joinable()) m_thread.join();
      m_following = true;
      m_thread = std::thread([this] { Follow(); });
    }
    return reinterpret_cast<HDEVNOTIFY>(m_registrations.back().id);
  }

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
    if (m_registrations.empty()) m_following = false;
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
      if (m_registrations.empty()) return;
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
    DWORD event;
    std::string rest;
    if (line.rfind("device arrival ", 0) == 0) {
      event = DBT_DEVICEARRIVAL;
      rest = line.substr(15);
    } else if (line.rfind("device removal ", 0) == 0) {
      event = DBT_DEVICEREMOVECOMPLETE;
      rest = line.substr(15);
    } else {
      return;
    }
    const std::size_t blank = rest.find(' ');
    if (blank == std::string::npos) return;
    const std::string cls = rest.substr(0, blank), path = rest.substr(blank + 1);
    const std::vector<std::uint8_t> record = Record(cls, path);
    std::vector<std::shared_ptr<DeviceEventRecipient>> recipients;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Registration& r : m_registrations)
        if (r.from <= at && (r.allClasses || EqualNoCase(r.classGuid, cls))) recipients.push_back(r.recipient);
    }
    for (const auto& recipient : recipients)
      recipient->DeliverDeviceEvent(event, reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data()));
  }

  std::mutex m_mutex;
  std::vector<Registration> m_registrations;
  std::uintptr_t m_lastId = 0;
  std::uint64_t m_position = 0;
  bool m_following = false;  // a thread follows the journal (under m_mutex)
  std::atomic<bool> m_stop{false};
  int m_wake;  // eventfd: Remove and StopThread wake the thread through it
  std::thread m_thread;
};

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
  bool refused = false;
  if (sys::ReadMachineState().refuseNotifications > 0) {
    sys::UpdateMachineState([&](sys::MachineState& s) {
      if (s.refuseNotifications > 0) {
        --s.refuseNotifications;
        refused = true;
      }
    });
  }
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
