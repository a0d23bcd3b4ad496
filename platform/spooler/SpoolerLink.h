// What only the running spooler answers, as the client calls of this process reach it: the
// spooler daemon of the machine when it answers on its socket, else the service embedded in
// this process (SpoolerService), else nothing (the calls then fail with
// RPC_S_SERVER_UNAVAILABLE). Store calls never come here: they read and write the store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "spooler/winspool.h"

namespace spooler {

class SpoolerEndpoint {
 public:
  virtual ~SpoolerEndpoint() = default;
  // A job of a local queue has ended its document and waits for its turn.
  virtual DWORD JobQueued(DWORD jobId) = 0;
  // A bidirectional request container for a queue's port; *response receives the monitor's
  // answer, allocated with the router's allocators, or stays null.
  virtual DWORD SendRecvBidi(std::u16string_view printer, DWORD accessBit, std::u16string_view action,
                             const BIDI_REQUEST_CONTAINER* request, PBIDI_RESPONSE_CONTAINER* response) = 0;
};

// The service embedded in this process registers itself (nullptr when it stops).
void SetEmbeddedSpooler(std::shared_ptr<SpoolerEndpoint> endpoint);

// How the daemon is reached: set by the daemon's client layer once it is loaded. Returns null
// when no daemon answers.
using DaemonConnector = std::shared_ptr<SpoolerEndpoint> (*)();
void SetDaemonConnector(DaemonConnector connector);

// The spooler this process talks to, or null (RPC_S_SERVER_UNAVAILABLE).
std::shared_ptr<SpoolerEndpoint> ReachSpooler();

// The name of this computer, as "\\<name>\<queue>" printer texts carry it.
std::u16string LocalComputerName();
// A printer text that names a queue of this computer ("\\<this computer>\<queue>") gives the
// queue's name; any other text is returned as it is.
std::u16string LocalQueueName(std::u16string_view printer);

}  // namespace spooler
