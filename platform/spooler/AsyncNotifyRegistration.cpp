// Registrations for asynchronous notifications: the spooler's side of a socket connection that
// registered, and RegisterForPrintAsyncNotifications / UnRegisterForPrintAsyncNotifications in
// every process (the broker of this process when the spooler service runs here, else the spooler
// socket).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <thread>

#include "spooler/AsyncNotifyBroker.h"
#include "spooler/SpoolerWire.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {

using namespace wire;

namespace {

// Carries registrations, messages and closes between callbacks in this process and the broker,
// directly when the broker runs here and otherwise over the spooler socket. On the spooler's side,
// one object per connection turns request frames into broker calls and writes deliveries back. In
// other processes all registrations share one connection, on which requests go out one at a time
// while a reader thread sorts incoming frames into answers and deliveries. Deliveries run on
// threads of their own, because a callback may send or close and must then wait for an answer that
// only the reader can take in.
void PutPayload(std::vector<std::uint8_t>& out, const GUID& type, const std::vector<BYTE>& payload) {
  PutGuid(out, type);
  PutBytes(out, payload);
}
// Also false for a payload over the notification limit, so an oversized one counts as a malformed
// frame in both directions. The outputs may be partly filled on failure, and callers drop them.
bool GetPayload(const std::uint8_t*& p, const std::uint8_t* end, GUID& type, std::vector<BYTE>& payload) {
  return GetGuid(p, end, type) && GetBytes(p, end, payload) && payload.size() <= kMaxNotificationBytes;
}

// The kernel supplies these credentials, taken when the peer connected, so they do not depend on
// anything the client writes. On failure the result is the user id -1, which is not a valid user.
uid_t PeerUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return static_cast<uid_t>(-1);
  return credentials.uid;
}

}  // namespace

// The user is read once and kept for the life of the connection. Registration frames carry no user
// id, so this is the one the broker gets for each of them.
SocketNotifyClient::SocketNotifyClient(int fd, std::shared_ptr<std::mutex> writeLock)
    : fd_(fd), writeLock_(std::move(writeLock)), user_(PeerUser(fd)) {}

void SocketNotifyClient::Deliver(std::uint64_t registration, std::uint64_t channel, const GUID& type,
                                 const std::vector<BYTE>& payload) {
  std::vector<std::uint8_t> frame;
  PutU64(frame, registration);
  PutU64(frame, channel);
  PutPayload(frame, type, payload);
  // The added 1 is the type byte, which counts towards the frame length. A delivery that does not
  // fit is dropped with a trace, and the connection and its registrations stay.
  if (frame.size() + 1 > kMaxNotifyFrame) {
    TRACE_ERROR("async notification: a payload of %zu bytes does not fit a frame; not delivered", payload.size());
    return;
  }
  std::lock_guard hold(*writeLock_);
  // Tested under the write lock, the same lock under which Ended sets it: once Ended has passed
  // its locked block, no delivery is writing to the descriptor and none will start.
  if (ended_) return;
  if (!SendFrame(fd_, SpoolerMessage::kNotifyEvent, frame)) {
    TRACE_WARNING("async notification: the client of registration %llu is gone",
                  static_cast<unsigned long long>(registration));
    ::shutdown(fd_, SHUT_RDWR);  // its reader sees the end and its registrations go
  }
}

// False means that the frame is malformed or of a type not handled here. A well-formed request
// that the broker refuses still returns true, with the HRESULT at the start of the answer, so a
// refusal does not count as a protocol error.
bool SocketNotifyClient::Handle(SpoolerMessage type, const std::uint8_t*& p, const std::uint8_t* end,
                                std::vector<std::uint8_t>& answer) {
  // The shared pointer keeps the broker alive until this request is finished, even if the service
  // stops meanwhile. When none is running, the request is still parsed in full and then answered
  // with RPC_S_SERVER_UNAVAILABLE.
  auto broker = NotifyBroker::Running();
  const HRESULT down = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  switch (type) {
    case SpoolerMessage::kNotifyRegister: {
      std::u16string printer;
      GUID notificationType{};
      std::uint32_t filter = 0, style = 0;
      // The cursor must land exactly on the end, so trailing bytes are refused as well as missing
      // ones. Filter and style are range-checked while they are still integers, before the casts
      // to the enums.
      if (!GetText(p, end, printer) || !GetGuid(p, end, notificationType) || !GetU32(p, end, filter) ||
          !GetU32(p, end, style) || p != end || filter > kAllUsers || style > kUniDirectional)
        return false;
      std::uint64_t registration = 0;
      HRESULT hr = broker ? broker->Register(printer, notificationType, static_cast<PrintAsyncNotifyUserFilter>(filter),
                                             static_cast<PrintAsyncNotifyConversationStyle>(style), user_,
                                             shared_from_this(), registration)
                          : down;
      PutU32(answer, static_cast<std::uint32_t>(hr));
      PutU64(answer, registration);
      return true;
    }
    case SpoolerMessage::kNotifyUnregister: {
      std::uint64_t registration = 0;
      if (!GetU64(p, end, registration) || p != end) return false;
      // Only a registration of this connection can be ended from it.
      HRESULT hr = broker ? broker->UnregisterOf(registration, this) : down;
      PutU32(answer, static_cast<std::uint32_t>(hr));
      return true;
    }
    case SpoolerMessage::kNotifyClose:
    case SpoolerMessage::kNotifySend: {
      std::uint64_t registration = 0, channel = 0;
      // Only a close carries this word on the wire. For a send it keeps the value 1, so the
      // payload is always required there.
      std::uint32_t has = 1;
      GUID dataType{};
      std::vector<BYTE> payload;
      if (!GetU64(p, end, registration) || !GetU64(p, end, channel)) return false;
      if (type == SpoolerMessage::kNotifyClose && !GetU32(p, end, has)) return false;
      if (has && !GetPayload(p, end, dataType, payload)) return false;
      if (p != end) return false;
      HRESULT hr = down;
      // Registration numbers come from the client, so the broker is asked whether this connection
      // owns the one named. A number belonging to another connection is answered with
      // E_ACCESSDENIED and never reaches the peer.
      if (broker && !broker->IsRegistrationOf(registration, this)) {
        hr = E_ACCESSDENIED;
      } else if (broker) {
        auto peer = broker->LocalPeer();
        hr = type == SpoolerMessage::kNotifySend
                 ? peer->Send(registration, channel, dataType, payload)
                 : peer->Close(registration, channel, has ? &dataType : nullptr, has ? &payload : nullptr);
      }
      PutU32(answer, static_cast<std::uint32_t>(hr));
      return true;
    }
    default: return false;
  }
}

// The write lock is given up before the broker is called, because a delivery that the broker has
// under way to this client needs the same lock to finish.
void SocketNotifyClient::Ended() {
  {
    std::lock_guard hold(*writeLock_);
    ended_ = true;
  }
  if (auto broker = NotifyBroker::Running()) broker->UnregisterSink(this);
}

namespace {

// A registration's callback in this process.
struct LocalRegistration {
  explicit LocalRegistration(IPrintAsyncNotifyCallback* c) : callback(c) {
    callback->AddRef();
    TrackAsyncNotifyObject(true);
  }
  ~LocalRegistration() {
    callback->Release();
    TrackAsyncNotifyObject(false);
  }
  IPrintAsyncNotifyCallback* callback;
  // Cleared by SocketClient::Unregister. Deliveries read it on other threads without a lock, hence
  // the atomic.
  std::atomic<bool> active{true};
};

// Deliveries to a callback of this process: each on a thread of its own.
class LocalSink final : public NotifySink {
 public:
  LocalSink(std::shared_ptr<LocalRegistration> registration, std::shared_ptr<ChannelPeer> peer)
      : registration_(std::move(registration)), peer_(std::move(peer)) {}
  void Deliver(std::uint64_t number, std::uint64_t channel, const GUID& type,
               const std::vector<BYTE>& payload) override {
    DeliverToCallback(registration_, peer_, number, channel, type, payload);
  }
  // Static so that SocketClient can use the same steps with itself as the peer. The view and the
  // data object live for one callback, and a recipient that wants to answer later must take its
  // own reference to the channel.
  static void DeliverToCallback(const std::shared_ptr<LocalRegistration>& registration,
                                const std::shared_ptr<ChannelPeer>& peer, std::uint64_t number, std::uint64_t channel,
                                const GUID& type, const std::vector<BYTE>& payload) {
    // Stops deliveries that were started but had not reached the callback when the registration
    // ended. One that is already past this line still runs to its end.
    if (!registration->active) return;
    IPrintAsyncNotifyChannel* view = CreateRecipientChannel(peer, number, channel);
    IPrintAsyncNotifyDataObject* data = CreateAsyncNotifyDataObject(payload.data(), payload.size(), type);
    // Without a data object the callback is not called at all, but the view is released either
    // way.
    if (data) {
      registration->callback->OnEventNotify(view, data);
      data->Release();
    }
    view->Release();
  }

 private:
  std::shared_ptr<LocalRegistration> registration_;
  std::shared_ptr<ChannelPeer> peer_;
};

// This process's connection to the spooler socket, opened by the first registration and closed
// with the last. A reader thread takes the answers and starts a thread for each delivery.
class SocketClient final : public ChannelPeer, public std::enable_shared_from_this<SocketClient> {
 public:
  // Null when nothing listens on the socket. The reader starts only once a shared pointer owns the
  // client, since Dispatch calls shared_from_this. It gets a raw pointer, as a shared one would
  // keep the client alive for as long as the reader runs.
  static std::shared_ptr<SocketClient> Open() {
    int fd = Connect(SpoolerSocketPath());
    if (fd < 0) return nullptr;
    auto client = std::make_shared<SocketClient>(fd);
    client->reader_ = std::thread([raw = client.get()] { raw->Read(); });
    return client;
  }
  explicit SocketClient(int fd) : fd_(fd) {}
  ~SocketClient() override { Shut(); }

  // The order matters. The shutdown wakes the reader from its blocking read, and joining it means
  // that no new delivery can start. Then the running deliveries are awaited, and only then is the
  // descriptor closed, so no thread can use a number that the system has handed out again. The
  // destructor calls this again after an explicit call, and the -1 keeps it from closing twice.
  void Shut() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) {
      // A thread cannot join itself: std::thread::join would throw.
      if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      } else {
        reader_.join();
      }
    }
    deliveries_.Join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Alive() {
    std::lock_guard hold(lock_);
    return !dead_;
  }

  HRESULT Register(std::u16string_view printer, const GUID& type, std::uint32_t filter, std::uint32_t style,
                   std::shared_ptr<LocalRegistration> registration, std::uint64_t& number) {
    std::vector<std::uint8_t> request, answer;
    // PutText takes a null-terminated pointer, and a string view need not end in a null.
    const std::u16string text(printer);
    PutText(request, text.c_str());
    PutGuid(request, type);
    PutU32(request, filter);
    PutU32(request, style);
    // Held from setting pending_ to reading the answer, so a second registration cannot replace
    // the pending one before the reader has filed it.
    std::lock_guard one(requestLock_);
    {
      // The reader files it under its number as it reads the answer, before any delivery.
      std::lock_guard hold(lock_);
      pending_ = std::move(registration);
    }
    if (!Exchange(SpoolerMessage::kNotifyRegister, request, answer))
      return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    const std::uint8_t* p = answer.data();
    std::uint32_t hr = 0;
    if (!GetU32(p, answer.data() + answer.size(), hr) || !GetU64(p, answer.data() + answer.size(), number))
      return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    return static_cast<HRESULT>(hr);
  }

  // Ends the registration; true when none is left.
  HRESULT Unregister(std::uint64_t number, bool& last) {
    // The local entry goes first and the spooler is told afterwards. Deliveries that arrive in
    // between find no entry in Dispatch and are dropped, so the callback gets no new ones while
    // the request is on its way.
    std::shared_ptr<LocalRegistration> registration;
    {
      std::lock_guard hold(lock_);
      auto it = registrations_.find(number);
      if (it != registrations_.end()) {
        registration = std::move(it->second);
        registrations_.erase(it);
        registration->active = false;
      }
      // Computed under the same lock as the removal. The caller uses it to decide whether the
      // connection can be closed.
      last = registrations_.empty();
    }
    std::vector<std::uint8_t> request, answer;
    PutU64(request, number);
    std::lock_guard one(requestLock_);
    if (!Exchange(SpoolerMessage::kNotifyUnregister, request, answer)) return S_OK;  // the spooler is gone: so is it
    return ResultOf(answer);
  }

  HRESULT Send(std::uint64_t registration, std::uint64_t channel, const GUID& type,
               const std::vector<BYTE>& payload) override {
    std::vector<std::uint8_t> request, answer;
    PutU64(request, registration);
    PutU64(request, channel);
    PutPayload(request, type, payload);
    std::lock_guard one(requestLock_);
    // A lost connection is reported as a closed channel, since the spooler ends the conversations
    // of a client that is gone.
    if (!Exchange(SpoolerMessage::kNotifySend, request, answer)) return kChannelClosedHr;
    return ResultOf(answer);
  }
  HRESULT Close(std::uint64_t registration, std::uint64_t channel, const GUID* type,
                const std::vector<BYTE>* payload) override {
    std::vector<std::uint8_t> request, answer;
    PutU64(request, registration);
    PutU64(request, channel);
    // The flag that Handle reads back: 1 when type and data follow, 0 when the frame ends here.
    // The type is dereferenced only together with a payload, so callers pass both or neither.
    PutU32(request, payload ? 1 : 0);
    if (payload) PutPayload(request, *type, *payload);
    if (request.size() + 1 > kMaxNotifyFrame) {
      TRACE_ERROR("async notification: a close of %zu bytes does not fit a frame", payload ? payload->size() : 0);
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::lock_guard one(requestLock_);
    if (!Exchange(SpoolerMessage::kNotifyClose, request, answer)) return kChannelClosedHr;
    return ResultOf(answer);
  }

 private:
  // Each answer begins with the HRESULT. Whatever follows, such as a registration number, is
  // ignored here, and an answer too short to hold the result counts as a lost server.
  static HRESULT ResultOf(const std::vector<std::uint8_t>& answer) {
    const std::uint8_t* p = answer.data();
    std::uint32_t hr = 0;
    return GetU32(p, answer.data() + answer.size(), hr) ? static_cast<HRESULT>(hr)
                                                        : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  }

  // One request and its answer (the caller holds requestLock_).
  bool Exchange(SpoolerMessage type, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer) {
    std::unique_lock hold(lock_);
    if (dead_) return false;
    // The old answer is cleared and the expected type set before the request is written, because
    // the reader may have the answer before this thread gets to the wait.
    answer_.reset();
    expected_ = static_cast<std::uint8_t>(type);
    {
      // Writes come only from requests, one at a time.
      hold.unlock();
      // Written without lock_ so that the reader can go on taking deliveries. If it were blocked
      // here while the spooler was itself stuck writing to this process, neither side would make
      // progress.
      if (!SendFrame(fd_, type, request)) {
        hold.lock();
        dead_ = true;
        return false;
      }
      hold.lock();
    }
    // The condition covers an answer that came before the wait began as well as a connection that
    // died. An answer that arrived just before the end is still used, since answer_ is looked at
    // and not dead_.
    answered_.wait(hold, [&] { return answer_.has_value() || dead_; });
    if (!answer_) return false;
    answer = std::move(*answer_);
    answer_.reset();
    return true;
  }

  void Read() {
    for (;;) {
      std::uint8_t type = 0;
      std::vector<std::uint8_t> payload;
      bool bad = false;
      if (!ReadFrame(fd_, type, payload, bad, kMaxNotifyFrame)) break;
      if (type == static_cast<std::uint8_t>(SpoolerMessage::kNotifyEvent)) {
        // Handled without lock_, which Dispatch takes for itself. The mutex is not recursive, so
        // holding it here would block the reader for good.
        if (!Dispatch(payload)) {
          TRACE_ERROR("async notification: a malformed delivery from the spooler; connection closed");
          break;
        }
        continue;
      }
      std::lock_guard hold(lock_);
      // An answer must match the request in progress, and a second one may not arrive while the
      // first is still waiting to be collected. Otherwise requests and answers would be paired
      // wrongly from then on.
      if (type != expected_ || answer_) {
        TRACE_ERROR("async notification: an answer nobody asked for (%u); connection closed", type);
        break;
      }
      // Filed before the next frame is read: the spooler may send a delivery right behind this
      // answer, and Dispatch would drop it if the number were still unknown.
      if (type == static_cast<std::uint8_t>(SpoolerMessage::kNotifyRegister)) FileRegistration(payload);
      answer_ = std::move(payload);
      answered_.notify_all();
    }
    std::lock_guard hold(lock_);
    // Every way out of the loop comes here. Without the wake-up, a request waiting for its answer
    // would wait forever.
    dead_ = true;
    answered_.notify_all();
  }

  // The answer to a registration (under lock_): a registration that succeeded is filed.
  void FileRegistration(const std::vector<std::uint8_t>& answer) {
    const std::uint8_t* p = answer.data();
    const std::uint8_t* end = p + answer.size();
    std::uint32_t hr = 0;
    std::uint64_t number = 0;
    if (GetU32(p, end, hr) && GetU64(p, end, number) && SUCCEEDED(static_cast<HRESULT>(hr)) && pending_)
      registrations_[number] = pending_;
    // Dropped after a refusal too, so that the client does not hold on to the callback of a
    // registration that never came about.
    pending_.reset();
  }

  // False only for a malformed frame, which makes the reader close the connection. A delivery for
  // an unknown number is normal, as an unregistration may have crossed it on the way.
  bool Dispatch(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t* p = frame.data();
    const std::uint8_t* end = p + frame.size();
    std::uint64_t number = 0, channel = 0;
    GUID type{};
    std::vector<BYTE> payload;
    if (!GetU64(p, end, number) || !GetU64(p, end, channel) || !GetPayload(p, end, type, payload) || p != end)
      return false;
    std::shared_ptr<LocalRegistration> registration;
    {
      std::lock_guard hold(lock_);
      auto it = registrations_.find(number);
      if (it == registrations_.end()) return true;  // ended meanwhile
      registration = it->second;
    }
    std::shared_ptr<ChannelPeer> peer = shared_from_this();
    // The callback may call Send or Close, and both block until the reader has read the answer.
    // Run on the reader thread, it would wait for itself. The captured peer keeps this client
    // alive while the delivery lasts.
    deliveries_.Run([registration, peer, number, channel, type, payload = std::move(payload)] {
      LocalSink::DeliverToCallback(registration, peer, number, channel, type, payload);
    });
    return true;
  }

  int fd_;
  std::thread reader_;
  // Lets one request at a time use the connection. It is taken before lock_, never while holding
  // it, and the reader does not take it at all.
  std::mutex requestLock_;
  // Guards the state shared with the reader: the answer and its expected type, the dead flag, the
  // registrations and the pending one. It is not held while a frame is sent or a callback runs.
  std::mutex lock_;
  std::condition_variable answered_;
  std::optional<std::vector<std::uint8_t>> answer_;
  std::uint8_t expected_ = 0;
  bool dead_ = false;
  std::map<std::uint64_t, std::shared_ptr<LocalRegistration>> registrations_;
  std::shared_ptr<LocalRegistration> pending_;
  DeliveryThreads deliveries_;
};

// The handles of this process's registrations.
struct HandleEntry {
  std::uint64_t number;
  std::weak_ptr<NotifyBroker> broker;    // a registration with the broker of this process
  std::shared_ptr<SocketClient> client;  // or over the socket
};
// Guards the handle table, the counter and g_client.
std::mutex g_handlesLock;
std::map<std::uintptr_t, HandleEntry> g_handles;
// Counts up by one for each successful registration, so the first handle is 0x4E0000 and the next
// 0x4E0001. Values are not given out again after an unregistration, which is why a stale handle is
// not found and cannot hit a newer registration.
std::uintptr_t g_nextHandle = 0x4E0000;
std::shared_ptr<SocketClient> g_client;

}  // namespace

}  // namespace spooler

HRESULT RegisterForPrintAsyncNotifications(PCWSTR pszName, PrintAsyncNotificationType* pNotificationType,
                                           PrintAsyncNotifyUserFilter eUserFilter,
                                           PrintAsyncNotifyConversationStyle eConversationStyle,
                                           IPrintAsyncNotifyCallback* pCallback, HANDLE* phNotify) {
  using namespace spooler;
  // Cleared before the arguments are checked, so the caller sees a null handle after any failure.
  if (phNotify) *phNotify = nullptr;
  if (!pszName || !pNotificationType || !pCallback || !phNotify) return E_INVALIDARG;
  if ((eUserFilter != kPerUser && eUserFilter != kAllUsers) ||
      (eConversationStyle != kBiDirectional && eConversationStyle != kUniDirectional))
    return E_INVALIDARG;
  // Takes the callback's reference. On a failing path it is given back when the last owner of this
  // object lets go, so the returns below need no cleanup of their own.
  auto registration = std::make_shared<LocalRegistration>(pCallback);
  HandleEntry entry{};
  HRESULT hr = S_OK;
  if (auto broker = NotifyBroker::Running()) {
    auto sink = std::make_shared<LocalSink>(registration, broker->LocalPeer());
    hr = broker->Register(pszName, *pNotificationType, eUserFilter, eConversationStyle, ::getuid(), sink, entry.number);
    entry.broker = broker;
  } else {
    // Held through the connect and the request, so that two threads making the first registration
    // share one connection. The scope ends before the table is locked again further down, as the
    // mutex is not recursive.
    std::lock_guard hold(g_handlesLock);
    // A client whose connection has died, for instance because the spooler restarted, is replaced
    // by a new one. Handles from the old connection keep their own pointer to the old client.
    if (!g_client || !g_client->Alive()) g_client = SocketClient::Open();
    if (!g_client) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    entry.client = g_client;
    hr = g_client->Register(pszName, *pNotificationType, eUserFilter, eConversationStyle, registration, entry.number);
  }
  if (FAILED(hr)) return hr;
  std::lock_guard hold(g_handlesLock);
  const std::uintptr_t handle = g_nextHandle++;
  g_handles[handle] = std::move(entry);
  *phNotify = reinterpret_cast<HANDLE>(handle);
  return S_OK;
}

HRESULT UnRegisterForPrintAsyncNotifications(HANDLE hNotify) {
  using namespace spooler;
  HandleEntry entry;
  {
    std::lock_guard hold(g_handlesLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(hNotify));
    if (it == g_handles.end()) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    // The entry is taken out under the lock before anything is ended. If two threads pass the same
    // handle, one does the work and the other gets ERROR_INVALID_HANDLE.
    entry = std::move(it->second);
    g_handles.erase(it);
  }
  if (entry.client) {
    bool last = false;
    HRESULT hr = entry.client->Unregister(entry.number, last);
    std::shared_ptr<SocketClient> closing;
    {
      std::lock_guard hold(g_handlesLock);
      // The connection is taken out of g_client only if it is still the current one, as a
      // registration made after a reconnect may have put another there. The next registration then
      // finds none and opens a new one.
      if (last && g_client == entry.client) closing.swap(g_client);
    }
    entry.client.reset();
    // Called outside g_handlesLock because it waits for running callbacks, and those may register
    // or unregister, which needs that lock.
    if (closing) closing->Shut();  // the last registration: the connection and its threads end
    return hr;
  }
  auto broker = entry.broker.lock();
  return broker ? broker->Unregister(entry.number) : S_OK;  // a stopped broker dropped it already
}
