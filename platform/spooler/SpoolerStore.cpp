#include "spooler/SpoolerStore.h"

#include <sqlite3.h>

#include <memory>

#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace spooler {
namespace {

constexpr char kDefaultDriverDirectory[] = "C:\\Windows\\System32\\spool\\drivers\\x64";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS printers ("
    " name TEXT PRIMARY KEY COLLATE NOCASE, share_name TEXT, ports TEXT, driver TEXT, comment TEXT,"
    " location TEXT, sep_file TEXT, print_processor TEXT, datatype TEXT, parameters TEXT,"
    " attributes INTEGER, priority INTEGER, default_priority INTEGER, start_time INTEGER,"
    " until_time INTEGER, status INTEGER, devmode BLOB);"
    "CREATE TABLE IF NOT EXISTS ports ("
    " name TEXT PRIMARY KEY COLLATE NOCASE, monitor TEXT, description TEXT);"
    "CREATE TABLE IF NOT EXISTS drivers ("
    " name TEXT COLLATE NOCASE, environment TEXT COLLATE NOCASE, version INTEGER, driver_path TEXT,"
    " data_file TEXT, config_file TEXT, PRIMARY KEY (name, environment));"
    "CREATE TABLE IF NOT EXISTS driver_directories ("
    " environment TEXT PRIMARY KEY COLLATE NOCASE, path TEXT);"
    "CREATE TABLE IF NOT EXISTS printer_data ("
    " printer TEXT COLLATE NOCASE, key TEXT COLLATE NOCASE, value TEXT COLLATE NOCASE, type INTEGER,"
    " data BLOB, PRIMARY KEY (printer, key, value));";

std::string U8(std::u16string_view s) { return win32::Utf16ToUtf8(s); }

// One statement with text, integer and blob bindings; rows are read with the column helpers.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Text(int i, std::u16string_view s) {
    std::string u = U8(s);
    sqlite3_bind_text(stmt_, i, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Blob(int i, const std::vector<BYTE>& b) {
    sqlite3_bind_blob(stmt_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok() ? sqlite3_step(stmt_) : SQLITE_ERROR; }

  std::u16string ColText(int i) {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? win32::Utf8ToUtf16(reinterpret_cast<const char*>(t)) : std::u16string();
  }
  DWORD ColInt(int i) { return static_cast<DWORD>(sqlite3_column_int64(stmt_, i)); }
  std::vector<BYTE> ColBlob(int i) {
    const BYTE* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p && n > 0 ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The machine's database, opened for one operation inside one transaction.
class Database {
 public:
  enum Mode { kRead, kWrite };
  explicit Database(Mode mode) {
    std::string path = SpoolerStore::DatabasePath();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, 10000);
    if (!Exec("PRAGMA journal_mode=WAL;") || !Exec("PRAGMA synchronous=NORMAL;") || !Exec(kSchema) ||
        !Exec(mode == kWrite ? "BEGIN IMMEDIATE;" : "BEGIN;")) {
      Close();
    }
  }
  ~Database() {
    if (db_) Exec(committed_ ? "" : "ROLLBACK;");
    Close();
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool ok() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }
  int changes() const { return sqlite3_changes(db_); }

  DWORD Commit() {
    if (!Exec("COMMIT;")) return RPC_S_SERVER_UNAVAILABLE;
    committed_ = true;
    return ERROR_SUCCESS;
  }

 private:
  bool Exec(const char* sql) { return !*sql || sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  void Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
  bool committed_ = false;
};

constexpr const char* kPrinterColumns =
    "name, share_name, ports, driver, comment, location, sep_file, print_processor, datatype, parameters,"
    " attributes, priority, default_priority, start_time, until_time, status, devmode";

void BindPrinter(Statement& st, const PrinterRecord& p) {
  st.Text(1, p.name).Text(2, p.shareName).Text(3, p.ports).Text(4, p.driver).Text(5, p.comment);
  st.Text(6, p.location).Text(7, p.sepFile).Text(8, p.printProcessor).Text(9, p.datatype).Text(10, p.parameters);
  st.Int(11, p.attributes).Int(12, p.priority).Int(13, p.defaultPriority).Int(14, p.startTime);
  st.Int(15, p.untilTime).Int(16, p.status).Blob(17, p.devmode);
}

PrinterRecord ReadPrinter(Statement& st) {
  PrinterRecord p;
  p.name = st.ColText(0);
  p.shareName = st.ColText(1);
  p.ports = st.ColText(2);
  p.driver = st.ColText(3);
  p.comment = st.ColText(4);
  p.location = st.ColText(5);
  p.sepFile = st.ColText(6);
  p.printProcessor = st.ColText(7);
  p.datatype = st.ColText(8);
  p.parameters = st.ColText(9);
  p.attributes = st.ColInt(10);
  p.priority = st.ColInt(11);
  p.defaultPriority = st.ColInt(12);
  p.startTime = st.ColInt(13);
  p.untilTime = st.ColInt(14);
  p.status = st.ColInt(15);
  p.devmode = st.ColBlob(16);
  return p;
}

bool Exists(Database& db, const char* sql, std::u16string_view a, std::u16string_view b = {}) {
  Statement st(db.get(), sql);
  st.Text(1, a);
  if (!b.empty()) st.Text(2, b);
  return st.Step() == SQLITE_ROW;
}

// Every port of a comma-separated list must exist; the list may not be empty.
DWORD CheckPortsAndDriver(Database& db, const PrinterRecord& p) {
  std::u16string_view list = p.ports;
  bool any = false;
  while (!list.empty()) {
    std::size_t comma = list.find(u',');
    std::u16string_view port = list.substr(0, comma);
    list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
    if (port.empty()) continue;  // "USB001," names one port
    if (!Exists(db, "SELECT 1 FROM ports WHERE name = ?1", port)) return ERROR_UNKNOWN_PORT;
    any = true;
  }
  if (!any) return ERROR_UNKNOWN_PORT;
  if (!Exists(db, "SELECT 1 FROM drivers WHERE name = ?1", p.driver)) return ERROR_UNKNOWN_PRINTER_DRIVER;
  return ERROR_SUCCESS;
}

bool ValidPrinterName(std::u16string_view name) {
  if (name.empty() || name.size() > 220) return false;
  if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') return name.find(u',') == std::u16string_view::npos;
  return name.find_first_of(u",\\!") == std::u16string_view::npos;
}

}  // namespace

std::string SpoolerStore::DatabasePath() { return win32::MachineFolder("spooler") + "/spooler.db"; }

DWORD SpoolerStore::AddPrinter(const PrinterRecord& printer) {
  if (!ValidPrinterName(printer.name)) return ERROR_INVALID_PRINTER_NAME;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (Exists(db, "SELECT 1 FROM printers WHERE name = ?1", printer.name)) return ERROR_PRINTER_ALREADY_EXISTS;
  bool connection = printer.name.starts_with(u"\\\\");
  if (!connection) {
    if (DWORD e = CheckPortsAndDriver(db, printer)) return e;
  }
  std::string sql = std::string("INSERT INTO printers (") + kPrinterColumns +
                    ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)";
  Statement st(db.get(), sql.c_str());
  BindPrinter(st, printer);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::GetPrinter(std::u16string_view name, PrinterRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  std::string sql = std::string("SELECT ") + kPrinterColumns + " FROM printers WHERE name = ?1";
  Statement st(db.get(), sql.c_str());
  st.Text(1, name);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_INVALID_PRINTER_NAME;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out = ReadPrinter(st);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::UpdatePrinter(std::u16string_view name, const PrinterRecord& printer) {
  if (!ValidPrinterName(printer.name)) return ERROR_INVALID_PRINTER_NAME;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (!Exists(db, "SELECT 1 FROM printers WHERE name = ?1", name)) return ERROR_INVALID_PRINTER_NAME;
  bool renamed = U8(name) != U8(printer.name);
  if (renamed && Exists(db, "SELECT 1 FROM printers WHERE name = ?1 AND name <> ?2", printer.name, name))
    return ERROR_PRINTER_ALREADY_EXISTS;
  if (!printer.name.starts_with(u"\\\\")) {
    if (DWORD e = CheckPortsAndDriver(db, printer)) return e;
  }
  std::string sql = std::string("UPDATE printers SET (") + kPrinterColumns +
                    ") = (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17) WHERE name = ?18";
  Statement st(db.get(), sql.c_str());
  BindPrinter(st, printer);
  st.Text(18, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (renamed) {
    Statement data(db.get(), "UPDATE printer_data SET printer = ?1 WHERE printer = ?2");
    data.Text(1, printer.name).Text(2, name);
    if (data.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  }
  return db.Commit();
}

DWORD SpoolerStore::DeletePrinter(std::u16string_view name) {
  if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM printers WHERE name = ?1");
  st.Text(1, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_INVALID_PRINTER_NAME;
  Statement data(db.get(), "DELETE FROM printer_data WHERE printer = ?1");
  data.Text(1, name);
  if (data.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::ListPrinters(std::vector<PrinterRecord>& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  std::string sql = std::string("SELECT ") + kPrinterColumns + " FROM printers ORDER BY name";
  Statement st(db.get(), sql.c_str());
  out.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.push_back(ReadPrinter(st));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

DWORD SpoolerStore::AddPort(const PortRecord& port) {
  if (port.name.empty() || port.name.find(u',') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (Exists(db, "SELECT 1 FROM ports WHERE name = ?1", port.name)) return ERROR_ALREADY_EXISTS;
  Statement st(db.get(), "INSERT INTO ports (name, monitor, description) VALUES (?1, ?2, ?3)");
  st.Text(1, port.name).Text(2, port.monitor).Text(3, port.description);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::GetPort(std::u16string_view name, PortRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT name, monitor, description FROM ports WHERE name = ?1");
  st.Text(1, name);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_UNKNOWN_PORT;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out = PortRecord{st.ColText(0), st.ColText(1), st.ColText(2)};
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::DeletePort(std::u16string_view name) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM ports WHERE name = ?1");
  st.Text(1, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_UNKNOWN_PORT;
  return db.Commit();
}

DWORD SpoolerStore::AddDriver(const DriverRecord& driver) {
  if (driver.name.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(),
               "INSERT OR REPLACE INTO drivers (name, environment, version, driver_path, data_file, config_file)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  st.Text(1, driver.name).Text(2, driver.environment).Int(3, driver.version).Text(4, driver.driverPath);
  st.Text(5, driver.dataFile).Text(6, driver.configFile);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::GetDriver(std::u16string_view name, std::u16string_view environment, DriverRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(),
               "SELECT name, environment, version, driver_path, data_file, config_file FROM drivers"
               " WHERE name = ?1 AND environment = ?2");
  st.Text(1, name).Text(2, environment);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out.name = st.ColText(0);
  out.environment = st.ColText(1);
  out.version = st.ColInt(2);
  out.driverPath = st.ColText(3);
  out.dataFile = st.ColText(4);
  out.configFile = st.ColText(5);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::SetDriverDirectory(std::u16string_view environment, std::u16string_view path) {
  if (environment.empty() || path.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "INSERT OR REPLACE INTO driver_directories (environment, path) VALUES (?1, ?2)");
  st.Text(1, environment).Text(2, path);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::GetDriverDirectory(std::u16string_view environment, std::u16string& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT path FROM driver_directories WHERE environment = ?1");
  st.Text(1, environment);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    out = st.ColText(0);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (sqlite3_stricmp(U8(environment).c_str(), U8(kDefaultEnvironment).c_str()) != 0)
    return ERROR_INVALID_ENVIRONMENT;
  out = win32::Utf8ToUtf16(kDefaultDriverDirectory);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::SetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value,
                                   const PrinterDataValue& data) {
  if (key.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (!printer.empty() && !Exists(db, "SELECT 1 FROM printers WHERE name = ?1", printer))
    return ERROR_INVALID_PRINTER_NAME;
  Statement st(db.get(),
               "INSERT OR REPLACE INTO printer_data (printer, key, value, type, data) VALUES (?1, ?2, ?3, ?4, ?5)");
  st.Text(1, printer).Text(2, key).Text(3, value).Int(4, data.type).Blob(5, data.data);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

DWORD SpoolerStore::GetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value,
                                   PrinterDataValue& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT type, data FROM printer_data WHERE printer = ?1 AND key = ?2 AND value = ?3");
  st.Text(1, printer).Text(2, key).Text(3, value);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out.type = st.ColInt(0);
  out.data = st.ColBlob(1);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::DeletePrinterData(std::u16string_view printer, std::u16string_view key,
                                      std::u16string_view value) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM printer_data WHERE printer = ?1 AND key = ?2 AND value = ?3");
  st.Text(1, printer).Text(2, key).Text(3, value);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_FILE_NOT_FOUND;
  return db.Commit();
}

}  // namespace spooler
