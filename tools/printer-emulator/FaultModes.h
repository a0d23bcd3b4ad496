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
// "usbUnplug" set for one operation comes into force when a request of that operation arrives
// (for "GET /api/printer/retrieveLog.php" the printer goes away as that request comes, unanswered)
// and then holds for every request until cleared.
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
  // Looks without consuming (modes that hold a state: refuse, usbUnplug, usbExecuteAgain): the
  // mode is set (for any operation) and not used up.
  bool Active(const std::string& name) const;
  // The mode holds for every request: set for every operation, or set for one and tripped by it.
  bool InForce(const std::string& name) const;
  // A request of `operation` arrived: a mode set for that operation comes into force for every
  // request (the watcher is told). True when the mode is in force, now or before.
  bool Trip(const std::string& name, const std::string& operation);
  // A mode that holds a state took effect: its front end acted on it (the USB device went away).
  void NoteInEffect(const std::string& name);
  // Waits up to `milliseconds` (real time) until the mode, set before, has taken effect.
  bool WaitInEffect(const std::string& name, int milliseconds);

  nlohmann::json ToJson() const;

  // Called after a mode came into force (true: set for every operation, or tripped by its
  // operation) and after a mode in force was cleared (false), outside the lock; one watcher, null
  // to end watching.
  void Watch(std::function<void(const std::string& name, bool set)> watcher);

 private:
  void Notify(const std::vector<std::pair<std::string, bool>>& changes);
  // InForce for callers that hold lock_.
  bool InForceLocked(const std::string& name) const;

  std::mutex watchLock_;
  std::function<void(const std::string&, bool)> watcher_;
  mutable std::mutex lock_;
  std::map<std::string, FaultMode> modes_;
  std::set<std::string> inEffect_;  // modes set that took effect since
  std::set<std::string> tripped_;   // modes set for one operation that a request of it tripped
  std::condition_variable effect_;
};

}  // namespace emulator
