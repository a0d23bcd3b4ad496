/*
 * Implements the Win32 registry calls on top of a key store, with an optional route that can take
 * over the values of chosen keys. A call turns its HKEY into an OpenKey through Resolve, splits
 * any subkey path into names, and then works on either the store or the route recorded in that
 * OpenKey. Opening or creating a key puts a new OpenKey into the process-wide KeyTable, and
 * RegCloseKey takes it out and ends the watches armed on it. The installed route and deletion
 * guard are shared by all threads under routeLock and are copied out before use. Change
 * notifications are handed to the watcher, which calls back when a matching change arrives or the
 * handle closes.
 */
#include "win32/Registry.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/Event.h"
#include "win32/RegistryNotify.h"
#include "win32/RegistryRoute.h"
#include "win32/RegistryStore.h"
#include "win32/WinError.h"

using win32::registry::KeyId;
using win32::registry::Store;

namespace {

// Generic rights a caller may ask for instead of key rights.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// The longest name of one key on a path, in characters.
constexpr std::size_t kMaxKeyNameLength = 255;

// Adds the specific rights behind each generic bit, because Resolve compares only specific bits.
// The generic bit itself stays set: 0x80000000 becomes 0x80020019, which passes a KEY_QUERY_VALUE
// (0x1) check and fails a KEY_SET_VALUE (0x2) one. A request for the maximum allowed counts as
// full access.
REGSAM KeyRights(REGSAM sam) {
  if (sam & (kMaximumAllowed | kGenericAll)) sam |= KEY_ALL_ACCESS;
  if (sam & kGenericRead) sam |= KEY_READ;
  if (sam & kGenericWrite) sam |= KEY_WRITE;
  if (sam & kGenericExecute) sam |= KEY_EXECUTE;
  return sam;
}

// What a handle stands for. Copies share the store and the route, so an operation working on its
// own copy keeps both alive even if the handle is closed meanwhile.
struct OpenKey {
  std::shared_ptr<Store> store;
  KeyId id = 0;
  // Rights after KeyRights has expanded them, fixed when the handle is made and checked by Resolve
  // on later calls.
  REGSAM access = 0;
  // A key whose values the installed route keeps (id is 0 then).
  std::shared_ptr<win32::registry::KeyRoute> route;
  // Filled through the route's Claims and passed back to the route with every value call; it stays
  // empty for keys in the store.
  std::u16string owner;
};

// Guards both the installed route and the installed deletion guard. It is not recursive, so code
// holding it must not call anything that takes it again.
std::mutex routeLock;
// Returns a bare reference, so the caller must hold routeLock for as long as it uses it. The
// pointer is allocated once and never freed, which keeps it usable by threads still running while
// static objects are destroyed.
std::shared_ptr<win32::registry::KeyRoute>& InstalledRoute() {
  static auto* route = new std::shared_ptr<win32::registry::KeyRoute>;
  return *route;
}

// Returns a copy, so the route stays alive for the caller even if SetKeyRoute replaces it right
// afterwards.
std::shared_ptr<win32::registry::KeyRoute> CurrentRoute() {
  std::lock_guard lock(routeLock);
  return InstalledRoute();
}

// Follows the same rules as InstalledRoute: hold routeLock while using the reference; the object
// is never destroyed.
win32::registry::DeletionGuard& InstalledDeletionGuard() {
  static auto* guard = new win32::registry::DeletionGuard;
  return *guard;
}

// Whether the installed guard lets the key go.
bool DeletionAllowed(Store& store, KeyId id) {
  win32::registry::DeletionGuard guard;
  {
    // The guard is copied under the lock and called after its release, so a guard that itself
    // opens keys or installs another guard does not deadlock on routeLock.
    std::lock_guard lock(routeLock);
    guard = InstalledDeletionGuard();
  }
  // With no guard installed, every deletion may go ahead.
  if (!guard) return true;
  std::u16string path;
  return store.KeyPath(id, path) != ERROR_SUCCESS || guard(path);
}

// The process's open key handles. Handle values are never reused, so a closed handle stays
// invalid.
class KeyTable {
 public:
  static KeyTable& Instance() {
    static KeyTable table;
    return table;
  }

  // Takes over the key and returns its new handle value. The counter moves before use, so the
  // first handle is 0x10008, the next 0x10010, and none is null.
  HKEY Insert(OpenKey key) {
    std::lock_guard lock(mutex_);
    next_ += 8;
    keys_[next_] = std::move(key);
    return reinterpret_cast<HKEY>(next_);
  }

  // Copies the entry out under the lock instead of returning a reference, since another thread may
  // erase it as soon as the lock is released.
  bool Find(HKEY h, OpenKey& key) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == keys_.end()) return false;
    key = it->second;
    return true;
  }

  // False means the handle was unknown or already closed; of two threads closing the same handle,
  // just one gets true.
  bool Remove(HKEY h) {
    std::lock_guard lock(mutex_);
    return keys_.erase(reinterpret_cast<std::uintptr_t>(h)) != 0;
  }

 private:
  std::mutex mutex_;
  // Only ever grows; starting again from a lower value would let an old handle name a new key.
  std::uintptr_t next_ = 0x10000;
  std::unordered_map<std::uintptr_t, OpenKey> keys_;
};

// The predefined key a handle value stands for, if it is one.
const char16_t* PredefinedRoot(HKEY h) {
  if (h == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (h == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (h == HKEY_USERS) return u"HKEY_USERS";
  // HKEY_CLASSES_ROOT has no root of its own: it starts at the machine root, and Resolve walks on
  // from there to SOFTWARE\Classes.
  if (h == HKEY_CLASSES_ROOT) return u"HKEY_LOCAL_MACHINE";
  return nullptr;
}

// The open key a handle names, checked for the rights the operation needs.
DWORD Resolve(HKEY h, REGSAM needed, OpenKey& key) {
  if (const char16_t* root = PredefinedRoot(h)) {
    if (DWORD err = Store::Current(key.store); err != ERROR_SUCCESS) return err;
    if (DWORD err = key.store->Root(root, key.id); err != ERROR_SUCCESS) return err;
    key.access = KEY_ALL_ACCESS;
    if (h == HKEY_CLASSES_ROOT) {
      const std::vector<std::u16string> classes{u"SOFTWARE", u"Classes"};
      // Both calls below write their result to key.id, so the machine root's id is kept apart as
      // the starting point for each.
      KeyId machine = key.id;
      DWORD err = key.store->OpenKey(machine, classes, key.id);
      bool created = false;
      // The classes key is created on first use, so a fresh store still answers for
      // HKEY_CLASSES_ROOT. Errors other than a missing key are returned as they are.
      if (err == ERROR_FILE_NOT_FOUND) err = key.store->CreateKey(machine, classes, key.id, created);
      return err;
    }
    return ERROR_SUCCESS;
  }
  if (!h || !KeyTable::Instance().Find(h, key)) return ERROR_INVALID_HANDLE;
  // All needed bits must be present, not just one of them.
  return (key.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits "a\b\c" into its names. A trailing backslash is allowed; a leading one or an empty name
// inside the path is not.
DWORD SplitPath(LPCWSTR subKey, std::vector<std::u16string>& names) {
  names.clear();
  if (!subKey) return ERROR_SUCCESS;
  std::u16string_view path(subKey);
  // Just one trailing backslash is dropped: "a\b\" gives a and b, while "a\\" becomes "a\" and
  // then fails on the empty name after the separator.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view name = path.substr(start, end == std::u16string_view::npos ? path.size() - start : end - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    names.emplace_back(name);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// Makes a null name and an empty one the same, so both reach the key's default value. The view
// points into the caller's string and must not outlive the call.
std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Splits the 64-bit time into two halves: 0x01D0000012345678 gives low 0x12345678 and high
// 0x01D00000. A null target means the caller does not want the time.
void PutFileTime(PFILETIME ft, std::uint64_t ticks) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Copies a name with its terminator into a buffer of *size characters; *size becomes its length.
DWORD PutName(const std::u16string& name, LPWSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  // The terminator needs room too: a name of 5 characters needs *size of at least 6 and returns 5.
  // When it does not fit, neither the buffer nor *size is changed.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = u'\0';
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value bytes by the query protocol: a null buffer asks for the size only.
DWORD PutData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size) {
  // With neither buffer nor size the caller wants no data, for instance only the type, and that
  // succeeds.
  if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (buffer) {
    // A short buffer receives no bytes at all, only the size needed. With 10 bytes stored and
    // *size 4, *size becomes 10 and the buffer is left as it was.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    // Empty data may have a null pointer, which memcpy must not be given even for zero bytes.
    if (needed) std::memcpy(buffer, data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// Whether the route claims the key `names` below `parent`: fills `key` when it does. Only keys
// below HKEY_LOCAL_MACHINE are routed.
bool Routed(HKEY hParent, const OpenKey& parent, const std::vector<std::u16string>& names, OpenKey& key) {
  auto route = CurrentRoute();
  if (!route) return false;
  std::vector<std::u16string> full;
  if (hParent == HKEY_LOCAL_MACHINE) {
    full = names;
  } else if (!parent.route && parent.id != 0 && !PredefinedRoot(hParent)) {
    std::u16string path;
    if (parent.store->KeyPath(parent.id, path) != ERROR_SUCCESS) return false;
    // Written in lower case because it is compared exactly with the text KeyPath returns.
    constexpr std::u16string_view kMachine = u"hkey_local_machine";
    if (path.compare(0, kMachine.size(), kMachine) != 0) return false;
    std::u16string_view rest = std::u16string_view(path).substr(kMachine.size());
    // Each round begins at a backslash: "\software\x" yields "software" and leaves "\x", which
    // yields "x" and leaves nothing. A parent that is the machine root itself skips the loop.
    while (!rest.empty()) {
      rest.remove_prefix(1);  // the backslash
      std::size_t end = rest.find(u'\\');
      full.emplace_back(rest.substr(0, end));
      rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end);
    }
    full.insert(full.end(), names.begin(), names.end());
  } else {
    return false;
  }
  if (!route->Claims(full, key.owner)) return false;
  key.route = route;
  // Id 0 marks the key as not being in the store; from here on callers must test route before
  // using id.
  key.id = 0;
  return true;
}

// The key a subkey path names below an open key.
DWORD OpenSubKey(const OpenKey& parent, LPCWSTR subKey, KeyId& id) {
  if (parent.route) return ERROR_ACCESS_DENIED;  // the route's owner removes its keys
  std::vector<std::u16string> names;
  if (DWORD err = SplitPath(subKey, names); err != ERROR_SUCCESS) return err;
  return parent.store->OpenKey(parent.id, names, id);
}

}  // namespace

// The result is set to null before anything can fail, so a caller never sees a stale handle after
// an error. The new handle's rights come from samDesired, and each successful call returns a
// separate handle that needs its own RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  OpenKey parent;
  if (DWORD err = Resolve(hKey, 0, parent); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  OpenKey key{parent.store, 0, KeyRights(samDesired), nullptr, {}};
  std::vector<std::u16string> names;
  if (DWORD err = SplitPath(lpSubKey, names); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // An empty path on a routed key makes a second handle to the same routed key, with its own
  // rights.
  if (parent.route) {
    if (!names.empty()) return ERROR_FILE_NOT_FOUND;  // routed keys have no subkeys
    key.route = parent.route;
    // The route is asked before the store, so a key it claims opens whether or not the store holds
    // one at that path.
    key.owner = parent.owner;
  } else if (!Routed(hKey, parent, names, key)) {
    if (DWORD err = parent.store->OpenKey(parent.id, names, key.id); err != ERROR_SUCCESS)
      return static_cast<LSTATUS>(err);
  }
  *phkResult = KeyTable::Instance().Insert(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  OpenKey parent;
  if (DWORD err = Resolve(hKey, 0, parent); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  std::vector<std::u16string> names;
  if (DWORD err = SplitPath(lpSubKey, names); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // All names are checked before anything is opened or created, so an overlong name deep in the
  // path leaves no half-made path behind. 255 characters pass and 256 fail.
  for (const auto& name : names)
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  OpenKey key{parent.store, 0, KeyRights(samDesired), nullptr, {}};
  if (parent.route && !names.empty()) return ERROR_ACCESS_DENIED;
  // The first test spares an already routed parent from Routed, which would answer false for it
  // and send the call on to the store with id 0.
  if (parent.route || Routed(hKey, parent, names, key)) {
    if (parent.route) {
      key.route = parent.route;
      key.owner = parent.owner;
    }
    // A routed key is never created here, so it is reported as existing even on its first use.
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    *phkResult = KeyTable::Instance().Insert(std::move(key));
    return ERROR_SUCCESS;
  }
  // Only creating needs the right to create subkeys; an existing key just opens.
  DWORD err = parent.store->OpenKey(parent.id, names, key.id);
  // Stays false when OpenKey finds the key, so the disposition below says "created" only if
  // CreateKey reported it.
  bool created = false;
  if (err == ERROR_FILE_NOT_FOUND) {
    if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    err = parent.store->CreateKey(parent.id, names, key.id, created);
  }
  if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = KeyTable::Instance().Insert(std::move(key));
  return ERROR_SUCCESS;
}

// Predefined roots are not in the table, so closing them succeeds and changes nothing; they stay
// usable.
LSTATUS RegCloseKey(HKEY hKey) {
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  if (!hKey || !KeyTable::Instance().Remove(hKey)) return ERROR_INVALID_HANDLE;
  // The handle value is the owner given to ArmWatch. Ending its watches also signals them, which
  // releases a thread blocked in a synchronous RegNotifyChangeKeyValue on this handle.
  win32::registry::EndWatches(reinterpret_cast<std::uintptr_t>(hKey));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_QUERY_VALUE, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  win32::registry::Value value;
  DWORD err = key.route ? key.route->QueryValue(key.owner, ValueName(lpValueName), value)
                        : key.store->QueryValue(key.id, ValueName(lpValueName), value);
  if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // Written before the data is copied, so the caller learns the type even when the result is
  // ERROR_MORE_DATA.
  if (lpType) *lpType = value.type;
  return static_cast<LSTATUS>(PutData(value.data, lpData, lpcbData));
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // A null pointer is accepted with a count of 0, which stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_SET_VALUE, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  if (key.route)
    return static_cast<LSTATUS>(key.route->SetValue(key.owner, ValueName(lpValueName), dwType, lpData, cbData));
  return static_cast<LSTATUS>(key.store->SetValue(key.id, ValueName(lpValueName), dwType, lpData, cbData));
}

// Works through a temporary handle that has only KEY_SET_VALUE. A missing subkey still needs
// KEY_CREATE_SUB_KEY on hKey, and if storing the value then fails, the newly created subkey
// remains.
LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData, DWORD cbData) {
  HKEY sub = nullptr;
  LSTATUS err =
      RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &sub, nullptr);
  if (err != ERROR_SUCCESS) return err;
  err = RegSetValueExW(sub, lpValueName, 0, dwType, static_cast<const BYTE*>(lpData), cbData);
  RegCloseKey(sub);
  // The result of setting the value is what counts; the result of the close is dropped.
  return err;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_SET_VALUE, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  if (key.route) return static_cast<LSTATUS>(key.route->DeleteValue(key.owner, ValueName(lpValueName)));
  return static_cast<LSTATUS>(key.store->DeleteValue(key.id, ValueName(lpValueName)));
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  if (DWORD err = Resolve(hKey, 0, parent); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  KeyId id = 0;
  if (DWORD err = OpenSubKey(parent, lpSubKey, id); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // The guard judges a key by its stored path, so the subkey must be resolved to an id first.
  if (!DeletionAllowed(*parent.store, id)) return ERROR_ACCESS_DENIED;
  // The two flags say whether subkeys go too and whether the key itself stays; both are false
  // here, so only a key without subkeys can go.
  return static_cast<LSTATUS>(parent.store->DeleteKey(id, false, false));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return RegDeleteKeyExW(hKey, lpSubKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  OpenKey parent;
  if (DWORD err = Resolve(hKey, 0, parent); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  KeyId id = 0;
  if (DWORD err = OpenSubKey(parent, lpSubKey, id); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // A null or empty subkey means hKey itself: its contents go, but the key stays and its handles
  // remain usable.
  bool keepKey = !lpSubKey || !*lpSubKey;
  if (!keepKey && !DeletionAllowed(*parent.store, id)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(parent.store->DeleteKey(id, true, keepKey));
}

// Differs from RegDeleteTreeW in refusing a null subkey and in never asking the store to keep the
// key.
LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey) {
  if (!pszSubKey) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  if (DWORD err = Resolve(hKey, 0, parent); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  KeyId id = 0;
  if (DWORD err = OpenSubKey(parent, pszSubKey, id); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  if (!DeletionAllowed(*parent.store, id)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(parent.store->DeleteKey(id, true, false));
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_ENUMERATE_SUB_KEYS, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // Routed keys have no subkeys, so the enumeration ends at index 0.
  if (key.route) return ERROR_NO_MORE_ITEMS;
  std::u16string name;
  std::uint64_t written = 0;
  if (DWORD err = key.store->EnumKey(key.id, dwIndex, name, written); err != ERROR_SUCCESS)
    return static_cast<LSTATUS>(err);
  // The name goes first: if its buffer is too short, the class and time outputs are left untouched
  // and the same index can be asked again.
  if (DWORD err = PutName(name, lpName, lpcchName); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // Keys have no class here: an empty one.
  if (lpcchClass) {
    if (lpClass && *lpcchClass) lpClass[0] = u'\0';
    *lpcchClass = 0;
  }
  PutFileTime(lpftLastWriteTime, written);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  // Checking the data pointers here keeps PutData from rejecting them after the name and type have
  // already been written.
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_QUERY_VALUE, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  win32::registry::Value value;
  if (DWORD err =
          key.route ? key.route->EnumValue(key.owner, dwIndex, value) : key.store->EnumValue(key.id, dwIndex, value);
      err != ERROR_SUCCESS)
    return static_cast<LSTATUS>(err);
  if (DWORD err = PutName(value.name, lpValueName, lpcchValueName); err != ERROR_SUCCESS)
    return static_cast<LSTATUS>(err);
  if (lpType) *lpType = value.type;
  // When only the data buffer is too short, the caller already has the name and type and gets the
  // needed size along with ERROR_MORE_DATA.
  return static_cast<LSTATUS>(PutData(value.data, lpData, lpcbData));
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_QUERY_VALUE, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  win32::registry::KeyInfo info;
  if (key.route) {
    win32::registry::Value value;
    // The route offers no summary, so its values are counted by index until one fails. Name
    // lengths are in characters and data lengths in bytes: "a" with 2 bytes and "name" with 4 give
    // 2 values and maxima of 4 and 4.
    for (DWORD i = 0; key.route->EnumValue(key.owner, i, value) == ERROR_SUCCESS; ++i) {
      ++info.values;
      info.maxValueNameLength = std::max<DWORD>(info.maxValueNameLength, static_cast<DWORD>(value.name.size()));
      info.maxValueLength = std::max<DWORD>(info.maxValueLength, static_cast<DWORD>(value.data.size()));
    }
  } else if (DWORD err = key.store->QueryInfo(key.id, info); err != ERROR_SUCCESS) {
    return static_cast<LSTATUS>(err);
  }
  if (lpcchClass) {
    if (lpClass && *lpcchClass) lpClass[0] = u'\0';
    *lpcchClass = 0;
  }
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLength;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLength;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLength;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  PutFileTime(lpftLastWriteTime, info.lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  constexpr DWORD kFilters =
      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // At least one known change bit is required and no unknown one is allowed. 0x10000000 alone
  // fails, 0x10000004 passes, and 0x14 fails because of 0x10.
  if ((dwNotifyFilter & kFilters) == 0 || (dwNotifyFilter & ~(kFilters | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
    return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  if (DWORD err = Resolve(hKey, KEY_NOTIFY, key); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  if (key.route) return ERROR_NOT_SUPPORTED;  // the route's store journals no changes
  // Watches compare paths rather than ids, so the key's path is looked up once here and kept in
  // the watch.
  std::u16string path;
  if (DWORD err = key.store->KeyPath(key.id, path); err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // Attribute and security changes do not happen here; only names and values change.
  std::uintptr_t owner = reinterpret_cast<std::uintptr_t>(hKey);
  // Returns as soon as the watch is armed. The event is set later, from the watch thread or from
  // the thread that closes hKey; nothing here keeps the caller's event handle open until then.
  if (fAsynchronous)
    return static_cast<LSTATUS>(win32::registry::ArmWatch(key.store, owner, std::move(path), bWatchSubtree != FALSE,
                                                          dwNotifyFilter, [hEvent] { SetEvent(hEvent); }));
  // Shared with the callback, which may still be inside set_value when the waiting thread wakes
  // and returns. The watcher takes a watch off its list before signalling it, so set_value runs
  // once; a second call would throw.
  auto changed = std::make_shared<std::promise<void>>();
  DWORD err = win32::registry::ArmWatch(key.store, owner, std::move(path), bWatchSubtree != FALSE, dwNotifyFilter,
                                        [changed] { changed->set_value(); });
  if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
  // Waits without a timeout, until a matching change arrives or another thread closes hKey.
  changed->get_future().wait();
  return ERROR_SUCCESS;
}

namespace win32::registry {

// A null route turns routing off for later opens. Handles already open keep the route or store
// they were opened with. The replaced route may be destroyed here with routeLock held, so its
// destructor must not call back into code that takes the lock.
void SetKeyRoute(std::shared_ptr<KeyRoute> route) {
  std::lock_guard lock(routeLock);
  InstalledRoute() = std::move(route);
}

// An empty guard removes the check. A deletion that has already copied the old guard still
// finishes with it.
void SetDeletionGuard(DeletionGuard guard) {
  std::lock_guard lock(routeLock);
  InstalledDeletionGuard() = std::move(guard);
}

}  // namespace win32::registry
