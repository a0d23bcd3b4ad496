/*
 * Keeps the state of a machine (devices, adapters, driver packages, open handles) in machine.json
 * and its events in journal.txt, both in the machine root's system folder, so that several
 * processes share one machine. Reads take a shared lock; a change loads, alters and rewrites the
 * whole file under an exclusive one. Plugging and unplugging a device change the state first and
 * journal events only once it is written. Owners are recorded as "pid:" and a process id, and
 * loading uses them to discard what ended processes left behind.
 */
#include "system/MachineState.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "system/ServiceState.h"
#include "win32/MachineRoot.h"

namespace sys {

namespace {

using nlohmann::json;

std::string Folder() { return win32::MachineFolder("system"); }

// Holds an flock on the state's lock file for its life.
class StateLock {
 public:
  // Waits until the lock is granted, and starts again when a signal interrupts the wait. The lock
  // is on a file of its own because UpdateMachineState replaces machine.json by a rename: a lock
  // on the old file would not keep out a process that opens the new one. O_CLOEXEC keeps a program
  // started meanwhile from inheriting the descriptor and, with it, the lock.
  explicit StateLock(int operation) {
    m_fd = ::open((Folder() + "/machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd >= 0) {
      while (::flock(m_fd, operation) != 0 && errno == EINTR) {}
    }
  }
  ~StateLock() {
    // Closing the descriptor releases the flock; no explicit unlock is needed.
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor a second time, by then perhaps another file's.
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  // -1 when the lock file could not be opened; Held then returns false.
  int m_fd = -1;
};

// Two lower-case digits for each byte, high half first: 0xAF becomes "af". Binary data goes into
// the state this way because JSON strings have to be valid UTF-8, and dump throws on bytes that
// are not.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reverses Hex and also takes upper-case digits. It stops at the first pair that is not
// hexadecimal and keeps what came before: "41zz42" gives the single byte 0x41. An odd digit at the
// end is ignored.
std::vector<std::uint8_t> Unhex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

json InterfacesJson(const std::vector<DeviceInterface>& interfaces) {
  json list = json::array();
  // The JSON library makes an object of a braced list whose elements are all pairs starting with a
  // string, which is how the nested braces here and below become keys and values.
  for (const DeviceInterface& i : interfaces) list.push_back({{"classGuid", i.classGuid}, {"path", i.path}});
  return list;
}

json DeviceJson(const DeviceRecord& d);
DeviceRecord DeviceFromJson(const json& d);

// The keys and their types must match those in FromJson. Since each update rewrites the whole file
// from the loaded state, a field that only one of the two handles is lost at the next update.
json ToJson(const MachineState& s) {
  json j;
  j["consoleUser"] = s.consoleUser;
  j["consoleSession"] = s.consoleSession;
  j["opener"] = s.opener;
  // Set to an array before the loop so that an empty list is written as [] and not as null. The
  // other lists are started the same way.
  j["devices"] = json::array();
  for (const DeviceRecord& d : s.devices) j["devices"].push_back(DeviceJson(d));
  j["adapters"] = json::array();
  for (const NetAdapterRecord& a : s.adapters)
    j["adapters"].push_back({{"name", a.name},
                             {"interfaceDescription", a.interfaceDescription},
                             {"pnpDeviceId", a.pnpDeviceId},
                             {"driverName", a.driverName},
                             {"status", a.status},
                             {"upOn", a.upOn},
                             {"enableReturnValue", a.enableReturnValue},
                             {"enableFails", a.enableFails}});
  j["usbLanPresent"] = s.usbLanPresent;
  // Written only when it has a value; a missing key is how the file says that no mask is set, and
  // FromJson tests for the key accordingly.
  if (s.usbLanMask) j["usbLanMask"] = *s.usbLanMask;
  j["usbLanFailingInfo"] = s.usbLanFailingInfo;
  j["arriveAfterSizeQuery"] = json::array();
  for (const DeviceRecord& d : s.arriveAfterSizeQuery) j["arriveAfterSizeQuery"].push_back(DeviceJson(d));
  j["refuseNotifications"] = s.refuseNotifications;
  j["arriveAfterIdListCall"] = json::array();
  for (const DeviceRecord& d : s.arriveAfterIdListCall) j["arriveAfterIdListCall"].push_back(DeviceJson(d));
  j["refuseIdListCalls"] = s.refuseIdListCalls;
  j["refuseCimv2"] = s.refuseCimv2;
  json returnValues = json::object();
  for (const auto& [method, v] : s.wmi.returnValues) returnValues[method] = {{"type", v.type}, {"value", v.value}};
  j["wmi"] = {{"refuseDefault", s.wmi.refuseDefault},
              {"holdCreations", s.wmi.holdCreations},
              {"refuseCreations", s.wmi.refuseCreations},
              {"missingMethods", s.wmi.missingMethods},
              {"returnValues", returnValues}};
  j["processor"] = s.processor;
  j["cdromDrives"] = s.cdromDrives;
  j["usbLan"] = json::array();
  for (const UsbLanAdapter& u : s.usbLan)
    j["usbLan"].push_back({{"index", u.index}, {"info", Hex(u.info)}, {"owner", u.owner}});
  j["driverPackages"] = json::array();
  for (const DriverPackageRecord& p : s.driverPackages)
    j["driverPackages"].push_back({{"publishedName", p.publishedName},
                                   {"originalName", p.originalName},
                                   {"storeFolder", p.storeFolder},
                                   {"hash", p.hash},
                                   {"drivers", p.drivers}});
  for (const char* name : {"openDevices", "handleWatches"}) {
    j[name] = json::array();
    // The first letter picks the list that belongs to the key: "openDevices" starts with "o",
    // "handleWatches" does not. A third name in this loop would need another way to choose.
    for (const DeviceHandleEntry& e : name[0] == 'o' ? s.openDevices : s.handleWatches)
      j[name].push_back({{"path", e.path}, {"owner", e.owner}, {"id", e.id}});
  }
  return j;
}

// Writes present as it stands in memory, so a device that DeviceFromJson turned into a phantom is
// stored as absent by the next update.
json DeviceJson(const DeviceRecord& d) {
  json properties = json::array();
  for (const DeviceProperty& p : d.properties)
    properties.push_back({{"fmtid", p.fmtid}, {"pid", p.pid}, {"type", p.type}, {"data", Hex(p.data)}});
  return {{"instanceId", d.instanceId},
          {"parentId", d.parentId},
          {"classGuid", d.classGuid},
          {"friendlyName", d.friendlyName},
          {"friendlyNameType", d.friendlyNameType},
          {"description", d.description},
          {"properties", properties},
          {"hardwareIds", d.hardwareIds},
          {"manufacturer", d.manufacturer},
          {"containerId", d.containerId},
          {"present", d.present},
          {"disconnected", d.disconnected},
          {"problem", d.problem},
          {"enabled", d.enabled},
          {"refuseInstallParams", d.refuseInstallParams},
          {"interfaces", InterfacesJson(d.interfaces)},
          {"stream", d.stream},
          {"owner", d.owner}};
}

// A missing key takes the default given here, so a record with nothing but an instanceId loads as
// a device that is present and enabled. A key holding the wrong kind of value throws instead,
// which ReadUnlocked catches.
DeviceRecord DeviceFromJson(const json& d) {
  DeviceRecord r;
  r.instanceId = d.value("instanceId", "");
  r.parentId = d.value("parentId", "");
  r.classGuid = d.value("classGuid", "");
  r.friendlyName = d.value("friendlyName", "");
  r.friendlyNameType = d.value("friendlyNameType", 1u);
  r.description = d.value("description", "");
  for (const json& p : d.value("properties", json::array()))
    r.properties.push_back({p.value("fmtid", ""), p.value("pid", 0u), p.value("type", 0u), Unhex(p.value("data", ""))});
  r.hardwareIds = d.value("hardwareIds", std::vector<std::string>());
  r.manufacturer = d.value("manufacturer", "");
  r.containerId = d.value("containerId", "");
  r.present = d.value("present", true);
  r.disconnected = d.value("disconnected", false);
  r.problem = d.value("problem", false);
  r.enabled = d.value("enabled", true);
  r.refuseInstallParams = d.value("refuseInstallParams", false);
  for (const json& i : d.value("interfaces", json::array()))
    r.interfaces.push_back({i.value("classGuid", ""), i.value("path", "")});
  r.stream = d.value("stream", "");
  r.owner = d.value("owner", "");
  // A node entered by a process that has ended (killed, so it could not unplug it) is a phantom.
  if (r.owner.rfind("pid:", 0) == 0 && !OwnerRuns(r.owner)) r.present = false;
  return r;
}

MachineState FromJson(const json& j) {
  MachineState s;
  s.consoleUser = j.value("consoleUser", std::string());
  s.consoleSession = j.value("consoleSession", 1u);
  // Read only when the key is there; otherwise opener keeps the value a new MachineState starts
  // with.
  if (j.contains("opener")) s.opener = j["opener"].get<std::vector<std::string>>();
  for (const json& d : j.value("devices", json::array())) s.devices.push_back(DeviceFromJson(d));
  for (const json& d : j.value("arriveAfterSizeQuery", json::array()))
    s.arriveAfterSizeQuery.push_back(DeviceFromJson(d));
  s.refuseNotifications = j.value("refuseNotifications", 0u);
  for (const json& d : j.value("arriveAfterIdListCall", json::array()))
    s.arriveAfterIdListCall.push_back(DeviceFromJson(d));
  s.refuseIdListCalls = j.value("refuseIdListCalls", 0u);
  s.refuseCimv2 = j.value("refuseCimv2", false);
  // An empty object stands in for a missing "wmi", so the nested reads below fall back to their
  // defaults.
  const json wmi = j.value("wmi", json::object());
  s.wmi.refuseDefault = wmi.value("refuseDefault", false);
  s.wmi.holdCreations = wmi.value("holdCreations", false);
  s.wmi.refuseCreations = wmi.value("refuseCreations", 0);
  s.wmi.missingMethods = wmi.value("missingMethods", std::vector<std::string>());
  // Kept in a named variable because items() only refers to the object it walks; called on a
  // temporary, it would leave the loop reading a destroyed value.
  const json returnValues = wmi.value("returnValues", json::object());
  for (const auto& [method, v] : returnValues.items())
    s.wmi.returnValues[method] = {v.value("type", std::uint16_t{3}), v.value("value", "")};
  s.processor = j.value("processor", std::string("AMD64"));
  s.cdromDrives = j.value("cdromDrives", std::string());
  for (const json& a : j.value("adapters", json::array())) {
    NetAdapterRecord r;
    r.name = a.value("name", "");
    r.interfaceDescription = a.value("interfaceDescription", "");
    r.pnpDeviceId = a.value("pnpDeviceId", "");
    r.driverName = a.value("driverName", "");
    r.status = a.value("status", 1);
    r.upOn = a.value("upOn", "wmi");
    r.enableReturnValue = a.value("enableReturnValue", 0u);
    r.enableFails = a.value("enableFails", false);
    s.adapters.push_back(r);
  }
  s.usbLanPresent = j.value("usbLanPresent", false);
  if (j.contains("usbLanMask")) s.usbLanMask = j["usbLanMask"].get<std::uint32_t>();
  s.usbLanFailingInfo = j.value("usbLanFailingInfo", std::vector<std::uint32_t>());
  for (const json& u : j.value("usbLan", json::array())) {
    UsbLanAdapter r;
    r.index = u.value("index", 0u);
    r.info = Unhex(u.value("info", ""));
    r.owner = u.value("owner", "");
    s.usbLan.push_back(r);
  }
  for (const json& p : j.value("driverPackages", json::array()))
    s.driverPackages.push_back({p.value("publishedName", ""), p.value("originalName", ""), p.value("storeFolder", ""),
                                p.value("hash", ""), p.value("drivers", std::vector<std::string>())});
  // The handles of processes that have ended are gone with them.
  for (auto [name, list] : {std::pair{"openDevices", &s.openDevices}, std::pair{"handleWatches", &s.handleWatches}})
    for (const json& e : j.value(name, json::array())) {
      DeviceHandleEntry entry{e.value("path", ""), e.value("owner", ""), e.value("id", std::uint64_t{0})};
      // Stricter than the test for devices: an entry whose owner is empty or lacks the "pid:"
      // prefix is dropped too, while a device without an owner stays as stored. The entry leaves
      // the file itself at the next update.
      if (OwnerRuns(entry.owner)) list->push_back(std::move(entry));
    }
  return s;
}

// The caller must already hold a StateLock. UpdateMachineState calls this instead of
// ReadMachineState because a second StateLock opens the lock file anew, and its flock would wait
// for the one its own process holds. A missing file gives a default state.
MachineState ReadUnlocked() {
  std::ifstream in(Folder() + "/machine.json");
  if (!in) return {};
  try {
    return FromJson(json::parse(in));
  } catch (const std::exception&) {
    // Reached for text that is not JSON and for values of the wrong kind. The result is then a
    // complete default state, never one filled halfway.
    return {};
  }
}

}  // namespace

// Returns a snapshot: the lock is released on return, and other processes may change the state
// right after. A change that depends on current values belongs in the callback of
// UpdateMachineState, which reads and writes under one lock.
MachineState ReadMachineState() {
  StateLock lock(LOCK_SH);
  return ReadUnlocked();
}

// Runs change on the loaded state with the exclusive lock held, so change must not call
// ReadMachineState or UpdateMachineState, which would wait for that lock forever. Without the lock
// file, change is not run at all. When writing or renaming fails the result is also false, but
// change has run by then, so variables it set outside the state count only if this returns true.
bool UpdateMachineState(const std::function<void(MachineState&)>& change) {
  StateLock lock(LOCK_EX);
  if (!lock.Held()) return false;
  MachineState state = ReadUnlocked();
  change(state);
  const std::string path = Folder() + "/machine.json";
  // In the same folder as machine.json, so the rename stays within one file system and replaces
  // the file in one step. The process id keeps the names of different processes apart.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << ToJson(state).dump(1);
    // Flushing here brings out a write error, such as a full disk, before the rename, so the
    // previous machine.json stays in place. The end of this block then closes the file.
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Takes no StateLock, so it can also be called while one is held. A journal that cannot be opened
// loses the line without telling the caller.
void AppendJournal(const std::string& line) {
  const int fd = ::open((Folder() + "/journal.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write per line: O_APPEND keeps lines of several processes whole.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Lines come in the order they were appended; without a journal file the list is empty.
std::vector<std::string> ReadJournal() {
  std::vector<std::string> lines;
  std::ifstream in(Folder() + "/journal.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces the backslashes of the instance id with "#" and appends the class GUID in lower case:
// USB\VID_2B4C\7 with {AB12} gives \\?\USB#VID_2B4C#7#{ab12}. The id keeps its own case.
// InstanceIdOfInterfacePath goes the other way.
std::string InterfacePath(const std::string& instanceId, const std::string& classGuid) {
  std::string path = "\\\\?\\";
  for (char c : instanceId) path += c == '\\' ? '#' : c;
  path += '#';
  for (char c : classGuid) path += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return path;
}

// Appends one line for each interface, such as "device arrival", the class GUID and the path,
// separated by blanks. A device without interfaces leaves no trace in the journal.
void JournalInterfaceEvents(const DeviceRecord& device, bool arrival) {
  for (const DeviceInterface& i : device.interfaces)
    AppendJournal(std::string(arrival ? "device arrival " : "device removal ") + i.classGuid + " " + i.path);
}

// A device whose instance id is already known has its whole record replaced, not merged, and keeps
// its place in the list; otherwise it is appended. Either way it ends up present, whatever the
// caller's record says.
bool PlugDevice(const DeviceRecord& device) {
  DeviceRecord plugged;
  const bool written = UpdateMachineState([&](MachineState& s) {
    for (DeviceRecord& d : s.devices) {
      if (!EqualNoCase(d.instanceId, device.instanceId)) continue;
      d = device;
      d.present = true;
      plugged = d;
      return;
    }
    plugged = device;
    plugged.present = true;
    s.devices.push_back(plugged);
  });
  if (written) {
    // Done after UpdateMachineState has returned, on the copy in plugged: the lock is free again
    // by now, so a service being started can get at the state, and the arrival is in the journal
    // before that start.
    JournalInterfaceEvents(plugged, true);
    // The arrival starts the stopped services that a trigger of theirs names it for.
    StartServicesTriggeredBy(plugged);
  }
  return written;
}

// The record stays in the list with present set to false. An unknown device, or one that is
// already absent, gives false and no journal line, so a repeated unplug does not journal a second
// removal.
bool UnplugDevice(const std::string& instanceId) {
  DeviceRecord unplugged;
  bool found = false;
  const bool written = UpdateMachineState([&](MachineState& s) {
    for (DeviceRecord& d : s.devices) {
      if (!EqualNoCase(d.instanceId, instanceId) || !d.present) continue;
      d.present = false;
      unplugged = d;
      found = true;
    }
  });
  if (written && found) JournalInterfaceEvents(unplugged, false);
  return written && found;
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means that it does but
// belongs to another user. The test for a positive number matters because strtol gives 0 for text
// without digits, and kill takes 0 and negative numbers as process groups.
bool OwnerRuns(const std::string& owner) {
  if (owner.rfind("pid:", 0) != 0) return false;
  const pid_t pid = static_cast<pid_t>(std::strtol(owner.c_str() + 4, nullptr, 10));
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string InstanceIdOfInterfacePath(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) != 0) return {};
  const std::size_t last = path.rfind('#');
  // The prefix is 4 characters long, so a last "#" at position 4 would leave an empty id. For
  // \\?\USB#VID_2B4C#7#{ab12} the part from position 4 up to the last "#" is USB#VID_2B4C#7, which
  // becomes USB\VID_2B4C\7.
  if (last == std::string::npos || last <= 4) return {};
  std::string id = path.substr(4, last - 4);
  for (char& c : id)
    if (c == '#') c = '\\';
  return id;
}

// Folds only the letters A to Z, independent of the locale. Other bytes must be identical, so an
// accented UTF-8 letter does not match its other case.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace sys
