#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/sqlite.hpp"
#include "store/txn.hpp"
#include "support/temp_dir.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

TEST(Sqlite, ExecuteBoundCountsChangesAndRefusesRows) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  db.exec_batch("CREATE TABLE t(a INTEGER, b TEXT)");
  EXPECT_EQ(sql_execute(db, "INSERT INTO t(a, b) VALUES(?1, ?2)", {std::int64_t{1}, std::string_view("x")}), 1);
  EXPECT_THROW(sql_execute(db, "INSERT INTO t(a) VALUES(?1)", {}), AppError);
  EXPECT_THROW(sql_execute(db, "SELECT a FROM t", {}), AppError);
}

TEST(Sqlite, TextWithNulIsBoundWithItsLength) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  db.exec_batch("CREATE TABLE t(b TEXT)");
  std::string local("\0local/Lists", 12);
  sql_execute(db, "INSERT INTO t(b) VALUES(?1)", {std::string_view(local)});
  Stmt& st = db.cached("SELECT b, length(CAST(b AS BLOB)) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), local);
  EXPECT_EQ(st.get_i64(1), 12);
}

TEST(Txn, HooksFollowTheOutcome) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  db.exec_batch("CREATE TABLE t(a INTEGER)");
  int committed = 0, rolled = 0;
  {
    Txn txn(db);
    sql_execute(db, "INSERT INTO t(a) VALUES(1)");
    txn.after_commit([&] { ++committed; });
    txn.on_rollback([&] { ++rolled; });
  }
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(rolled, 1);
  {
    Txn txn(db);
    sql_execute(db, "INSERT INTO t(a) VALUES(2)");
    txn.after_commit([&] { ++committed; });
    txn.on_rollback([&] { ++rolled; });
    txn.commit();
  }
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(rolled, 1);
  Stmt& st = db.cached("SELECT count(*) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_i64(0), 1);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

TEST(Sqlite, StatementCacheKeepsTheMostRecentlyUsed) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  Stmt& first = db.cached("SELECT 0");
  for (size_t i = 1; i <= Db::kCacheCapacity + 5; ++i) {
    db.cached("SELECT " + std::to_string(i));
    if (i % 10 == 0) {
      ASSERT_EQ(&db.cached("SELECT 0"), &first);  // kept alive by use
    }
  }
  Stmt& again = db.cached("SELECT 0");
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.get_i64(0), 0);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

TEST(Txn, AFailedFileFlushKeepsTheCommitFromHappening) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  db.exec_batch("CREATE TABLE t(a INTEGER)");
  bool rolled = false;
  {
    Txn txn(db);
    sql_execute(db, "INSERT INTO t(a) VALUES(1)");
    txn.on_rollback([&] { rolled = true; });
    txn.sync_files_before_commit(dir / "gone");
    EXPECT_THROW(txn.commit(), AppError);
  }
  EXPECT_TRUE(rolled);
  Stmt& st = db.cached("SELECT count(*) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_i64(0), 0);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// A savepoint's hooks follow its own outcome; the transaction's hooks from before it wait for the
// transaction's end, and a released savepoint's hooks become the transaction's.
TEST(Txn, SavepointHooksFollowTheSavepoint) {
  test::TempDir dir;
  Db db = Db::open_file(dir / "t.db");
  db.exec_batch("CREATE TABLE t(a INTEGER)");
  std::vector<std::string> ran;
  auto hook = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  {
    Txn txn(db);
    sql_execute(db, "INSERT INTO t(a) VALUES(1)");
    txn.after_commit(hook("commit 1"));
    txn.on_rollback(hook("rollback 1"));
    {
      Savepoint undone(txn);
      sql_execute(db, "INSERT INTO t(a) VALUES(2)");
      txn.after_commit(hook("commit 2"));
      txn.on_rollback(hook("rollback 2"));
      {
        Savepoint inner(txn);
        sql_execute(db, "INSERT INTO t(a) VALUES(3)");
        txn.on_rollback(hook("rollback 3"));
        inner.release();
      }
      undone.rollback();
      EXPECT_EQ(ran, (std::vector<std::string>{"rollback 2", "rollback 3"}));
    }
    {
      Savepoint kept(txn);
      sql_execute(db, "INSERT INTO t(a) VALUES(4)");
      txn.after_commit(hook("commit 4"));
      txn.on_rollback(hook("rollback 4"));
      kept.release();
    }
    {
      Savepoint dropped(txn);  // goes without release: rolled back
      sql_execute(db, "INSERT INTO t(a) VALUES(5)");
      txn.on_rollback(hook("rollback 5"));
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"rollback 2", "rollback 3", "rollback 5"}));
    ran.clear();
    txn.commit();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"commit 1", "commit 4"}));
  Stmt& st = db.cached("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "1,4");
  st.reset();

  ran.clear();
  {
    Txn txn(db);
    Savepoint kept(txn);
    txn.on_rollback(hook("rollback 6"));
    kept.release();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"rollback 6"}));
}

}  // namespace
}  // namespace qs
