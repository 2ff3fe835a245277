/*
 * Keeps the user's titles in one SQLite table, using statements that are compiled once and reused.
 * A call takes Impl's mutex, gets its statement from a slot, binds and steps it, and a Scope ends
 * the use; helpers that expect the lock to be held do not take it. Saves, updates and imports
 * write through upsert_statement after settling added_at and updated_at themselves. Saving an
 * entry with no status and neither flag deletes its row. Callbacks and test hooks run under the
 * mutex, so they must not call back into the same database.
 */
#include "server/library/library.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/files.hpp"
#include "server/library/library_testing.hpp"
#include "server/library/sqlite.hpp"

namespace korvel_server::library {

using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::fail;
using korvel_core::Status;

namespace {

// The statement texts. Every value reaches them as a bound parameter.

constexpr sqlite::Sql schema_batch =
    "\n"
    "CREATE TABLE IF NOT EXISTS library (\n"
    "    id          INTEGER PRIMARY KEY,\n"
    "    title       TEXT    NOT NULL DEFAULT '',\n"
    "    name        TEXT    NOT NULL DEFAULT '',\n"
    "    poster      TEXT    NOT NULL DEFAULT '',\n"
    "    poster_full TEXT    NOT NULL DEFAULT '',\n"
    "    kind        TEXT,\n"
    "    year        INTEGER,\n"
    "    score       REAL,\n"
    "    episodes    INTEGER NOT NULL DEFAULT 0,\n"
    "    status      TEXT    CHECK (status IS NULL OR status IN ('planned','watching','completed','dropped')),\n"
    "    liked       INTEGER NOT NULL DEFAULT 0,\n"
    "    favorite    INTEGER NOT NULL DEFAULT 0,\n"
    "    added_at    INTEGER NOT NULL,\n"
    "    updated_at  INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS library_status ON library (status);\n";

// Added after the table existed; on every later open it fails because the column is there.
constexpr sqlite::Sql add_episodes_aired = "ALTER TABLE library ADD COLUMN episodes_aired INTEGER NOT NULL DEFAULT 0";

// SQLite records this mode in the database file, so it lasts across opens.
constexpr sqlite::Sql journal_wal = "PRAGMA journal_mode = WAL";

// read_row takes these columns by position, so the order here must match its indices 0 to 14.
#define KORVEL_LIBRARY_COLUMNS                                                                                \
  "id, title, name, poster, poster_full, kind, year, score, episodes, episodes_aired, status, liked, favorite, " \
  "added_at, updated_at"

// Rows with equal updated_at, as when one import stamps many entries with the same second, are
// ordered by id so that the list stays stable.
constexpr sqlite::Sql select_all = "SELECT " KORVEL_LIBRARY_COLUMNS " FROM library ORDER BY updated_at DESC, id DESC";
constexpr sqlite::Sql select_one = "SELECT " KORVEL_LIBRARY_COLUMNS " FROM library WHERE id = ?1";
#undef KORVEL_LIBRARY_COLUMNS

constexpr sqlite::Sql select_added_at = "SELECT added_at FROM library WHERE id = ?1";
constexpr sqlite::Sql select_times = "SELECT added_at, updated_at FROM library WHERE id = ?1";
constexpr sqlite::Sql select_flags = "SELECT liked, favorite FROM library WHERE id = ?1";
constexpr sqlite::Sql delete_one = "DELETE FROM library WHERE id = ?1";
constexpr sqlite::Sql delete_all = "DELETE FROM library";

// The parameter numbers are those bound in upsert_statement. On a conflict every column but the id
// is overwritten, added_at included, so a caller that wants the first date kept has to read it and
// pass it in.
constexpr sqlite::Sql upsert_text =
    "INSERT INTO library (id, title, name, poster, poster_full, kind, year, score, episodes, episodes_aired, "
    "status, liked, favorite, added_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "            title = excluded.title, name = excluded.name, poster = excluded.poster,\n"
    "            poster_full = excluded.poster_full, kind = excluded.kind, year = excluded.year,\n"
    "            score = excluded.score, episodes = excluded.episodes, episodes_aired = excluded.episodes_aired,\n"
    "            status = excluded.status, liked = excluded.liked, favorite = excluded.favorite,\n"
    "            added_at = excluded.added_at, updated_at = excluded.updated_at";

// Ids are unsigned 64-bit; the table keeps their bits as a signed INTEGER.
std::int64_t stored_id(std::uint64_t id) { return static_cast<std::int64_t>(id); }

// What earns an entry its row: a status, a like or a favorite. A title or poster alone does not
// count.
bool worth_keeping(const Entry& e) { return e.status.has_value() || e.liked || e.favorite; }

}  // namespace

// The statements are declared after `db`, so they are destroyed before the connection they were
// compiled on.
struct LibraryDb::Impl {
  explicit Impl(sqlite::Database db) : db(std::move(db)) {}

  std::mutex mutex;
  sqlite::Database db;
  // Each statement is compiled on its first use and kept; every use resets it, so none is left
  // holding a read open.
  std::optional<sqlite::Statement> list, get, added_at, times, flags, remove, remove_all, upsert;
  // Set only through library_testing.hpp.
  std::function<std::int64_t()> clock;
  // When set, these hooks are called ahead of a step, and an error from one is handled as a
  // failure of that step.
  testing::ImportFault import_fault;
  testing::SaveFault save_fault;

  std::int64_t now() const { return clock ? clock() : unix_now(); }

  // Gives the statement kept in `slot`, compiling it if there is none. When compiling fails the
  // slot stays empty and the next call tries again. The caller must hold the mutex; the pointer
  // aims into the slot.
  Result<sqlite::Statement*> statement(std::optional<sqlite::Statement>& slot, sqlite::Sql sql) {
    if (!slot) slot.emplace(KORVEL_TRY(db.prepare(sql, /*persistent=*/true)));
    return &*slot;
  }
};

namespace {

using Impl = LibraryDb::Impl;

// A missing value and an empty string stay apart in the table: the first is bound as NULL, the
// second as ''.
Status bind_optional_text(sqlite::Statement& s, int index, const std::optional<std::string>& v) {
  return v ? s.bind(index, std::string_view(*v)) : s.bind_null(index);
}

// Runs the insert-or-overwrite statement for one entry; the caller holds the lock.
Result<std::int64_t> upsert_statement(Impl& impl, const Entry& e) {
  sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.upsert, upsert_text));
  sqlite::Statement::Scope scope(s);
  KORVEL_TRY(s.bind(1, stored_id(e.id)));
  KORVEL_TRY(s.bind(2, std::string_view(e.title)));
  KORVEL_TRY(s.bind(3, std::string_view(e.name)));
  KORVEL_TRY(s.bind(4, std::string_view(e.poster)));
  KORVEL_TRY(s.bind(5, std::string_view(e.poster_full)));
  KORVEL_TRY(bind_optional_text(s, 6, e.kind));
  KORVEL_TRY(e.year ? s.bind(7, std::int64_t{*e.year}) : s.bind_null(7));
  KORVEL_TRY(e.score ? s.bind(8, *e.score) : s.bind_null(8));
  KORVEL_TRY(s.bind(9, std::int64_t{e.episodes}));
  KORVEL_TRY(s.bind(10, std::int64_t{e.episodes_aired}));
  KORVEL_TRY(bind_optional_text(s, 11, e.status));
  KORVEL_TRY(s.bind(12, std::int64_t{e.liked ? 1 : 0}));
  KORVEL_TRY(s.bind(13, std::int64_t{e.favorite ? 1 : 0}));
  KORVEL_TRY(s.bind(14, e.added_at));
  KORVEL_TRY(s.bind(15, e.updated_at));
  return s.execute();
}

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = korvel_core::log::logger("korvel_server::library");
  return log;
}

// How a row is read where a value breaks its column's rule (a NULL title, a year out of range,
// a BLOB where text belongs): for showing, the field is left empty with a warning, so one bad
// row never hides every other title; before a change is written back, the row is refused, so
// that what could not be read is not overwritten with nothing.
enum class Reading { for_showing, for_writing_back };

// One row of a SELECT of the full column list, read by storage class.
Result<Entry> read_row(const sqlite::Statement& s, Reading reading = Reading::for_showing) {
  Entry e;
  // Undoes stored_id: a row id of -1 is read back as 18446744073709551615. Without an id the row
  // is an error in either mode.
  e.id = static_cast<std::uint64_t>(KORVEL_TRY(s.integer(0)));
  // The first broken rule met when reading for writing back; later ones are dropped, and the error
  // is returned once the row has been gone through.
  std::optional<Error> refused;
  auto left_empty = [&](const Error& error) {
    if (reading == Reading::for_writing_back) {
      if (!refused) refused = error;
      return;
    }
    logger()->warn("library row {}: {}; the field is left empty", e.id, error.full());
  };
  // Gives the value or, after left_empty has dealt with the error, the type's default: empty text,
  // 0 or no value.
  auto or_empty = [&]<class T>(Result<T> value) -> T {
    if (value) return *std::move(value);
    left_empty(value.error());
    return T{};
  };
  e.title = or_empty(s.text(1));
  e.name = or_empty(s.text(2));
  e.poster = or_empty(s.text(3));
  e.poster_full = or_empty(s.text(4));
  if (auto kind = or_empty(s.optional_text(5))) e.kind = std::string(*kind);
  if (auto year = or_empty(s.optional_integer(6))) {
    // The column holds 64 bits and the field 32: 3000000000 lies above 2147483647 and counts as a
    // broken rule instead of being cut down to some other year.
    if (*year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max())
      left_empty(s.column_error(6, fmt::format("value {} out of range", *year)));
    else
      e.year = static_cast<std::int32_t>(*year);
  }
  e.score = or_empty(s.optional_real(7));
  e.episodes = static_cast<std::uint32_t>(or_empty(s.integer(8)));
  e.episodes_aired = static_cast<std::uint32_t>(or_empty(s.integer(9)));
  if (auto status = or_empty(s.optional_text(10))) e.status = std::string(*status);
  e.liked = or_empty(s.integer(11)) != 0;
  e.favorite = or_empty(s.integer(12)) != 0;
  e.added_at = or_empty(s.integer(13));
  e.updated_at = or_empty(s.integer(14));
  if (refused) return std::unexpected(std::move(*refused));
  return e;
}

// Runs on every open; IF NOT EXISTS leaves an existing table and index alone. The table in the
// batch has no episodes_aired, so a new database needs the ALTER after it too.
Status create_schema(sqlite::Database& db) {
  if (auto made = db.exec(schema_batch); !made)
    return std::unexpected(made.error().context("create the library schema"));
  (void)db.exec(add_episodes_aired);  // fails on every open but the first
  return {};
}

// Both ways of opening end here, so neither hands out a LibraryDb whose schema could not be made.
Result<LibraryDb> finish_open(sqlite::Database db) {
  KORVEL_TRY(create_schema(db));
  return LibraryDb(std::make_shared<Impl>(std::move(db)));
}

Error os_error(const std::error_code& ec) {
  return Error(fmt::format("{} (os error {})", ec.message(), ec.value()), ErrorKind::io);
}

// Deletes one row with the lock already held; true if there was one. update_entry needs this form,
// since delete_entry would wait for the mutex its own caller holds.
Result<bool> delete_locked(Impl& impl, std::uint64_t id) {
  sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.remove, delete_one));
  sqlite::Statement::Scope scope(s);
  KORVEL_TRY(s.bind(1, stored_id(id)));
  return KORVEL_TRY(s.execute()) > 0;
}

}  // namespace

// Must name the same words as the CHECK on the status column, which would otherwise refuse a
// status accepted here.
bool is_known_status(std::string_view status) noexcept {
  return status == "planned" || status == "watching" || status == "completed" || status == "dropped";
}

// Whole seconds, rounded down; a clock set before 1970 gives 0 and not a negative number.
std::int64_t unix_now() noexcept {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The order is parent folders, private file, connection, journal mode, journal file permissions,
// schema. Failing to make the folders, to open or to create the schema is returned as an error;
// the results of the other steps are ignored.
Result<LibraryDb> open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error(ec));
  }
  // The user's library is theirs alone: the file exists with mode 0600 before SQLite opens it,
  // and SQLite gives its journal files the database's mode. A path that cannot be a file fails
  // in the open below, with SQLite's own words.
  (void)korvel_platform::make_private_file(path);
  // No connection mutex of SQLite's own: LibraryDb's mutex serialises every use.
  auto db = sqlite::Database::open(path.string(), {.create = true, .uri = true, .no_mutex = true});
  if (!db) return std::unexpected(std::move(db).error().context(fmt::format("open {}", path.string())));
  if (auto pragma = db->prepare(journal_wal)) (void)pragma->execute();  // a refusal keeps the old journal
  // Journal files an older version left readable by others.
  for (const char* suffix : {"-wal", "-shm"}) {
    auto journal = path;
    journal += suffix;
    (void)korvel_platform::restrict_file_if_present(journal);
  }
  return finish_open(*std::move(db));
}

// The same text goes to the log under the caller's target and to the debug log.
void report_open_failure(const std::filesystem::path& path, const Error& error,
                         const korvel_parser::debug::DebugLog& log, std::string_view log_target) {
  std::string text = fmt::format("{}: {}", path.string(), error.full());
  korvel_core::log::logger(log_target)->error("library database {}", text);
  log.push("library.error", text);
}

// There is no file here, hence no permissions or journal mode to set; the contents go when the
// connection closes.
Result<LibraryDb> open_in_memory() {
  auto db = sqlite::Database::open(":memory:", {.create = true, .uri = false, .no_mutex = true});
  if (!db) return std::unexpected(std::move(db).error().context("open :memory:"));
  return finish_open(*std::move(db));
}

// The lock is held and the statement stays open for the whole walk, so `each` must not use the
// same database: std::mutex is not recursive and the call would hang. An error halfway ends the
// walk after earlier entries have been handed over. Rows are read for showing, so a broken field
// does not end it.
korvel_core::Status for_each_entry(const LibraryDb& db, const std::function<void(Entry)>& each) {
  Impl& impl = db.impl();
  std::lock_guard lock(impl.mutex);
  sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.list, select_all));
  sqlite::Statement::Scope scope(s);
  while (KORVEL_TRY(s.step())) each(KORVEL_TRY(read_row(s)));
  return {};
}

// All or nothing, unlike for_each_entry: on an error the entries gathered so far are dropped.
Result<std::vector<Entry>> list_entries(const LibraryDb& db) {
  std::vector<Entry> entries;
  KORVEL_TRY(for_each_entry(db, [&](Entry entry) { entries.push_back(std::move(entry)); }));
  return entries;
}

Result<std::optional<Entry>> get_entry(const LibraryDb& db, std::uint64_t id) {
  Impl& impl = db.impl();
  std::lock_guard lock(impl.mutex);
  sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.get, select_one));
  sqlite::Statement::Scope scope(s);
  KORVEL_TRY(s.bind(1, stored_id(id)));
  if (!KORVEL_TRY(s.step())) return std::nullopt;
  // Read for showing: a broken field comes back empty here, while update_entry refuses the same
  // row.
  return KORVEL_TRY(read_row(s));
}

Result<bool> delete_entry(const LibraryDb& db, std::uint64_t id) {
  Impl& impl = db.impl();
  std::lock_guard lock(impl.mutex);
  return delete_locked(impl, id);
}

// The entry returned carries the times that were stored, not those passed in; nullopt means that
// nothing is kept under this id.
Result<std::optional<Entry>> upsert_entry(const LibraryDb& db, Entry entry) {
  if (entry.id == 0) return fail("missing title id");
  if (entry.status && !is_known_status(*entry.status))
    return korvel_core::failf("unknown status `{}`", *entry.status);
  if (!worth_keeping(entry)) {
    // delete_entry takes the mutex itself, so this has to come before the lock below.
    KORVEL_TRY(delete_entry(db, entry.id));
    return std::nullopt;
  }
  Impl& impl = db.impl();
  // One lock hold for the read of added_at and the write, so no other save can come between.
  std::lock_guard lock(impl.mutex);
  std::int64_t now = impl.now();
  {
    // The inner block ends the Scope, and the read with it, before the write begins.
    sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.added_at, select_added_at));
    sqlite::Statement::Scope scope(s);
    KORVEL_TRY(s.bind(1, stored_id(entry.id)));
    // The first save sets the date and later ones keep it: saved at 100 and again at 250, the
    // entry has added_at 100 and updated_at 250.
    entry.added_at = KORVEL_TRY(s.step()) ? KORVEL_TRY(s.integer(0)) : now;
  }
  entry.updated_at = now;
  if (impl.save_fault) KORVEL_TRY(impl.save_fault(entry.id));
  KORVEL_TRY(upsert_statement(impl, entry));
  return entry;
}

// Reads, changes and writes one entry under a single lock hold, so no other save is lost in
// between; `change` runs with the mutex held. nullopt stands both for an id with no row and for a
// change that left nothing worth keeping, whose row is deleted. The step in UpdateFailure tells
// whether reading or saving failed.
std::expected<std::optional<Entry>, UpdateFailure> update_entry(const LibraryDb& db, std::uint64_t id,
                                                                const std::function<void(Entry&)>& change) {
  auto failed = [](UpdateStep step, Error error) { return std::unexpected(UpdateFailure{step, std::move(error)}); };
  Impl& impl = db.impl();
  std::lock_guard lock(impl.mutex);
  std::optional<Entry> stored;
  {
    auto read = [&]() -> Result<std::optional<Entry>> {
      sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.get, select_one));
      sqlite::Statement::Scope scope(s);
      KORVEL_TRY(s.bind(1, stored_id(id)));
      if (!KORVEL_TRY(s.step())) return std::nullopt;
      // A row with an unreadable field fails here, before `change` runs, and stays as it is.
      return KORVEL_TRY(read_row(s, Reading::for_writing_back));
    }();
    if (!read) return failed(UpdateStep::read, std::move(read).error());
    stored = std::move(*read);
  }
  if (!stored) return std::nullopt;
  Entry entry = *stored;
  change(entry);
  // Whatever `change` did to these three fields is undone: the id asked for, the stored added_at
  // and the present time win.
  entry.id = id;
  entry.added_at = stored->added_at;
  entry.updated_at = impl.now();
  auto saved = [&]() -> Status {
    // Checked before either the delete or the write, so an unknown status leaves the stored row
    // untouched.
    if (entry.status && !is_known_status(*entry.status)) return korvel_core::failf("unknown status `{}`", *entry.status);
    if (impl.save_fault) KORVEL_TRY(impl.save_fault(entry.id));
    if (!worth_keeping(entry)) {
      KORVEL_TRY(delete_locked(impl, entry.id));
      return {};
    }
    KORVEL_TRY(upsert_statement(impl, entry));
    return {};
  }();
  if (!saved) return failed(UpdateStep::save, std::move(saved).error());
  if (!worth_keeping(entry)) return std::nullopt;
  return entry;
}

namespace {

// The body of an import, run inside its transaction; any error makes the caller roll back.
Result<ImportResult> import_locked(Impl& impl, std::span<const Entry> entries, bool replace, bool keep_flags) {
  // Done inside the transaction, so that a later error brings the old rows back. With the table
  // emptied, the first valid entry of each id counts as added.
  if (replace) {
    sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.remove_all, delete_all));
    sqlite::Statement::Scope scope(s);
    KORVEL_TRY(s.execute());
  }
  ImportResult result;
  // One time for the whole import, so entries that come without dates share it.
  const std::int64_t now = impl.now();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // Called before the entry is checked, so the index counts invalid entries too.
    if (impl.import_fault) KORVEL_TRY(impl.import_fault(testing::ImportStep::entry, index));
    Entry e = entries[index];
    // An unfit entry is counted and passed over; it does not make the import fail.
    if (e.id == 0 || (e.status && !is_known_status(*e.status)) || !worth_keeping(e)) {
      ++result.invalid;
      continue;
    }
    // A time of 0 or less counts as missing. Without updated_at the entry gets the import's time,
    // and added_at does too if it is missing; with updated_at 500 and no added_at, both become
    // 500.
    if (e.updated_at <= 0) {
      e.updated_at = now;
      if (e.added_at <= 0) e.added_at = now;
    } else if (e.added_at <= 0) {
      e.added_at = e.updated_at;
    }
    // Looked up for each entry in turn, so an id that comes twice in one import meets the row its
    // first copy wrote.
    std::optional<std::pair<std::int64_t, std::int64_t>> stored;
    {
      sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.times, select_times));
      sqlite::Statement::Scope scope(s);
      KORVEL_TRY(s.bind(1, stored_id(e.id)));
      if (KORVEL_TRY(s.step())) stored.emplace(KORVEL_TRY(s.integer(0)), KORVEL_TRY(s.integer(1)));
    }
    if (!stored) {
      KORVEL_TRY(upsert_statement(impl, e));
      ++result.added;
    } else if (stored->second >= e.updated_at) {
      // A tie goes to the stored row: merging the same dated entry a second time changes nothing
      // and counts as skipped.
      ++result.skipped;
    } else {
      // The earlier date is kept: a stored 100 and 300 with an incoming 50 and 400 give added_at
      // 50 and updated_at 400.
      e.added_at = std::min(stored->first, e.added_at);
      // The remaining columns, status included, still come from the incoming entry. One that is
      // new to the table does not get here and keeps its own flags.
      if (keep_flags) {
        sqlite::Statement& s = *KORVEL_TRY(impl.statement(impl.flags, select_flags));
        sqlite::Statement::Scope scope(s);
        KORVEL_TRY(s.bind(1, stored_id(e.id)));
        if (KORVEL_TRY(s.step())) {
          e.liked = KORVEL_TRY(s.integer(0)) != 0;
          e.favorite = KORVEL_TRY(s.integer(1)) != 0;
        }
      }
      KORVEL_TRY(upsert_statement(impl, e));
      ++result.updated;
    }
  }
  if (impl.import_fault) KORVEL_TRY(impl.import_fault(testing::ImportStep::commit, entries.size()));
  return result;
}

}  // namespace

namespace {

// The lock is declared before the transaction and so released after it is destroyed: a rollback is
// over before another call can use the connection. A deferred transaction takes no database lock
// until its first statement needs one.
Result<ImportResult> import_transaction(const LibraryDb& db, std::span<const Entry> entries, bool replace,
                                        bool keep_flags) {
  Impl& impl = db.impl();
  std::lock_guard lock(impl.mutex);
  sqlite::Transaction transaction = KORVEL_TRY(sqlite::Transaction::deferred(impl.db));
  ImportResult result = KORVEL_TRY(import_locked(impl, entries, replace, keep_flags));
  KORVEL_TRY(transaction.commit());
  return result;
}

}  // namespace

// The entry with the later updated_at wins, flags included, unless `replace` empties the table
// first.
Result<ImportResult> import_entries(const LibraryDb& db, std::span<const Entry> entries, bool replace) {
  return import_transaction(db, entries, replace, false);
}

// For a title already stored, its liked and favorite outlast even a newer incoming entry.
Result<ImportResult> merge_keeping_flags(const LibraryDb& db, std::span<const Entry> entries) {
  return import_transaction(db, entries, false, true);
}

namespace testing {

// The setters in this namespace take the mutex because calls on other threads read the hooks while
// holding it.
void set_import_fault(const LibraryDb& db, ImportFault fault) {
  std::lock_guard lock(db.impl().mutex);
  db.impl().import_fault = std::move(fault);
}

void set_save_fault(const LibraryDb& db, SaveFault fault) {
  std::lock_guard lock(db.impl().mutex);
  db.impl().save_fault = std::move(fault);
}

// An empty function brings the system clock back.
void set_clock(const LibraryDb& db, std::function<std::int64_t()> clock) {
  std::lock_guard lock(db.impl().mutex);
  db.impl().clock = std::move(clock);
}

}  // namespace testing

}  // namespace korvel_server::library
