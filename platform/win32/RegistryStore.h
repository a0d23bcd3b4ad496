// The registry's store: keys and typed values in one SQLite database under the machine root,
// shared by every process of the machine. Each change runs in one transaction (write-ahead log,
// busy time-out), so a writer that is killed leaves every value old or new, never torn. Every
// change also appends a row to a change journal that the change notification reads.
//
// Names are kept exactly as written (UTF-16) and compared through their case fold. Keys are
// addressed by a numeric id that is never reused, so a handle to a deleted key stays deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Sqlite.h"
#include "win32/WinTypes.h"

namespace win32::registry {

using KeyId = std::int64_t;

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLength = 0;  // characters, without the terminator
  DWORD values = 0;
  DWORD maxValueNameLength = 0;     // characters, without the terminator
  DWORD maxValueLength = 0;         // bytes
  std::uint64_t lastWriteTime = 0;  // FILETIME ticks
};

// Change kinds, the same bits as the notification filter.
// The file of the store's folder written after each commit that journalled a change.
constexpr const char* kChangeSignalFile = "changed";

constexpr DWORD kChangeName = 0x1;     // a subkey was added or removed (or the key itself)
constexpr DWORD kChangeLastSet = 0x4;  // a value was set or deleted

struct Change {
  std::int64_t seq = 0;
  std::u16string path;  // the folded full path of the key concerned
  DWORD kind = 0;
};

class Store {
 public:
  // The store of the current machine root (one per database file and process). The result is a
  // Win32 error code; a damaged database file gives ERROR_REGISTRY_CORRUPT.
  static DWORD Current(std::shared_ptr<Store>& store);

  // Opens (or creates) the database at the given file.
  static DWORD OpenFile(const std::string& file, std::shared_ptr<Store>& store);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Folder() const { return folder_; }

  // The id of a top-level key ("HKEY_LOCAL_MACHINE", ...), created when missing.
  DWORD Root(std::u16string_view name, KeyId& id);

  // Walks the path components below parent. Missing keys give ERROR_FILE_NOT_FOUND, a deleted
  // parent ERROR_KEY_DELETED.
  DWORD OpenKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id);
  // Like OpenKey, creating the missing keys in one transaction; created tells whether the last
  // key is new.
  DWORD CreateKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id, bool& created);

  // Deletes a key. With tree, its subkeys go with it; without, a key that has subkeys is refused
  // with ERROR_ACCESS_DENIED. keepKey deletes only the key's values and subkeys.
  DWORD DeleteKey(KeyId key, bool tree, bool keepKey);

  DWORD QueryValue(KeyId key, std::u16string_view name, Value& value);
  DWORD SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size);
  DWORD DeleteValue(KeyId key, std::u16string_view name);

  // Subkeys in the order of their folded names; values in the order they were first set.
  DWORD EnumKey(KeyId key, DWORD index, std::u16string& name, std::uint64_t& lastWriteTime);
  DWORD EnumValue(KeyId key, DWORD index, Value& value);
  DWORD QueryInfo(KeyId key, KeyInfo& info);

  // The folded full path of a key, as the change journal names it.
  DWORD KeyPath(KeyId key, std::u16string& path);
  // The sequence number of the latest change.
  DWORD LastChange(std::int64_t& seq);
  // Changes after seq, oldest first; oldest is the first sequence number still journalled.
  DWORD ChangesSince(std::int64_t seq, std::vector<Change>& changes, std::int64_t& oldest);

 private:
  explicit Store(std::string folder);
  DWORD Initialise(const std::string& file);
  DWORD Exists(KeyId key);
  DWORD FindChild(KeyId parent, std::u16string_view name, KeyId& id);
  DWORD AddChild(KeyId parent, std::u16string_view name, KeyId& id);
  DWORD Journal(std::u16string_view path, DWORD kind);
  // Commits a write transaction and, when it journalled a change, tells the watchers.
  DWORD Commit(sqlite::WriteTransaction& tx);
  // KeyPath for callers that hold the mutex already.
  DWORD PathOf(KeyId key, std::u16string& path);
  DWORD Touch(KeyId key);

  std::mutex mutex_;
  std::string folder_;
  sqlite::Database db_;
  bool journalled_ = false;
};

}  // namespace win32::registry
