/*
 * Holds one process-wide set of driver event handlers; setting a new set replaces the old one
 * whole, null members included.
 */
#include "spooler/DriverEvents.h"

#include <mutex>

namespace spooler {

namespace {
std::mutex lock;
DriverEventHandlers handlers;
}  // namespace

void SetDriverEventHandlers(const DriverEventHandlers& h) {
  std::lock_guard<std::mutex> guard(lock);
  handlers = h;
}

const DriverEventHandlers& CurrentDriverEventHandlers() {
  std::lock_guard<std::mutex> guard(lock);
  return handlers;
}

}  // namespace spooler
