/*
 * Keeps the machine's printers, ports, drivers, printer data and print jobs in one SQLite
 * database, with each job's bytes in a file of its own. An operation builds a Database on its
 * thread's cached connection, runs its statements and returns a Win32 error code; a write that
 * returns before Commit is rolled back. The printer, port and driver keys are written or deleted
 * after the commit, and spool files are removed after it, so a rollback leaves them as they were.
 * Data being added goes the other way: it reaches the file before the row that counts it is
 * committed. Job writes passed through NoteJobChange also raise a per-process counter that
 * WaitForJobChange sleeps on.
 */
#include "spooler/SpoolerStore.h"
#include "spooler/SpoolerKeys.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "spooler/winspool.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"
#include "win32/Sqlite.h"
#include "win32/WideText.h"

namespace spooler {
namespace {

// GetDriverDirectory answers this for the default environment when no row sets another path.
constexpr char kDefaultDriverDirectory[] = "C:\\Windows\\System32\\spool\\drivers\\x64";

// Columns a store made before they existed gets added (each fails harmlessly once it is there).
constexpr const char* kDriverColumnsAdded[] = {"help_file",    "dependent_files", "default_datatype",
                                               "manufacturer", "inf_path",        "filter_classes"};

// Runs each time a connection is opened, hence IF NOT EXISTS, which also means that an existing
// table is not altered: a new drivers column must be listed in kDriverColumnsAdded too. NOCASE
// makes names differing only in the case of ASCII letters equal, so "Front" and "front" are one
// printer. AUTOINCREMENT keeps job ids from being reused, which the history and the spool files
// rely on, as both are keyed by id.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS printers ("
    " name TEXT PRIMARY KEY COLLATE NOCASE, share_name TEXT, ports TEXT, driver TEXT, comment TEXT,"
    " location TEXT, sep_file TEXT, print_processor TEXT, datatype TEXT, parameters TEXT,"
    " attributes INTEGER, priority INTEGER, default_priority INTEGER, start_time INTEGER,"
    " until_time INTEGER, status INTEGER, devmode BLOB);"
    "CREATE TABLE IF NOT EXISTS ports ("
    " name TEXT PRIMARY KEY COLLATE NOCASE, monitor TEXT, description TEXT, device TEXT);"
    "CREATE TABLE IF NOT EXISTS drivers ("
    " name TEXT COLLATE NOCASE, environment TEXT COLLATE NOCASE, version INTEGER, driver_path TEXT,"
    " data_file TEXT, config_file TEXT, monitor TEXT, help_file TEXT, dependent_files TEXT,"
    " default_datatype TEXT, manufacturer TEXT, inf_path TEXT, filter_classes TEXT, PRIMARY KEY (name, environment));"
    "CREATE TABLE IF NOT EXISTS driver_directories ("
    " environment TEXT PRIMARY KEY COLLATE NOCASE, path TEXT);"
    "CREATE TABLE IF NOT EXISTS printer_data ("
    " printer TEXT COLLATE NOCASE, key TEXT COLLATE NOCASE, value TEXT COLLATE NOCASE, type INTEGER,"
    " data BLOB, PRIMARY KEY (printer, key, value));"
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, printer TEXT COLLATE NOCASE, machine TEXT, user TEXT, document TEXT,"
    " datatype TEXT, output_file TEXT, status_text TEXT, status INTEGER, priority INTEGER, size INTEGER,"
    " pages INTEGER, stage INTEGER, submitted INTEGER, owner_pid INTEGER, owner_start INTEGER);"
    "CREATE TABLE IF NOT EXISTS job_history ("
    " id INTEGER PRIMARY KEY, printer TEXT, document TEXT, status INTEGER, status_text TEXT, printed INTEGER);";

// The store's statement: the platform's, with the text and column helpers this store uses.
class Statement : public win32::sqlite::Statement {
 public:
  using win32::sqlite::Statement::Statement;
  // Returns the statement so that binds chain. Parameters count from 1 and columns from 0, so the
  // value bound at 1 in an insert is read back as column 0.
  Statement& Text(int i, std::u16string_view s) {
    BindText16(i, s);
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    BindInt(i, v);
    return *this;
  }
  Statement& Blob(int i, const std::vector<BYTE>& b) {
    BindBlob(i, b);
    return *this;
  }
  std::u16string ColText(int i) { return ColumnText16(i); }
  // Cuts the 64-bit column to 32 bits. Values that may need more, such as a submission time, are
  // read with ColumnInt directly.
  DWORD ColInt(int i) { return static_cast<DWORD>(ColumnInt(i)); }
  std::vector<BYTE> ColBlob(int i) { return ColumnBlob(i); }
};

// The connection of this thread to the machine's database. It stays open between operations:
// closing the last connection of a database checkpoints and removes its write-ahead log, which
// costs a disk flush per operation. A database file that was replaced or removed since (another
// machine root, a test's fresh store) is opened anew.
class StoreConnection {
 public:
  // One connection per thread, so threads do not share a transaction. Returns null when the
  // database cannot be opened; the next call then tries again.
  static win32::sqlite::Database* Current() {
    thread_local StoreConnection connection;
    return connection.Get();
  }

 private:
  win32::sqlite::Database* Get() {
    std::string path = SpoolerStore::DatabasePath();
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A file replaced at the same path is told apart by its inode and device. Without this the
    // thread would go on using the removed file through its open handle.
    if (db_.IsOpen() && (path != path_ || !exists || st.st_ino != inode_ || st.st_dev != device_)) db_.Close();
    if (!db_.IsOpen()) {
      if (db_.Open(path) != SQLITE_OK || db_.Exec(kSchema) != SQLITE_OK) {
        db_.Close();
        return nullptr;
      }
      for (const char* column : kDriverColumnsAdded)
        db_.Exec((std::string("ALTER TABLE drivers ADD COLUMN ") + column + " TEXT;").c_str());
      // Looked up again because the file may not have existed before the open, in which case the
      // first lookup has no identity to keep.
      if (::stat(path.c_str(), &st) != 0) {
        db_.Close();
        return nullptr;
      }
      path_ = path;
      inode_ = st.st_ino;
      device_ = st.st_dev;
    }
    return &db_;
  }
  win32::sqlite::Database db_;
  std::string path_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

// The machine's database for one operation; a write runs in one transaction that rolls back
// unless committed.
class Database {
 public:
  enum Mode { kRead, kWrite };
  // A read gets no transaction of its own. The rollback below also means that a second Database
  // built on the same thread would undo the write of the first, so helpers take the caller's
  // Database instead of making one.
  explicit Database(Mode mode) : db_(StoreConnection::Current()) {
    if (!db_) return;
    if (db_->InTransaction()) db_->Exec("ROLLBACK;");  // never inherit an operation's leftovers
    if (mode == kWrite) {
      tx_.emplace(*db_);
      // A transaction that could not begin is reported through ok(), like a database that could
      // not be opened.
      if (tx_->Status() != SQLITE_OK) db_ = nullptr;
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool ok() const { return db_ != nullptr; }
  win32::sqlite::Database& get() { return *db_; }
  // Counts the rows of the latest insert, update or delete on the connection, so it must be read
  // before the next such statement runs.
  int changes() const { return db_->Changes(); }

  // Fails for a read as well, since there is no transaction to commit.
  DWORD Commit() { return tx_ && tx_->Commit() == SQLITE_OK ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE; }

 private:
  win32::sqlite::Database* db_;
  std::optional<win32::sqlite::WriteTransaction> tx_;
};

// The order is shared by BindPrinter (parameters 1 to 17), ReadPrinter (columns 0 to 16) and the
// numbered placeholders in AddPrinter and UpdatePrinter. A new column has to be added to all of
// them.
constexpr const char* kPrinterColumns =
    "name, share_name, ports, driver, comment, location, sep_file, print_processor, datatype, parameters,"
    " attributes, priority, default_priority, start_time, until_time, status, devmode";

void BindPrinter(Statement& st, const PrinterRecord& p) {
  st.Text(1, p.name).Text(2, p.shareName).Text(3, p.ports).Text(4, p.driver).Text(5, p.comment);
  st.Text(6, p.location).Text(7, p.sepFile).Text(8, p.printProcessor).Text(9, p.datatype).Text(10, p.parameters);
  st.Int(11, p.attributes).Int(12, p.priority).Int(13, p.defaultPriority).Int(14, p.startTime);
  st.Int(15, p.untilTime).Int(16, p.status).Blob(17, p.devmode);
}

// Expects the statement to stand on a row. Column n here is parameter n + 1 in BindPrinter:
// devmode is bound at 17 and read at 16.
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

// The second parameter is bound only when it is not empty, so queries with one placeholder can
// leave it out. Names compare under the column's collation, without regard to ASCII case.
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
    // Takes one name a round: "USB001,USB002" yields "USB001" and leaves "USB002", whose round
    // finds no comma and empties the list.
    std::size_t comma = list.find(u',');
    std::u16string_view port = list.substr(0, comma);
    list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
    if (port.empty()) continue;  // "USB001," names one port
    if (!Exists(db, "SELECT 1 FROM ports WHERE name = ?1", port)) return ERROR_UNKNOWN_PORT;
    any = true;
  }
  // Reached with nothing found for an empty list and also for "," alone, which holds only empty
  // names.
  if (!any) return ERROR_UNKNOWN_PORT;
  // The driver is looked up by name alone, so one installed for whichever environment will do.
  if (!Exists(db, "SELECT 1 FROM drivers WHERE name = ?1", p.driver)) return ERROR_UNKNOWN_PRINTER_DRIVER;
  return ERROR_SUCCESS;
}

std::string SpoolFolder() { return win32::MachineFolder("spooler") + "/jobs"; }

// Uses the overload that reports through an error code instead of throwing. The result is dropped
// because the callers have already committed the job's removal.
void RemoveSpoolFile(DWORD id) {
  std::error_code ec;
  std::filesystem::remove(SpoolerStore::JobDataPath(id), ec);
}

// Copies the job's last state into the history and removes its row (inside the caller's
// transaction).
DWORD MoveJobToHistory(Database& db, DWORD id) {
  // The history's printed column is computed in the query: stage = ?2 gives 1 when the job had
  // reached the printed stage and 0 otherwise.
  Statement copy(db.get(),
                 "INSERT OR REPLACE INTO job_history (id, printer, document, status, status_text, printed)"
                 " SELECT id, printer, document, status, status_text, stage = ?2 FROM jobs WHERE id = ?1");
  copy.Int(1, id).Int(2, static_cast<DWORD>(JobStage::kPrinted));
  if (copy.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // Nothing copied means there is no job with this id. The caller returns the error without
  // committing, which undoes its other changes too.
  if (db.changes() == 0) return ERROR_INVALID_PARAMETER;
  Statement del(db.get(), "DELETE FROM jobs WHERE id = ?1");
  del.Int(1, id);
  return del.Step() == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

// ReadJob reads these by position, so the two must change together.
constexpr const char* kJobColumns =
    "id, printer, machine, user, document, datatype, output_file, status_text, status, priority, size, pages,"
    " stage, submitted, owner_pid, owner_start";

// Leaves position unset, as it is not a column: GetJob and ListJobs work it out. The submission
// time and the owner's process id and start are read in 64 bits because ColInt would cut them.
JobRecord ReadJob(Statement& st) {
  JobRecord j;
  j.id = st.ColInt(0);
  j.printer = st.ColText(1);
  j.machine = st.ColText(2);
  j.user = st.ColText(3);
  j.document = st.ColText(4);
  j.datatype = st.ColText(5);
  j.outputFile = st.ColText(6);
  j.statusText = st.ColText(7);
  j.status = st.ColInt(8);
  j.priority = st.ColInt(9);
  j.size = st.ColInt(10);
  j.pagesPrinted = st.ColInt(11);
  j.stage = static_cast<JobStage>(st.ColInt(12));
  j.submitted = static_cast<std::uint64_t>(st.ColumnInt(13));
  j.ownerPid = st.ColumnInt(14);
  j.ownerStart = st.ColumnInt(15);
  return j;
}

// Jobs print by priority (higher first), then in the order they were submitted.
constexpr const char* kJobOrder = " ORDER BY priority DESC, id";

// Accepts two forms. A name that starts with two backslashes and goes on may hold more of them but
// no comma, so \\host\Front passes. Another name may hold no comma, backslash or exclamation mark,
// so Front\2 is refused. Two backslashes alone fail the length test of the first form and are
// refused by the second.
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
  // The check and the insert share one write transaction, so no other writer can add the name in
  // between. It also gives a duplicate its own error, where the primary key would only make the
  // insert fail.
  if (Exists(db, "SELECT 1 FROM printers WHERE name = ?1", printer.name)) return ERROR_PRINTER_ALREADY_EXISTS;
  // A name with two leading backslashes is a connection: its ports and driver are not checked
  // against this store and no key is written for it.
  bool connection = printer.name.starts_with(u"\\\\");
  if (!connection) {
    if (DWORD e = CheckPortsAndDriver(db, printer)) return e;
  }
  std::string sql = std::string("INSERT INTO printers (") + kPrinterColumns +
                    ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)";
  Statement st(db.get(), sql.c_str());
  BindPrinter(st, printer);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (DWORD e = db.Commit()) return e;
  if (!connection) WritePrinterKey(printer);
  return ERROR_SUCCESS;
}

// The first step tells the cases apart: done means no such row, a row is the answer, and anything
// else is a database failure. The output is written only on success. The other single-row getters
// follow the same pattern.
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

// Replaces all columns of the row, the name included, so a caller that wants to change one field
// must pass the current values of the others.
DWORD SpoolerStore::UpdatePrinter(std::u16string_view name, const PrinterRecord& printer) {
  if (!ValidPrinterName(printer.name)) return ERROR_INVALID_PRINTER_NAME;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (!Exists(db, "SELECT 1 FROM printers WHERE name = ?1", name)) return ERROR_INVALID_PRINTER_NAME;
  // Compares exact text, while the queries ignore ASCII case. Changing "front" to "Front"
  // therefore counts as a rename, and the data rows and the key take the new spelling.
  bool renamed = win32::Utf16ToUtf8(name) != win32::Utf16ToUtf8(printer.name);
  // Leaves the printer's own row out of the search. Under NOCASE, "Front" would otherwise find
  // "front" and a change of case alone would be refused as a duplicate.
  if (renamed && Exists(db, "SELECT 1 FROM printers WHERE name = ?1 AND name <> ?2", printer.name, name))
    return ERROR_PRINTER_ALREADY_EXISTS;
  if (!printer.name.starts_with(u"\\\\")) {
    if (DWORD e = CheckPortsAndDriver(db, printer)) return e;
  }
  // Parameter 1 is the new name and parameter 18 the old one, which still identifies the row when
  // the statement runs.
  std::string sql = std::string("UPDATE printers SET (") + kPrinterColumns +
                    ") = (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17) WHERE name = ?18";
  Statement st(db.get(), sql.c_str());
  BindPrinter(st, printer);
  st.Text(18, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // Printer data is tied to its printer by name alone, so its rows have to be moved in the same
  // transaction or they would be left under the old name.
  if (renamed) {
    Statement data(db.get(), "UPDATE printer_data SET printer = ?1 WHERE printer = ?2");
    data.Text(1, printer.name).Text(2, name);
    if (data.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  }
  if (DWORD e = db.Commit()) return e;
  if (!printer.name.starts_with(u"\\\\")) {
    if (renamed) DeletePrinterKey(name);
    WritePrinterKey(printer);
  }
  return ERROR_SUCCESS;
}

// The printer, its data and its jobs go in one transaction, so a failure at any step before the
// commit leaves all of them in place.
DWORD SpoolerStore::DeletePrinter(std::u16string_view name) {
  if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM printers WHERE name = ?1");
  st.Text(1, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // Checked before the next delete, which would overwrite the count.
  if (db.changes() == 0) return ERROR_INVALID_PRINTER_NAME;
  Statement data(db.get(), "DELETE FROM printer_data WHERE printer = ?1");
  data.Text(1, name);
  if (data.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // The queue's jobs go with it; the history keeps what became of them.
  std::vector<DWORD> jobs;
  // The ids are collected first, so rows are not deleted while the query that lists them is still
  // stepping. The same list serves to remove the files later.
  Statement list(db.get(), "SELECT id FROM jobs WHERE printer = ?1");
  list.Text(1, name);
  while (list.Step() == SQLITE_ROW) jobs.push_back(list.ColInt(0));
  for (DWORD id : jobs)
    if (DWORD e = MoveJobToHistory(db, id)) return e;
  if (DWORD e = db.Commit()) return e;
  // Done after the commit: a rollback would otherwise bring back jobs whose data is gone.
  for (DWORD id : jobs) RemoveSpoolFile(id);
  if (!name.starts_with(u"\\\\")) DeletePrinterKey(name);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::ListPrinters(std::vector<PrinterRecord>& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  std::string sql = std::string("SELECT ") + kPrinterColumns + " FROM printers ORDER BY name";
  Statement st(db.get(), sql.c_str());
  // The previous contents are dropped once the database is open. A failure partway leaves the rows
  // read so far, so the list counts only with ERROR_SUCCESS.
  out.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.push_back(ReadPrinter(st));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

DWORD SpoolerStore::AddPort(const PortRecord& port) {
  // Printers keep their ports as a comma-separated list, so a comma inside a port name would make
  // CheckPortsAndDriver look for two ports.
  if (port.name.empty() || port.name.find(u',') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (Exists(db, "SELECT 1 FROM ports WHERE name = ?1", port.name)) return ERROR_ALREADY_EXISTS;
  Statement st(db.get(), "INSERT INTO ports (name, monitor, description, device) VALUES (?1, ?2, ?3, ?4)");
  st.Text(1, port.name).Text(2, port.monitor).Text(3, port.description).Text(4, port.device);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (DWORD e = db.Commit()) return e;
  WritePortKey(port);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::GetPort(std::u16string_view name, PortRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT name, monitor, description, device FROM ports WHERE name = ?1");
  st.Text(1, name);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_UNKNOWN_PORT;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  // Relies on the query naming its columns in the order of PortRecord's fields.
  out = PortRecord{st.ColText(0), st.ColText(1), st.ColText(2), st.ColText(3)};
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::ListPorts(std::vector<PortRecord>& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT name, monitor, description, device FROM ports ORDER BY name");
  out.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW)
    out.push_back(PortRecord{st.ColText(0), st.ColText(1), st.ColText(2), st.ColText(3)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

DWORD SpoolerStore::DeletePort(std::u16string_view name) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM ports WHERE name = ?1");
  st.Text(1, name);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // A delete that matches no row is not an error to SQLite, so the count is what tells an unknown
  // port.
  if (db.changes() == 0) return ERROR_UNKNOWN_PORT;
  if (DWORD e = db.Commit()) return e;
  DeletePortKey(name);
  return ERROR_SUCCESS;
}

namespace {

// A list of texts in one column, a line each (file names and class ids hold no line ends).
std::u16string JoinLines(const std::vector<std::u16string>& list) {
  std::u16string text;
  for (const std::u16string& item : list) text += item + u'\n';
  return text;
}

// Undoes JoinLines: "a\nb\n" gives "a" and "b". Empty lines are skipped, so an empty item does not
// come back, and a last line without a line end is still taken.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> list;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    if (end > at) list.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return list;
}

}  // namespace

// Adding a driver again under the same name and environment replaces its row in full, where
// AddPrinter and AddPort would refuse the duplicate.
DWORD SpoolerStore::AddDriver(const DriverRecord& driver) {
  if (driver.name.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(),
               "INSERT OR REPLACE INTO drivers (name, environment, version, driver_path, data_file, config_file,"
               " monitor, help_file, dependent_files, default_datatype, manufacturer, inf_path, filter_classes)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  st.Text(1, driver.name).Text(2, driver.environment).Int(3, driver.version).Text(4, driver.driverPath);
  st.Text(5, driver.dataFile).Text(6, driver.configFile).Text(7, driver.monitor).Text(8, driver.helpFile);
  st.Text(9, JoinLines(driver.dependentFiles)).Text(10, driver.defaultDataType).Text(11, driver.manufacturer);
  st.Text(12, driver.infPath).Text(13, JoinLines(driver.filterClasses));
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (DWORD e = db.Commit()) return e;
  WriteDriverKey(driver);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::DeleteDriver(std::u16string_view name, std::u16string_view environment) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  DriverRecord gone;
  gone.name = std::u16string(name);
  gone.environment = std::u16string(environment);
  {
    // The version must be read before the row goes, because DeleteDriverKey is given a record that
    // holds it. If there is no row the delete below matches nothing and the call ends there. The
    // inner scope finishes this query before the delete starts.
    Statement version(db.get(), "SELECT version FROM drivers WHERE name = ?1 AND environment = ?2");
    version.Text(1, name).Text(2, environment);
    if (version.Step() == SQLITE_ROW) gone.version = version.ColInt(0);
  }
  Statement st(db.get(), "DELETE FROM drivers WHERE name = ?1 AND environment = ?2");
  st.Text(1, name).Text(2, environment);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (DWORD e = db.Commit()) return e;
  DeleteDriverKey(gone);
  return ERROR_SUCCESS;
}

namespace {

// Holds the whole query up to the table name; callers append their WHERE clause, which is why it
// starts with a blank. DriverOfRow depends on the column order.
constexpr char kDriverColumns[] =
    "SELECT name, environment, version, driver_path, data_file, config_file, monitor, help_file, dependent_files,"
    " default_datatype, manufacturer, inf_path, filter_classes FROM drivers";

DriverRecord DriverOfRow(Statement& st) {
  DriverRecord out;
  out.name = st.ColText(0);
  out.environment = st.ColText(1);
  out.version = st.ColInt(2);
  out.driverPath = st.ColText(3);
  out.dataFile = st.ColText(4);
  out.configFile = st.ColText(5);
  out.monitor = st.ColText(6);
  out.helpFile = st.ColText(7);
  out.dependentFiles = SplitLines(st.ColText(8));
  out.defaultDataType = st.ColText(9);
  out.manufacturer = st.ColText(10);
  out.infPath = st.ColText(11);
  out.filterClasses = SplitLines(st.ColText(12));
  return out;
}

}  // namespace

DWORD SpoolerStore::GetDriver(std::u16string_view name, std::u16string_view environment, DriverRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  const std::string sql = std::string(kDriverColumns) + " WHERE name = ?1 AND environment = ?2";
  Statement st(db.get(), sql.c_str());
  st.Text(1, name).Text(2, environment);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out = DriverOfRow(st);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::ListDrivers(std::u16string_view environment, std::vector<DriverRecord>& out) {
  // Cleared before the database is opened, so a store that cannot be opened leaves an empty list
  // and not the caller's old one.
  out.clear();
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  const std::string sql = std::string(kDriverColumns) + " WHERE environment = ?1 ORDER BY name";
  Statement st(db.get(), sql.c_str());
  st.Text(1, environment);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.push_back(DriverOfRow(st));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

// Setting a path again replaces the earlier one. There is no key to keep in step here, so the
// commit's result is the answer.
DWORD SpoolerStore::SetDriverDirectory(std::u16string_view environment, std::u16string_view path) {
  if (environment.empty() || path.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "INSERT OR REPLACE INTO driver_directories (environment, path) VALUES (?1, ?2)");
  st.Text(1, environment).Text(2, path);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

// A stored path wins. Without one, the default environment gets the built-in directory and other
// names are refused as invalid.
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
  // Folds ASCII case just as the NOCASE column does, so the fallback accepts the same spellings as
  // the query above.
  if (sqlite3_stricmp(win32::Utf16ToUtf8(environment).c_str(), win32::Utf16ToUtf8(kDefaultEnvironment).c_str()) != 0)
    return ERROR_INVALID_ENVIRONMENT;
  out = win32::Utf8ToUtf16(kDefaultDriverDirectory);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::SetPrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value,
                                   const PrinterDataValue& data) {
  if (key.empty()) return ERROR_INVALID_PARAMETER;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  // An empty printer name skips the check and stores data that belongs to no printer in the table.
  if (!printer.empty() && !Exists(db, "SELECT 1 FROM printers WHERE name = ?1", printer))
    return ERROR_INVALID_PRINTER_NAME;
  Statement st(db.get(),
               "INSERT OR REPLACE INTO printer_data (printer, key, value, type, data) VALUES (?1, ?2, ?3, ?4, ?5)");
  st.Text(1, printer).Text(2, key).Text(3, value).Int(4, data.type).Blob(5, data.data);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  return db.Commit();
}

// The printer is not looked up, so an unknown printer, key or value all give ERROR_FILE_NOT_FOUND.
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

// Matches all three parts exactly, apart from ASCII case: deleting a key's values takes one call
// for each.
DWORD SpoolerStore::DeletePrinterData(std::u16string_view printer, std::u16string_view key, std::u16string_view value) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "DELETE FROM printer_data WHERE printer = ?1 AND key = ?2 AND value = ?3");
  st.Text(1, printer).Text(2, key).Text(3, value);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_FILE_NOT_FOUND;
  return db.Commit();
}

namespace {

// The job writes of this process, counted, with the waiters for the next one.
struct JobChanges {
  // Guards count; waiters sleep on changed with it.
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the order of
// static initialization.
JobChanges& Changes() {
  static JobChanges changes;
  return changes;
}

// Counts a committed job write; passes the write's result on.
DWORD NoteJobChange(DWORD result) {
  // A failed write changes nothing, so it wakes nobody. Passing the result through lets callers
  // wrap their commit in one expression.
  if (result != ERROR_SUCCESS) return result;
  JobChanges& c = Changes();
  {
    // Raised under the lock, so a waiter cannot miss it between testing the count and going to
    // sleep. The lock is released before the notify so that woken threads need not wait for it.
    std::lock_guard guard(c.lock);
    ++c.count;
  }
  c.changed.notify_all();
  return result;
}

}  // namespace

// Meant to be read before looking at the jobs and then passed to WaitForJobChange: a write that
// falls between the look and the wait has already moved the count, so the wait returns at once.
// Writes by other processes do not show.
std::uint64_t SpoolerStore::JobChangeCount() {
  std::lock_guard guard(Changes().lock);
  return Changes().count;
}

// Returns true as soon as the count differs from seen, and false once the deadline has passed.
// With a timeout of 0 it tests the count once and does not sleep.
bool SpoolerStore::WaitForJobChange(std::uint64_t seen, DWORD timeoutMs) {
  JobChanges& c = Changes();
  // Summed in 64 bits, so a large timeout cannot wrap. The largest DWORD is an ordinary wait of
  // about 49.7 days, not an endless one.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::unique_lock guard(c.lock);
  while (c.count == seen) {
    if (GetTickCount64() >= deadline) return false;
    // A manual clock answers no budget of its own: look at it again after a moment.
    const DWORD budget = std::min<DWORD>(win32::CurrentClock().RealWaitBudget(deadline), 1000);
    // Releases the lock while asleep. A wake can come from a notify, from the end of the budget or
    // for no reason, so the loop tests the count and the clock again each time.
    c.changed.wait_for(guard, std::chrono::milliseconds(budget));
  }
  return true;
}

// Fills in the record's id and sets its size to 0. The row, the spool file and the commit come in
// that order, because the file is named after the id the insert assigns.
DWORD SpoolerStore::AddJob(JobRecord& job) {
  std::string folder = SpoolFolder();
  if (!win32::CreateFolders(folder)) return RPC_S_SERVER_UNAVAILABLE;
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (!Exists(db, "SELECT 1 FROM printers WHERE name = ?1", job.printer)) return ERROR_INVALID_PRINTER_NAME;
  // Size and pages start at 0 in the row, whatever the record holds.
  Statement st(db.get(),
               "INSERT INTO jobs (printer, machine, user, document, datatype, output_file, status_text, status,"
               " priority, size, pages, stage, submitted, owner_pid, owner_start)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0, ?10, ?11, ?12, ?13)");
  st.Text(1, job.printer).Text(2, job.machine).Text(3, job.user).Text(4, job.document).Text(5, job.datatype);
  st.Text(6, job.outputFile).Text(7, job.statusText).Int(8, job.status).Int(9, job.priority);
  st.Int(10, static_cast<DWORD>(job.stage)).Int(11, static_cast<std::int64_t>(job.submitted));
  st.Int(12, job.ownerPid).Int(13, job.ownerStart);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  std::int64_t id = db.get().LastInsertRowId();
  // An id must be positive and fit in 31 bits; returning here rolls the insert back.
  if (id <= 0 || id > 0x7FFFFFFF) return RPC_S_SERVER_UNAVAILABLE;
  job.id = static_cast<DWORD>(id);
  job.size = 0;
  // The spool file exists before the job is visible, so a reader never misses its data.
  std::ofstream file(JobDataPath(job.id), std::ios::binary | std::ios::trunc);
  // Returning before the commit drops the row, so no job appears without its file.
  if (!file) return RPC_S_SERVER_UNAVAILABLE;
  file.close();
  return NoteJobChange(db.Commit());
}

DWORD SpoolerStore::GetJob(DWORD id, JobRecord& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  std::string sql = std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id = ?1";
  Statement st(db.get(), sql.c_str());
  st.Int(1, id);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out = ReadJob(st);
  // Its place in the queue.
  Statement pos(db.get(),
                "SELECT count(*) FROM jobs WHERE printer = ?1 AND (priority > ?2 OR (priority = ?2 AND id <= ?3))");
  // Counts the job itself, so the first in the queue is 1. If jobs 7, 8 and 9 of one printer have
  // priorities 1, 5 and 1, the order is 8, 7, 9 and job 9 gets position 3. The test has to agree
  // with kJobOrder.
  pos.Text(1, out.printer).Int(2, out.priority).Int(3, out.id);
  if (pos.Step() != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out.position = pos.ColInt(0);
  return ERROR_SUCCESS;
}

DWORD SpoolerStore::ListJobs(std::u16string_view printer, std::vector<JobRecord>& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  std::string sql =
      std::string("SELECT ") + kJobColumns + " FROM jobs" + (printer.empty() ? "" : " WHERE printer = ?1") + kJobOrder;
  Statement st(db.get(), sql.c_str());
  // An empty printer name lists the jobs of all printers; the query then has no placeholder to
  // bind.
  if (!printer.empty()) st.Text(1, printer);
  out.clear();
  int rc;
  std::u16string last;
  DWORD position = 0;
  while ((rc = st.Step()) == SQLITE_ROW) {
    out.push_back(ReadJob(st));
    position = printer.empty() && out.back().printer != last ? 1 : position + 1;
    last = out.back().printer;
    out.back().position = position;
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

// Here an empty name does not stand for all printers as it does in ListJobs, and an unknown
// printer gives a count of 0 with success.
DWORD SpoolerStore::CountJobs(std::u16string_view printer, DWORD& count) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT count(*) FROM jobs WHERE printer = ?1");
  st.Text(1, printer);
  if (st.Step() != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  count = st.ColInt(0);
  return ERROR_SUCCESS;
}

// Writes the fields that change while a job is processed. Printer, machine, user, output file and
// submission time stay as submitted, and size is left to AppendJobData, so an older copy of the
// record cannot set it back.
DWORD SpoolerStore::UpdateJob(const JobRecord& job) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(),
               "UPDATE jobs SET document = ?2, datatype = ?3, status = ?4, status_text = ?5, priority = ?6,"
               " pages = ?7, stage = ?8, owner_pid = ?9, owner_start = ?10 WHERE id = ?1");
  st.Int(1, job.id).Text(2, job.document).Text(3, job.datatype).Int(4, job.status).Text(5, job.statusText);
  st.Int(6, job.priority).Int(7, job.pagesPrinted).Int(8, static_cast<DWORD>(job.stage));
  st.Int(9, job.ownerPid).Int(10, job.ownerStart);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // SQLite counts matched rows even when the values stay the same, so 0 means that there is no
  // such job.
  if (db.changes() == 0) return ERROR_INVALID_PARAMETER;
  return NoteJobChange(db.Commit());
}

// Touches status and text alone, so it cannot overwrite a stage or priority set meanwhile, as
// UpdateJob with an older record would.
DWORD SpoolerStore::SetJobStatus(DWORD id, DWORD status, std::u16string_view statusText) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "UPDATE jobs SET status = ?2, status_text = ?3 WHERE id = ?1");
  st.Int(1, id).Int(2, status).Text(3, statusText);
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_INVALID_PARAMETER;
  return NoteJobChange(db.Commit());
}

// Changes the stage alone. MoveJobToHistory later compares it with the printed stage to record the
// outcome.
DWORD SpoolerStore::SetJobStage(DWORD id, JobStage stage) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "UPDATE jobs SET stage = ?2 WHERE id = ?1");
  st.Int(1, id).Int(2, static_cast<DWORD>(stage));
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  if (db.changes() == 0) return ERROR_INVALID_PARAMETER;
  return NoteJobChange(db.Commit());
}

// Reads the size, appends to the file and stores the new size in one write transaction, so two
// writers cannot both start from the same total.
DWORD SpoolerStore::AppendJobData(DWORD id, const BYTE* data, DWORD size) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement get(db.get(), "SELECT size FROM jobs WHERE id = ?1");
  get.Int(1, id);
  int rc = get.Step();
  if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  // Added in 64 bits so that the limit can be tested: 0xFFFFFFF0 + 0x20 is 0x100000010 and is
  // refused, where 32 bits would wrap to 0x10.
  std::uint64_t total = static_cast<std::uint64_t>(get.ColumnInt(0)) + size;
  if (total > 0xFFFFFFFFu) return ERROR_DISK_FULL;  // a job's size is a DWORD
  // The bytes reach the file before the size that counts them, inside the write lock.
  std::ofstream file(JobDataPath(id), std::ios::binary | std::ios::app);
  if (!file) return ERROR_WRITE_FAULT;
  file.write(reinterpret_cast<const char*>(data), size);
  // Hands the buffered bytes to the system so that a write error shows in the test below. It does
  // not force them to disk.
  file.flush();
  if (!file) return ERROR_WRITE_FAULT;
  Statement st(db.get(), "UPDATE jobs SET size = ?2 WHERE id = ?1");
  st.Int(1, id).Int(2, static_cast<std::int64_t>(total));
  if (st.Step() != SQLITE_DONE) return RPC_S_SERVER_UNAVAILABLE;
  // Not passed through NoteJobChange, so added data does not wake the waiters.
  return db.Commit();
}

// Lists the values stored under exactly this key, ordered by name. An unknown printer or key gives
// an empty list with success.
DWORD SpoolerStore::ListPrinterData(std::u16string_view printer, std::u16string_view key,
                                    std::vector<std::pair<std::u16string, PrinterDataValue>>& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT value, type, data FROM printer_data WHERE printer = ?1 AND key = ?2 ORDER BY value");
  st.Text(1, printer).Text(2, key);
  out.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.emplace_back(st.ColText(0), PrinterDataValue{st.ColInt(1), st.ColBlob(2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : RPC_S_SERVER_UNAVAILABLE;
}

// Built from the id alone, as in jobs/12.spl for job 12, so it does not depend on the printer's
// name.
std::string SpoolerStore::JobDataPath(DWORD id) { return SpoolFolder() + "/" + std::to_string(id) + ".spl"; }

// The job's last state moves to the history in the same transaction that removes its row, so
// GetJobOutcome can answer from the moment the job leaves the queue.
DWORD SpoolerStore::DeleteJob(DWORD id) {
  Database db(Database::kWrite);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  if (DWORD e = MoveJobToHistory(db, id)) return e;
  if (DWORD e = db.Commit()) return e;
  RemoveSpoolFile(id);
  // The commit has already succeeded, so this just counts the change. Coming last, it wakes
  // waiters after the attempt to remove the file.
  return NoteJobChange(ERROR_SUCCESS);
}

// Looks in the history alone, so a job still in the queue gives the same ERROR_INVALID_PARAMETER
// as an unknown id.
DWORD SpoolerStore::GetJobOutcome(DWORD id, JobOutcome& out) {
  Database db(Database::kRead);
  if (!db.ok()) return RPC_S_SERVER_UNAVAILABLE;
  Statement st(db.get(), "SELECT id, printer, document, status, status_text, printed FROM job_history WHERE id = ?1");
  st.Int(1, id);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
  if (rc != SQLITE_ROW) return RPC_S_SERVER_UNAVAILABLE;
  out.id = st.ColInt(0);
  out.printer = st.ColText(1);
  out.document = st.ColText(2);
  out.status = st.ColInt(3);
  out.statusText = st.ColText(4);
  out.printed = st.ColInt(5) != 0;
  return ERROR_SUCCESS;
}

}  // namespace spooler
