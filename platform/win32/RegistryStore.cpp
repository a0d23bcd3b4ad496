/*
 * Keeps a tree of keys and typed values in SQLite tables and turns SQLite results into Win32 error
 * codes. A caller gets a store from Current, resolves a top-level key with Root, walks down with
 * OpenKey or CreateKey, and passes the id it got to the value, enumeration and deletion calls.
 * Those calls take mutex_ and then use private helpers that expect it to be held; the mutex is not
 * recursive, so one public call must not call another. A change runs in a write transaction that
 * holds the data, the write time and the journal rows together, and Commit then wakes the
 * watchers.
 */
#include "win32/RegistryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WinError.h"

namespace win32::registry {

namespace {

// How many changes the journal keeps for watchers that have not caught up yet.
constexpr std::int64_t kJournalLength = 10000;

// Only the low byte is compared, because SQLite keeps the basic code there and the details above
// it: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR. SQLITE_ROW and SQLITE_DONE
// both become ERROR_SUCCESS, so a caller that must know whether a row came tests the raw code
// first. Codes without a case, such as a broken UNIQUE constraint, end as ERROR_BADDB.
DWORD FromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_BADDB;
  }
}

// Names compare without regard to case: the store keys them by their folded form.
std::u16string Folded(std::u16string_view name) {
  // Each UTF-16 unit is folded on its own. Rows are stored and looked up through this same
  // function; a change to the folding would make names already in the database impossible to find.
  std::u16string folded(name);
  for (WCHAR& c : folded) c = FoldCase(c);
  return folded;
}

std::uint64_t FileTimeNow() {
  // FILETIME counts 100 ns ticks since 1601-01-01.
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
  // One tick is 100 ns, hence the division: one second after the Unix epoch is 1,000,000,000 ns,
  // which adds 10,000,000 ticks to the constant.
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return kUnixEpochTicks + static_cast<std::uint64_t>(ns / 100);
}

using sqlite::Statement;
using sqlite::WriteTransaction;

// Runs one step of a statement that returns no rows; the result as a Win32 code.
DWORD StepDone(Statement& s) { return FromSqlite(s.Run()); }

// name holds the spelling as written and fold the form used for look-ups, so the UNIQUE
// constraints allow one key per parent, and one value per key, whatever the case. path is the
// folded full path, stored with the key so that journalling needs no walk up the tree. There are
// no foreign keys: whoever deletes a key must delete its values and subkeys too.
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
  // The columns are read by position, so the caller's SELECT must name them in this order. Without
  // a row, value stays as it was, and the raw SQLite code goes back so that the caller can tell
  // "no row" from a failure.
  const int rc = s.Step();
  if (rc == SQLITE_ROW) {
    value.name = s.ColumnBlob16(0);
    value.type = static_cast<DWORD>(s.ColumnInt(1));
    value.data = s.ColumnBlob(2);
  }
  return rc;
}

}  // namespace

Store::Store(std::string folder) : folder_(std::move(folder)) {}

Store::~Store() = default;

DWORD Store::Current(std::shared_ptr<Store>& store) {
  // Stores are kept by file path, so two machine roots used in one process get a store each. The
  // mutex is held while the file is opened, which keeps two threads from opening the same database
  // twice.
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
  // The folder is the path up to the last slash: "/m/registry/registry.db" gives "/m/registry",
  // the folder where Commit writes the signal file.
  std::string folder = file.substr(0, file.find_last_of('/'));
  // The constructor is private, which rules out make_shared. The caller's pointer is set only
  // after Initialise succeeds; on failure the half-opened store is destroyed here.
  std::shared_ptr<Store> s(new Store(folder));
  DWORD err = s->Initialise(file);
  if (err != ERROR_SUCCESS) return err;
  store = std::move(s);
  return ERROR_SUCCESS;
}

DWORD Store::Initialise(const std::string& file) {
  // The write-ahead log keeps a killed writer's half-done transaction out of the database.
  if (DWORD err = FromSqlite(db_.Open(file)); err != ERROR_SUCCESS) return err;
  // The tables are created under the write lock, so two processes that open a new file together do
  // not interleave; for the second, IF NOT EXISTS makes the schema a no-op. The commit goes
  // straight to the transaction because nothing is journalled here.
  WriteTransaction tx(db_);
  if (DWORD err = FromSqlite(tx.Status()); err != ERROR_SUCCESS) return err;
  if (DWORD err = FromSqlite(db_.Exec(kSchema)); err != ERROR_SUCCESS) return err;
  return FromSqlite(tx.Commit());
}

// Ids are not reused, so an id without a row belongs to a key that was deleted.
DWORD Store::Exists(KeyId key) {
  Statement s(db_, "SELECT 1 FROM keys WHERE id = ?1;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

// id is written only when a row is found. CreateKey passes one variable as both parent and id, and
// after a miss it still needs the parent's id in it.
DWORD Store::FindChild(KeyId parent, std::u16string_view name, KeyId& id) {
  Statement s(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, parent);
  s.BindBlob16(2, Folded(name));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    id = s.ColumnInt(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

// Needs the caller's write transaction: the key row, the parent's write time and the journal rows
// have to appear together or not at all. For a top-level key (parent 0) the path is the folded
// name alone, and there is no parent to touch.
DWORD Store::AddChild(KeyId parent, std::u16string_view name, KeyId& id) {
  std::u16string path;
  if (parent != 0) {
    if (DWORD err = PathOf(parent, path); err != ERROR_SUCCESS) return err;
    path += u'\\';
  }
  std::u16string fold = Folded(name);
  path += fold;
  Statement s(db_, "INSERT INTO keys(parent, name, fold, path, written) VALUES(?1, ?2, ?3, ?4, ?5);");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, parent);
  s.BindBlob16(2, name);
  s.BindBlob16(3, fold);
  s.BindBlob16(4, path);
  s.BindInt(5, static_cast<std::int64_t>(FileTimeNow()));
  if (DWORD err = StepDone(s); err != ERROR_SUCCESS) return err;
  // Read before Journal runs, since the insert there replaces the connection's last row id with
  // that of a journal row.
  id = db_.LastInsertRowId();
  if (parent != 0) {
    if (DWORD err = Touch(parent); err != ERROR_SUCCESS) return err;
    // Cutting the folded name and its backslash off the path gives the parent's path back: for
    // "a\bc" the sizes are 4 and 2, and 4 - 2 - 1 = 1 leaves "a".
    if (DWORD err = Journal(path.substr(0, path.size() - fold.size() - 1), kChangeName); err != ERROR_SUCCESS)
      return err;
  }
  return Journal(path, kChangeName);
}

// Runs inside the transaction of the change it records, so a rollback removes the row as well. The
// flag tells Commit that there is something to signal.
DWORD Store::Journal(std::u16string_view path, DWORD kind) {
  journalled_ = true;
  Statement s(db_, "INSERT INTO changes(path, kind) VALUES(?1, ?2);");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindBlob16(1, path);
  s.BindInt(2, kind);
  if (DWORD err = StepDone(s); err != ERROR_SUCCESS) return err;
  // After row 10001 the bound is 10001 - 10000 = 1, so row 1 goes and rows 2 to 10001 stay. Until
  // then the bound is zero or negative and nothing is deleted.
  Statement trim(db_, "DELETE FROM changes WHERE seq <= ?1;");
  if (DWORD err = FromSqlite(trim.Status()); err != ERROR_SUCCESS) return err;
  trim.BindInt(1, db_.LastInsertRowId() - kJournalLength);
  return StepDone(trim);
}

DWORD Store::Commit(WriteTransaction& tx) {
  const int rc = tx.Commit();
  // A failed commit signals nothing, because no watcher could see a change. The flag is read
  // before it is cleared, and cleared so that a later commit without journal rows stays silent.
  const bool signal = rc == SQLITE_OK && journalled_;
  journalled_ = false;
  // Watchers sleep until a file of the folder changes. The database's own writes wake them too
  // early: a reader can still see the old snapshot until the writer has updated the shared index,
  // which is a mapped file and raises no event. This write comes after the commit is complete.
  if (signal) {
    const std::string file = folder_ + "/" + kChangeSignalFile;
    // A failure here is not reported: the change is already committed, and the watch thread also
    // looks at short intervals. Rewriting the one byte at offset 0 raises the file event without
    // letting the file grow.
    if (int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) {
      const char one = 1;
      [[maybe_unused]] auto n = pwrite(fd, &one, 1, 0);
      close(fd);
    }
  }
  return FromSqlite(rc);
}

// An id without a row updates nothing and still gives ERROR_SUCCESS, so the callers make sure
// beforehand that the key exists.
DWORD Store::Touch(KeyId key) {
  Statement s(db_, "UPDATE keys SET written = ?2 WHERE id = ?1;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  s.BindInt(2, static_cast<std::int64_t>(FileTimeNow()));
  return StepDone(s);
}

DWORD Store::Root(std::u16string_view name, KeyId& id) {
  std::lock_guard lock(mutex_);
  // This first look-up runs outside a write transaction, so a key that is already there costs no
  // write lock. Parent 0 means "no parent": AUTOINCREMENT ids start at 1, so no key has that id.
  DWORD err = FindChild(0, name, id);
  if (err != ERROR_FILE_NOT_FOUND) return err;
  WriteTransaction tx(db_);
  if ((err = FromSqlite(tx.Status())) != ERROR_SUCCESS) return err;
  // Another process may have created it between the look-up and the transaction.
  err = FindChild(0, name, id);
  if (err == ERROR_FILE_NOT_FOUND) err = AddChild(0, name, id);
  if (err != ERROR_SUCCESS) return err;
  return Commit(tx);
}

DWORD Store::OpenKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id) {
  std::lock_guard lock(mutex_);
  // FindChild answers ERROR_FILE_NOT_FOUND for a missing child and for a deleted parent alike, so
  // the parent is checked on its own. This also covers an empty path, which yields the parent
  // itself.
  if (DWORD err = Exists(parent); err != ERROR_SUCCESS) return err;
  KeyId current = parent;
  for (const auto& name : path)
    if (DWORD err = FindChild(current, name, current); err != ERROR_SUCCESS) return err;
  id = current;
  return ERROR_SUCCESS;
}

DWORD Store::CreateKey(KeyId parent, const std::vector<std::u16string>& path, KeyId& id, bool& created) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (DWORD err = FromSqlite(tx.Status()); err != ERROR_SUCCESS) return err;
  DWORD err = Exists(parent);
  KeyId current = parent;
  created = false;
  // FindChild leaves current alone on a miss, so AddChild still receives the right parent and then
  // moves current to the new key. Below a new key nothing can exist yet, so once created is true
  // the last key is new as well. For A\B\C with only A present, B and C are added.
  for (std::size_t i = 0; err == ERROR_SUCCESS && i < path.size(); ++i) {
    err = FindChild(current, path[i], current);
    if (err == ERROR_FILE_NOT_FOUND) {
      err = AddChild(current, path[i], current);
      created = true;
    }
  }
  if (err != ERROR_SUCCESS) return err;
  if ((err = Commit(tx)) != ERROR_SUCCESS) return err;
  // Set only after the commit, so the id of a rolled-back key does not reach the caller.
  id = current;
  return ERROR_SUCCESS;
}

DWORD Store::DeleteKey(KeyId key, bool tree, bool keepKey) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (DWORD err = FromSqlite(tx.Status()); err != ERROR_SUCCESS) return err;
  // The transaction rolls back on every early return.
  auto fail = [](DWORD err) { return err; };
  // The parent, the path and both counts are read before anything is deleted, as they can't be had
  // from the tables afterwards.
  Statement info(db_,
                 "SELECT parent, path, (SELECT count(*) FROM keys c WHERE c.parent = k.id),"
                 " (SELECT count(*) FROM vals v WHERE v.key = k.id) FROM keys k WHERE id = ?1;");
  if (DWORD err = FromSqlite(info.Status()); err != ERROR_SUCCESS) return err;
  info.BindInt(1, key);
  int rc = info.Step();
  if (rc != SQLITE_ROW) return fail(rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc));
  KeyId parent = info.ColumnInt(0);
  std::u16string path = info.ColumnBlob16(1);
  std::int64_t children = info.ColumnInt(2), values = info.ColumnInt(3);
  // The top-level keys stay; a key with subkeys goes only with its whole tree.
  if ((parent == 0 && !keepKey) || (!tree && children > 0)) return fail(ERROR_ACCESS_DENIED);

  // Every key of the tree, the key itself included.
  Statement sub(db_,
                "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
                " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                " SELECT k.id, k.path FROM keys k JOIN sub ON k.id = sub.id;");
  if (DWORD err = FromSqlite(sub.Status()); err != ERROR_SUCCESS) return err;
  sub.BindInt(1, key);
  // Collected in full first, because the loop below deletes from the table this query walks and
  // still needs each path for the journal. With keepKey the key itself is left out here and
  // emptied after the loop.
  std::vector<std::pair<KeyId, std::u16string>> doomed;
  while ((rc = sub.Step()) == SQLITE_ROW)
    if (!keepKey || sub.ColumnInt(0) != key) doomed.emplace_back(sub.ColumnInt(0), sub.ColumnBlob16(1));
  if (rc != SQLITE_DONE) return fail(FromSqlite(rc));

  for (const auto& [id, keyPath] : doomed) {
    Statement delValues(db_, "DELETE FROM vals WHERE key = ?1;");
    delValues.BindInt(1, id);
    if (DWORD err = StepDone(delValues); err != ERROR_SUCCESS) return fail(err);
    Statement delKey(db_, "DELETE FROM keys WHERE id = ?1;");
    delKey.BindInt(1, id);
    if (DWORD err = StepDone(delKey); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Journal(keyPath, kChangeName); err != ERROR_SUCCESS) return fail(err);
  }
  if (keepKey) {
    Statement delValues(db_, "DELETE FROM vals WHERE key = ?1;");
    if (DWORD err = FromSqlite(delValues.Status()); err != ERROR_SUCCESS) return fail(err);
    delValues.BindInt(1, key);
    if (DWORD err = StepDone(delValues); err != ERROR_SUCCESS) return fail(err);
    // The count dates from before the deletion, so emptying a key that held no values journals no
    // value change.
    if (values > 0)
      if (DWORD err = Journal(path, kChangeLastSet); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Touch(key); err != ERROR_SUCCESS) return fail(err);
  } else {
    // The parent lost a subkey, so a watch on the parent alone, without its subtree, has to see a
    // name change under the parent's own path.
    std::u16string parentPath;
    if (DWORD err = PathOf(parent, parentPath); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Journal(parentPath, kChangeName); err != ERROR_SUCCESS) return fail(err);
    if (DWORD err = Touch(parent); err != ERROR_SUCCESS) return fail(err);
  }
  return Commit(tx);
}

DWORD Store::QueryValue(KeyId key, std::u16string_view name, Value& value) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  s.BindBlob16(2, Folded(name));
  int rc = StepValueRow(s, value);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  // No row can mean a missing value or a deleted key, and the two have different error codes.
  DWORD err = Exists(key);
  return err == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : err;
}

DWORD Store::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (DWORD err = FromSqlite(tx.Status()); err != ERROR_SUCCESS) return err;
  std::u16string path;
  // This also proves that the key exists. Without it, the insert below would leave a value row
  // behind for a deleted key, since the table does not check its key column.
  DWORD err = PathOf(key, path);
  if (err == ERROR_SUCCESS) {
    // Overwriting changes only type and data. The row keeps its name, so the first spelling
    // survives, and its id, so the value keeps its place in EnumValue.
    Statement s(db_,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data;");
    err = FromSqlite(s.Status());
    if (err == ERROR_SUCCESS) {
      s.BindInt(1, key);
      s.BindBlob16(2, name);
      s.BindBlob16(3, Folded(name));
      s.BindInt(4, type);
      s.BindBlob(5, data, size);
      err = StepDone(s);
    }
  }
  if (err == ERROR_SUCCESS) err = Touch(key);
  if (err == ERROR_SUCCESS) err = Journal(path, kChangeLastSet);
  if (err != ERROR_SUCCESS) return err;
  return Commit(tx);
}

DWORD Store::DeleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  WriteTransaction tx(db_);
  if (DWORD err = FromSqlite(tx.Status()); err != ERROR_SUCCESS) return err;
  std::u16string path;
  DWORD err = PathOf(key, path);
  if (err == ERROR_SUCCESS) {
    Statement s(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2;");
    err = FromSqlite(s.Status());
    if (err == ERROR_SUCCESS) {
      s.BindInt(1, key);
      s.BindBlob16(2, Folded(name));
      err = StepDone(s);
    }
    // Nothing deleted means there was no such value. The error skips Touch and Journal, and the
    // transaction rolls back.
    if (err == ERROR_SUCCESS && db_.Changes() == 0) err = ERROR_FILE_NOT_FOUND;
  }
  if (err == ERROR_SUCCESS) err = Touch(key);
  if (err == ERROR_SUCCESS) err = Journal(path, kChangeLastSet);
  if (err != ERROR_SUCCESS) return err;
  return Commit(tx);
}

DWORD Store::EnumKey(KeyId key, DWORD index, std::u16string& name, std::uint64_t& lastWriteTime) {
  std::lock_guard lock(mutex_);
  // The index is an offset into the subkeys as they are at this call. With a, b and c, deleting a
  // moves c from index 2 to 1, so a caller that deletes while it counts upwards skips keys.
  Statement s(db_, "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  s.BindInt(2, index);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    name = s.ColumnBlob16(0);
    lastWriteTime = static_cast<std::uint64_t>(s.ColumnInt(1));
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  DWORD err = Exists(key);
  return err == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : err;
}

DWORD Store::EnumValue(KeyId key, DWORD index, Value& value) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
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
  // One statement gathers the figures, so they describe the same state of the database. max over
  // no rows is NULL, which coalesce turns into 0.
  Statement s(db_,
              "SELECT k.written,"
              " (SELECT count(*) FROM keys c WHERE c.parent = k.id),"
              " (SELECT coalesce(max(length(c.name)), 0) FROM keys c WHERE c.parent = k.id),"
              " (SELECT count(*) FROM vals v WHERE v.key = k.id),"
              " (SELECT coalesce(max(length(v.name)), 0) FROM vals v WHERE v.key = k.id),"
              " (SELECT coalesce(max(length(v.data)), 0) FROM vals v WHERE v.key = k.id)"
              " FROM keys k WHERE k.id = ?1;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  info.lastWriteTime = static_cast<std::uint64_t>(s.ColumnInt(0));
  info.subKeys = static_cast<DWORD>(s.ColumnInt(1));
  // Names are stored as UTF-16 blobs, whose length SQLite gives in bytes: a name of 10 characters
  // counts 20, halved to 10. Value data stays in bytes.
  info.maxSubKeyLength = static_cast<DWORD>(s.ColumnInt(2) / 2);
  info.values = static_cast<DWORD>(s.ColumnInt(3));
  info.maxValueNameLength = static_cast<DWORD>(s.ColumnInt(4) / 2);
  info.maxValueLength = static_cast<DWORD>(s.ColumnInt(5));
  return ERROR_SUCCESS;
}

DWORD Store::KeyPath(KeyId key, std::u16string& path) {
  std::lock_guard lock(mutex_);
  return PathOf(key, path);
}

DWORD Store::PathOf(KeyId key, std::u16string& path) {
  Statement s(db_, "SELECT path FROM keys WHERE id = ?1;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, key);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    path = s.ColumnBlob16(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

DWORD Store::LastChange(std::int64_t& seq) {
  std::lock_guard lock(mutex_);
  // An empty journal gives 0, which lies below the first sequence number, so ChangesSince called
  // with it returns whatever comes later.
  Statement s(db_, "SELECT coalesce(max(seq), 0) FROM changes;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  int rc = s.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  seq = s.ColumnInt(0);
  return ERROR_SUCCESS;
}

DWORD Store::ChangesSince(std::int64_t seq, std::vector<Change>& changes, std::int64_t& oldest) {
  std::lock_guard lock(mutex_);
  // oldest lets the caller notice rows trimmed before it read them: if it has seen up to 5 and
  // oldest is 9, changes 6 to 8 are gone. An empty journal gives 0.
  Statement first(db_, "SELECT coalesce(min(seq), 0) FROM changes;");
  if (DWORD err = FromSqlite(first.Status()); err != ERROR_SUCCESS) return err;
  int rc = first.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  oldest = first.ColumnInt(0);
  Statement s(db_, "SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq;");
  if (DWORD err = FromSqlite(s.Status()); err != ERROR_SUCCESS) return err;
  s.BindInt(1, seq);
  changes.clear();
  while ((rc = s.Step()) == SQLITE_ROW)
    changes.push_back(Change{s.ColumnInt(0), s.ColumnBlob16(1), static_cast<DWORD>(s.ColumnInt(2))});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace win32::registry
