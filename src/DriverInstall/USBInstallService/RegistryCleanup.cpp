/*
 * Walks the subkeys of a registry key by index and lets a caller's predicate pick those to delete
 * or to give a DWORD value. SubkeyAt feeds the loops, which end at its first status other than
 * ERROR_SUCCESS. After a deletion the index stays, because the following subkeys move down by one;
 * it grows only past a subkey that remains. Apart from these walks, a queue's comma-separated port
 * list is read into a set, and pnputil is run to remove a device, its success judged by the output
 * text.
 */
#include "RegistryCleanup.h"

#include "common/DeviceEnabling.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "common/text/StringRoutines.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// Subkey names are read into a buffer of this many characters; a longer one ends a walk.
constexpr DWORD kSubkeyNameLength = 255;

// The subkey's name at the index: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS or the enumeration's error.
LSTATUS SubkeyAt(HKEY key, DWORD index, std::u16string& name) {
  WCHAR buffer[kSubkeyNameLength + 1] = {};
  // Going in, this is the room in characters with the terminator; on success it comes back as the
  // name's length without it.
  DWORD length = kSubkeyNameLength;
  const LSTATUS status = RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) name.assign(buffer, length < kSubkeyNameLength ? length : kSubkeyNameLength);
  return status;
}

// Deletes the subkey of `parent` after emptying it, children first.
LSTATUS DeleteKeyDepthFirst(HKEY parent, const std::u16string& name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, KEY_WRITE | KEY_ENUMERATE_SUB_KEYS, &key);
  if (status != ERROR_SUCCESS) return status;
  std::u16string child;
  // With children A, B and C where B cannot go: A is deleted at 0, B fails at 0 and moves the
  // index to 1, C is deleted at 1, and the next read at 1 finds no more items.
  DWORD index = 0;
  while ((status = SubkeyAt(key, index, child)) == ERROR_SUCCESS) {
    // A child that cannot go stays, and so (having a subkey) does this key.
    if (DeleteKeyDepthFirst(key, child) != ERROR_SUCCESS) ++index;
  }
  // Closed before the deletion, since Windows keeps a deleted key until its last handle is closed.
  RegCloseKey(key);
  if (status != ERROR_NO_MORE_ITEMS)
    TRACE_ERROR("DeleteMatchingSubkeys: cannot list the subkeys of %s (%d)", win32::Utf16ToUtf8(name).c_str(), status);
  // RegDeleteKeyW refuses a key that still has subkeys, so this result also covers children that
  // stayed. A listing error above is traced but does not decide the outcome.
  return RegDeleteKeyW(parent, name.c_str());
}

}  // namespace

std::vector<std::u16string> DeleteMatchingSubkeys(std::u16string parentPath, SubkeyPredicate predicate) {
  std::vector<std::u16string> deleted;
  HKEY parent = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_WRITE | KEY_ENUMERATE_SUB_KEYS, &parent);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("DeleteMatchingSubkeys: cannot open %s (%d)", win32::Utf16ToUtf8(parentPath).c_str(), status);
    return deleted;
  }
  DWORD index = 0;
  std::u16string name;
  while ((status = SubkeyAt(parent, index, name)) == ERROR_SUCCESS) {
    // The predicate gets names and not an open subkey, so one that judges by values has to open
    // the key itself.
    if (!predicate(HKEY_LOCAL_MACHINE, parentPath, name)) {
      ++index;
      continue;
    }
    const LSTATUS removed = DeleteKeyDepthFirst(parent, name);
    if (removed == ERROR_SUCCESS) {
      TRACE_INFO("DeleteMatchingSubkeys: deleted %s\\%s", win32::Utf16ToUtf8(parentPath).c_str(),
                 win32::Utf16ToUtf8(name).c_str());
      deleted.push_back(name);  // the next subkey has moved into this index
    } else {
      TRACE_ERROR("DeleteMatchingSubkeys: cannot delete %s\\%s (%d)", win32::Utf16ToUtf8(parentPath).c_str(),
                  win32::Utf16ToUtf8(name).c_str(), removed);
      // Without this step a subkey that cannot be deleted would be met at the same index for ever.
      ++index;
    }
  }
  // Any other status means the walk stopped early and later subkeys were not looked at; the names
  // deleted so far are still returned.
  if (status != ERROR_NO_MORE_ITEMS)
    TRACE_ERROR("DeleteMatchingSubkeys: enumeration of %s ended with %d", win32::Utf16ToUtf8(parentPath).c_str(),
                status);
  RegCloseKey(parent);
  return deleted;
}

void SetDwordOnMatchingSubkeys(std::u16string parentPath, std::u16string valueName, DWORD value,
                               SubkeyPredicate predicate) {
  HKEY parent = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_WRITE | KEY_ENUMERATE_SUB_KEYS, &parent);
  if (status != ERROR_SUCCESS) {
    TRACE_ERROR("SetDwordOnMatchingSubkeys: cannot open %s (%d)", win32::Utf16ToUtf8(parentPath).c_str(), status);
    return;
  }
  std::u16string name;
  DWORD index = 0;
  // Nothing is removed here, so the index grows on each turn, also after a `continue`.
  for (; (status = SubkeyAt(parent, index, name)) == ERROR_SUCCESS; ++index) {
    if (!predicate(HKEY_LOCAL_MACHINE, parentPath, name)) continue;
    HKEY subkey = nullptr;
    const LSTATUS opened = RegOpenKeyExW(parent, name.c_str(), 0, KEY_SET_VALUE, &subkey);
    if (opened != ERROR_SUCCESS) {
      TRACE_ERROR("SetDwordOnMatchingSubkeys: cannot open %s (%d)", win32::Utf16ToUtf8(name).c_str(), opened);
      continue;
    }
    const LSTATUS written =
        RegSetValueExW(subkey, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (written == ERROR_SUCCESS) {
      TRACE_INFO("SetDwordOnMatchingSubkeys: %s %s=%u", win32::Utf16ToUtf8(name).c_str(),
                 win32::Utf16ToUtf8(valueName).c_str(), value);
    } else {
      TRACE_ERROR("SetDwordOnMatchingSubkeys: cannot set %s on %s (%d)", win32::Utf16ToUtf8(valueName).c_str(),
                  win32::Utf16ToUtf8(name).c_str(), written);
    }
    RegCloseKey(subkey);
  }
  if (status != ERROR_NO_MORE_ITEMS)
    TRACE_ERROR("SetDwordOnMatchingSubkeys: enumeration of %s ended with %d", win32::Utf16ToUtf8(parentPath).c_str(),
                status);
  RegCloseKey(parent);
}

std::set<std::u16string> ReadPrinterPortList(HKEY printerKey) {
  std::set<std::u16string> ports;
  if (!printerKey) return ports;
  DWORD type = 0;
  DWORD size = 0;
  // The first call asks only for the type and the size in bytes.
  LSTATUS status = RegQueryValueExW(printerKey, u"Port", nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(WCHAR)) {
    TRACE_ERROR("ReadPrinterPortList: no readable \"Port\" value (%d, type %u, %u bytes)", status, type, size);
    return ports;
  }
  std::u16string text(size / sizeof(WCHAR), u'\0');
  // The room offered is worked out from the string itself, so the second call cannot write past
  // it. A value that grew between the calls fails with ERROR_MORE_DATA and gives an empty set.
  DWORD read = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  status = RegQueryValueExW(printerKey, u"Port", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    TRACE_ERROR("ReadPrinterPortList: cannot read \"Port\" (%d)", status);
    return ports;
  }
  text.resize(read / sizeof(WCHAR));
  // The text ends at its terminator (the value may hold none, or more than one).
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  std::size_t start = 0;
  // "USB001 ,LPT1,,USB001" gives the pieces "USB001", "LPT1", an empty one that is skipped, and
  // "USB001" again, which the set drops: two ports. The piece after the last comma is stored
  // before the loop ends, so a text without commas gives one port.
  for (;;) {
    const std::size_t comma = text.find(u',', start);
    const std::u16string piece = TrimRight(
        text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start), u" \t\n\r\v\f");
    if (!piece.empty()) ports.insert(piece);
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return ports;
}

std::set<std::u16string> GetPrinterPorts(std::u16string printerName) {
  HKEY key = nullptr;
  const std::u16string path = u"System\\CurrentControlSet\\control\\Print\\Printers\\" + printerName;
  // A queue without a key gives an empty set and no trace, while a key without a readable "Port"
  // value is traced.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::set<std::u16string> ports = ReadPrinterPortList(key);
  RegCloseKey(key);
  return ports;
}

void RemoveDeviceWithPnputil(std::string instanceId) {
  // The id is put between quotes on the command line, where a quote of its own would end the
  // argument early.
  if (instanceId.find('"') != std::string::npos) {
    TRACE_ERROR("RemoveDeviceWithPnputil: an instance id holding '\"' is not run");
    return;
  }
  const std::vector<std::string> words =
      RunCommandCaptureOutput("\"" + PnpUtilPath() + "\" /remove-device \"" + instanceId + "\"");
  // The exit code plays no part here; output without the word leaves the log as it was.
  for (const std::string& word : words)
    if (word.find("successfully") != std::string::npos)
      WriteUsbLogLine("Device removed successfully: " + instanceId, kUsbLogFile);
}
