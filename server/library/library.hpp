// The user's library: one SQLite table `library` in `library.db`, and the operations on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parser/debug/debug.hpp"
#include "server/api/library_records.hpp"

namespace korvel_server::library {

using api::Entry;
using api::ImportResult;
using korvel_core::Result;

// The open database: one connection behind one mutex that every operation holds for its whole
// run, so the operations may be called from any thread. A shared handle: copies use the same
// connection, which closes with the last of them.
class LibraryDb {
 public:
  struct Impl;
  explicit LibraryDb(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  Impl& impl() const noexcept { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens `path` (creating its folder and the file when missing) in WAL journal mode and creates
// the schema. Errors: the file system's, "open {path}" over SQLite's, "create the library schema".
Result<LibraryDb> open(const std::filesystem::path& path);
// A private in-memory database with the same schema; nothing of it outlives the handle.
Result<LibraryDb> open_in_memory();

// What start-up does when `open` fails and it keeps the in-memory database: an error line
// "library database {path}: {error}" on the logger `log_target` (the module that opened it) and
// a "library.error" event "{path}: {error}", the error with each of its causes after ": ".
void report_open_failure(const std::filesystem::path& path, const korvel_core::Error& error,
                         const korvel_parser::debug::DebugLog& log, std::string_view log_target);

// Every entry, most recently updated first, then the higher id first. A stored value that
// breaks its column's rule is read as an empty field, with a warning; it never fails the list.
Result<std::vector<Entry>> list_entries(const LibraryDb& db);
// The same rows one at a time, each handed to `each` as it is read, so that no list of them is
// built; the database stays locked until the last one.
korvel_core::Status for_each_entry(const LibraryDb& db, const std::function<void(Entry)>& each);
Result<std::optional<Entry>> get_entry(const LibraryDb& db, std::uint64_t id);

// Validates and saves one entry: "missing title id" for id 0, "unknown status `{}`" for a status
// other than the four. An entry with no status and neither flag is removed instead (none).
// Otherwise `added_at` is the stored one (now for a new row), `updated_at` now; gives the entry
// as saved.
Result<std::optional<Entry>> upsert_entry(const LibraryDb& db, Entry entry);

// True when a row was removed.
Result<bool> delete_entry(const LibraryDb& db, std::uint64_t id);

// Reads the stored entry, lets `change` alter the copy and saves it as upsert_entry does (the
// stored `added_at`, `updated_at` now), all under one hold of the lock, so a save that another
// caller makes meanwhile is never overwritten with an older copy. None when there is no row. The
// failure says whether the read or the save failed; either way the row is as it was.
enum class UpdateStep { read, save };
struct UpdateFailure {
  UpdateStep step;
  korvel_core::Error error;
};
std::expected<std::optional<Entry>, UpdateFailure> update_entry(const LibraryDb& db, std::uint64_t id,
                                                                const std::function<void(Entry&)>& change);

// Writes the entries in one transaction, in order; `replace` first removes every row. A stored
// row at least as recent as the entry is kept (skipped); an older one is overwritten, keeping the
// earlier `added_at`. Entries that fail validation are counted as invalid. Any failure rolls the
// whole import back, so the table is then as it was.
Result<ImportResult> import_entries(const LibraryDb& db, std::span<const Entry> entries, bool replace);
// A merging import_entries in which an entry that overwrites a stored row keeps that row's
// `liked` and `favorite`: they exist only here, so a list pulled from the catalogue service,
// which has no such flags, must not clear them.
Result<ImportResult> merge_keeping_flags(const LibraryDb& db, std::span<const Entry> entries);

// The four watch statuses, compared exactly.
bool is_known_status(std::string_view status) noexcept;

// The current time in whole Unix seconds, 0 before 1970.
std::int64_t unix_now() noexcept;

}  // namespace korvel_server::library
