// The one way the platform's stores use SQLite: a connection with one busy time-out, prepared
// statements that finalise themselves, and a write transaction that rolls back unless it was
// committed. The registry store and the spooler store keep their own schemas and map SQLite's
// result codes to the Win32 codes they report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/WinTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace win32::sqlite {

// How long a writer waits for another process's transaction before it gives up (milliseconds).
inline constexpr int kBusyTimeoutMs = 10000;

// One connection. Opened in WAL mode with NORMAL synchronisation, so a writer that is killed
// leaves every row old or new, and readers of other processes are never blocked by a writer.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) the file; an SQLite result code (SQLITE_OK on success). The
  // connection is serialised internally when `shared` (used by several threads at once).
  int Open(const std::string& file, bool shared = false);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

  // Runs every statement of `sql` to its end (pragmas answer with rows, which are skipped).
  int Exec(const char* sql);
  int Changes() const;
  std::int64_t LastInsertRowId() const;
  bool InTransaction() const;

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement. Bind indexes start at 1, column indexes at 0.
class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_OK when the statement was prepared, else the error of the preparation.
  int Status() const { return status_; }
  bool Ok() const { return stmt_ != nullptr; }

  Statement& BindInt(int i, std::int64_t v);
  // A zero-length blob, never SQL NULL, for empty data.
  Statement& BindBlob(int i, const void* data, std::size_t size);
  Statement& BindBlob(int i, const std::vector<BYTE>& data) { return BindBlob(i, data.data(), data.size()); }
  // Text as UTF-8 (the column reads back with ColumnText16 or ColumnText).
  Statement& BindText(int i, std::string_view utf8);
  Statement& BindText16(int i, std::u16string_view text);
  // UTF-16 text as the raw bytes of a blob (read back with ColumnBlob16).
  Statement& BindBlob16(int i, std::u16string_view text) {
    return BindBlob(i, text.data(), text.size() * sizeof(char16_t));
  }

  // SQLITE_ROW, SQLITE_DONE or an error code (a statement that did not prepare gives its error).
  int Step();
  // Steps a statement that returns no rows: SQLITE_DONE becomes SQLITE_OK.
  int Run();
  void Reset();

  std::int64_t ColumnInt(int col);
  std::vector<BYTE> ColumnBlob(int col);
  std::string ColumnText(int col);
  std::u16string ColumnText16(int col);
  // The UTF-16 text kept as the raw bytes of a blob column (the registry keeps names so).
  std::u16string ColumnBlob16(int col);

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_ = 0;
};

// BEGIN IMMEDIATE at construction (the write lock is taken at once, so two writers never meet
// in a deadlock that the busy time-out cannot resolve); ROLLBACK at destruction unless Commit
// succeeded.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // SQLITE_OK when the transaction began.
  int Status() const { return status_; }
  // SQLITE_OK when committed; on failure the transaction is rolled back.
  int Commit();

 private:
  Database& db_;
  int status_;
  bool done_ = false;
};

}  // namespace win32::sqlite
