#include "win32/RegistryStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>

#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace win32::registry {

namespace {

// How long a writer waits for another process's transaction before giving up.
constexpr int kBusyTimeoutMs = 10000;
// How many changes the journal keeps for watchers that have not caught up yet.
constexpr std::int64_t kJournalLength = 10000;

DWORD FromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_BADDB;
  }
}

// Names compare without regard to case: the store keys them by their folded form.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (WCHAR& c : folded) c = FoldCase(c);
  return folded;
}

std::uint64_t FileTimeNow() {
  // FILETIME counts 100 ns ticks since 1601-01-01.
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  return kUnixEpochTicks + static_cast<std::uint64_t>(ns / 100);
}

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt*& Raw() { return stmt_; }

  void BindInt(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindBlob(int i, const void* data, std::size_t size) {
    // A zero-length blob, never SQL NULL: the default value has an empty name and empty data.
    if (size == 0)
      sqlite3_bind_zeroblob(stmt_, i, 0);
    else
      sqlite3_bind_blob64(stmt_, i, data, size, SQLITE_TRANSIENT);
  }
  void BindText16(int i, std::u16string_view s) { BindBlob(i, s.data(), s.size() * sizeof(char16_t)); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }

  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::u16string Text16(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) / sizeof(char16_t);
    std::u16string s(n, u'\0');
    if (n) std::memcpy(s.data(), p, n * sizeof(char16_t));
    return s;
  }
  std::vector<BYTE> Bytes(int col) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one step of a statement that returns no rows; the result as a Win32 code.
DWORD StepDone(Statement& s) {
  int rc = s.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " path BLOB NOT NULL,"
    " written INTEGER NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "CREATE TABLE IF NOT EXISTS changes("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " path BLOB NOT NULL,"
    " kind INTEGER NOT NULL);";

// Steps a "SELECT name, type, data" statement and, on a row, reads it into value.
int StepValueRow(Statement& s, Value& value) {
  const int rc = s.Step();
  if (rc == SQLITE_ROW) {
    value.name = s.Text16(0);
    value.type = static_cast<DWORD>(s.Int(1));
    value.data = s.Bytes(2);
  }
  return rc;
}

}  // namespace

Store::Store(std::string folder) : folder_(std::move(folder)) {}

Store::~Store() { sqlite3_close_v2(db_); }

DWORD Store::Current(std::shared_ptr<Store>& store) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Store>> stores;
  std::string file = MachineRoot() + "/registry/registry.db";
  std::lock_guard lock(mutex);
  if (auto it = stores.find(file); it != stores.end()) {
    store = it->second;
    return ERROR_SUCCESS;
  }
  // A store that cannot be opened is not kept: the next call tries again.
  MachineFolder("registry");
  DWORD err = OpenFile(file, store);
  if (err == ERROR_SUCCESS) stores[file] = store;
  return err;
}

DWORD Store::OpenFile(const std::string& file, std::shared_ptr<Store>& store) {
  std::string folder = file.substr(0, file.find_last_of('/'));
  std::shared_ptr<Store> s(new Store(folder));
  DWORD err = s->Initialise(file);
  if (err != ERROR_SUCCESS) return err;
  store = std::move(s);
  return ERROR_SUCCESS;
}

DWORD Store::Initialise(const std::string& file) {
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // The write-ahead log keeps a killed writer's half-done transaction out of the database.
  if (DWORD err = Exec("PRAGMA journal_mode=WAL;"); err != ERROR_SUCCESS) return err;
  if (DWORD err = Exec("PRAGMA synchronous=NORMAL;"); err != ERROR_SUCCESS) return err;
  if (DWORD err = Begin(); err != ERROR_SUCCESS) return err;
  if (DWORD err = Exec(kSchema); err != ERROR_SUCCESS) {
    Rollback();
    return err;
  }
  return Commit();
}

DWORD Store::Exec(const char* sql) {
  // Runs every statement of sql, stepping each to its end (pragmas answer with a row).
  const char* tail = sql;
  while (tail && *tail) {
    Statement s;
    int rc = sqlite3_prepare_v2(db_, tail, -1, &s.Raw(), &tail);
    if (rc != SQLITE_OK) return FromSqlite(rc);
    if (!s.Raw()) break;
    while ((rc = s.Step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  return ERROR_SUCCESS;
}

DWORD Store::Prepare(const char* sql, sqlite3_stmt*& stmt) {
  return FromSqlite(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr));
}

DWORD Store::Begin() { return Exec("BEGIN IMMEDIATE;"); }

DWORD Store::Commit() {
  DWORD err = Exec("COMMIT;");
  if (err != ERROR_SUCCESS) Rollback();
  return err;
}

void Store::Rollback() {
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK;");
}

DWORD Store::Exists(KeyId key) {
  Statement s;
  if (DWORD err = Prepare("SELECT 1 FROM keys WHERE id = ?1;", s.Raw()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

DWORD Store::FindChild(KeyId parent, std::u16string_view name, KeyId& id) {
  Statement s;
  if (DWORD err = Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2;", s.Raw()); err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, parent);
  s.BindText16(2, Folded(name));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    id = s.Int(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

DWORD Store::AddChild(KeyId parent, std::u16string_view name, KeyId& id) {
  std::u16string path;
  if (parent != 0) {
    if (DWORD err = KeyPath(parent, path); err != ERROR_SUCCESS) return err;
    path += u'\\';
  }
  std::u16string fold = Folded(name);
  path += fold;
  Statement s;
  if (DWORD err = Prepare("INSERT INTO keys(parent, name, fold, path, written) VALUES(?1, ?2, ?3, ?4, ?5);", s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, parent);
  s.BindText16(2, name);
  s.BindText16(3, fold);
  s.BindText16(4, path);
  s.BindInt(5, static_cast<std::int64_t>(FileTimeNow()));
  if (DWORD err = StepDone(s); err != ERROR_SUCCESS) return err;
  id = sqlite3_last_insert_rowid(db_);
  if (parent != 0) {
    if (DWORD err = Touch(parent); err != ERROR_SUCCESS) return err;
    if (DWORD err = Journal(path.substr(0, path.size() - fold.size() - 1), kChangeName); err != ERROR_SUCCESS) return err;
  }
  return Journal(path, kChangeName);
}

DWORD Store::Journal(std::u16string_view path, DWORD kind) {
  Statement s;
  if (DWORD err = Prepare("INSERT INTO changes(path, kind) VALUES(?1, ?2);", s.Raw()); err != ERROR_SUCCESS) return err;
  s.BindText16(1, path);
  s.BindInt(2, kind);
  if (DWORD err = StepDone(s); err != ERROR_SUCCESS) return err;
  Statement trim;
  if (DWORD err = Prepare("DELETE FROM changes WHERE seq <= ?1;", trim.Raw()); err != ERROR_SUCCESS) return err;
  trim.BindInt(1, sqlite3_last_insert_rowid(db_) - kJournalLength);
  return StepDone(trim);
}

DWORD Store::Touch(KeyId key) {
  Statement s;
  if (DWORD err = Prepare("UPDATE keys SET written = ?2 WHERE id = ?1;", s.Raw()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  s.BindInt(2, static_cast<std::int64_t>(FileTimeNow()));
  return StepDone(s);
}

DWORD Store::Root(std::u16string_view name, KeyId& id) {
  std::lock_guard lock(mutex_);
  DWORD err = FindChild(0, name, id);
  if (err != ERROR_FILE_NOT_FOUND) return err;
  if ((err = Begin()) != ERROR_SUCCESS) return err;
  // Another process may have created it between the look-up and the transaction.
  err = FindChild(0, name, id);
  if (err == ERROR_FILE_NOT_FOUND) err = AddChild(0, name, id);
  if (err != ERROR_SUCCESS) {
    Rollback();
    return err;
  }
  return Commit();
}

DWORD Store::OpenKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id) {
  std::lock_guard lock(mutex_);
  if (DWORD err = Exists(parent); err != ERROR_SUCCESS) return err;
  KeyId current = parent;
  for (const auto& name : path)
    if (DWORD err = FindChild(current, name, current); err != ERROR_SUCCESS) return err;
  id = current;
  return ERROR_SUCCESS;
}

DWORD Store::CreateKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id, bool& created) {
  std::lock_guard lock(mutex_);
  if (DWORD err = Begin(); err != ERROR_SUCCESS) return err;
  DWORD err = Exists(parent);
  KeyId current = parent;
  created = false;
  for (std::size_t i = 0; err == ERROR_SUCCESS && i < path.size(); ++i) {
    err = FindChild(current, path[i], current);
    if (err == ERROR_FILE_NOT_FOUND) {
      err = AddChild(current, path[i], current);
      created = true;
    }
  }
  if (err != ERROR_SUCCESS) {
    Rollback();
    return err;
  }
  if ((err = Commit()) != ERROR_SUCCESS) return err;
  id = current;
  return ERROR_SUCCESS;
}

DWORD Store::DeleteKey(KeyId key, bool tree, bool keepKey) {
  std::lock_guard lock(mutex_);
  if (DWORD err = Begin(); err != ERROR_SUCCESS) return err;
  auto fail = [this](DWORD err) {
    Rollback();
    return err;
  };
  Statement info;
  if (DWORD err = Prepare("SELECT parent, path, (SELECT count(*) FROM keys c WHERE c.parent = k.id),"
                          " (SELECT count(*) FROM vals v WHERE v.key = k.id) FROM keys k WHERE id = ?1;",
                          info.Raw());
      err != ERROR_SUCCESS)
    return fail(err);
  info.BindInt(1, key);
  int rc = info.Step();
  if (rc != SQLITE_ROW) return fail(rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc));
  KeyId parent = info.Int(0);
  std::u16string path = info.Text16(1);
  std::int64_t children = info.Int(2), values = info.Int(3);
  // The top-level keys stay; a key with subkeys goes only with its whole tree.
  if ((parent == 0 && !keepKey) || (!tree && children > 0)) return fail(ERROR_ACCESS_DENIED);

  // Every key of the tree, the key itself included.
  Statement sub;
  if (DWORD err = Prepare("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
                          " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                          " SELECT k.id, k.path FROM keys k JOIN sub ON k.id = sub.id;",
                          sub.Raw());
      err != ERROR_SUCCESS)
    return fail(err);
  sub.BindInt(1, key);
  std::vector<std::pair<KeyId, std::u16string>> doomed;
  while ((rc = sub.Step()) == SQLITE_ROW)
    if (!keepKey || sub.Int(0) != key) doomed.emplace_back(sub.Int(0), sub.Text16(1));
  if (rc != SQLITE_DONE) return fail(FromSqlite(rc));

  for (const auto& [id, keyPath] : doomed) {
    Statement delValues, delKey;
    if (DWORD err = Prepare("DELETE FROM vals WHERE key = ?1;", delValues.Raw()); err != ERROR_SUCCESS) return fail(err);
    delValues.BindInt(1, id);
    if (DWORD err = StepDone(delValues); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Prepare("DELETE FROM keys WHERE id = ?1;", delKey.Raw()); err != ERROR_SUCCESS) return fail(err);
    delKey.BindInt(1, id);
    if (DWORD err = StepDone(delKey); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Journal(keyPath, kChangeName); err != ERROR_SUCCESS) return fail(err);
  }
  if (keepKey) {
    Statement delValues;
    if (DWORD err = Prepare("DELETE FROM vals WHERE key = ?1;", delValues.Raw()); err != ERROR_SUCCESS) return fail(err);
    delValues.BindInt(1, key);
    if (DWORD err = StepDone(delValues); err != ERROR_SUCCESS) return fail(err);
    if (values > 0)
      if (DWORD err = Journal(path, kChangeLastSet); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Touch(key); err != ERROR_SUCCESS) return fail(err);
  } else {
    std::u16string parentPath;
    if (DWORD err = KeyPath(parent, parentPath); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Journal(parentPath, kChangeName); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Touch(parent); err != ERROR_SUCCESS) return fail(err);
  }
  return Commit();
}

DWORD Store::QueryValue(KeyId key, std::u16string_view name, Value& value) {
  std::lock_guard lock(mutex_);
  Statement s;
  if (DWORD err = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2;", s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, key);
  s.BindText16(2, Folded(name));
  int rc = StepValueRow(s, value);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  DWORD err = Exists(key);
  return err == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : err;
}

DWORD Store::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (DWORD err = Begin(); err != ERROR_SUCCESS) return err;
  std::u16string path;
  DWORD err = KeyPath(key, path);
  if (err == ERROR_SUCCESS) {
    Statement s;
    err = Prepare("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                  " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data;",
                  s.Raw());
    if (err == ERROR_SUCCESS) {
      s.BindInt(1, key);
      s.BindText16(2, name);
      s.BindText16(3, Folded(name));
      s.BindInt(4, type);
      s.BindBlob(5, data, size);
      err = StepDone(s);
    }
  }
  if (err == ERROR_SUCCESS) err = Touch(key);
  if (err == ERROR_SUCCESS) err = Journal(path, kChangeLastSet);
  if (err != ERROR_SUCCESS) {
    Rollback();
    return err;
  }
  return Commit();
}

DWORD Store::DeleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  if (DWORD err = Begin(); err != ERROR_SUCCESS) return err;
  std::u16string path;
  DWORD err = KeyPath(key, path);
  if (err == ERROR_SUCCESS) {
    Statement s;
    err = Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2;", s.Raw());
    if (err == ERROR_SUCCESS) {
      s.BindInt(1, key);
      s.BindText16(2, Folded(name));
      err = StepDone(s);
    }
    if (err == ERROR_SUCCESS && sqlite3_changes(db_) == 0) err = ERROR_FILE_NOT_FOUND;
  }
  if (err == ERROR_SUCCESS) err = Touch(key);
  if (err == ERROR_SUCCESS) err = Journal(path, kChangeLastSet);
  if (err != ERROR_SUCCESS) {
    Rollback();
    return err;
  }
  return Commit();
}

DWORD Store::EnumKey(KeyId key, DWORD index, std::u16string& name, std::uint64_t& lastWriteTime) {
  std::lock_guard lock(mutex_);
  Statement s;
  if (DWORD err = Prepare("SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2;", s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, key);
  s.BindInt(2, index);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    name = s.Text16(0);
    lastWriteTime = static_cast<std::uint64_t>(s.Int(1));
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  DWORD err = Exists(key);
  return err == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : err;
}

DWORD Store::EnumValue(KeyId key, DWORD index, Value& value) {
  std::lock_guard lock(mutex_);
  Statement s;
  if (DWORD err = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2;", s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, key);
  s.BindInt(2, index);
  int rc = StepValueRow(s, value);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  DWORD err = Exists(key);
  return err == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : err;
}

DWORD Store::QueryInfo(KeyId key, KeyInfo& info) {
  std::lock_guard lock(mutex_);
  Statement s;
  if (DWORD err = Prepare("SELECT k.written,"
                          " (SELECT count(*) FROM keys c WHERE c.parent = k.id),"
                          " (SELECT coalesce(max(length(c.name)), 0) FROM keys c WHERE c.parent = k.id),"
                          " (SELECT count(*) FROM vals v WHERE v.key = k.id),"
                          " (SELECT coalesce(max(length(v.name)), 0) FROM vals v WHERE v.key = k.id),"
                          " (SELECT coalesce(max(length(v.data)), 0) FROM vals v WHERE v.key = k.id)"
                          " FROM keys k WHERE k.id = ?1;",
                          s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  info.lastWriteTime = static_cast<std::uint64_t>(s.Int(0));
  info.subKeys = static_cast<DWORD>(s.Int(1));
  info.maxSubKeyLength = static_cast<DWORD>(s.Int(2) / 2);
  info.values = static_cast<DWORD>(s.Int(3));
  info.maxValueNameLength = static_cast<DWORD>(s.Int(4) / 2);
  info.maxValueLength = static_cast<DWORD>(s.Int(5));
  return ERROR_SUCCESS;
}

DWORD Store::KeyPath(KeyId key, std::u16string& path) {
  Statement s;
  if (DWORD err = Prepare("SELECT path FROM keys WHERE id = ?1;", s.Raw()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    path = s.Text16(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

DWORD Store::LastChange(std::int64_t& seq) {
  std::lock_guard lock(mutex_);
  Statement s;
  if (DWORD err = Prepare("SELECT coalesce(max(seq), 0) FROM changes;", s.Raw()); err != ERROR_SUCCESS) return err;
  int rc = s.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  seq = s.Int(0);
  return ERROR_SUCCESS;
}

DWORD Store::ChangesSince(std::int64_t seq, std::vector<Change>& changes, std::int64_t& oldest) {
  std::lock_guard lock(mutex_);
  Statement first;
  if (DWORD err = Prepare("SELECT coalesce(min(seq), 0) FROM changes;", first.Raw()); err != ERROR_SUCCESS) return err;
  int rc = first.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  oldest = first.Int(0);
  Statement s;
  if (DWORD err = Prepare("SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq;", s.Raw());
      err != ERROR_SUCCESS)
    return err;
  s.BindInt(1, seq);
  changes.clear();
  while ((rc = s.Step()) == SQLITE_ROW)
    changes.push_back(Change{s.Int(0), s.Text16(1), static_cast<DWORD>(s.Int(2))});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace win32::registry
