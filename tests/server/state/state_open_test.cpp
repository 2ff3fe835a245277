// Opening the state at start: the data files beside config.toml, the in-memory library when
// library.db cannot be opened, the metadata-cache snapshot and the notification inbox.
#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "server/library/library.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::state {
namespace {

namespace fs = std::filesystem;
using korvel_test::LogCapture;
using korvel_test::read_text_file;

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Ids run from 1 in file order, so the first event has id 1. The unread count is set independently
// and may exceed the number of events, which some cases need.
api::Inbox inbox_of(std::size_t events, std::uint32_t unread) {
  api::Inbox inbox;
  for (std::size_t i = 0; i < events; ++i)
    inbox.events.push_back({.id = i + 1, .title = "Title " + std::to_string(i), .from = 1, .to = 2, .at = 1700000000});
  inbox.unread = unread;
  return inbox;
}

TEST(StateOpen, AFirstRunCreatesTheLibraryBesideTheConfiguration) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  LogCapture log;
  auto state = open_server_state(AppConfig{}, dir / "config.toml");
  ASSERT_TRUE(state) << state.error().full();
  EXPECT_TRUE(fs::exists(dir / "library.db"));
  EXPECT_EQ((*state)->debug.len(), 0u);
  // An ordinary first run is silent: missing files are not worth a log line.
  EXPECT_EQ(log.count("korvel_server"), 0u) << log.text();
  EXPECT_EQ((*state)->config_file(), dir / "config.toml");
  EXPECT_EQ(notify::inbox_file(*(*state)->notifications), dir / "notifications.json");

  // What the library stores survives a reopen, so it went to the file.
  api::Entry entry;
  entry.id = 42;
  entry.title = "Title";
  entry.status = "watching";
  ASSERT_TRUE(library::upsert_entry((*state)->library, entry));
  // Drops this test's handle on the first state before the same library.db is opened again.
  state->reset();
  auto reopened = open_server_state(AppConfig{}, dir / "config.toml");
  auto entries = library::list_entries((*reopened)->library);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().id, 42u);
}

TEST(StateOpen, ALibraryThatCannotOpenIsReplacedByAnInMemoryOne) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  // A folder named library.db cannot be opened as a database, yet opening the state must still
  // succeed.
  fs::create_directory(dir / "library.db");
  LogCapture log;
  auto state = open_server_state(AppConfig{}, dir / "config.toml");
  ASSERT_TRUE(state);
  // The failure is reported twice: as a debug event and, with the same text, as one line in the
  // log.
  auto events = (*state)->debug.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "library.error");
  std::string prefix = (dir / "library.db").string() + ": ";
  EXPECT_TRUE(events[0].payload.starts_with(prefix)) << events[0].payload;
  // The reason must follow the path, but its wording is not fixed here.
  EXPECT_GT(events[0].payload.size(), prefix.size());
  EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
  EXPECT_EQ(log.count("korvel_server::state: library database " + events[0].payload), 1u) << log.text();
  // The library works for the run.
  api::Entry entry;
  entry.id = 7;
  entry.status = "planned";
  EXPECT_TRUE(library::upsert_entry((*state)->library, entry));
  // The entry can be read back, so the replacement library is usable, not merely present.
  EXPECT_EQ(library::list_entries((*state)->library)->size(), 1u);
}

TEST(StateOpen, TheCacheSnapshotIsRestoredAndSavedBesideTheConfiguration) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  // One stored entry: its key, its age and its value, which get_json hands back as JSON text.
  write_file(dir / "meta-cache.json", R"([{"k":"search::x::q","age":5,"v":[1,2]}])");
  auto state = open_server_state(AppConfig{}, dir / "config.toml");
  ASSERT_TRUE(state);
  auto& cache = *(*state)->cache;
  EXPECT_EQ(cache.get_json("search::x::q"), "[1,2]");
  // Restoring does not count as a change, so a save straight after opening writes nothing. The put
  // below makes the cache worth saving again.
  EXPECT_EQ(cache.save_snapshot().value(), korvel_parser::cache::SaveOutcome::nothing_to_do);
  cache.put_json("catalog::genres", "[]");
  EXPECT_EQ(cache.save_snapshot().value(), korvel_parser::cache::SaveOutcome::saved);
  EXPECT_NE(read_text_file(dir / "meta-cache.json").find("catalog::genres"), std::string::npos);
}

TEST(StateOpen, TheInboxIsLoadedFromItsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::size_t events;
    std::uint32_t unread;
    const char* logged;  // nullptr: nothing
  };
  // The unread count is capped by the events kept: 3 events with 9 unread give 3, and 60 with 60
  // are cut to 50 and 50. An empty inbox therefore drops its unread count of 4 to 0, and logs
  // nothing, just like a missing file.
  const Case cases[] = {
      {"missing", std::nullopt, 0, 0, nullptr},
      {"two events", korvel_core::json::to_json(inbox_of(2, 1)), 2, 1, "notify: restored 2 events from "},
      {"unread above the events", korvel_core::json::to_json(inbox_of(3, 9)), 3, 3, "notify: restored 3 events from "},
      {"more than fifty", korvel_core::json::to_json(inbox_of(60, 60)), 50, 50, "notify: restored 50 events from "},
      {"empty inbox", R"({"events":[],"unread":4})", 0, 0, nullptr},
      {"not an inbox", R"({"events":"x"})", 0, 0, "notify: unreadable "},
      {"not json", "{", 0, 0, "notify: unreadable "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no inbox file is left over from the one before.
    auto dir = fs::path(korvel_test::make_temp_dir());
    if (c.file) write_file(dir / "notifications.json", *c.file);
    LogCapture log;
    auto state = open_server_state(AppConfig{}, dir / "config.toml");
    ASSERT_TRUE(state);
    auto held = notify::snapshot(*(*state)->notifications).value();
    EXPECT_EQ(held.events.size(), c.events);
    EXPECT_EQ(held.unread, c.unread);
    // The path is remembered even when the file is missing or unreadable.
    EXPECT_EQ(notify::inbox_file(*(*state)->notifications), dir / "notifications.json");
    if (c.events) {
      // This also shows which events a cut keeps: of 60, the first 50 stay. Keeping the last 50
      // would put id 11 in front.
      EXPECT_EQ(held.events.front().id, 1u) << "file order kept";
    }
    if (c.logged) {
      // The expected text ends just before the path, so it is matched as part of the line.
      EXPECT_EQ(log.count(c.logged), 1u) << log.text();
    } else {
      EXPECT_EQ(log.count("notify:"), 0u) << log.text();
    }
  }
}

TEST(StateOpen, AnInboxThatCannotBeReadIsLoggedAndTheInboxStartsEmpty) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  // Something exists at the path but cannot be read. That is logged as a failed read, unlike a
  // missing file, which is silent, and unlike bad content, which is logged as unreadable.
  fs::create_directory(dir / "notifications.json");
  LogCapture log;
  auto state = open_server_state(AppConfig{}, dir / "config.toml");
  ASSERT_TRUE(state);
  EXPECT_EQ(log.count("notify: read " + (dir / "notifications.json").string() + ": "), 1u) << log.text();
  EXPECT_TRUE(notify::snapshot(*(*state)->notifications).value().events.empty());
}

TEST(StateOpen, ChangesAreSavedToTheGivenConfigurationPath) {
  auto dir = fs::path(korvel_test::make_temp_dir());
  auto state = open_server_state(AppConfig{}, dir / "config.toml");
  ASSERT_TRUE(state);
  AppConfig next;
  next.welcome_seen = true;
  // No call sets the file path here; opening the state has already recorded it.
  ASSERT_TRUE((*state)->set_config(next));
  EXPECT_NE(read_text_file(dir / "config.toml").find("welcome_seen = true"), std::string::npos);
}

}  // namespace
}  // namespace korvel_server::state
