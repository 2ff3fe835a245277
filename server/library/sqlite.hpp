// A thin RAII layer over SQLite's C API: a connection, prepared statements whose values are only
// ever bound as parameters, and a transaction guard that rolls back unless committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvel_server::sqlite {

using korvel_core::Result;
using korvel_core::Status;

// The text of one statement or batch. It can only be made from a string literal at compile time,
// so no value from outside can ever be formatted into SQL: values go through `Statement::bind`.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text, N - 1) {  // NOLINT: implicit by design
    if (text[N - 1] != '\0') throw "an SQL text is a string literal";
  }
  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The storage class of a column value in the current row.
enum class Type { integer, real, text, blob, null };
std::string_view type_name(Type type) noexcept;

class Database;

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2... in the statement text.
  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind_null(int index);

  // Advances to the next row: true when one is ready, false when the statement has finished.
  Result<bool> step();
  // Runs the statement to its end and returns how many rows it changed.
  Result<std::int64_t> execute();
  // Makes the statement ready to run again, with every parameter unbound. It also ends the read
  // that an unfinished SELECT holds open.
  void reset() noexcept;

  // Columns of the current row, numbered from 0.
  int column_count() const noexcept;
  std::string_view column_name(int column) const noexcept;
  Type column_type(int column) const noexcept;
  std::int64_t column_int64(int column) const noexcept;
  double column_double(int column) const noexcept;
  // The bytes of a TEXT value as stored, valid until the row changes; empty for NULL.
  std::string_view column_text(int column) const noexcept;

  // Strict readers of the current row: a value of another storage class, or a text that is not
  // valid UTF-8, is an error naming the column. The views stay valid until the row changes.
  Result<std::int64_t> integer(int column) const;
  Result<std::string_view> text(int column) const;
  Result<double> real(int column) const;  // REAL, or INTEGER converted
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::optional<std::string_view>> optional_text(int column) const;
  Result<std::optional<double>> optional_real(int column) const;
  // "column {name}: {what}", for a value that breaks a rule of the caller's own.
  korvel_core::Error column_error(int column, std::string_view what) const;

  // Resets the statement when the scope ends, so a cached statement never stays half-run.
  class Scope {
   public:
    explicit Scope(Statement& statement) noexcept : statement_(&statement) { statement_->reset(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { statement_->reset(); }

   private:
    Statement* statement_;
  };

 private:
  friend class Database;
  Statement(sqlite3_stmt* handle, sqlite3* db) noexcept : handle_(handle), db_(db) {}
  korvel_core::Error error(int code) const;

  sqlite3_stmt* handle_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Database {
 public:
  struct OpenFlags {
    bool create = true;       // create the file when missing
    bool uri = false;         // "file:" names are read as URIs
    bool no_mutex = false;    // no connection mutex of SQLite's own: the caller serialises use
  };

  // Opens (read-write) the database at `path`; ":memory:" gives a private in-memory one.
  static Result<Database> open(const std::string& path, OpenFlags flags);
  static Result<Database> open(const std::string& path) { return open(path, OpenFlags{}); }

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs a batch of statements that take no parameters.
  Status exec(Sql sql);
  // Compiles one statement. `persistent` hints that it will be kept and run many times.
  Result<Statement> prepare(Sql sql, bool persistent = false);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  bool in_transaction() const noexcept;

 private:
  explicit Database(sqlite3* handle) noexcept : handle_(handle) {}
  korvel_core::Error error(int code) const;

  sqlite3* handle_ = nullptr;
};

// An open transaction. Destroyed before `commit` succeeds, it rolls back (ignoring the rollback's
// own error), so every early return leaves the database as it was.
class Transaction {
 public:
  // "BEGIN DEFERRED"
  static Result<Transaction> deferred(Database& db);

  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // "COMMIT". When it fails the transaction is still rolled back when the guard goes.
  Status commit();

 private:
  explicit Transaction(Database& db) noexcept : db_(&db) {}
  Database* db_;  // null once committed or moved from
};

}  // namespace korvel_server::sqlite
