/*
 * Exercises the library database against real SQLite files and in-memory databases: opening,
 * saving, listing, importing, updating, and recovery from failures. Each fixture test gets its own
 * temporary directory and a hand-moved clock, so that stored times are exact numbers. Time rules
 * and failure paths are driven through test hooks for the clock, the import steps and the save.
 * Where a test needs damage or a trigger that the library would not produce, it opens a second
 * plain connection to the same file. A recurring pattern is to take the list before an operation
 * and compare it afterwards, which shows that a failure or a repeated import changed nothing.
 */
#include "server/library/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "server/library/library_testing.hpp"
#include "server/library/sqlite.hpp"
#include "tests/support/process.hpp"

namespace korvel_server::library {
namespace {

namespace fs = std::filesystem;

// Collects log output in a string for as long as the object lives. The sink writes into a member
// stream, so the destructor installs the default filter again before that stream is destroyed.
class CapturedLog {
 public:
  CapturedLog() {
    korvel_core::log::install(*korvel_core::log::parse_filter("trace"),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~CapturedLog() { korvel_core::log::install(korvel_core::log::desktop_default_filter(), nullptr); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// The default status makes the entry worth storing. Passing no status, with neither flag set,
// gives one that a save treats as a removal and an import counts as invalid.
Entry entry(std::uint64_t id, std::optional<std::string> status = "watching") {
  Entry e;
  e.id = id;
  e.title = "Title " + std::to_string(id);
  e.status = std::move(status);
  return e;
}

// A clock the test moves by hand.
struct Clock {
  // The value is shared with the callback given to the database, which may therefore outlive this
  // object. It is atomic because several threads may save at once.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1000);
  void attach(const LibraryDb& db) const {
    testing::set_clock(db, [now = now] { return now->load(); });
  }
  void set(std::int64_t t) const { *now = t; }
};

// The directory is new for each test and removed afterwards, so no rows carry over from one test
// to the next. Tests that loop over cases on one file have to reset it themselves.
class Library : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = korvel_test::make_temp_dir("korvel-library-"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path() const { return fs::path(dir_) / "library.db"; }

  // The clock is attached straight after opening, so saves made through the returned handle are
  // stamped with the test's time, 1000 unless it was moved.
  LibraryDb open_file() {
    auto db = library::open(path());
    EXPECT_TRUE(db) << db.error().full();
    clock_.attach(*db);
    return *std::move(db);
  }

  // A second, plain connection to the same file, for what the library itself never does.
  sqlite::Database raw() {
    auto db = sqlite::Database::open(path().string());
    EXPECT_TRUE(db) << db.error().full();
    return *std::move(db);
  }

  std::string dir_;
  Clock clock_;
};

std::vector<Entry> list(const LibraryDb& db) {
  auto entries = list_entries(db);
  EXPECT_TRUE(entries) << entries.error().full();
  return entries.value_or(std::vector<Entry>{});
}

// Saves an entry that must be kept and returns it as stored, with the times the save gave it. The
// result has two layers: an error, or an empty optional when the save removed the row instead.
Entry saved(const LibraryDb& db, Entry e) {
  auto r = upsert_entry(db, std::move(e));
  EXPECT_TRUE(r && *r) << (r ? "removed" : r.error().full());
  return r && *r ? **r : Entry{};
}

std::vector<std::uint64_t> ids(const std::vector<Entry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST_F(Library, NewFileGetsWalSchemaAndReopens) {
  // Neither a nor b exists yet, so opening has to create the parent directories as well.
  fs::path nested = fs::path(dir_) / "a" / "b" / "library.db";
  {
    auto db = library::open(nested);
    ASSERT_TRUE(db) << db.error().full();
  }
  {
    // The second open runs the column migration again, which fails quietly.
    auto again = library::open(nested);
    ASSERT_TRUE(again) << again.error().full();
    Entry e = entry(1);
    e.episodes_aired = 12;
    ASSERT_TRUE(upsert_entry(*again, e));
  }
  // A plain connection reads what is really in the file. The journal mode can be checked this way
  // because WAL is recorded in the database file itself.
  auto db = sqlite::Database::open(nested.string());
  ASSERT_TRUE(db);
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
  // episodes_aired came from the migration, so it is the last column of the table.
  auto columns = db->prepare("SELECT name FROM pragma_table_info('library') ORDER BY cid DESC LIMIT 1");
  ASSERT_TRUE(columns && *columns->step());
  EXPECT_EQ(columns->column_text(0), "episodes_aired");
  auto aired = db->prepare("SELECT episodes_aired FROM library WHERE id = 1");
  ASSERT_TRUE(aired && *aired->step());
  EXPECT_EQ(aired->column_int64(0), 12);
}

TEST_F(Library, TheFilesAreTheUsersAlone) {
  // Keeps just the nine permission bits, so that the file type does not get into the comparison.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // Under this mask a newly created file would usually be readable by group and others. The 0600
  // expected below therefore has to come from the library, not from the caller's environment.
  auto old_mask = ::umask(022);
  {
    auto db = library::open(path());
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(upsert_entry(*db, entry(1)));
    EXPECT_EQ(mode_of(path()), 0600u);
    // The two side files are checked while the database is still open, because SQLite normally
    // deletes them when the last connection closes. The save before this makes sure that they
    // exist.
    auto wal = path();
    wal += "-wal";
    auto shm = path();
    shm += "-shm";
    EXPECT_EQ(mode_of(wal), 0600u);
    EXPECT_EQ(mode_of(shm), 0600u);
  }
  // A database an older version left readable by others is closed up when it is opened.
  ::chmod(path().c_str(), 0644);
  {
    auto db = library::open(path());
    ASSERT_TRUE(db) << db.error().full();
    EXPECT_EQ(mode_of(path()), 0600u);
    // Tightening the permissions must not cost any data: the row saved in the first block is still
    // there.
    EXPECT_EQ(list_entries(*db).value_or(std::vector<Entry>{}).size(), 1u);
  }
  ::umask(old_mask);
}

TEST_F(Library, OpenFailuresAndTheInMemoryFallback) {
  // Three obstacles for three stages: a directory where the file should be, a plain file where a
  // parent directory should be, and a file of 4096 letters that opens but is not a database.
  fs::create_directories(fs::path(dir_) / "folder.db");
  std::ofstream(fs::path(dir_) / "plain-file") << "x";
  std::ofstream(fs::path(dir_) / "garbage.db") << std::string(4096, 'g');
  struct Case {
    fs::path path;
    std::string error;
  };
  // The garbage file fails at the schema step, not at the open, because SQLite does not look at
  // the content until the first statement needs it.
  const Case cases[] = {
      {fs::path(dir_) / "plain-file" / "library.db", "Not a directory (os error 20)"},
      {fs::path(dir_) / "folder.db", "open " + dir_ + "/folder.db: unable to open database file"},
      {fs::path(dir_) / "garbage.db", "create the library schema: file is not a database"},
  };
  for (const auto& c : cases) {
    auto db = library::open(c.path);
    ASSERT_FALSE(db) << c.path;
    EXPECT_EQ(db.error().full(), c.error) << c.path;

    // The caller keeps an in-memory database and records why.
    korvel_parser::debug::DebugLog log;
    report_open_failure(c.path, db.error(), log, "korvel_server::library");
    auto events = log.snapshot();
    // One failure gives exactly one event, whose payload joins the path and the full error text.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, "library.error");
    EXPECT_EQ(events[0].payload, c.path.string() + ": " + c.error);
  }

  auto memory = open_in_memory();
  ASSERT_TRUE(memory) << memory.error().full();
  ASSERT_TRUE(upsert_entry(*memory, entry(5)));
  EXPECT_EQ(ids(list(*memory)), std::vector<std::uint64_t>{5});
  // Each in-memory database is a world of its own.
  auto other = open_in_memory();
  ASSERT_TRUE(other);
  EXPECT_TRUE(list(*other).empty());
}

TEST_F(Library, EveryFieldSurvivesTheTable) {
  LibraryDb db = open_file();
  // Together the two entries cover both ends: one with every member set and the numbers at their
  // limits, one with almost everything empty.
  Entry full;
  full.id = 18446744073709551615ull;  // stored as -1, read back whole
  full.title = "Ванпанчмен";
  full.name = "One Punch Man";
  full.poster = "/p.jpg";
  full.poster_full = "https://img/p.jpg";
  full.kind = "tv";
  full.year = -5;
  full.score = 8.25;
  full.episodes = 4294967295u;
  full.episodes_aired = 7;
  full.status = "dropped";
  full.liked = true;
  full.favorite = true;

  // One flag is enough to make an entry worth keeping; without it the save would remove the row
  // instead of storing it.
  Entry bare;
  bare.id = 2;
  bare.favorite = true;

  for (Entry e : {full, bare}) {
    e.added_at = 1;  // both times are set by the save
    e.updated_at = 2;
    Entry stored = saved(db, e);
    // The clock still stands at its initial 1000, so both times must read 1000 whatever the caller
    // passed in.
    e.added_at = e.updated_at = 1000;
    EXPECT_EQ(stored, e);
    auto got = get_entry(db, e.id);
    ASSERT_TRUE(got && *got) << e.id;
    EXPECT_EQ(**got, e);
  }
  // Looking up an unknown id succeeds with an empty result; an error is kept for real failures.
  auto none = get_entry(db, 3);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(Library, SaveValidatesBeforeWriting) {
  LibraryDb db = open_file();
  // Row 1 is the target of one of the refused saves below, so a write that happened before the
  // check would show in its status.
  saved(db, entry(1));
  struct Case {
    Entry entry;
    std::string error;
  };
  // The id is checked first, so even an entry that would mean a removal is refused when its id is
  // 0. Statuses must match exactly: another letter case, a trailing space or an empty string is
  // unknown, and an empty string is not the same as no status.
  const Case cases[] = {
      {entry(0), "missing title id"},
      {entry(0, std::nullopt), "missing title id"},
      {entry(1, "Watching"), "unknown status `Watching`"},
      {entry(2, ""), "unknown status ``"},
      {entry(2, "watching "), "unknown status `watching `"},
  };
  for (const auto& c : cases) {
    auto r = upsert_entry(db, c.entry);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().full(), c.error);
  }
  auto left = list(db);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].status, "watching");
  // The four accepted statuses, each saved over the same row.
  for (const char* status : {"planned", "watching", "completed", "dropped"}) saved(db, entry(3, status));
}

TEST_F(Library, SavingNothingWorthKeepingRemovesTheRow) {
  LibraryDb db = open_file();
  saved(db, entry(1));
  for (int round = 0; round < 2; ++round) {  // also when there is no row any more
    // No status and no flag means there is nothing to keep. The save reports success with an empty
    // result, both when it deletes the row and when there is none left.
    auto r = upsert_entry(db, entry(1, std::nullopt));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, std::nullopt);
    EXPECT_TRUE(list(db).empty());
  }
  auto removed = delete_entry(db, 1);
  ASSERT_TRUE(removed);
  // The flag tells whether a row was really deleted, so deleting an absent one is a success that
  // returns false.
  EXPECT_FALSE(*removed);

  // An entry without a status still stays in the table when it is liked.
  Entry liked = entry(2, std::nullopt);
  liked.liked = true;
  saved(db, liked);
  auto gone = delete_entry(db, 2);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  EXPECT_TRUE(list(db).empty());
}

TEST_F(Library, SaveKeepsTheFirstAddedAt) {
  LibraryDb db = open_file();
  clock_.set(100);
  Entry first = saved(db, entry(1));
  EXPECT_EQ(first.added_at, 100);
  EXPECT_EQ(first.updated_at, 100);

  clock_.set(250);
  Entry same = entry(1);
  same.added_at = 5;       // never reaches the table
  same.updated_at = 9999;  // nor this
  // The update time follows the clock, while the added time of the existing row wins over both the
  // clock and the caller's value.
  Entry again = saved(db, same);
  EXPECT_EQ(again.added_at, 100);
  EXPECT_EQ(again.updated_at, 250);
  EXPECT_EQ(**get_entry(db, 1), again);

  // Removed and saved anew, it is a new entry.
  ASSERT_TRUE(upsert_entry(db, entry(1, std::nullopt)));
  clock_.set(300);
  EXPECT_EQ(saved(db, entry(1)).added_at, 300);
}

TEST_F(Library, ListIsNewestFirstThenHigherId) {
  LibraryDb db = open_file();
  clock_.set(10);
  saved(db, entry(3));
  saved(db, entry(7));
  clock_.set(20);
  saved(db, entry(1));
  clock_.set(5);
  saved(db, entry(9));
  saved(db, entry(2));
  // Row 1 was saved at 20, rows 3 and 7 at 10, and rows 9 and 2 at 5. Within one second the higher
  // id comes first, whatever the order of saving.
  EXPECT_EQ(ids(list(db)), (std::vector<std::uint64_t>{1, 7, 3, 9, 2}));
}

// One stored row against one imported entry, in merge mode.
TEST_F(Library, MergeKeepsWhicheverIsNewer) {
  // One row of the table: the stored times, the incoming times, the counts expected from the
  // import, and the times expected in the table afterwards.
  struct Case {
    const char* name;
    std::int64_t stored_added, stored_updated;  // 0: no stored row
    std::int64_t added, updated;                // of the imported entry
    ImportResult result;
    bool written;                      // the imported columns replaced the stored ones
    std::int64_t want_added, want_updated;
  };
  const std::int64_t now = 1000;
  // An incoming update time of 0 counts as now, and a missing or negative added time falls back to
  // the update time. The incoming entry wins only with a strictly later update time, and the
  // smaller added time is kept: stored 10 and 500 against 3 and 501 gives 3 and 501.
  const Case cases[] = {
      {"no row", 0, 0, 50, 60, {1, 0, 0, 0}, true, 50, 60},
      {"no row, no times", 0, 0, 0, 0, {1, 0, 0, 0}, true, now, now},
      {"no row, added_at taken from updated_at", 0, 0, -3, 60, {1, 0, 0, 0}, true, 60, 60},
      {"no row, only added_at", 0, 0, 40, 0, {1, 0, 0, 0}, true, 40, now},
      {"same updated_at", 10, 500, 5, 500, {0, 0, 1, 0}, false, 10, 500},
      {"older", 10, 500, 5, 499, {0, 0, 1, 0}, false, 10, 500},
      {"newer, earlier added_at kept", 10, 500, 20, 501, {0, 1, 0, 0}, true, 10, 501},
      {"newer, own earlier added_at", 10, 500, 3, 501, {0, 1, 0, 0}, true, 3, 501},
      {"no times against a row of an earlier second", 10, now - 1, 0, 0, {0, 1, 0, 0}, true, 10, now},
      {"no times against a row of this second", 10, now, 0, 0, {0, 0, 1, 0}, false, 10, now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_in_memory();
    ASSERT_TRUE(db);
    clock_.attach(*db);
    // The stored row is put in by an import because a save would replace the chosen times with the
    // clock's.
    if (c.stored_updated != 0) {
      Entry stored = entry(4, "planned");
      stored.title = "stored";
      stored.added_at = c.stored_added;
      stored.updated_at = c.stored_updated;
      ASSERT_EQ(*import_entries(*db, std::vector{stored}, false), (ImportResult{1, 0, 0, 0}));
    }
    clock_.set(now);
    Entry incoming = entry(4, "completed");
    incoming.title = "incoming";
    incoming.kind = "movie";
    incoming.added_at = c.added;
    incoming.updated_at = c.updated;
    auto result = import_entries(*db, std::vector{incoming}, false);
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, c.result);

    auto rows = list(*db);
    ASSERT_EQ(rows.size(), 1u);
    Entry want = c.written ? incoming : rows[0];
    if (c.written) {
      want.added_at = c.want_added;
      want.updated_at = c.want_updated;
    }
    EXPECT_EQ(rows[0], want);
    // The title tells which side won. For a skipped entry, this and the two time checks below
    // carry the test.
    EXPECT_EQ(rows[0].title, c.written ? "incoming" : "stored");
    EXPECT_EQ(rows[0].added_at, c.want_added);
    EXPECT_EQ(rows[0].updated_at, c.want_updated);
    clock_.set(1000);
  }
}

TEST_F(Library, MergeKeepingFlagsLeavesTheLocalFlagsOfOverwrittenRows) {
  LibraryDb db = open_file();
  // Row 1 has both flags and an update time older than the pull, so it will be overwritten, and
  // losing either flag would show.
  Entry liked = entry(1, "planned");
  liked.liked = true;
  liked.favorite = true;
  liked.updated_at = 100;
  Entry plain = entry(2, "planned");
  plain.updated_at = 100;
  // An update time of 900 is later than the 500 of the pulled entries, so this row must be skipped
  // as a whole and keep its title.
  Entry newer_than_pull = entry(3, "dropped");
  newer_than_pull.favorite = true;
  newer_than_pull.updated_at = 900;
  // One flag without the other, so that reading a flag from the other's column shows.
  Entry liked_only = entry(5, "planned");
  liked_only.liked = true;
  liked_only.updated_at = 100;
  Entry favorite_only = entry(6, "planned");
  favorite_only.favorite = true;
  favorite_only.updated_at = 100;
  ASSERT_TRUE(import_entries(db, std::vector{liked, plain, newer_than_pull, liked_only, favorite_only}, false));

  std::vector<Entry> pulled;
  for (std::uint64_t id : {1, 2, 3, 4, 5, 6}) {
    // The pulled entries carry no flags, so any flag found on an overwritten row afterwards must
    // have come from the local one.
    Entry e = entry(id, "completed");
    e.title = "pulled";
    e.added_at = e.updated_at = 500;
    pulled.push_back(e);
  }
  auto result = merge_keeping_flags(db, pulled);
  ASSERT_TRUE(result) << result.error().full();
  // Row 4 is new; rows 1, 2, 5 and 6 are overwritten; row 3 is skipped.
  EXPECT_EQ(*result, (ImportResult{1, 4, 1, 0}));
  struct Want {
    std::uint64_t id;
    std::string title;
    bool liked, favorite;
  };
  const Want wants[] = {{1, "pulled", true, true}, {2, "pulled", false, false}, {3, "Title 3", false, true},
                        {4, "pulled", false, false}, {5, "pulled", true, false}, {6, "pulled", false, true}};
  for (const auto& w : wants) {
    Entry e = get_entry(db, w.id).value().value();
    EXPECT_EQ(e.title, w.title) << w.id;
    EXPECT_EQ(e.liked, w.liked) << w.id;
    EXPECT_EQ(e.favorite, w.favorite) << w.id;
  }
  // The plain merge takes the flags from the file, as an export imported back must.
  Entry cleared = entry(1, "completed");
  // 600 is later than the 500 the row got from the pull, so the plain merge overwrites it, and its
  // cleared flags with it.
  cleared.updated_at = 600;
  ASSERT_TRUE(import_entries(db, std::vector{cleared}, false));
  EXPECT_FALSE(get_entry(db, 1).value()->liked);
}

TEST_F(Library, ImportCountsInvalidEntriesAndGoesOn) {
  LibraryDb db = open_file();
  Entry liked = entry(5, std::nullopt);
  liked.liked = true;
  Entry favorite = entry(6, std::nullopt);
  favorite.favorite = true;
  const std::vector<Entry> entries = {
      entry(0),                    // no id
      entry(1, "Planned"),         // not one of the four
      entry(2, "on-hold"),
      entry(3, std::nullopt),      // nothing worth keeping
      entry(4), liked, favorite,
  };
  auto result = import_entries(db, entries, false);
  ASSERT_TRUE(result) << result.error().full();
  // Entries 4, 5 and 6 go in, and the first four count as invalid. An invalid entry neither stops
  // the import nor undoes the others.
  EXPECT_EQ(*result, (ImportResult{3, 0, 0, 4}));
  // None of the entries carries a time, so they all get the same one and the higher id comes
  // first.
  EXPECT_EQ(ids(list(db)), (std::vector<std::uint64_t>{6, 5, 4}));
}

TEST_F(Library, ReplaceStartsFromAnEmptyTable) {
  LibraryDb db = open_file();
  for (std::uint64_t id : {1, 2, 3}) saved(db, entry(id));

  // A later entry with an id already written by the same import is compared with that one.
  Entry a = entry(2, "planned");
  a.updated_at = 50;
  Entry newer = entry(2, "completed");
  newer.updated_at = 60;
  newer.added_at = 70;
  Entry older = entry(2, "dropped");
  older.updated_at = 55;
  auto result = import_entries(db, std::vector{a, newer, older}, true);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, (ImportResult{1, 1, 1, 0}));
  auto rows = list(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].added_at, 50);  // the smaller of the two
  EXPECT_EQ(rows[0].updated_at, 60);

  // Replacing with nothing is a valid import that just empties the table.
  auto empty = import_entries(db, {}, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ImportResult{0, 0, 0, 0}));
  EXPECT_TRUE(list(db).empty());
}

TEST_F(Library, ExportedListMergedBackChangesNothing) {
  LibraryDb db = open_file();
  for (std::uint64_t id = 1; id <= 20; ++id) {
    // The twenty rows share four different times, so the comparison of the lists also covers the
    // order among equal times.
    clock_.set(static_cast<std::int64_t>(100 + id % 4));
    // Every third entry has no status and is kept by its favorite flag alone, so an export must be
    // able to bring such rows back too.
    Entry e = entry(id, id % 3 == 0 ? std::optional<std::string>() : "watching");
    e.favorite = true;
    e.score = id % 2 ? std::optional<double>(7.5) : std::nullopt;
    saved(db, e);
  }
  auto before = list(db);
  // The clock is far ahead of the stored times. If the import stamped rows with the current time,
  // they would count as newer and be rewritten.
  clock_.set(5000);
  auto result = import_entries(db, before, false);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, (ImportResult{0, 0, 20, 0}));
  EXPECT_EQ(list(db), before);
}

// A failure part-way through leaves the table exactly as it was, in both modes.
TEST_F(Library, FailedImportRollsBackEverything) {
  struct Case {
    testing::ImportStep step;
    std::size_t index;
  };
  // The faults strike before anything is written, in the middle, and at the commit. The commit
  // step reports 12, the number of entries in the import.
  const Case faults[] = {{testing::ImportStep::entry, 0}, {testing::ImportStep::entry, 9},
                         {testing::ImportStep::commit, 12}};
  for (bool replace : {false, true}) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(::testing::Message() << "replace " << replace << ", at " << fault.index);
      LibraryDb db = open_file();
      // The cases share one file, so each begins by emptying the table with a replacing import of
      // nothing.
      ASSERT_TRUE(import_entries(db, {}, true));
      for (std::uint64_t id = 1; id <= 5; ++id) saved(db, entry(id, "planned"));
      auto before = list(db);

      std::vector<Entry> incoming;
      // Ids 3 to 14 make twelve entries: three meet an existing row and nine are new. The far
      // later update time makes sure that the three are overwritten and not skipped.
      for (std::uint64_t id = 3; id < 15; ++id) {
        Entry e = entry(id, "completed");
        e.updated_at = 99999;
        incoming.push_back(e);
      }
      testing::set_import_fault(db, [fault](testing::ImportStep step, std::size_t index) -> korvel_core::Status {
        if (step == fault.step && index == fault.index) return korvel_core::fail("forced failure");
        return {};
      });
      auto result = import_entries(db, incoming, replace);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full(), "forced failure");
      // In replace mode this also shows that the initial clearing of the table was undone.
      EXPECT_EQ(list(db), before);

      // The connection is usable afterwards, and the same import then goes through.
      testing::set_import_fault(db, {});
      auto retried = import_entries(db, incoming, replace);
      ASSERT_TRUE(retried) << retried.error().full();
      // Replacing adds all twelve. Merging adds nine, updates three and leaves rows 1 and 2 in
      // place, which makes fourteen rows.
      EXPECT_EQ(*retried, (replace ? ImportResult{12, 0, 0, 0} : ImportResult{9, 3, 0, 0}));
      EXPECT_EQ(list(db).size(), replace ? 12u : 14u);
    }
  }
}

TEST_F(Library, DatabaseErrorInsideAnImportRollsBack) {
  LibraryDb db = open_file();
  for (std::uint64_t id = 1; id <= 3; ++id) saved(db, entry(id));
  auto before = list(db);
  // A trigger in the file makes the database itself refuse the tenth new title.
  ASSERT_TRUE(raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON library WHEN NEW.id = 110 "
                         "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END"));
  // Id 110 is the tenth of the fifteen, so nine rows have already been written when the trigger
  // refuses.
  std::vector<Entry> incoming;
  for (std::uint64_t id = 101; id <= 115; ++id) incoming.push_back(entry(id));
  for (bool replace : {false, true}) {
    auto result = import_entries(db, incoming, replace);
    ASSERT_FALSE(result) << replace;
    EXPECT_EQ(result.error().full(), "refused by trigger");
    EXPECT_EQ(list(db), before);
  }
}

TEST_F(Library, ValuesThatBreakTheReadRulesAreLeftEmptyAndTheListGoesOn) {
  struct Case {
    const char* name;
    // The statement that spoils one column of row 2 from outside the library.
    sqlite::Sql damage;
    std::string error;
    std::function<void(Entry&)> emptied;  // what the damaged row reads as, from entry(2)
  };
  // The years lie just outside or well outside the range of a signed 32-bit integer. The bytes C3
  // 28 are not valid UTF-8, because 28 cannot continue the sequence that C3 begins. SQLite keeps
  // the text and the fraction as they are even in an INTEGER column, since neither converts to a
  // whole number.
  const Case cases[] = {
      {"year beyond 32 bits", "UPDATE library SET year = 3000000000 WHERE id = 2",
       "column year: value 3000000000 out of range", [](Entry& e) { e.year.reset(); }},
      {"year below 32 bits", "UPDATE library SET year = -2147483649 WHERE id = 2",
       "column year: value -2147483649 out of range", [](Entry& e) { e.year.reset(); }},
      {"blob title", "UPDATE library SET title = X'00FF' WHERE id = 2", "column title: expected TEXT, found BLOB",
       [](Entry& e) { e.title.clear(); }},
      {"bad UTF-8", "UPDATE library SET name = CAST(X'C328' AS TEXT) WHERE id = 2", "column name: invalid UTF-8",
       [](Entry& e) { e.name.clear(); }},
      {"text liked", "UPDATE library SET liked = 'yes' WHERE id = 2", "column liked: expected INTEGER, found TEXT",
       [](Entry& e) { e.liked = false; }},
      {"real episodes", "UPDATE library SET episodes = 1.5 WHERE id = 2",
       "column episodes: expected INTEGER, found REAL", [](Entry& e) { e.episodes = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file. The database of the previous round has been closed by
    // then, as it lived inside the loop body.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LibraryDb db = open_file();
    saved(db, entry(1));
    Entry second = entry(2);
    // The columns to be damaged first get values other than their defaults; otherwise a field left
    // empty could not be told from one that was never touched.
    second.year = 2001;
    second.name = "Name";
    second.liked = true;
    second.episodes = 12;
    second = saved(db, second);
    ASSERT_TRUE(raw().exec(c.damage));
    Entry want = second;
    c.emptied(want);

    // Installed after the setup, so the captured text covers the reads below and not the opening
    // and saving.
    CapturedLog log;
    auto listed = list_entries(db);
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_EQ(ids(*listed), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(listed->at(0), want);
    EXPECT_NE(log.text().find("WARN korvel_server::library: library row 2: " + c.error + "; the field is left empty"),
              std::string::npos)
        << log.text();
    auto got = get_entry(db, 2);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, want);

    // A change is not written over what could not be read.
    auto changed = update_entry(db, 2, [](Entry& e) { e.episodes_aired = 3; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().step, UpdateStep::read);
    EXPECT_EQ(changed.error().error.full(), c.error);
  }
}

TEST_F(Library, TableMadeElsewhereIsReadByStorageClass) {
  // A table of the same name without the constraints lets NULL and INTEGER in where ours never do.
  ASSERT_TRUE(raw().exec("CREATE TABLE library (id, title, name, poster, poster_full, kind, year, score, episodes, "
                         "status, liked, favorite, added_at, updated_at);"
                         "INSERT INTO library VALUES (1, 't', 'n', 'p', 'f', NULL, 2001, 8, 3, 'planned', 0, 0, 1, 2)"));
  LibraryDb db = open_file();
  auto rows = list(db);
  ASSERT_EQ(rows.size(), 1u);
  // The columns were declared without types, so SQLite kept the 8 as an INTEGER instead of
  // converting it.
  EXPECT_EQ(rows[0].score, 8.0);  // an INTEGER score reads as a float
  EXPECT_EQ(rows[0].year, 2001);
  // The foreign table had no such column. Opening the file added it, and the old row reads as 0.
  EXPECT_EQ(rows[0].episodes_aired, 0u);

  // A NULL title there is read as an empty one.
  ASSERT_TRUE(raw().exec("UPDATE library SET title = NULL"));
  rows = list(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "");
  EXPECT_EQ(rows[0].name, "n");
}

TEST_F(Library, UpdateChangesTheStoredCopyInOneStep) {
  LibraryDb db = open_file();
  clock_.set(100);
  Entry stored = entry(4);
  stored.episodes = 10;
  stored.liked = true;
  saved(db, stored);
  clock_.set(200);
  auto bump = [](Entry& e) { e.episodes_aired = 7; };
  auto updated = update_entry(db, 4, bump);
  ASSERT_TRUE(updated && *updated);
  // The expected row keeps its first added time and its other members; just the changed member and
  // the update time move.
  Entry want = stored;
  want.episodes_aired = 7;
  want.added_at = 100;
  want.updated_at = 200;
  EXPECT_EQ(**updated, want);
  EXPECT_EQ(get_entry(db, 4).value(), want);

  // No row: nothing is written and the change is never called.
  bool called = false;
  auto missing = update_entry(db, 5, [&](Entry&) { called = true; });
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(called);
  EXPECT_EQ(ids(list(db)), std::vector<std::uint64_t>{4});

  // A failed write leaves the row as it was and says it was the save.
  testing::set_save_fault(db, [](std::uint64_t id) { return korvel_core::Status(korvel_core::failf("no room for {}", id)); });
  clock_.set(300);
  // The fault is raised for the save, after the row was read and changed in memory. The step in
  // the error lets the caller tell this from a failed read.
  auto refused = update_entry(db, 4, [](Entry& e) { e.episodes_aired = 9; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, UpdateStep::save);
  EXPECT_EQ(refused.error().error.full(), "no room for 4");
  EXPECT_EQ(get_entry(db, 4).value(), want);
  // The fault is cleared so that the next failure can come only from the damaged row.
  testing::set_save_fault(db, {});

  // A row that cannot be read is a failure of the read.
  ASSERT_TRUE(raw().exec("UPDATE library SET title = X'00FF' WHERE id = 4"));
  auto unreadable = update_entry(db, 4, bump);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().step, UpdateStep::read);
  EXPECT_EQ(unreadable.error().error.full(), "column title: expected TEXT, found BLOB");
}

TEST_F(Library, ConcurrentCallersAreSerialised) {
  LibraryDb db = open_file();
  constexpr int threads = 8, per_thread = 100;
  std::vector<std::thread> workers;
  std::atomic<int> failures = 0;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Each thread has its own range of a hundred ids, 1 to 100 for the first and 701 to 800
        // for the last, so no two threads write the same row.
        std::uint64_t id = static_cast<std::uint64_t>(t * per_thread + i + 1);
        if (!upsert_entry(db, entry(id))) ++failures;
        if (i % 10 == 0 && !list_entries(db)) ++failures;
        // Runs for i of 0, 25, 50 and 75, four times per thread. The offset keeps the imported ids
        // clear of the saved ones.
        if (i % 25 == 0 && !import_entries(db, std::vector{entry(id + 100000)}, false)) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // 800 saved rows and 32 imported ones make 832. A smaller number would mean that a write was
  // lost without an error.
  EXPECT_EQ(list(db).size(), static_cast<std::size_t>(threads * per_thread + threads * 4));
}

}  // namespace
}  // namespace korvel_server::library
