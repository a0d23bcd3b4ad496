/*
 * Chooses the spooler endpoint for client calls and turns printer names into local queue names.
 * ReachSpooler tries the connector first, then the embedded endpoint, and returns null if neither
 * is there.
 */
#include "spooler/SpoolerLink.h"

#include <unistd.h>

#include <mutex>

#include "win32/WideString.h"
#include "win32/WideText.h"

namespace spooler {
namespace {

std::mutex linkLock;

std::shared_ptr<SpoolerEndpoint>& Embedded() {
  // Never freed, so it stays usable while other statics are destroyed at exit.
  static auto* embedded = new std::shared_ptr<SpoolerEndpoint>;
  return *embedded;
}

DaemonConnector daemonConnector = nullptr;

}  // namespace

void SetEmbeddedSpooler(std::shared_ptr<SpoolerEndpoint> endpoint) {
  std::lock_guard lock(linkLock);
  Embedded() = std::move(endpoint);
}

void SetDaemonConnector(DaemonConnector connector) {
  std::lock_guard lock(linkLock);
  daemonConnector = connector;
}

std::shared_ptr<SpoolerEndpoint> ReachSpooler() {
  DaemonConnector connector;
  {
    std::lock_guard lock(linkLock);
    // Copied under the lock but called outside it, so a slow connector doesn't hold up the
    // setters.
    connector = daemonConnector;
  }
  if (connector) {
    if (auto daemon = connector()) return daemon;
  }
  std::lock_guard lock(linkLock);
  return Embedded();
}

std::u16string LocalComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return u"localhost";
  return win32::Utf8ToUtf16(name);
}

std::u16string LocalQueueName(std::u16string_view printer) {
  // "\\localhost\Card" gives "Card"; a name with another server, or without a second part, is
  // returned whole.
  if (printer.size() > 2 && printer[0] == u'\\' && printer[1] == u'\\') {
    std::size_t slash = printer.find(u'\\', 2);
    if (slash != std::u16string_view::npos) {
      std::u16string_view server = printer.substr(2, slash - 2);
      if (win32::EqualIgnoreAsciiCase(server, LocalComputerName()) || win32::EqualIgnoreAsciiCase(server, u"localhost"))
        return std::u16string(printer.substr(slash + 1));
    }
  }
  return std::u16string(printer);
}

}  // namespace spooler
