#include "spooler/SpoolerLink.h"

#include <unistd.h>

#include <mutex>

#include "win32/WideText.h"

namespace spooler {
namespace {

std::mutex linkLock;

std::shared_ptr<SpoolerEndpoint>& Embedded() {
  static auto* embedded = new std::shared_ptr<SpoolerEndpoint>;
  return *embedded;
}

DaemonConnector daemonConnector = nullptr;

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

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
  if (printer.size() > 2 && printer[0] == u'\\' && printer[1] == u'\\') {
    std::size_t slash = printer.find(u'\\', 2);
    if (slash != std::u16string_view::npos) {
      std::u16string_view server = printer.substr(2, slash - 2);
      if (SameNoCase(server, LocalComputerName()) || SameNoCase(server, u"localhost"))
        return std::u16string(printer.substr(slash + 1));
    }
  }
  return std::u16string(printer);
}

}  // namespace spooler
