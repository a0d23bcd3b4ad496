// The broker of the asynchronous notification channels, inside the spooler service's process
// (see prnasnot.h). It keeps the registrations and the open conversations; every callback runs on
// a delivery thread of its own, never under the broker's lock.
//
// A registration is served by a sink: the callback of this process, or a client connection of
// the spooler socket (whose process runs the callback). A recipient answers on the channel
// through the broker by the channel's and its registration's numbers, so a client can close only
// a channel that was offered to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "spooler/SpoolerSocket.h"
#include "spooler/prnasnot.h"

namespace spooler {

// HRESULT of a send or close on a conversation that has ended.
inline constexpr HRESULT kChannelClosedHr = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
// At most this many conversations stay open per printer; a new one ends the oldest.
inline constexpr std::size_t kMaxOpenChannelsPerPrinter = 256;

// Where the notifications of one registration go.
class NotifySink {
 public:
  virtual ~NotifySink() = default;
  // Runs on a delivery thread: the notification of `channel` for `registration`.
  virtual void Deliver(std::uint64_t registration, std::uint64_t channel, const GUID& type,
                       const std::vector<BYTE>& payload) = 0;
};

// How a recipient's channel reaches the broker (in this process, or over the socket).
class ChannelPeer {
 public:
  virtual ~ChannelPeer() = default;
  virtual HRESULT Send(std::uint64_t registration, std::uint64_t channel, const GUID& type,
                       const std::vector<BYTE>& payload) = 0;
  // `payload` null: a close without data.
  virtual HRESULT Close(std::uint64_t registration, std::uint64_t channel, const GUID* type,
                        const std::vector<BYTE>* payload) = 0;
};

// The channel a recipient receives: its SendNotification and CloseChannel go to the peer.
// Carries one reference.
IPrintAsyncNotifyChannel* CreateRecipientChannel(std::shared_ptr<ChannelPeer> peer, std::uint64_t registration,
                                                 std::uint64_t channel);

// Runs the task on a thread of its own; Join (at the broker's stop, or a client's end) waits for
// every task started so far.
class DeliveryThreads {
 public:
  ~DeliveryThreads();
  void Run(std::function<void()> task);
  void Join();

 private:
  struct State;
  std::shared_ptr<State> state_ = MakeState();
  static std::shared_ptr<State> MakeState();
};

// The payload of a data object as bytes: the object's own failure when it cannot be read, an
// error when it holds more than kMaxNotificationBytes; a null object gives no bytes and S_OK.
HRESULT ReadDataObject(IPrintAsyncNotifyDataObject* data, std::vector<BYTE>& bytes, GUID& type, bool& present);

// Counts a notification object that the platform made or a callback reference it holds.
void TrackAsyncNotifyObject(bool alive);

class NotifyBroker {
 public:
  // The broker of this process's spooler service, or null.
  static std::shared_ptr<NotifyBroker> Running();
  // Called by the spooler service when it starts and stops. Stop ends every conversation
  // (ChannelClosed without data), drops every registration and waits for the deliveries.
  static void StartService();
  static void StopService();

  HRESULT Register(std::u16string_view printer, const GUID& type, PrintAsyncNotifyUserFilter filter,
                   PrintAsyncNotifyConversationStyle style, uid_t user, std::shared_ptr<NotifySink> sink,
                   std::uint64_t& registration);
  HRESULT Unregister(std::uint64_t registration);
  // The same for a registration of that sink only (E_ACCESSDENIED for another's).
  HRESULT UnregisterOf(std::uint64_t registration, const NotifySink* sink);
  bool IsRegistrationOf(std::uint64_t registration, const NotifySink* sink);
  // A sink that went away (its client's process ended): all its registrations end.
  void UnregisterSink(const NotifySink* sink);

  HRESULT OpenChannel(std::u16string_view printer, const GUID& type, PrintAsyncNotifyUserFilter filter,
                      PrintAsyncNotifyConversationStyle style, IPrintAsyncNotifyCallback* callback,
                      IPrintAsyncNotifyChannel** channel);

  // The peer through which recipients in this process answer.
  std::shared_ptr<ChannelPeer> LocalPeer();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// A connection of the spooler socket that registered for notifications: the broker's sink of its
// registrations (each delivery becomes a kNotifyEvent frame) and the handler of its notification
// messages. The user of a registration is the connection's peer user (SO_PEERCRED).
class SocketNotifyClient : public NotifySink, public std::enable_shared_from_this<SocketNotifyClient> {
 public:
  SocketNotifyClient(int fd, std::shared_ptr<std::mutex> writeLock);
  void Deliver(std::uint64_t registration, std::uint64_t channel, const GUID& type,
               const std::vector<BYTE>& payload) override;
  // One request; false when it is malformed.
  bool Handle(SpoolerMessage type, const std::uint8_t*& p, const std::uint8_t* end, std::vector<std::uint8_t>& answer);
  // The connection has ended: nothing more is written, and its registrations end.
  void Ended();

 private:
  int fd_;
  std::shared_ptr<std::mutex> writeLock_;
  bool ended_ = false;  // under writeLock_
  uid_t user_;
};

}  // namespace spooler
