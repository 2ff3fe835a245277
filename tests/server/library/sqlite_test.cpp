/*
 * Runs the SQLite wrapper against the real library and checks what binding stores, what typed
 * column reads return or report, which error texts come through, and how transactions and
 * statement scopes end. Cases that need a file, or two connections to one database, take a
 * temporary folder from the fixture; the others work on an in-memory database. Expected messages
 * are compared in full, so a change in SQLite's wording fails here too. Statements and
 * transactions are declared after their Database and are therefore destroyed before it.
 */
#include "server/library/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.hpp"

namespace korvel_server::sqlite {
namespace {

// Gives each test a fresh folder, so a database file left by one test cannot be opened by the
// next. Removing the folder as a whole also takes any journal that SQLite put beside t.db.
class SqliteFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = korvel_test::make_temp_dir("korvel-sqlite-"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path() const { return dir_ + "/t.db"; }

  std::string dir_;
};

// Every open of ":memory:" makes a separate, empty database that lives as long as its connection,
// so tests using this share no tables.
Database memory() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db) << db.error().full();
  return *std::move(db);
}

// Expects a table named t. An aggregate without GROUP BY yields exactly one row even when the
// table is empty, so the single step must find a row, and an empty table gives 0.
std::int64_t count(Database& db) {
  auto s = db.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(s) << s.error().full();
  EXPECT_TRUE(*s->step());
  return s->column_int64(0);
}

TEST(Sqlite, BoundValuesAreStoredVerbatimNeverAsSql) {
  Database db = memory();
  // The column has no declared type, so SQLite applies no conversion and a stored value keeps the
  // type it was bound with.
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  // Texts that would change the statement if they were ever pasted into it.
  const std::string texts[] = {"'); DROP TABLE t; --", "a\"b", "?1", std::string("nul\0inside", 10), "",
                               "Ванпанчмен"};
  // Prepared once and run for each text, so the SQL is parsed before any of the values is seen.
  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert) << insert.error().full();
  for (const auto& text : texts) {
    // SQLite refuses to bind to a statement that has been stepped and not reset. The scope ends
    // with each turn of the loop and leaves the statement ready for the next bind.
    Statement::Scope scope(*insert);
    ASSERT_TRUE(insert->bind(1, std::string_view(text)));
    EXPECT_EQ(*insert->execute(), 1);
  }
  // Rowids rise with each insert into this fresh table, so the rows come back in the order of the
  // array.
  auto select = db.prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  for (const auto& text : texts) {
    ASSERT_TRUE(*select->step());
    // The type matters most for the empty string, which must come back as TEXT of length zero and
    // not as NULL.
    EXPECT_EQ(select->column_type(0), Type::text);
    EXPECT_EQ(select->column_text(0), text);
  }
  EXPECT_FALSE(*select->step());
}

TEST(Sqlite, StrictReadersNameTheColumnAndTheClass) {
  Database db = memory();
  // One row with a column for each case, numbered from 0. In the last one, C3 opens a two-byte
  // UTF-8 sequence but 28 is no continuation byte; the CAST relabels the bytes as TEXT without
  // checking them.
  auto s = db.prepare("SELECT 7 AS i, 2.5 AS r, 'x' AS t, NULL AS n, X'00' AS b, CAST(X'C328' AS TEXT) AS bad");
  ASSERT_TRUE(s) << s.error().full();
  ASSERT_TRUE(*s->step());

  EXPECT_EQ(*s->integer(0), 7);
  EXPECT_EQ(*s->real(0), 7.0);  // an INTEGER is converted where a REAL is read
  EXPECT_EQ(*s->real(1), 2.5);
  EXPECT_EQ(*s->text(2), "x");
  // The outer result is a success and the inner optional is empty: NULL is a valid answer for the
  // optional readers, while the plain ones report it as an error.
  EXPECT_EQ(*s->optional_integer(3), std::nullopt);
  EXPECT_EQ(*s->optional_text(3), std::nullopt);
  EXPECT_EQ(*s->optional_real(3), std::nullopt);
  EXPECT_EQ(*s->optional_text(2), "x");

  // Conversion goes one way only: 7 may be read as 7.0, but 2.5 is not cut down to an integer.
  EXPECT_EQ(s->integer(1).error().message(), "column r: expected INTEGER, found REAL");
  EXPECT_EQ(s->integer(3).error().message(), "column n: expected INTEGER, found NULL");
  EXPECT_EQ(s->text(0).error().message(), "column i: expected TEXT, found INTEGER");
  EXPECT_EQ(s->text(3).error().message(), "column n: expected TEXT, found NULL");
  EXPECT_EQ(s->text(4).error().message(), "column b: expected TEXT, found BLOB");
  EXPECT_EQ(s->text(5).error().message(), "column bad: invalid UTF-8");
  EXPECT_EQ(s->optional_text(5).error().message(), "column bad: invalid UTF-8");
  EXPECT_EQ(s->real(2).error().message(), "column t: expected REAL, found TEXT");
  // The optional readers let NULL through and nothing else, so a wrong type is still an error.
  EXPECT_EQ(s->optional_integer(2).error().message(), "column t: expected INTEGER, found TEXT");
}

TEST(Sqlite, FailuresCarrySqlitesOwnMessage) {
  Database db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER NOT NULL)"));

  auto syntax = db.prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message(), "near \"SELEC\": syntax error");

  auto missing = db.prepare("SELECT v FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such table: nowhere");

  // A second statement in one text would silently never run.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  // Blank space after the semicolon is not a second statement, so this text is accepted.
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));

  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert);
  auto null = insert->execute();  // ?1 left unbound is NULL
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message(), "NOT NULL constraint failed: t.v");
  // Without the reset SQLite would reject the next bind as misuse, before it looked at the index.
  insert->reset();
  // The statement has the single parameter ?1, so index 2 does not exist; SQLite words this as a
  // column error for parameters too.
  auto range = insert->bind(2, std::int64_t{1});
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().message(), "column index out of range");

  // Unlike prepare, exec runs several statements from one text. The first insert is valid, so the
  // message comes from the second.
  auto batch = db.exec("INSERT INTO t (v) VALUES (1); INSERT INTO t (v) VALUES (NULL)");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "NOT NULL constraint failed: t.v");
}

TEST_F(SqliteFile, OpenRefusesWhatItCannotOpen) {
  // SQLite can create a database file but not the folders above it.
  auto missing_folder = Database::open(dir_ + "/no/such/folder/t.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(), "unable to open database file");

  // The folder exists and the file does not, so only the create option decides the outcome; the
  // refusal must not leave an empty file behind.
  auto no_create = Database::open(path(), {.create = false});
  ASSERT_FALSE(no_create);
  EXPECT_FALSE(std::filesystem::exists(path()));

  auto made = Database::open(path());
  ASSERT_TRUE(made) << made.error().full();
  EXPECT_TRUE(made->exec("CREATE TABLE t (v)"));
  EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Database db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  {
    // Never committed: leaving the block destroys tx, which rolls the insert back.
    auto tx = Transaction::deferred(db);
    ASSERT_TRUE(tx) << tx.error().full();
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db), 0);
  {
    auto tx = Transaction::deferred(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // once only
  }
  EXPECT_EQ(count(db), 1);

  // A transaction cannot be begun inside another.
  auto outer = Transaction::deferred(db);
  ASSERT_TRUE(outer);
  // SQLite has no nested BEGIN. The refusal is returned as an error, so code that may already be
  // inside a transaction must check the result.
  auto inner = Transaction::deferred(db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message(), "cannot start a transaction within a transaction");
}

TEST(Sqlite, FailedCommitIsRolledBack) {
  Database db = memory();
  // A deferred foreign key is checked at COMMIT, which then fails and leaves the transaction open.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON;"
                      "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE t (v REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"));
  {
    auto tx = Transaction::deferred(db);
    ASSERT_TRUE(tx);
    // No row of p has id 5, yet the insert succeeds because the check is put off until COMMIT.
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (5)"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), "FOREIGN KEY constraint failed");
    // The destructor must therefore roll back after a failed commit as well; otherwise the
    // connection would stay inside the transaction beyond the block.
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db), 0);
}

TEST_F(SqliteFile, ScopeEndsTheReadOfAnUnfinishedSelect) {
  // In the rollback journal a connection that is half-way through a SELECT keeps its shared lock,
  // so no other connection may write until the statement is reset.
  auto reader = Database::open(path());
  auto writer = Database::open(path());
  ASSERT_TRUE(reader && writer);
  // Two rows are needed: after one step the SELECT still has a row to give and so keeps its lock.
  ASSERT_TRUE(writer->exec("CREATE TABLE t (v); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  auto select = reader->prepare("SELECT v FROM t");
  ASSERT_TRUE(select);
  {
    Statement::Scope scope(*select);
    ASSERT_TRUE(*select->step());
    auto blocked = writer->exec("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "database is locked");
  }
  // The statement itself is still alive here, so it is the end of the scope that released the
  // lock.
  EXPECT_TRUE(writer->exec("INSERT INTO t VALUES (3)"));
}

}  // namespace
}  // namespace korvel_server::sqlite
