/*
 * Wraps an SQLite connection, its prepared statements and a write transaction in objects that
 * release what they hold when they are destroyed. SQL goes through Database::Exec when it takes no
 * parameters, or through a Statement that is bound, stepped and then read column by column.
 * Failures come back as SQLite result codes, and calls on a closed connection or an unprepared
 * statement do not reach SQLite.
 */
#include "win32/Sqlite.h"

#include <sqlite3.h>

#include <cstring>

#include "win32/WideText.h"

namespace win32::sqlite {

Database::~Database() { Close(); }

int Database::Open(const std::string& file, bool shared) {
  Close();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (shared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
  // SQLite can hand back a connection even when opening fails, so the failure path below closes it
  // too.
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Close();
    return rc;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  if ((rc = Exec("PRAGMA journal_mode=WAL;")) != SQLITE_OK || (rc = Exec("PRAGMA synchronous=NORMAL;")) != SQLITE_OK)
    Close();
  return rc;
}

void Database::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int Database::Exec(const char* sql) {
  // WriteTransaction depends on this: on a closed database its BEGIN reports SQLITE_MISUSE.
  if (!db_) return SQLITE_MISUSE;
  const char* tail = sql;
  while (tail && *tail) {
    sqlite3_stmt* stmt = nullptr;
    // Each pass compiles one statement and moves tail behind it: "A; B;" runs A, then B. A failure
    // stops the loop, and outside a transaction the statements before it stay in effect.
    int rc = sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail);
    if (rc != SQLITE_OK) return rc;
    if (!stmt) break;  // only white space or a comment was left
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

int Database::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }
std::int64_t Database::LastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
bool Database::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

Statement::Statement(Database& db, const char* sql) {
  status_ = db.Handle() ? sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt_, nullptr) : SQLITE_MISUSE;
  // SQLite reports success with a null statement for blank SQL; this keeps Ok() and Status() in
  // agreement.
  if (status_ == SQLITE_OK && !stmt_) status_ = SQLITE_MISUSE;  // an empty statement
  if (status_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::BindInt(int i, std::int64_t v) {
  if (stmt_) sqlite3_bind_int64(stmt_, i, v);
  return *this;
}

Statement& Statement::BindBlob(int i, const void* data, std::size_t size) {
  if (!stmt_) return *this;
  // Binding a null pointer would store NULL, and an empty vector may have one.
  if (size == 0)
    sqlite3_bind_zeroblob(stmt_, i, 0);
  else
    sqlite3_bind_blob64(stmt_, i, data, size, SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindText(int i, std::string_view utf8) {
  if (stmt_) sqlite3_bind_text64(stmt_, i, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

// The converted string is a temporary, which is enough because BindText makes SQLite copy the
// bytes.
Statement& Statement::BindText16(int i, std::u16string_view text) { return BindText(i, Utf16ToUtf8(text)); }

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : status_; }

int Statement::Run() {
  int rc = Step();
  return rc == SQLITE_DONE ? SQLITE_OK : (rc == SQLITE_ROW ? SQLITE_OK : rc);
}

void Statement::Reset() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old bindings; after this, a parameter not bound again is NULL.
    sqlite3_clear_bindings(stmt_);
  }
}

std::int64_t Statement::ColumnInt(int col) { return stmt_ ? sqlite3_column_int64(stmt_, col) : 0; }

std::vector<BYTE> Statement::ColumnBlob(int col) {
  if (!stmt_) return {};
  // The pointer lasts only until the statement moves on, so the bytes are copied out.
  auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p && n > 0 ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

std::string Statement::ColumnText(int col) {
  if (!stmt_) return {};
  auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::u16string Statement::ColumnText16(int col) { return Utf8ToUtf16(ColumnText(col)); }

std::u16string Statement::ColumnBlob16(int col) {
  if (!stmt_) return {};
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  // Whole UTF-16 units only: a blob of 5 bytes gives 2 units and drops the last byte.
  std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) / sizeof(char16_t);
  std::u16string s(n, u'\0');
  if (n) std::memcpy(s.data(), p, n * sizeof(char16_t));
  return s;
}

WriteTransaction::WriteTransaction(Database& db) : db_(db), status_(db.Exec("BEGIN IMMEDIATE;")) {
  // Without this, a BEGIN that fails inside an open transaction would let the destructor roll back
  // the outer one.
  if (status_ != SQLITE_OK) done_ = true;
}

WriteTransaction::~WriteTransaction() {
  if (!done_ && db_.InTransaction()) db_.Exec("ROLLBACK;");
}

int WriteTransaction::Commit() {
  if (done_) return status_ == SQLITE_OK ? SQLITE_MISUSE : status_;
  int rc = db_.Exec("COMMIT;");
  // A failed COMMIT, for instance on a busy database, can leave the transaction open; the caller
  // still gets the COMMIT's code.
  if (rc != SQLITE_OK && db_.InTransaction()) db_.Exec("ROLLBACK;");
  done_ = true;
  return rc;
}

}  // namespace win32::sqlite
