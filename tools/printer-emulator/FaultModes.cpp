/*
 * Holds the fault modes that are set, guarded by one mutex, and answers the front ends that ask
 * for them as requests arrive. A mode is stored by name, used up by Take, or brought into force
 * for all requests by Trip; a second pair of calls lets a test wait until a front end has acted on
 * a mode. Changes are gathered under lock_ and told to the watcher after its release, so the
 * watcher may query the modes. It runs under watchLock_, though, so it must not replace itself or
 * make a change that notifies.
 */
#include "FaultModes.h"

#include <algorithm>
#include <chrono>

namespace emulator {

const std::vector<std::string>& FaultModes::Names() {
  static const std::vector<std::string> names = {"refuse",          "reset",       "delay",
                                                 "closeMidReply",   "http401",     "http500",
                                                 "malformedXml",    "soapFault",   "usbNoTrx",
                                                 "usbWrongTrx",     "usbBadTrx",   "usbDuplicateReply",
                                                 "usbSplitBytes",   "usbCoalesce", "usbLengthTooLarge",
                                                 "usbExecuteAgain", "usbUnplug"};
  return names;
}

bool FaultModes::Set(const std::string& name, FaultMode mode, std::string& error) {
  const auto& names = Names();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    error = "unknown fault mode \"" + name + "\"";
    return false;
  }
  // No mode is stored with a count of 0, so being in modes_ means not used up. Clear takes lock_
  // itself and has to be called before it is held here.
  if (mode.remaining == 0) {
    Clear(name);
    return true;
  }
  // Read now, because mode is moved from below.
  const bool inForce = mode.operation.empty();
  bool wasInForce = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wasInForce = InForceLocked(name);
    modes_[name] = std::move(mode);
    // Setting a mode again starts it afresh: it has to trip and take effect anew.
    inEffect_.erase(name);
    tripped_.erase(name);
  }
  if (inForce)
    Notify({{name, true}});
  else if (wasInForce)
    Notify({{name, false}});  // in force again once its operation trips it
  return true;
}

void FaultModes::Clear(const std::string& name) {
  bool was = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Found out before the erase; clearing a mode that is not set, or not yet tripped, tells the
    // watcher nothing.
    was = InForceLocked(name);
    modes_.erase(name);
    inEffect_.erase(name);
    tripped_.erase(name);
  }
  if (was) Notify({{name, false}});
}

void FaultModes::ClearAll() {
  std::vector<std::pair<std::string, bool>> changes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [name, mode] : modes_)
      if (InForceLocked(name)) changes.push_back({name, false});
    modes_.clear();
    inEffect_.clear();
    tripped_.clear();
  }
  Notify(changes);
}

bool FaultModes::InForceLocked(const std::string& name) const {
  auto it = modes_.find(name);
  // modes_ is asked first, so a name left in tripped_ after its mode was used up counts for
  // nothing.
  return it != modes_.end() && (it->second.operation.empty() || tripped_.count(name) != 0);
}

void FaultModes::Watch(std::function<void(const std::string& name, bool set)> watcher) {
  // Waits for a notification under way, so once this returns the old watcher is no longer running
  // and what it refers to may go away.
  std::lock_guard<std::mutex> guard(watchLock_);
  watcher_ = std::move(watcher);
}

void FaultModes::Notify(const std::vector<std::pair<std::string, bool>>& changes) {
  std::lock_guard<std::mutex> guard(watchLock_);
  if (!watcher_) return;
  for (const auto& [name, set] : changes) watcher_(name, set);
}

std::optional<nlohmann::json> FaultModes::Take(const std::string& name, const std::string& operation) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = modes_.find(name);
  if (it == modes_.end()) return std::nullopt;
  FaultMode& mode = it->second;
  // A request of another operation leaves the count as it is.
  if (!mode.operation.empty() && mode.operation != operation) return std::nullopt;
  // Copied before the erase below, which ends the life of what mode refers to.
  nlohmann::json value = mode.value;
  // With remaining at 2, the first call leaves 1, the second erases the mode and still gives its
  // value, and the third finds nothing. A count of -1 is not lowered.
  if (mode.remaining > 0 && --mode.remaining == 0) modes_.erase(it);
  return value;
}

bool FaultModes::Active(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return modes_.count(name) != 0;
}

bool FaultModes::InForce(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return InForceLocked(name);
}

bool FaultModes::Trip(const std::string& name, const std::string& operation) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Once in force, the mode holds for any operation and the watcher is not told a second time.
    if (InForceLocked(name)) return true;
    auto it = modes_.find(name);
    if (it == modes_.end() || it->second.operation != operation) return false;
    tripped_.insert(name);
  }
  Notify({{name, true}});
  return true;
}

void FaultModes::NoteInEffect(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Ignored for a mode that is not set; a repeat wakes nobody, as the first note already did.
    if (modes_.count(name) == 0 || !inEffect_.insert(name).second) return;
  }
  effect_.notify_all();
}

bool FaultModes::WaitInEffect(const std::string& name, int milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition is checked before waiting, so an effect noted earlier returns at once. The wait
  // releases lock_, without which NoteInEffect could not get in.
  return effect_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return inEffect_.count(name) != 0; });
}

nlohmann::json FaultModes::ToJson() const {
  std::lock_guard<std::mutex> guard(lock_);
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [name, mode] : modes_)
    j[name] = {{"remaining", mode.remaining}, {"operation", mode.operation}, {"value", mode.value}};
  return j;
}

}  // namespace emulator
