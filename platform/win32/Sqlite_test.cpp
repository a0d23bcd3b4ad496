#include "win32/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/TestRoot.h"

namespace {

using win32::sqlite::Database;
using win32::sqlite::Statement;
using win32::sqlite::WriteTransaction;

std::int64_t Count(Database& db) {
  Statement st(db, "SELECT count(*) FROM t");
  EXPECT_EQ(st.Step(), SQLITE_ROW);
  return st.ColumnInt(0);
}

// A write transaction keeps its rows only when committed; leaving its scope rolls back.
TEST(Sqlite, WriteTransactionRollsBackUnlessCommitted) {
  Database db;
  ASSERT_EQ(db.Open(testsupport::MakeTempFolder("sqlite") + "/t.db"), SQLITE_OK);
  ASSERT_EQ(db.Exec("CREATE TABLE t (v INTEGER, s TEXT, b BLOB);"), SQLITE_OK);
  {
    WriteTransaction tx(db);
    ASSERT_EQ(tx.Status(), SQLITE_OK);
    Statement st(db, "INSERT INTO t (v) VALUES (?1)");
    ASSERT_EQ(st.BindInt(1, 1).Run(), SQLITE_OK);
    EXPECT_TRUE(db.InTransaction());
  }
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Count(db), 0);
  {
    WriteTransaction tx(db);
    Statement st(db, "INSERT INTO t (v, s, b) VALUES (?1, ?2, ?3)");
    ASSERT_EQ(st.BindInt(1, 7).BindText16(2, u"Kart\u00e9").BindBlob16(3, u"ab").Run(), SQLITE_OK);
    ASSERT_EQ(tx.Commit(), SQLITE_OK);
  }
  EXPECT_EQ(Count(db), 1);
  Statement read(db, "SELECT v, s, b FROM t");
  ASSERT_EQ(read.Step(), SQLITE_ROW);
  EXPECT_EQ(read.ColumnInt(0), 7);
  EXPECT_EQ(read.ColumnText16(1), u"Kart\u00e9");
  EXPECT_EQ(read.ColumnBlob16(2), u"ab");
  // A statement that does not prepare reports its error from every step, never crashes.
  Statement bad(db, "SELECT FROM nowhere");
  EXPECT_FALSE(bad.Ok());
  EXPECT_NE(bad.Step(), SQLITE_ROW);
}

// Two connections: the second writer waits out the first one's transaction (busy time-out)
// instead of failing at once.
TEST(Sqlite, SecondWriterWaitsForTheFirst) {
  std::string file = testsupport::MakeTempFolder("sqlite") + "/t.db";
  Database a, b;
  ASSERT_EQ(a.Open(file), SQLITE_OK);
  ASSERT_EQ(b.Open(file), SQLITE_OK);
  ASSERT_EQ(a.Exec("CREATE TABLE t (v INTEGER);"), SQLITE_OK);
  auto tx = std::make_unique<WriteTransaction>(a);
  ASSERT_EQ(tx->Status(), SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tx->Commit(), SQLITE_OK);
  });
  WriteTransaction second(b);
  EXPECT_EQ(second.Status(), SQLITE_OK);
  EXPECT_EQ(second.Commit(), SQLITE_OK);
  release.join();
}

}  // namespace
