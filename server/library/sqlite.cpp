/*
 * Drives SQLite's C API for a connection, its statements and a rollback guard. A connection
 * compiles SQL into a statement, which is bound, stepped to a row, read by column, then reset for
 * its next run; failure codes become Error values carrying SQLite's message. Statements keep the
 * raw connection pointer, so they go on working after their Database object is moved, while a
 * Transaction points at the Database object itself, which must stay in place until the guard is
 * done. Moved-from objects hold null, which the finalise and close calls accept.
 */
#include "server/library/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace korvel_server::sqlite {

using korvel_core::Error;
using korvel_core::ErrorKind;

namespace {

// SQLite's own text for the connection's last failure (callers hold the connection exclusively,
// so it is the failure just seen), or the generic text of the code without a connection.
Error error_of(sqlite3* db, int code) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error(text != nullptr ? text : "unknown SQLite error", ErrorKind::io);
}

}  // namespace

std::string_view type_name(Type type) noexcept {
  switch (type) {
    case Type::integer: return "INTEGER";
    case Type::real: return "REAL";
    case Type::text: return "TEXT";
    case Type::blob: return "BLOB";
    case Type::null: return "NULL";
  }
  return "?";
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalise the handle and then store it back, leaving
  // a pointer to a freed statement.
  if (this != &other) {
    sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

Error Statement::error(int code) const { return error_of(db_, code); }

Status Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(handle_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Status Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(handle_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go right away.
  int rc = sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(handle_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

// Rows are stepped over and dropped, so a statement that also yields rows, such as an INSERT with
// RETURNING, still runs to its end. A failed step returns at once and leaves the statement for the
// caller to reset.
Result<std::int64_t> Statement::execute() {
  for (;;) {
    bool row = KORVEL_TRY(step());
    if (!row) break;
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() noexcept {
  // The code sqlite3_reset returns repeats the failure of the last step, which `step` has already
  // reported, so it is dropped. Resetting alone keeps the bound values, hence the second call.
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

int Statement::column_count() const noexcept { return sqlite3_column_count(handle_); }

std::string_view Statement::column_name(int column) const noexcept {
  const char* name = sqlite3_column_name(handle_, column);
  return name != nullptr ? std::string_view(name) : std::string_view("?");
}

// Ask for the type before reading the value: SQLite's getters may convert the column in place,
// after which the reported type is undefined. The strict readers below check it first.
Type Statement::column_type(int column) const noexcept {
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_INTEGER: return Type::integer;
    case SQLITE_FLOAT: return Type::real;
    case SQLITE_TEXT: return Type::text;
    case SQLITE_BLOB: return Type::blob;
    default: return Type::null;
  }
}

std::int64_t Statement::column_int64(int column) const noexcept { return sqlite3_column_int64(handle_, column); }

double Statement::column_double(int column) const noexcept { return sqlite3_column_double(handle_, column); }

std::string_view Statement::column_text(int column) const noexcept {
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return {};
  // The length is taken after the text, since fetching the text may convert the value and change
  // its byte count. Passing it explicitly keeps the bytes after an embedded zero.
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

Error Statement::column_error(int column, std::string_view what) const {
  return Error(fmt::format("column {}: {}", column_name(column), what), ErrorKind::parse);
}

namespace {

Error wrong_type(const Statement& s, int column, std::string_view expected) {
  return s.column_error(column, fmt::format("expected {}, found {}", expected, type_name(s.column_type(column))));
}

}  // namespace

Result<std::int64_t> Statement::integer(int column) const {
  if (column_type(column) != Type::integer) return std::unexpected(wrong_type(*this, column, "INTEGER"));
  return column_int64(column);
}

Result<std::string_view> Statement::text(int column) const {
  // The type test comes first because column_text would turn a number into its digits, so an
  // INTEGER 42 would pass as "42".
  if (column_type(column) != Type::text) return std::unexpected(wrong_type(*this, column, "TEXT"));
  std::string_view value = column_text(column);
  if (!korvel_core::utf8::is_valid(value)) return std::unexpected(column_error(column, "invalid UTF-8"));
  return value;
}

Result<double> Statement::real(int column) const {
  switch (column_type(column)) {
    case Type::real: return column_double(column);
    // Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Type::integer: return static_cast<double>(column_int64(column));
    default: return std::unexpected(wrong_type(*this, column, "REAL"));
  }
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (column_type(column) == Type::null) return std::nullopt;
  return integer(column);
}

Result<std::optional<std::string_view>> Statement::optional_text(int column) const {
  if (column_type(column) == Type::null) return std::nullopt;
  return text(column);
}

Result<std::optional<double>> Statement::optional_real(int column) const {
  if (column_type(column) == Type::null) return std::nullopt;
  return real(column);
}

// ---- Database ----

Result<Database> Database::open(const std::string& path, OpenFlags flags) {
  int mode = SQLITE_OPEN_READWRITE;
  if (flags.create) mode |= SQLITE_OPEN_CREATE;
  if (flags.uri) mode |= SQLITE_OPEN_URI;
  mode |= flags.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, mode, nullptr);
  // Even a failed open usually hands back a connection, which carries the message and must be
  // closed; owning it first takes care of both.
  Database db(handle);
  if (rc != SQLITE_OK) return std::unexpected(error_of(handle, rc));
  return db;
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until the last statement is finalised, so members may go in any order.
Database::~Database() { sqlite3_close_v2(handle_); }

Error Database::error(int code) const { return error_of(handle_, code); }

Status Database::exec(Sql sql) {
  // sqlite3_exec needs a terminated text; an Sql always comes from a literal, which is one.
  char* message = nullptr;
  // sqlite3_exec stops at the first statement that fails. Earlier ones in the batch keep their
  // effect unless a surrounding transaction is rolled back.
  int rc = sqlite3_exec(handle_, sql.text().data(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error e(message != nullptr ? message : sqlite3_errstr(rc), ErrorKind::io);
  sqlite3_free(message);
  return std::unexpected(std::move(e));
}

Result<Statement> Database::prepare(Sql sql, bool persistent) {
  sqlite3_stmt* handle = nullptr;
  const char* tail = nullptr;
  unsigned prep_flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(handle_, sql.text().data(), static_cast<int>(sql.text().size()), prep_flags,
                              &handle, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // SQLite reports success with a null handle for a text holding just blanks or comments.
  if (handle == nullptr) return korvel_core::fail("sqlite: empty statement");
  // Owned before the tail check, so an early return below also finalises the statement.
  Statement statement(handle, handle_);
  // One statement per Sql: a second one would silently never run.
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    // SQLite leaves `tail` just past the first statement: after "SELECT 1;\n" the newline remains
    // and the text passes, while "SELECT 1; SELECT 2" is refused at the second S. A trailing
    // comment is refused as well.
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
      return korvel_core::fail("sqlite: more than one statement in one prepare");
  }
  return statement;
}

std::int64_t Database::changes() const noexcept { return sqlite3_changes64(handle_); }

bool Database::in_transaction() const noexcept { return sqlite3_get_autocommit(handle_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::deferred(Database& db) {
  // A deferred BEGIN takes no lock; the first read or write does, so a busy database shows up
  // there rather than here.
  KORVEL_TRY(db.exec("BEGIN DEFERRED"));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (db_ == nullptr) return korvel_core::fail("sqlite: no open transaction");
  KORVEL_TRY(db_->exec("COMMIT"));
  // Reached only after COMMIT has succeeded. After a failure the pointer stays set, so the
  // destructor still rolls back and `commit` may be called again.
  db_ = nullptr;
  return {};
}

}  // namespace korvel_server::sqlite
