// The printer's fault modes, switched by tests through the control interface. Each mode is
// active for a number of requests (or until cleared), optionally only for one operation.
//
// Network and USB: "refuse" (no listener), "reset" (accept, then reset the connection), "delay"
// (value: milliseconds before the reply), "closeMidReply", "http401", "http500", "malformedXml",
// "soapFault" (value: the fault text). A marker going backwards (a printer restart) is no mode
// but an event: PrinterModel::RestartMarkers, "POST /restart" on the control interface.
// USB only: "usbNoTrx", "usbWrongTrx", "usbBadTrx", "usbDuplicateReply", "usbSplitBytes",
// "usbCoalesce" (a reply held back and written with the next one), "usbLengthTooLarge",
// "usbExecuteAgain" (a repeated transaction number runs again instead of being answered from the
// reply cache), "usbUnplug" (connections closed, none accepted until cleared: "replug").
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emulator {

struct FaultMode {
  int remaining = -1;     // requests it still applies to; -1 until cleared
  std::string operation;  // empty: every operation
  nlohmann::json value;
};

class FaultModes {
 public:
  static const std::vector<std::string>& Names();

  // Returns false with a message for an unknown name.
  bool Set(const std::string& name, FaultMode mode, std::string& error);
  void Clear(const std::string& name);
  void ClearAll();

  // Consumes one use of a mode when it applies to this operation, giving its value.
  std::optional<nlohmann::json> Take(const std::string& name, const std::string& operation = {});
  // Looks without consuming (modes that hold a state: refuse, usbUnplug, usbExecuteAgain).
  bool Active(const std::string& name) const;
  // A mode that holds a state took effect: its front end acted on it (the USB device went away).
  void NoteInEffect(const std::string& name);
  // Waits up to `milliseconds` (real time) until the mode, set before, has taken effect.
  bool WaitInEffect(const std::string& name, int milliseconds);

  nlohmann::json ToJson() const;

  // Called after a mode was set (true) or cleared (false), outside the lock; one watcher, null to
  // end watching.
  void Watch(std::function<void(const std::string& name, bool set)> watcher);

 private:
  void Notify(const std::vector<std::pair<std::string, bool>>& changes);

  std::mutex watchLock_;
  std::function<void(const std::string&, bool)> watcher_;
  mutable std::mutex lock_;
  std::map<std::string, FaultMode> modes_;
  std::set<std::string> inEffect_;  // modes set that took effect since
  std::condition_variable effect_;
};

}  // namespace emulator
