/*
 * Exercises the episode notifier, either one pass at a time or as a whole loop, and checks which
 * titles were asked about and when, which events reached the inbox and what was saved to the
 * library. The fixture hands the notifier lambdas for configuration, catalogue and time. They
 * share one virtual clock, so hours of intervals pass without real waiting. Tests fill the library
 * and set the hooks first, then start a pass, and afterwards compare the recorded requests, the
 * inbox and the stored entries.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "server/library/library_testing.hpp"
#include "server/library/notify.hpp"
#include "server/library/sqlite.hpp"
#include "tests/support/process.hpp"

namespace korvel_server::notify {
namespace {

// A failed snapshot is reported as a test failure and then replaced by an empty inbox, so the
// calling test can carry on to its own comparisons.
Inbox held(const NotifyStore& store) {
  auto inbox = snapshot(store);
  EXPECT_TRUE(inbox) << inbox.error().full();
  return inbox.value_or(Inbox{});
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_core::Result;
using library::Entry;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t epoch = 1'700'000'000;  // Unix time at the start of virtual time

Entry entry(std::uint64_t id, std::optional<std::string> status = "watching", std::uint32_t aired = 0,
            std::uint32_t episodes = 0) {
  Entry e;
  e.id = id;
  e.title = fmt::format("Title {}", id);
  e.status = std::move(status);
  e.episodes_aired = aired;
  e.episodes = episodes;
  return e;
}

// The title differs on purpose from the one entry() gives, so a pass that copied the catalogue's
// title into the library or an event would be noticed.
CatalogDetails details(std::uint32_t aired, std::uint32_t episodes) {
  CatalogDetails d;
  d.summary.title = "Catalogue's own name";
  d.summary.episodes_aired = aired;
  d.summary.episodes = episodes;
  return d;
}

// One catalogue request: when (milliseconds of virtual time) and for which title.
struct Ask {
  std::int64_t at_ms;
  std::uint64_t id;
  bool operator==(const Ask&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison of requests shows times
// and ids instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Ask& a) { return out << "{" << a.at_ms << " ms, " << a.id << "}"; }

// One time serves the whole batch because requests cost no virtual time unless a test sets
// ask_cost_.
std::vector<Ask> batch_at(std::int64_t at_ms, std::initializer_list<std::uint64_t> ids) {
  std::vector<Ask> out;
  for (auto id : ids) out.push_back({at_ms, id});
  return out;
}

std::vector<Ask> concat(std::initializer_list<std::vector<Ask>> parts) {
  std::vector<Ask> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collects log output at trace level while it lives. The sink keeps a reference to out_, so the
// destructor installs another logger configuration in its body, before the stream member is
// destroyed.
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

// A notifier over an in-memory library, a catalogue played by a map, and virtual time: a sleep
// moves the clock at once, and the first sleep that would pass `stop` ends the loop.
class Notifier : public ::testing::Test {
 protected:
  // The library takes its timestamps from the virtual clock, which lets tests compare added_at and
  // updated_at exactly. One test also calls this again by hand to start over with an empty
  // database.
  void SetUp() override {
    auto opened = library::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().full();
    db_.emplace(*opened);
    library::testing::set_clock(*db_, [this] { return unix_now(); });
  }

  const library::LibraryDb& db() const { return *db_; }
  std::int64_t elapsed_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count(); }
  // Integer division drops the milliseconds, so a write at 400 ms is still stamped with epoch
  // itself.
  std::int64_t unix_now() const { return epoch + elapsed_ms() / 1000; }

  // The result has two layers: the outer one fails on a library error, the inner one is empty when
  // the entry was not kept. ASSERT leaves only this helper, not the test that called it.
  void store(Entry e) {
    auto saved = library::upsert_entry(db(), std::move(e));
    ASSERT_TRUE(saved && *saved) << (saved ? "removed" : saved.error().full());
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
  // caller gets a default entry.
  Entry stored(std::uint64_t id) {
    auto e = library::get_entry(db(), id);
    EXPECT_TRUE(e && *e) << id;
    return e && *e ? **e : Entry{};
  }

  // Builds the notifier's dependencies from the fixture's current state. The lambdas capture the
  // fixture and read its members when called, so hooks and catalogue answers changed during a run
  // take effect at once. Without config_ the notifier sees a default NotifyConfig.
  NotifierParts parts() {
    NotifierParts p{.library = db(), .store = inbox_, .debug = {}, .config = {}, .details = {}, .time = {}, .blocking = nullptr};
    p.debug = debug_;
    p.config = [this] { return config_ ? config_(elapsed_ms()) : NotifyConfig{}; };
    p.details = [this](std::uint64_t id) -> boost::asio::awaitable<Result<CatalogDetails>> {
      // The time is noted before the cost is added, so at_ms is when the request began. The hook
      // then runs before the answer is looked up, which places its edits in the middle of the
      // request.
      asks_.push_back({elapsed_ms(), id});
      now_ += ask_cost_;
      if (on_ask_) on_ask_(id);
      auto it = catalogue_.find(id);
      if (it == catalogue_.end()) co_return korvel_core::failf("title {} not found", id);
      co_return it->second;
    };
    p.time.now = [this] { return now_; };
    p.time.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<bool> {
      // A sleep ending exactly at stop_ still succeeds. One that would go past it returns false
      // without moving the clock, and that is the loop's signal to finish.
      if (now_ + d > stop_) co_return false;
      now_ += d;
      co_return true;
    };
    p.time.unix_now = [this] { return unix_now(); };
    return p;
  }

  // The loop, until the first sleep that would end past `limit`.
  void run_for(Clock::duration limit) {
    // The limit counts from the start of virtual time, not from the current moment.
    stop_ = start_ + limit;
    boost::asio::io_context io;
    // io.run() also returns when no work is left, so this flag tells a finished loop from one left
    // suspended.
    bool ended = false;
    boost::asio::co_spawn(io, run_notifier(parts()), [&](std::exception_ptr) { ended = true; });
    io.run();
    EXPECT_TRUE(ended);
  }

  void one_pass() {
    // The parts are a named local declared before the io_context, so they outlive the coroutine
    // that is started with them.
    NotifierParts p = parts();
    boost::asio::io_context io;
    boost::asio::co_spawn(io, check_new_episodes(p), boost::asio::detached);
    io.run();
  }

  std::optional<library::LibraryDb> db_;
  std::shared_ptr<NotifyStore> inbox_ = std::make_shared<NotifyStore>();
  korvel_parser::debug::DebugLog debug_;
  std::function<NotifyConfig(std::int64_t elapsed_ms)> config_;
  // Values are results, so a title can be given a specific error. An id missing from the map
  // answers with a "not found" error.
  std::map<std::uint64_t, Result<CatalogDetails>> catalogue_;
  std::function<void(std::uint64_t)> on_ask_;
  Clock::duration ask_cost_{0};
  std::vector<Ask> asks_;
  // Members are initialised in declaration order, so start_ has to stay above now_ and stop_,
  // which copy it.
  Clock::time_point start_ = Clock::time_point{} + 1000h;
  Clock::time_point now_ = start_;
  Clock::time_point stop_ = start_;
};

// Values below 5 minutes are raised to 5, so 0 and 1 both give 300 seconds, while 6 gives 360. The
// largest input would overflow when multiplied by 60 and must saturate instead of wrapping to a
// short interval.
TEST(NotifierInterval, NeverShorterThanFiveMinutes) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 300}, {1, 300}, {5, 300}, {6, 360}, {240, 14'400}, {UINT64_MAX, UINT64_MAX}};
  for (auto [minutes, seconds] : cases)
    EXPECT_EQ(interval_seconds(NotifyConfig{true, minutes}), seconds) << minutes;
}

TEST_F(Notifier, SweepChecksEveryWatchedTitleThenOneBatchPerInterval) {
  // The ids are stored out of order to show that requests go out in ascending order.
  for (std::uint64_t id : {90, 15, 3, 42, 7, 88, 23, 61, 5, 70}) {
    store(entry(id, "watching", 4));
    catalogue_.emplace(id, details(4, 12));
  }
  // Titles that are not being watched are never asked about, whatever their ids.
  store(entry(1, "planned", 4));
  store(entry(2, "completed", 4));
  store(entry(4, "dropped", 4));
  // Being liked is not enough: an entry without a status is left out as well.
  Entry liked = entry(6, std::nullopt, 4);
  liked.liked = true;
  store(liked);
  config_ = [](std::int64_t) { return NotifyConfig{true, 5}; };

  // With ten titles the start of the window moves by six modulo ten: 0, 6, 2, 8, 4, 0, 6. A window
  // is cut off at the end of the list, so start 8 gives just 88 and 90. The limit of 1700 s falls
  // before the pass due at 1800.4 s.
  run_for(1700s);
  EXPECT_EQ(asks_, concat({
                       batch_at(0, {3, 5, 7, 15, 23, 42}),
                       batch_at(400, {61, 70, 88, 90}),
                       batch_at(300'400, {7, 15, 23, 42, 61, 70}),
                       batch_at(600'400, {88, 90}),
                       batch_at(900'400, {23, 42, 61, 70, 88, 90}),
                       batch_at(1'200'400, {3, 5, 7, 15, 23, 42}),
                       batch_at(1'500'400, {61, 70, 88, 90}),
                   }));
  EXPECT_EQ(held(*inbox_), Inbox{});  // nothing grew
}

TEST_F(Notifier, IntervalIsCountedOnThirtySecondTicksFromTheEndOfTheLastPass) {
  struct Case {
    const char* name;
    std::uint64_t interval_min;
    Clock::duration ask_cost;
    std::vector<std::int64_t> pass_starts_ms;  // the first ask of each pass
  };
  const Case cases[] = {
      {"5 minutes", 5, 0s, {0, 400, 300'400, 600'400}},
      {"below 5 counts as 5", 0, 0s, {0, 400, 300'400, 600'400}},
      {"6 minutes", 6, 0s, {0, 400, 360'400, 720'400}},
      {"240 minutes", 240, 0s, {0, 400, 14'400'400}},
      // Each ask takes 20 s: the sweep ends at 6 × 20 + 0.4 + 20 = 140.4 s, and the interval is
      // counted from there; the periodic pass of two titles ends at 480.4 s, the next interval
      // from then.
      {"slow catalogue", 5, 20s, {0, 120'400, 440'400, 780'400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh library, request list, clock and inbox. The inbox matters because
    // the batch cursor lives in it, and a cursor left from the previous case would shift the
    // batches.
    SetUp();
    asks_.clear();
    now_ = start_;
    inbox_ = std::make_shared<NotifyStore>();
    // Seven titles make a sweep of two passes, six and then one. The cursor goes 0, 6, then 12 mod
    // 7 = 5, so the first periodic pass asks about ids 6 and 7. The catalogue stays empty, since
    // failed lookups do not change the timing.
    for (std::uint64_t id = 1; id <= 7; ++id) store(entry(id, "watching", 4));
    config_ = [&](std::int64_t) { return NotifyConfig{true, c.interval_min}; };
    ask_cost_ = c.ask_cost;
    // 250 s is less than the shortest interval, so no pass beyond the last expected one can begin.
    run_for(std::chrono::milliseconds(c.pass_starts_ms.back()) + 250s);
    std::vector<std::int64_t> starts;
    // Requests within a pass are exactly ask_cost apart, so a longer gap marks a new pass. In the
    // slow case the sixth request starts at 100,000 ms and the next at 120,400 ms, a gap of 20,400
    // against a cost of 20,000.
    for (std::size_t i = 0; i < asks_.size(); ++i)
      if (i == 0 || asks_[i].at_ms - asks_[i - 1].at_ms > c.ask_cost / 1ms) starts.push_back(asks_[i].at_ms);
    EXPECT_EQ(starts, c.pass_starts_ms);
  }
}

TEST_F(Notifier, DisabledAtStartAsksNothingUntilEnabledAndAnIntervalHasPassed) {
  for (std::uint64_t id = 1; id <= 8; ++id) store(entry(id, "watching", 4));
  // Enabled from 100 s on, yet the first pass comes at 300 s: the interval runs from the start of
  // the loop, not from the moment of enabling. No sweep follows, so titles 7 and 8 are not asked
  // about 400 ms later.
  config_ = [](std::int64_t elapsed) { return NotifyConfig{elapsed >= 100'000, 5}; };
  run_for(400s);
  EXPECT_EQ(asks_, batch_at(300'000, {1, 2, 3, 4, 5, 6}));
}

TEST_F(Notifier, DisablingStopsTheSweepBeforeItsNextPass) {
  // Fourteen titles would need three passes, so the sweep is certainly unfinished when the setting
  // changes. The 1000 s limit also spans several intervals, showing that no periodic pass runs
  // while disabled.
  for (std::uint64_t id = 1; id <= 14; ++id) store(entry(id, "watching", 4));
  bool enabled = true;
  config_ = [&](std::int64_t) { return NotifyConfig{enabled, 5}; };
  // Switched off during the first pass, which still asks all six.
  on_ask_ = [&](std::uint64_t) { enabled = false; };
  run_for(1000s);
  EXPECT_EQ(asks_, batch_at(0, {1, 2, 3, 4, 5, 6}));
}

TEST_F(Notifier, GrownCountsMakeEventsAndFirstCountsAreWrittenQuietly) {
  struct Case {
    const char* name;
    std::uint32_t aired, episodes;          // stored
    std::uint32_t new_aired, new_episodes;  // the catalogue's
    bool event;
    bool written;
    std::uint32_t want_aired, want_episodes;
  };
  // A change in the aired count decides whether anything is written: "unchanged" ignores the new
  // total of 30. When a count is written the larger total wins, so 24 against 13 stays 24. Going
  // from 0 to 8 is saved without an event, since otherwise a newly added title would announce its
  // old episodes.
  const Case cases[] = {
      {"grew", 12, 24, 14, 24, true, true, 14, 24},
      {"first count", 0, 0, 8, 12, false, true, 8, 12},
      {"unchanged", 12, 24, 12, 30, false, false, 12, 24},
      {"fewer", 12, 24, 11, 24, false, false, 12, 24},
      {"total shrank", 5, 24, 6, 13, true, true, 6, 24},
      {"both zero", 0, 0, 0, 12, false, false, 0, 0},
  };
  for (std::uint64_t id = 1; id <= std::size(cases); ++id) {
    const Case& c = cases[id - 1];
    store(entry(id, "watching", c.aired, c.episodes));
    catalogue_.emplace(id, details(c.new_aired, c.new_episodes));
  }
  now_ += 5s;  // later writes get a later updated_at
  config_ = [](std::int64_t) { return NotifyConfig{true, 240}; };
  one_pass();
  ASSERT_EQ(asks_.size(), std::size(cases));

  std::vector<EpisodeEvent> events;
  // The pass asks in ascending order and the inbox keeps the newest event first, so walking the
  // ids downwards builds the expected list in inbox order.
  for (std::uint64_t id = std::size(cases); id >= 1; --id) {
    const Case& c = cases[id - 1];
    SCOPED_TRACE(c.name);
    Entry e = stored(id);
    EXPECT_EQ(e.episodes_aired, c.want_aired);
    EXPECT_EQ(e.episodes, c.want_episodes);
    EXPECT_EQ(e.updated_at, c.written ? epoch + 5 : epoch);
    EXPECT_EQ(e.added_at, epoch);
    EXPECT_EQ(e.title, fmt::format("Title {}", id));
    // The event names the library's title, never the catalogue's.
    if (c.event) events.push_back({id, fmt::format("Title {}", id), c.aired, c.new_aired, epoch + 5});
  }
  EXPECT_EQ(held(*inbox_), (Inbox{events, 2}));

  // Written entries move to the top of the library's order.
  auto listed = library::list_entries(db());
  ASSERT_TRUE(listed);
  std::vector<std::uint64_t> order;
  for (const auto& e : *listed) order.push_back(e.id);
  // Ids 5, 2 and 1 were written at epoch + 5 and come before the untouched ones. Within equal
  // times the higher id comes first here.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 1, 6, 4, 3}));
}

TEST_F(Notifier, FailedLookupIsSkippedAndTheRestOfTheBatchGoesOn) {
  for (std::uint64_t id = 1; id <= 7; ++id) {
    store(entry(id, "watching", 3));
    catalogue_.emplace(id, details(4, 10));
  }
  // emplace does not replace an existing key, so the successful answer has to be erased before the
  // error can go in.
  catalogue_.erase(2);
  catalogue_.emplace(2, std::unexpected(korvel_core::Error(
                            "shikimori details", korvel_core::Error("shikimori unreachable (m1: timeout)"))));
  config_ = [](std::int64_t) { return NotifyConfig{true, 240}; };
  one_pass();
  EXPECT_EQ(asks_, batch_at(0, {1, 2, 3, 4, 5, 6}));
  // The skip carries the id and the whole error chain. Six requests with one failure leave five
  // events.
  auto skips = debug_.snapshot();
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].event_type, "notify.skip");
  EXPECT_EQ(skips[0].payload, "2: shikimori details: shikimori unreachable (m1: timeout)");
  EXPECT_EQ(held(*inbox_).events.size(), 5u);
  EXPECT_EQ(stored(2).episodes_aired, 3u);
  EXPECT_EQ(stored(3).episodes_aired, 4u);
}

TEST_F(Notifier, FailedSaveNeverRepeatsTheEventAndALaterPassSavesIt) {
  store(entry(3, "watching", 12, 24));
  catalogue_.emplace(3, details(14, 24));
  config_ = [](std::int64_t) { return NotifyConfig{true, 240}; };
  // Makes saving fail for any id. The event is announced before the save, so the notifier has to
  // remember the announced count, or the second pass would compare 14 with the stored 12 and
  // announce it again.
  library::testing::set_save_fault(db(), [](std::uint64_t) { return korvel_core::Status(korvel_core::fail("disk full")); });
  CapturedLog log;
  one_pass();
  one_pass();  // the save fails again: still no second event
  EXPECT_NE(log.text().find("INFO korvel_server::notify: notify: «Title 3» episodes 12 → 14"), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("WARN korvel_server::notify: notify: library update 3: disk full"), std::string::npos)
      << log.text();
  EXPECT_EQ(stored(3).episodes_aired, 12u);
  EpisodeEvent first{3, "Title 3", 12, 14, epoch};
  EXPECT_EQ(held(*inbox_), (Inbox{{first}, 1}));

  // Once the library takes writes again, the next pass saves the count it announced.
  library::testing::set_save_fault(db(), {});
  // The catalogue still says 14, so this pass has nothing new to announce. It only writes the
  // remembered count and then forgets it.
  one_pass();
  EXPECT_EQ(stored(3).episodes_aired, 14u);
  EXPECT_EQ(held(*inbox_), (Inbox{{first}, 1}));
  EXPECT_TRUE(unsaved_counts(*inbox_).empty());

  // And episodes that come later are announced as usual.
  catalogue_[3] = details(15, 24);
  one_pass();
  // The new event starts at 14, the count already announced, not at the original 12.
  EpisodeEvent second{3, "Title 3", 14, 15, epoch};
  EXPECT_EQ(held(*inbox_), (Inbox{{second, first}, 2}));
}

TEST_F(Notifier, EditMadeDuringTheLookupIsKept) {
  store(entry(3, "watching", 12, 24));
  catalogue_.emplace(3, details(14, 26));
  config_ = [](std::int64_t) { return NotifyConfig{true, 240}; };
  // The page saves the entry while the catalogue is being asked.
  on_ask_ = [&](std::uint64_t id) {
    Entry edited = stored(id);
    edited.title = "Renamed";
    edited.status = "completed";
    edited.favorite = true;
    edited.score = 9.5;
    store(edited);
  };
  one_pass();
  // The new counts must be merged into the entry as it stands after the lookup. Writing back the
  // copy listed at the start of the pass would undo the rename, status, favourite and score.
  Entry e = stored(3);
  EXPECT_EQ(e.title, "Renamed");
  EXPECT_EQ(e.status, "completed");
  EXPECT_TRUE(e.favorite);
  EXPECT_EQ(e.score, 9.5);
  EXPECT_EQ(e.episodes_aired, 14u);
  EXPECT_EQ(e.episodes, 26u);
  // The event was made from what the pass listed.
  EXPECT_EQ(held(*inbox_).events.at(0).title, "Title 3");
}

TEST_F(Notifier, UnreadableLibraryEndsThePass) {
  std::string dir = korvel_test::make_temp_dir("korvel-notifier-");
  // A file is needed here so that a second connection can drop the table underneath the open
  // library.
  auto file = library::open(fs::path(dir) / "library.db");
  ASSERT_TRUE(file);
  db_.emplace(*file);
  store(entry(3, "watching", 1));
  catalogue_.emplace(3, details(2, 2));
  auto raw = sqlite::Database::open((fs::path(dir) / "library.db").string());
  ASSERT_TRUE(raw && raw->exec("DROP TABLE library"));
  config_ = [](std::int64_t) { return NotifyConfig{true, 5}; };
  CapturedLog log;
  one_pass();
  EXPECT_TRUE(asks_.empty());
  EXPECT_NE(log.text().find("DEBUG korvel_server::notify: notify: library read failed: "), std::string::npos)
      << log.text();
  // The loop passes over a library it cannot list and keeps ticking.
  run_for(700s);
  EXPECT_TRUE(asks_.empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel_server::notify
