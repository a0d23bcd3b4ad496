/*
 * Carries print notifications between an opener, which starts a conversation about a printer, and
 * the recipients registered for that printer and type. The opener's SendNotification goes through
 * its channel view to Core, which picks the matching registrations and hands the payload to their
 * sinks. Answers come back through a ChannelPeer, are checked against the conversation's
 * recipients and reach the opener's callback. Registrations and conversations share one lock and
 * one number sequence, and callbacks run as tasks of DeliveryThreads. StartService has to run
 * before Running gives a broker; StopService unpublishes it, ends what is open and waits for the
 * tasks.
 */
#include "spooler/AsyncNotifyBroker.h"

#include <unistd.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "com/ComObject.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winsplp.h"
#include "trace/Trace.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

// Live data objects, channel views and held callbacks, plus what TrackAsyncNotifyObject reports.
// Atomic because delivery threads and callers change it at the same time.
std::atomic<std::size_t> g_live{0};

// A data object over its own copy of the bytes.
class DataObject final : public com::ComObject<IPrintAsyncNotifyDataObject> {
 public:
  DataObject(std::vector<BYTE> bytes, const GUID& type) : bytes_(std::move(bytes)), type_(type) { ++g_live; }

  STDMETHODIMP AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override {
    if (!data || !size || !type) return E_INVALIDARG;
    // The pointers handed out lead into this object, not to a copy, so the extra reference keeps
    // them valid until the matching ReleaseData. An acquire without its release keeps the object
    // alive.
    AddRef();
    *data = bytes_.empty() ? nullptr : bytes_.data();
    *size = static_cast<ULONG>(bytes_.size());
    *type = &type_;
    return S_OK;
  }
  STDMETHODIMP ReleaseData() override {
    Release();
    return S_OK;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; it ends through
  // its reference count.
  ~DataObject() override { --g_live; }
  std::vector<BYTE> bytes_;
  GUID type_;
};

// A reference to a callback of a registrant or an opener, released once.
class HeldCallback {
 public:
  explicit HeldCallback(IPrintAsyncNotifyCallback* callback) : callback_(callback) {
    callback_->AddRef();
    ++g_live;
  }
  ~HeldCallback() {
    callback_->Release();
    --g_live;
  }
  // A copy would call Release a second time for a single AddRef, so owners share one HeldCallback
  // through a shared_ptr instead.
  HeldCallback(const HeldCallback&) = delete;
  HeldCallback& operator=(const HeldCallback&) = delete;
  IPrintAsyncNotifyCallback* operator->() const { return callback_; }

 private:
  IPrintAsyncNotifyCallback* callback_;
};

// The two channel views: counted while they live.
class ChannelBase : public com::ComObject<IPrintAsyncNotifyChannel> {
 protected:
  ChannelBase() { ++g_live; }
  ~ChannelBase() override { --g_live; }
};

class RecipientChannel final : public ChannelBase {
 public:
  RecipientChannel(std::shared_ptr<ChannelPeer> peer, std::uint64_t registration, std::uint64_t channel)
      : peer_(std::move(peer)), registration_(registration), channel_(channel) {}
  STDMETHODIMP SendNotification(IPrintAsyncNotifyDataObject* data) override {
    std::vector<BYTE> bytes;
    GUID type{};
    bool present = false;
    if (HRESULT hr = ReadDataObject(data, bytes, type, present); FAILED(hr)) return hr;
    // A send needs a data object, though its payload may be empty. CloseChannel below accepts null
    // and passes null type and payload on to the peer.
    if (!present) return E_INVALIDARG;
    return peer_->Send(registration_, channel_, type, bytes);
  }
  STDMETHODIMP CloseChannel(IPrintAsyncNotifyDataObject* data) override {
    std::vector<BYTE> bytes;
    GUID type{};
    bool present = false;
    if (HRESULT hr = ReadDataObject(data, bytes, type, present); FAILED(hr)) return hr;
    return peer_->Close(registration_, channel_, present ? &type : nullptr, present ? &bytes : nullptr);
  }

 private:
  std::shared_ptr<ChannelPeer> peer_;
  std::uint64_t registration_;
  std::uint64_t channel_;
};

}  // namespace

// The conversations and registrations; see the header.
struct NotifyBroker::Core : std::enable_shared_from_this<NotifyBroker::Core> {
  struct Registration {
    std::u16string printer;
    GUID type;
    PrintAsyncNotifyUserFilter filter;
    PrintAsyncNotifyConversationStyle style;
    uid_t user;
    std::shared_ptr<NotifySink> sink;
  };
  // One open conversation. It holds the opener's callback until it ends; recipients starts empty
  // and gains the registrations that a send of the opener was offered to.
  struct Channel {
    std::u16string printer;
    GUID type;
    PrintAsyncNotifyUserFilter filter;
    uid_t user;
    std::shared_ptr<HeldCallback> opener;
    std::set<std::uint64_t> recipients;
  };

  std::mutex lock;
  std::map<std::uint64_t, Registration> registrations;
  std::map<std::uint64_t, Channel> channels;  // by number: the oldest first
  // Numbers registrations and conversations alike and is never set back, so a stale number cannot
  // come to mean a newer entry.
  std::uint64_t next = 1;
  // Set under the lock by StopService. A caller that still holds the broker from Running then gets
  // RPC_S_SERVER_UNAVAILABLE from Register and OpenChannel, so nothing is added after the maps
  // were emptied.
  bool stopped = false;
  DeliveryThreads threads;

  // Ends the conversation: the opener's ChannelClosed, with the data or without, on a thread.
  void End(std::uint64_t id, Channel channel, const GUID* type, const std::vector<BYTE>* payload);
  HRESULT SendFromOpener(std::uint64_t id, const GUID& type, const std::vector<BYTE>& payload);
  HRESULT CloseFromOpener(std::uint64_t id);
  HRESULT SendFromRecipient(std::uint64_t registration, std::uint64_t id, const GUID& type,
                            const std::vector<BYTE>& payload);
  HRESULT CloseFromRecipient(std::uint64_t registration, std::uint64_t id, const GUID* type,
                             const std::vector<BYTE>* payload);
  // Removes registrations (under the lock) and ends the conversations that had only them.
  void DropRegistrations(const std::function<bool(std::uint64_t, const Registration&)>& which);
};

namespace {

// The channel the opener holds; its calls go to the broker by the conversation's number.
class OpenerChannel final : public ChannelBase {
 public:
  OpenerChannel(std::weak_ptr<NotifyBroker::Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
  STDMETHODIMP SendNotification(IPrintAsyncNotifyDataObject* data) override {
    std::vector<BYTE> bytes;
    GUID type{};
    bool present = false;
    if (HRESULT hr = ReadDataObject(data, bytes, type, present); FAILED(hr)) return hr;
    if (!present) return E_INVALIDARG;
    auto core = core_.lock();
    return core ? core->SendFromOpener(id_, type, bytes) : kChannelClosedHr;
  }
  STDMETHODIMP CloseChannel(IPrintAsyncNotifyDataObject*) override {
    auto core = core_.lock();
    return core ? core->CloseFromOpener(id_) : kChannelClosedHr;
  }

 private:
  // Weak, because the opener may keep its channel longer than the service runs. Core holds the
  // opener's callback, so a strong reference here would form a cycle whenever that callback keeps
  // its channel.
  std::weak_ptr<NotifyBroker::Core> core_;
  std::uint64_t id_;
};

// Recipients in this process answer straight into the broker.
class LocalPeer final : public ChannelPeer {
 public:
  explicit LocalPeer(std::weak_ptr<NotifyBroker::Core> core) : core_(std::move(core)) {}
  HRESULT Send(std::uint64_t registration, std::uint64_t channel, const GUID& type,
               const std::vector<BYTE>& payload) override {
    auto core = core_.lock();
    return core ? core->SendFromRecipient(registration, channel, type, payload) : kChannelClosedHr;
  }
  HRESULT Close(std::uint64_t registration, std::uint64_t channel, const GUID* type,
                const std::vector<BYTE>* payload) override {
    auto core = core_.lock();
    return core ? core->CloseFromRecipient(registration, channel, type, payload) : kChannelClosedHr;
  }

 private:
  std::weak_ptr<NotifyBroker::Core> core_;
};

// Guards just the g_broker pointer, not the broker's contents; those are under Core's own lock.
std::mutex g_brokerLock;
std::shared_ptr<NotifyBroker> g_broker;

// Names compare without regard to case, "\\<this computer>\<queue>" as the queue's own name.
bool SamePrinter(std::u16string_view a, std::u16string_view b) {
  return win32::EqualIgnoreCaseOrdinal(LocalQueueName(a), LocalQueueName(b));
}

}  // namespace

HRESULT ReadDataObject(IPrintAsyncNotifyDataObject* data, std::vector<BYTE>& bytes, GUID& type, bool& present) {
  bytes.clear();
  // Tells a null object from one with an empty payload: both leave bytes empty, but the second has
  // present true. With a null object, type is left as the caller set it.
  present = data != nullptr;
  if (!data) return S_OK;
  BYTE* p = nullptr;
  ULONG size = 0;
  PrintAsyncNotificationType* t = nullptr;
  HRESULT hr = data->AcquireData(&p, &size, &t);
  if (FAILED(hr)) return hr;
  // Checked before the copy, so an oversized payload is never duplicated. The acquire has
  // succeeded by now, so this exit needs its ReleaseData as well.
  if (size > kMaxNotificationBytes) {
    data->ReleaseData();
    TRACE_ERROR("async notification: a payload of %lu bytes is more than a channel carries", size);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  // The bytes and the type are copied before ReleaseData, since the object need not keep its
  // pointers valid after it.
  if (p && size) bytes.assign(p, p + size);
  type = t ? *t : GUID_NULL;
  data->ReleaseData();
  return S_OK;
}

// Copies the bytes, so the caller may free its buffer afterwards. Null data or size 0 gives an
// object without payload; the result is null when the object cannot be allocated.
IPrintAsyncNotifyDataObject* CreateAsyncNotifyDataObject(const void* data, std::size_t size,
                                                         const PrintAsyncNotificationType& type) {
  std::vector<BYTE> bytes;
  if (data && size) bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  return new (std::nothrow) DataObject(std::move(bytes), type);
}

std::size_t LiveAsyncNotifyObjects() { return g_live.load(); }

// Each false must follow a true for the same object: the count is unsigned and would wrap below
// zero.
void TrackAsyncNotifyObject(bool alive) {
  if (alive) {
    ++g_live;
  } else {
    --g_live;
  }
}

IPrintAsyncNotifyChannel* CreateRecipientChannel(std::shared_ptr<ChannelPeer> peer, std::uint64_t registration,
                                                 std::uint64_t channel) {
  return new RecipientChannel(std::move(peer), registration, channel);
}

// Delivery threads.
struct DeliveryThreads::State {
  struct Entry {
    std::thread thread;
    // Set by the thread once its task has returned and read by Run on other threads, hence atomic.
    std::atomic<bool> done{false};
  };
  std::mutex lock;
  // A list, because a running thread keeps a reference to its own entry. Erasing neighbours and
  // splicing into another list leave that entry at its address, which a vector would not.
  std::list<Entry> entries;
};

std::shared_ptr<DeliveryThreads::State> DeliveryThreads::MakeState() { return std::make_shared<State>(); }

DeliveryThreads::~DeliveryThreads() { Join(); }

// Finished threads are collected here, at the next start, so a long-running service does not
// gather them until Join. Callers may hold Core's lock: the task runs on another thread and can
// wait for that lock there.
void DeliveryThreads::Run(std::function<void()> task) {
  std::lock_guard lock(state_->lock);
  for (auto it = state_->entries.begin(); it != state_->entries.end();) {
    if (it->done) {
      // The task has already returned, so this waits just for the thread to wind down.
      it->thread.join();
      it = state_->entries.erase(it);
    } else {
      ++it;
    }
  }
  // The entry has to exist before its thread starts, since the thread writes done into it. The
  // lock is held until the thread member is assigned, so Join cannot take an entry that has no
  // thread yet.
  State::Entry& entry = state_->entries.emplace_back();
  entry.thread = std::thread([&entry, task = std::move(task)] {
    task();
    entry.done = true;
  });
}

void DeliveryThreads::Join() {
  // A task being waited for may start another through Run. Each round takes the entries present at
  // that moment, and the loop ends when a round finds none.
  for (;;) {
    std::list<State::Entry> entries;
    {
      // Held just for the splice. Joining under this lock would deadlock with a task that calls
      // Run.
      std::lock_guard lock(state_->lock);
      entries.splice(entries.end(), state_->entries);
    }
    if (entries.empty()) return;
    for (State::Entry& entry : entries) {
      // A task that drops the last owner of these threads cannot wait for itself.
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();
      } else if (entry.thread.joinable()) {
        entry.thread.join();
      }
    }
  }
}

// The broker's work.
void NotifyBroker::Core::End(std::uint64_t id, Channel channel, const GUID* type, const std::vector<BYTE>* payload) {
  // Copied, because the caller's payload may be gone by the time the thread runs.
  std::vector<BYTE> bytes = payload ? *payload : std::vector<BYTE>();
  const bool withData = payload != nullptr;
  // A close without a type falls back to the conversation's own; the value matters only when there
  // is data.
  const GUID dataType = type ? *type : channel.type;
  std::weak_ptr<Core> weak = shared_from_this();
  // Callers take the conversation out of channels before calling End, so a send or close through
  // the view given to ChannelClosed answers kChannelClosedHr. The task owns the opener's callback
  // reference and drops it when it is done.
  threads.Run([weak, id, opener = std::move(channel.opener), bytes = std::move(bytes), withData, dataType] {
    IPrintAsyncNotifyChannel* view = new OpenerChannel(weak, id);
    IPrintAsyncNotifyDataObject* data = withData ? new DataObject(bytes, dataType) : nullptr;
    (*opener)->ChannelClosed(view, data);
    if (data) data->Release();
    view->Release();
  });
}

// Matching is done anew at each send, so a registration made after the channel was opened joins at
// the next one. For a kPerUser channel of user 1000, with registrations 1 (user 1000) and 2 (user
// 1001) for its printer and type, only 1 is a target and recipients becomes {1}. With no recipient
// the conversation ends and the result is still S_OK; the opener learns of it through
// ChannelClosed.
HRESULT NotifyBroker::Core::SendFromOpener(std::uint64_t id, const GUID& type, const std::vector<BYTE>& payload) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<NotifySink>>> targets;
  {
    std::lock_guard hold(lock);
    auto it = channels.find(id);
    if (it == channels.end()) return kChannelClosedHr;
    Channel& channel = it->second;
    for (auto& [number, registration] : registrations) {
      if (!SamePrinter(registration.printer, channel.printer) || registration.type != channel.type) continue;
      if (channel.filter == kPerUser && registration.user != channel.user) continue;
      targets.emplace_back(number, registration.sink);
      // Records who was offered the conversation. Answers and closes from other registrations are
      // refused by this set; a repeated send leaves it unchanged.
      channel.recipients.insert(number);
    }
    if (channel.recipients.empty()) {
      TRACE_WARNING("async notification: nobody is registered for printer %s; the channel ends",
                    win32::Utf16ToUtf8(channel.printer).c_str());
      // Moved out before the erase, because channel refers to the map entry that the erase
      // destroys.
      Channel ended = std::move(channel);
      channels.erase(it);
      End(id, std::move(ended), nullptr, nullptr);
      return S_OK;
    }
    // A thread per target, so a slow sink does not hold up the others. The task shares ownership
    // of the sink, which therefore outlives an Unregister that comes before the delivery.
    for (auto& target : targets)
      threads.Run([sink = target.second, number = target.first, id, type, payload] {
        sink->Deliver(number, id, type, payload);
      });
  }
  return S_OK;
}

HRESULT NotifyBroker::Core::CloseFromOpener(std::uint64_t id) {
  std::shared_ptr<HeldCallback> opener;  // released after the lock; the opener closed the channel itself
  std::lock_guard hold(lock);
  auto it = channels.find(id);
  if (it == channels.end()) return kChannelClosedHr;
  opener = std::move(it->second.opener);
  // From here on, a recipient that still answers by this number gets kChannelClosedHr.
  channels.erase(it);
  return S_OK;
}

HRESULT NotifyBroker::Core::SendFromRecipient(std::uint64_t registration, std::uint64_t id, const GUID& type,
                                              const std::vector<BYTE>& payload) {
  std::lock_guard hold(lock);
  auto it = channels.find(id);
  if (it == channels.end()) return kChannelClosedHr;
  // The conversation exists but was never offered to this registration, or the registration has
  // been dropped from it.
  if (!it->second.recipients.count(registration)) return E_ACCESSDENIED;
  std::weak_ptr<Core> weak = shared_from_this();
  // Copies the shared reference instead of moving it: the conversation stays open for further
  // answers, and the callback stays held for this task even if the conversation ends first.
  threads.Run([weak, id, opener = it->second.opener, type, payload] {
    IPrintAsyncNotifyChannel* view = new OpenerChannel(weak, id);
    IPrintAsyncNotifyDataObject* data = new DataObject(payload, type);
    (*opener)->OnEventNotify(view, data);
    data->Release();
    view->Release();
  });
  return S_OK;
}

// One recipient's close ends the conversation for the others too. With recipients {3, 5}, a close
// by 3 passes its data to the opener's ChannelClosed, and a later answer from 5 gets
// kChannelClosedHr.
HRESULT NotifyBroker::Core::CloseFromRecipient(std::uint64_t registration, std::uint64_t id, const GUID* type,
                                               const std::vector<BYTE>* payload) {
  std::lock_guard hold(lock);
  auto it = channels.find(id);
  if (it == channels.end()) return kChannelClosedHr;
  if (!it->second.recipients.count(registration)) return E_ACCESSDENIED;
  Channel ended = std::move(it->second);
  channels.erase(it);
  End(id, std::move(ended), type, payload);
  return S_OK;
}

// The predicate runs under the lock, so it must not call back into the broker. Dropping
// registration 2 ends a channel with recipients {2}, leaves {3} of one with {2, 3}, and does not
// touch one that has not been sent on yet.
void NotifyBroker::Core::DropRegistrations(const std::function<bool(std::uint64_t, const Registration&)>& which) {
  std::vector<std::shared_ptr<NotifySink>> released;  // released after the lock
  {
    std::lock_guard hold(lock);
    std::set<std::uint64_t> dropped;
    for (auto it = registrations.begin(); it != registrations.end();) {
      if (which(it->first, it->second)) {
        dropped.insert(it->first);
        released.push_back(std::move(it->second.sink));
        it = registrations.erase(it);
      } else {
        ++it;
      }
    }
    if (dropped.empty()) return;
    for (auto it = channels.begin(); it != channels.end();) {
      Channel& channel = it->second;
      // Separates a channel that just lost its last recipient from one that never had any; the
      // latter may still find recipients at its first send.
      const bool had = !channel.recipients.empty();
      for (std::uint64_t number : dropped) channel.recipients.erase(number);
      if (had && channel.recipients.empty()) {
        TRACE_INFO("async notification: channel %llu has no recipient left; it ends",
                   static_cast<unsigned long long>(it->first));
        Channel ended = std::move(channel);
        // Copied before the erase, which invalidates the iterator that the number is read from.
        const std::uint64_t id = it->first;
        it = channels.erase(it);
        End(id, std::move(ended), nullptr, nullptr);
      } else {
        ++it;
      }
    }
  }
}

std::shared_ptr<NotifyBroker> NotifyBroker::Running() {
  // The caller gets its own shared reference, so the broker it received stays valid even if
  // StopService runs meanwhile.
  std::lock_guard hold(g_brokerLock);
  return g_broker;
}

void NotifyBroker::StartService() {
  auto broker = std::make_shared<NotifyBroker>();
  // Core is in place before the broker is published, so Running never returns one without it. It
  // has to be owned by a shared_ptr because its methods use shared_from_this.
  broker->core_ = std::make_shared<Core>();
  std::lock_guard hold(g_brokerLock);
  g_broker = broker;
}

void NotifyBroker::StopService() {
  std::shared_ptr<NotifyBroker> broker;
  {
    std::lock_guard hold(g_brokerLock);
    // Unpublished first, so new callers of Running get null while the rest of the stop goes on. A
    // stop without a running service finds null and returns.
    broker.swap(g_broker);
  }
  if (!broker) return;
  Core& core = *broker->core_;
  // Declared outside the locked block, so the sinks are released with the lock free.
  std::map<std::uint64_t, Core::Registration> registrations;
  {
    std::lock_guard hold(core.lock);
    // Set in the same locked section that empties both maps, leaving no gap in which an entry
    // could slip in behind them.
    core.stopped = true;
    registrations.swap(core.registrations);
    std::map<std::uint64_t, Core::Channel> channels;
    channels.swap(core.channels);
    for (auto& [id, channel] : channels) core.End(id, std::move(channel), nullptr, nullptr);
  }
  registrations.clear();
  // Has to run without Core's lock: a callback still in progress may send or close through its
  // channel, which needs that lock, and waiting for it here would deadlock.
  core.threads.Join();
}

HRESULT NotifyBroker::Register(std::u16string_view printer, const GUID& type, PrintAsyncNotifyUserFilter filter,
                               PrintAsyncNotifyConversationStyle style, uid_t user, std::shared_ptr<NotifySink> sink,
                               std::uint64_t& registration) {
  if (!sink) return E_INVALIDARG;
  const std::u16string refused = RefusedNotificationPrinter();
  // An empty name from RefusedNotificationPrinter means that no printer is refused.
  if (!refused.empty() && win32::EqualIgnoreCaseOrdinal(refused, printer)) return E_ACCESSDENIED;
  std::lock_guard hold(core_->lock);
  if (core_->stopped) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  registration = core_->next++;
  core_->registrations[registration] =
      Core::Registration{std::u16string(printer), type, filter, style, user, std::move(sink)};
  TRACE_VERBOSE("async notification: registration %llu for printer %s", static_cast<unsigned long long>(registration),
                win32::Utf16ToUtf8(printer).c_str());
  return S_OK;
}

// Goes through DropRegistrations, so conversations left without a recipient end as well. An
// unknown or already removed number gives ERROR_INVALID_HANDLE.
HRESULT NotifyBroker::Unregister(std::uint64_t registration) {
  bool found = false;
  core_->DropRegistrations([&](std::uint64_t number, const Core::Registration&) {
    found = found || number == registration;
    return number == registration;
  });
  return found ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
}

HRESULT NotifyBroker::UnregisterOf(std::uint64_t registration, const NotifySink* sink) {
  // The lock is released between this check and the removal. Numbers are not reused, so the worst
  // that can happen in between is that the registration is already gone, and Unregister reports
  // that.
  if (!IsRegistrationOf(registration, sink)) return E_ACCESSDENIED;
  return Unregister(registration);
}

bool NotifyBroker::IsRegistrationOf(std::uint64_t registration, const NotifySink* sink) {
  std::lock_guard hold(core_->lock);
  auto it = core_->registrations.find(registration);
  // Sinks are compared by address, so the caller has to pass the very object it registered.
  return it != core_->registrations.end() && it->second.sink.get() == sink;
}

void NotifyBroker::UnregisterSink(const NotifySink* sink) {
  core_->DropRegistrations([&](std::uint64_t, const Core::Registration& r) { return r.sink.get() == sink; });
}

HRESULT NotifyBroker::OpenChannel(std::u16string_view printer, const GUID& type, PrintAsyncNotifyUserFilter filter,
                                  PrintAsyncNotifyConversationStyle, IPrintAsyncNotifyCallback* callback,
                                  IPrintAsyncNotifyChannel** channel) {
  if (!channel) return E_POINTER;
  *channel = nullptr;
  if (!callback) return E_INVALIDARG;
  PrinterRecord record;
  // A queue or connection of the store; "\\<this computer>\<queue>" names the queue.
  if (SpoolerStore::GetPrinter(printer, record) != ERROR_SUCCESS &&
      SpoolerStore::GetPrinter(LocalQueueName(printer), record) != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
  // Taken after the store lookup, so the broker is not blocked while the store is read.
  std::lock_guard hold(core_->lock);
  if (core_->stopped) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  // The oldest conversations of the printer end when too many stay unanswered.
  std::size_t open = 0;
  // Adds 1 for each channel of the same printer, whichever form of the name it was opened with.
  for (auto& [id, c] : core_->channels) open += SamePrinter(c.printer, printer);
  // The map runs by rising number, so the first match is the oldest. With 256 channels open, one
  // ends and 255 remain, and the new one brings the count back to 256.
  for (auto it = core_->channels.begin(); open >= kMaxOpenChannelsPerPrinter && it != core_->channels.end();) {
    if (!SamePrinter(it->second.printer, printer)) {
      ++it;
      continue;
    }
    TRACE_WARNING("async notification: %zu channels of printer %s are open; the oldest (%llu) ends", open,
                  win32::Utf16ToUtf8(std::u16string(printer)).c_str(), static_cast<unsigned long long>(it->first));
    Core::Channel ended = std::move(it->second);
    const std::uint64_t id = it->first;
    it = core_->channels.erase(it);
    core_->End(id, std::move(ended), nullptr, nullptr);
    --open;
  }
  const std::uint64_t id = core_->next++;
  // The opener's user is that of this process; SendFromOpener compares it with the registrations'
  // users when the filter is kPerUser. The recipients start empty until the first send.
  core_->channels[id] =
      Core::Channel{std::u16string(printer), type, filter, ::getuid(), std::make_shared<HeldCallback>(callback), {}};
  *channel = new OpenerChannel(core_, id);
  return S_OK;
}

// The qualified name is needed: inside this method, plain LocalPeer means the method itself, not
// the class. The peer holds Core weakly, so it does not prolong the service's life.
std::shared_ptr<ChannelPeer> NotifyBroker::LocalPeer() { return std::make_shared<spooler::LocalPeer>(core_); }

}  // namespace spooler

HRESULT RouterCreatePrintAsyncNotificationChannel(PCWSTR pName, PrintAsyncNotificationType* pNotificationType,
                                                  PrintAsyncNotifyUserFilter eUserFilter,
                                                  PrintAsyncNotifyConversationStyle eConversationStyle,
                                                  IPrintAsyncNotifyCallback* pCallback,
                                                  IPrintAsyncNotifyChannel** ppIAsynchNotification) {
  // Cleared before the checks, so a failed call leaves null rather than a stale pointer. A null
  // output pointer is not refused here; OpenChannel answers it with E_POINTER, and a null callback
  // with E_INVALIDARG.
  if (ppIAsynchNotification) *ppIAsynchNotification = nullptr;
  if (!pName || !pNotificationType) return E_INVALIDARG;
  // Held for the whole call. If the service stops meanwhile, OpenChannel finds stopped set and
  // returns the same error as the null check below.
  auto broker = spooler::NotifyBroker::Running();
  if (!broker) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  return broker->OpenChannel(pName, *pNotificationType, eUserFilter, eConversationStyle, pCallback,
                             ppIAsynchNotification);
}
