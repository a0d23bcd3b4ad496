// The services' start triggers in their records, and the start of a stopped service when a
// device interface that one of its triggers names arrives (winsvc.h).
#include <cstring>
#include <string>
#include <vector>

#include "system/DeviceText.h"
#include "system/MachineServices.h"
#include "system/MachineState.h"
#include "system/ServiceState.h"
#include "system/winsvc.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace sys {

namespace {

constexpr char16_t kTriggerKey[] = u"\\TriggerInfo";

std::u16string Number(std::size_t n) { return win32::Utf8ToUtf16(std::to_string(n)); }

// Fails for a missing value or one that is not a REG_DWORD. ReadServiceTriggers ignores the
// result, so a missing value leaves the field at its default of 0.
bool ReadDword(HKEY key, const std::u16string& value, DWORD& out) {
  DWORD size = sizeof out, type = 0;
  return RegQueryValueExW(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
}

bool ReadBytes(HKEY key, const std::u16string& value, std::vector<std::uint8_t>& out) {
  DWORD size = 0, type = 0;
  // The first query passes no buffer and only learns the type and size; the second fetches the
  // bytes.
  if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY)
    return false;
  out.assign(size, 0);
  // An empty value is a success with an empty vector. This matters to ReadServiceTriggers, which
  // takes a failure as the end of the items.
  return size == 0 || RegQueryValueExW(key, value.c_str(), nullptr, &type, out.data(), &size) == ERROR_SUCCESS;
}

// The text of a string data item: its UTF-16 characters up to the first terminator.
std::u16string ItemText(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  // Bytes are paired low byte first, and an odd last byte is ignored: 41 00 42 00 00 00 gives
  // "AB".
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// A match needs three things: an arrival trigger whose action is to start the service, a subtype
// equal to the interface's class GUID, and at least one string item equal to one of the device's
// hardware ids. Both texts are compared without regard to case, and items of other types are
// skipped.
bool MatchesDevice(const StoredTrigger& trigger, const DeviceInterface& interface, const DeviceRecord& device) {
  if (trigger.type != SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL ||
      trigger.action != SERVICE_TRIGGER_ACTION_SERVICE_START)
    return false;
  if (!EqualNoCase(GuidText(trigger.subtype), interface.classGuid)) return false;
  for (const StoredTriggerItem& item : trigger.items) {
    if (item.type != SERVICE_TRIGGER_DATA_TYPE_STRING) continue;
    const std::u16string text = ItemText(item.data);
    for (const std::string& id : device.hardwareIds)
      if (win32::EqualIgnoreAsciiCase(text, win32::Utf8ToUtf16(id))) return true;
  }
  return false;
}

}  // namespace

// Triggers sit in subkeys numbered from 0 and their items in values Data0, DataType0, Data1 and so
// on. Both loops stop at the first missing number, so a gap hides everything after it. A service
// without the key has no triggers.
std::vector<StoredTrigger> ReadServiceTriggers(std::u16string_view name) {
  std::vector<StoredTrigger> triggers;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (ServiceKeyPath(name) + kTriggerKey).c_str(), 0, KEY_READ, &root) !=
      ERROR_SUCCESS)
    return triggers;
  for (std::size_t n = 0;; ++n) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, Number(n).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) break;
    StoredTrigger t;
    std::vector<std::uint8_t> guid;
    ReadDword(key, u"Type", t.type);
    ReadDword(key, u"Action", t.action);
    // The bytes are copied only if they fill a GUID exactly; otherwise the subtype stays all zero.
    if (ReadBytes(key, u"Guid", guid) && guid.size() == sizeof(GUID))
      std::memcpy(&t.subtype, guid.data(), sizeof(GUID));
    for (std::size_t i = 0;; ++i) {
      StoredTriggerItem item;
      if (!ReadBytes(key, u"Data" + Number(i), item.data)) break;
      ReadDword(key, u"DataType" + Number(i), item.type);
      t.items.push_back(std::move(item));
    }
    RegCloseKey(key);
    triggers.push_back(std::move(t));
  }
  RegCloseKey(root);
  return triggers;
}

DWORD WriteServiceTriggers(std::u16string_view name, const std::vector<StoredTrigger>& triggers) {
  const std::u16string path = ServiceKeyPath(name) + kTriggerKey;
  // The old triggers go first, because writing two over four would otherwise leave subkeys 2 and 3
  // to be read back as live. The results are ignored since the key may not exist.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (triggers.empty()) return ERROR_SUCCESS;
  for (std::size_t n = 0; n < triggers.size(); ++n) {
    const StoredTrigger& t = triggers[n];
    HKEY key = nullptr;
    // Creating the numbered subkey also creates the TriggerInfo key above it when that is missing.
    DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + u"\\" + Number(n)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return error;
    RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&t.type), sizeof t.type);
    RegSetValueExW(key, u"Action", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&t.action), sizeof t.action);
    error = RegSetValueExW(key, u"Guid", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&t.subtype), sizeof t.subtype);
    for (std::size_t i = 0; i < t.items.size() && error == ERROR_SUCCESS; ++i) {
      const StoredTriggerItem& item = t.items[i];
      // The numbering must stay dense from 0, as the reader expects. The first error ends the
      // loop, and the key is still closed before the error is returned.
      error = RegSetValueExW(key, (u"Data" + Number(i)).c_str(), 0, REG_BINARY, item.data.data(),
                             static_cast<DWORD>(item.data.size()));
      if (error == ERROR_SUCCESS)
        error = RegSetValueExW(key, (u"DataType" + Number(i)).c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&item.type), sizeof item.type);
    }
    RegCloseKey(key);
    // Triggers written before the error stay in the registry, and the old set is already gone.
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

void StartServicesTriggeredBy(const DeviceRecord& device) {
  // Matches are gathered before anything is started, each as a service name with the path of the
  // interface that matched, which goes into the journal.
  std::vector<std::pair<std::u16string, std::string>> toStart;
  for (const ServiceSummary& s : ListServices()) {
    if (s.state != SERVICE_STOPPED) continue;
    const std::vector<StoredTrigger> triggers = ReadServiceTriggers(s.name);
    bool matched = false;
    for (const DeviceInterface& interface : device.interfaces) {
      for (const StoredTrigger& t : triggers) {
        if (!MatchesDevice(t, interface, device)) continue;
        toStart.push_back({s.name, interface.path});
        matched = true;
        // One match is enough. This break and the one after the inner loop leave both loops, so a
        // service is listed once even if several triggers or interfaces fit.
        break;
      }
      if (matched) break;
    }
  }
  if (toStart.empty()) return;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  for (const auto& [name, path] : toStart) {
    AppendJournal("service " + win32::Utf16ToUtf8(name) + " triggered by " + path);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
    // The service may have been started by someone else since it was listed as stopped, so
    // ERROR_SERVICE_ALREADY_RUNNING is not journaled as a failure. A failed start does not keep
    // the remaining services from being tried.
    if (service && !StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
      AppendJournal("service " + win32::Utf16ToUtf8(name) + " trigger start failed " + std::to_string(GetLastError()));
    if (service) CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace sys
