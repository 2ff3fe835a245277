// The library on a real file in WAL mode: a 10,000-entry import in one transaction, listing it,
// and 1,000 saves one by one (each its own transaction). The yardstick is the bare insert of the
// same rows through one prepared statement in one transaction, without the import's checks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/library_entries.hpp"
#include "server/library/library.hpp"
#include "server/library/sqlite.hpp"
#include "tests/support/process.hpp"

namespace {

using korvel_server::library::Entry;
using korvel_server::library::LibraryDb;
namespace library = korvel_server::library;
namespace sqlite = korvel_server::sqlite;

using korvel_bench::make_entries;

// Measures import, merge, listing and single saves of library entries against a database file in a
// temporary folder. Each benchmark makes its own Folder, opens the database inside it and takes
// its rows from make_entries, so none sees the data of another. The Folder has to be declared
// before the database: locals are destroyed in reverse order, so the connection is gone before the
// destructor removes the directory. Setup stays outside the timed loop or between PauseTiming and
// ResumeTiming.
struct Folder {
  std::string path = korvel_test::make_temp_dir("korvel-library-bench-");
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path db() const { return std::filesystem::path(path) / "library.db"; }
};

// Failure to open throws, and no benchmark here catches it, so the whole run ends instead of
// reporting figures for a database that is not there.
LibraryDb open_or_die(const std::filesystem::path& path) {
  auto db = library::open(path);
  if (!db) throw std::runtime_error(db.error().full());
  return *std::move(db);
}

void BM_Import10kOneTransaction(benchmark::State& state) {
  Folder folder;
  LibraryDb db = open_or_die(folder.db());
  const auto entries = make_entries(10'000);
  for (auto _ : state) {
    // The timed import expects every entry to be added, so the rows of the previous pass have to
    // go first, with the clock stopped.
    state.PauseTiming();
    (void)library::import_entries(db, {}, true);
    state.ResumeTiming();
    auto result = library::import_entries(db, entries, false);
    // Checking the count as well as the result keeps a pass that skipped rows from being reported
    // as a fast import.
    if (!result || result->added != entries.size()) state.SkipWithError("import failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_Import10kOneTransaction)->Unit(benchmark::kMillisecond);

// Importing the library's own export back: every entry is looked up and skipped.
void BM_MergeBack10kAllSkipped(benchmark::State& state) {
  Folder folder;
  LibraryDb db = open_or_die(folder.db());
  const auto entries = make_entries(10'000);
  (void)library::import_entries(db, entries, false);
  for (auto _ : state) {
    // The library was filled before the loop with these same entries, and a pass that skips them
    // all adds nothing, so no reset is needed between passes.
    auto result = library::import_entries(db, entries, false);
    if (!result || result->skipped != entries.size()) state.SkipWithError("merge failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_MergeBack10kAllSkipped)->Unit(benchmark::kMillisecond);

void BM_List10k(benchmark::State& state) {
  Folder folder;
  LibraryDb db = open_or_die(folder.db());
  (void)library::import_entries(db, make_entries(10'000), false);
  for (auto _ : state) {
    auto entries = library::list_entries(db);
    // A short list counts as a failure too, since the rate below assumes 10,000 rows per pass.
    if (!entries || entries->size() != 10'000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_List10k)->Unit(benchmark::kMillisecond);

void BM_Upsert1kOneByOne(benchmark::State& state) {
  Folder folder;
  LibraryDb db = open_or_die(folder.db());
  const auto entries = make_entries(1'000);
  for (auto _ : state) {
    // The table is not emptied between passes: the first saves new ids, and later ones save the
    // same 1,000 ids again.
    for (const auto& e : entries) {
      if (!library::upsert_entry(db, e)) state.SkipWithError("save failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_Upsert1kOneByOne)->Unit(benchmark::kMillisecond);

// Yardstick: the same 10,000 rows, one prepared INSERT, one transaction, no lookups.
void BM_Yardstick_BareInsert10k(benchmark::State& state) {
  Folder folder;
  { open_or_die(folder.db()); }  // the same schema and journal mode
  // The LibraryDb opened in the block above is a temporary and already destroyed, so this is a
  // fresh connection. The tables and WAL mode are stored in the file and carry over.
  auto db = sqlite::Database::open(folder.db().string());
  if (!db) return state.SkipWithError("open failed");
  const auto entries = make_entries(10'000);
  // The fifteen columns and the bind numbers below must stay in the same order; SQLite counts
  // parameters from 1.
  auto insert = db->prepare(
      "INSERT INTO library (id, title, name, poster, poster_full, kind, year, score, episodes, episodes_aired, "
      "status, liked, favorite, added_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      true);
  if (!insert) return state.SkipWithError("prepare failed");
  for (auto _ : state) {
    state.PauseTiming();
    (void)db->exec("DELETE FROM library");
    state.ResumeTiming();
    auto tx = sqlite::Transaction::deferred(*db);
    // The binds dereference kind, year, score and status without a check, which relies on
    // make_entries setting them in every row.
    for (const auto& e : entries) {
      // SQLite refuses new binds on a statement that has been stepped and not reset, so each row
      // gets a scope of its own.
      sqlite::Statement::Scope scope(*insert);
      (void)insert->bind(1, static_cast<std::int64_t>(e.id));
      (void)insert->bind(2, std::string_view(e.title));
      (void)insert->bind(3, std::string_view(e.name));
      (void)insert->bind(4, std::string_view(e.poster));
      (void)insert->bind(5, std::string_view(e.poster_full));
      (void)insert->bind(6, std::string_view(*e.kind));
      (void)insert->bind(7, std::int64_t{*e.year});
      (void)insert->bind(8, *e.score);
      (void)insert->bind(9, std::int64_t{e.episodes});
      (void)insert->bind(10, std::int64_t{e.episodes_aired});
      (void)insert->bind(11, std::string_view(*e.status));
      (void)insert->bind(12, std::int64_t{e.liked});
      (void)insert->bind(13, std::int64_t{e.favorite});
      (void)insert->bind(14, e.added_at);
      (void)insert->bind(15, e.updated_at);
      if (!insert->execute()) state.SkipWithError("insert failed");
    }
    // The result of opening the transaction is first looked at here, after the inserts. The commit
    // falls inside the timed part.
    if (!tx || !tx->commit()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_Yardstick_BareInsert10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
