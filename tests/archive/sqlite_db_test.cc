// The checked layer over SQLite: a failed prepare or bind keeps the reason
// of the call that failed, a failed bind stops the step, and a transaction
// left uncommitted is rolled back.
#include "archive/sqlite_db.h"

#include <gtest/gtest.h>

namespace tz4 {
namespace {

TEST(SqliteDbTest, FailedPrepareAndBindKeepTheirOwnReason) {
  SqliteDb db;
  ASSERT_TRUE(db.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(x INTEGER NOT NULL)"));

  SqliteStatement missing = db.Prepare("SELECT x FROM nowhere");
  EXPECT_FALSE(missing);
  EXPECT_EQ(db.failure().message, "no such table: nowhere");
  EXPECT_NE(db.failure().call.find("preparing SELECT x FROM nowhere"), std::string::npos);
  EXPECT_EQ(missing.Next(), SqliteStatement::Step::kError);

  // A bind past the statement's parameters: the step does not run (the
  // row would be inserted with NULL otherwise), and the reason is the
  // bind's, not the later calls'.
  SqliteStatement insert = db.Prepare("INSERT INTO t(x) VALUES(?)");
  ASSERT_TRUE(insert);
  insert.Bind(2, std::int64_t{7});
  ASSERT_TRUE(db.QueryInt("SELECT count(*) FROM t"));
  EXPECT_EQ(insert.Next(), SqliteStatement::Step::kError);
  EXPECT_EQ(db.failure().code, SQLITE_RANGE);
  EXPECT_EQ(db.failure().message, "column index out of range");
  EXPECT_EQ(db.failure().call, "binding parameter 2");
  insert.Reset();

  // A step that fails says SQLite's reason for it.
  EXPECT_FALSE(insert.Run());  // x unbound: NULL
  EXPECT_EQ(db.failure_code(), SQLITE_CONSTRAINT);
  EXPECT_NE(db.failure().message.find("NOT NULL"), std::string::npos) << db.failure().message;
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 0);
}

TEST(SqliteDbTest, TransactionRollsBackUnlessCommitted) {
  SqliteDb db;
  ASSERT_TRUE(db.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(x)"));
  {
    SqliteTransaction abandoned(db, SqliteTransaction::Kind::kWrite);
    ASSERT_TRUE(abandoned.begun());
    ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(1)"));
  }
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 0);
  {
    SqliteTransaction kept(db, SqliteTransaction::Kind::kWrite);
    ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(2)"));
    ASSERT_TRUE(kept.Commit());
  }
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 1);
}

}  // namespace
}  // namespace tz4
