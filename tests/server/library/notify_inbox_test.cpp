/*
 * Exercises the notification inbox and the JSON file that keeps it between runs. A store is tied
 * to a file by load_inbox, and from then on adding an event, marking as read and clearing each
 * change the state in memory and rewrite that file. The tests compare the store's snapshot, the
 * exact bytes on disk and the log lines, covering missing, damaged and unwritable files, the limit
 * of fifty events and a store whose holder failed. The last test covers the batch cursor, which
 * shares the same state.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "server/library/notify.hpp"
#include "tests/support/process.hpp"

namespace korvel_server::notify {
namespace {

// A snapshot that cannot be taken fails the test but still yields an empty inbox, so the
// comparison after it can run.
Inbox held(const NotifyStore& store) {
  auto inbox = snapshot(store);
  EXPECT_TRUE(inbox) << inbox.error().full();
  return inbox.value_or(Inbox{});
}

namespace fs = std::filesystem;

// Log lines of the test's own, at every level, for as long as it lives.
class CapturedLog {
 public:
  CapturedLog() {
    korvel_core::log::install(*korvel_core::log::parse_filter("trace"),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  // The sink refers to out_, so it is swapped out here, while the stream still exists.
  ~CapturedLog() { korvel_core::log::install(korvel_core::log::desktop_default_filter(), nullptr); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Binary mode keeps line endings untouched, because tests compare the file byte for byte. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The time is derived from the id, so equal arguments give equal events: event(9, 3, 4) has an at
// of 1009.
EpisodeEvent event(std::uint64_t id, std::uint32_t from = 1, std::uint32_t to = 2) {
  return EpisodeEvent{id, fmt::format("Title {}", id), from, to, static_cast<std::int64_t>(1000 + id)};
}

// Fields appear in the order the store writes them. The title is inserted without escaping, so
// this suits only titles free of quotes, backslashes and control characters.
std::string event_json(const EpisodeEvent& e) {
  return fmt::format(R"({{"id":{},"title":"{}","from":{},"to":{},"at":{}}})", e.id, e.title, e.from, e.to, e.at);
}

std::vector<std::uint64_t> ids(const Inbox& inbox) {
  std::vector<std::uint64_t> out;
  for (const auto& e : inbox.events) out.push_back(e.id);
  return out;
}

class InboxFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = korvel_test::make_temp_dir("korvel-inbox-"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path() const { return fs::path(dir_) / "notifications.json"; }
  // Lists whatever else is in the folder, which reveals temporary files that a write failed to
  // clean up.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_))
      if (item.path() != path()) names.push_back(item.path().filename().string());
    return names;
  }

  std::string dir_;
};

TEST_F(InboxFile, NoFileStartsEmptyAndTheFirstChangeCreatesIt) {
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one initializer list.
  for (auto change : {+[](NotifyStore& s) { push_event(s, event(3, 12, 14)); }, +[](NotifyStore& s) { mark_read(s); },
                      +[](NotifyStore& s) { clear_inbox(s); }}) {
    fs::remove(path());
    CapturedLog log;
    NotifyStore store;
    load_inbox(store, path());
    EXPECT_EQ(held(store), Inbox{});
    // A missing file is the normal first start, so loading logs nothing and does not create it
    // either.
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(fs::exists(path()));
    change(store);
    ASSERT_TRUE(fs::exists(path()));
    EXPECT_EQ(read_file(path()), korvel_core::json::to_json(held(store)));
    EXPECT_TRUE(leftovers().empty());
  }
  // Clearing is the last change in the list, so the file now holds an empty inbox. It was written
  // even though there was nothing to clear.
  EXPECT_EQ(read_file(path()), R"({"events":[],"unread":0})");
}

TEST_F(InboxFile, NothingIsSavedBeforeTheInboxIsLoaded) {
  // load_inbox is left out, so the store has no path: the push counts in memory and the folder
  // stays empty.
  NotifyStore store;
  push_event(store, event(1));
  EXPECT_EQ(held(store).unread, 1u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(InboxFile, DamagedFileGivesAnEmptyInboxThatTheNextChangeReplaces) {
  const std::string good_event = event_json(event(1));
  struct Case {
    const char* name;
    std::string text;
    std::string log;
  };
  // Each text breaks one rule of the parser. The first is 11 characters long, hence the error at
  // column 11. A repeated key and anything after the closing brace are refused too, not silently
  // accepted.
  const Case cases[] = {
      {"not JSON", "{\"events\":[", "EOF while parsing a list at line 1 column 11"},
      {"no unread", fmt::format(R"({{"events":[{}]}})", good_event), "missing field `unread`"},
      {"event without at", R"({"events":[{"id":1,"title":"t","from":1,"to":2}],"unread":1})", "missing field `at`"},
      {"negative from", R"({"events":[{"id":1,"title":"t","from":-1,"to":2,"at":0}],"unread":1})", "invalid value"},
      {"title twice", R"({"events":[{"id":1,"title":"a","title":"b","from":1,"to":2,"at":0}],"unread":1})",
       "duplicate field `title`"},
      {"second object", R"({"events":[],"unread":0} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), c.text);
    CapturedLog log;
    NotifyStore store;
    load_inbox(store, path());
    EXPECT_EQ(held(store), Inbox{});
    EXPECT_NE(log.text().find(fmt::format("WARN korvel_server::notify: notify: unreadable {}: ", path().string())),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    EXPECT_EQ(read_file(path()), c.text);  // left alone until something changes
    // The push starts from the empty inbox, so the file ends up with this one event and an unread
    // count of 1, with nothing carried over from the damaged text.
    push_event(store, event(9, 3, 4));
    EXPECT_EQ(read_file(path()), fmt::format(R"({{"events":[{}],"unread":1}})", event_json(event(9, 3, 4))));
  }
}

TEST_F(InboxFile, UnreadableFileIsLoggedAsARead) {
  // A path that exists but cannot be read takes a different branch from bad JSON, and the log says
  // "read" instead of "unreadable".
  fs::create_directories(path());  // a folder where the file should be
  CapturedLog log;
  NotifyStore store;
  load_inbox(store, path());
  EXPECT_EQ(held(store), Inbox{});
  EXPECT_NE(log.text().find(fmt::format("notify: read {}: Is a directory", path().string())),
            std::string::npos)
      << log.text();
}

TEST_F(InboxFile, ReadingKeepsTheFirstFiftyEventsAndCapsTheCounter) {
  struct Case {
    std::uint32_t unread_in_file;
    std::uint32_t unread;
  };
  // The counter cannot exceed the events kept: 80 becomes min(80, 50) = 50, while 3 stays as it
  // is.
  for (auto [in_file, expected] : {Case{80, 50}, Case{3, 3}}) {
    std::string events;
    for (std::uint64_t id = 1; id <= 70; ++id) events += (id > 1 ? "," : "") + event_json(event(id));
    // Whitespace and keys the inbox does not know are allowed.
    write_file(path(), fmt::format("{{\"version\": 2, \"events\": [{}], \"unread\": {}}}\n", events, in_file));
    CapturedLog log;
    NotifyStore store;
    load_inbox(store, path());
    Inbox inbox = held(store);
    ASSERT_EQ(inbox.events.size(), 50u);
    // The file lists the newest event first, so keeping the front of the list and dropping ids 51
    // to 70 discards the oldest.
    EXPECT_EQ(inbox.events.front(), event(1));
    EXPECT_EQ(inbox.events.back(), event(50));
    EXPECT_EQ(inbox.unread, expected);
    EXPECT_NE(log.text().find(fmt::format("INFO korvel_server::notify: notify: restored 50 events from {}",
                                          path().string())),
              std::string::npos)
        << log.text();
  }
  // The array form reads as well.
  write_file(path(), fmt::format("[[{}], 1]", event_json(event(5))));
  NotifyStore store;
  load_inbox(store, path());
  EXPECT_EQ(held(store), (Inbox{{event(5)}, 1}));
}

TEST_F(InboxFile, FiftyEventsAreKeptAndEveryPushCounts) {
  NotifyStore store;
  load_inbox(store, path());
  for (std::uint64_t id = 1; id <= 50; ++id) push_event(store, event(id));
  EXPECT_EQ(held(store).events.size(), 50u);
  EXPECT_EQ(held(store).unread, 50u);
  // The fifty-first push evicts event 1, but the counter goes on to 51: the cap on unread applies
  // when a file is loaded, not while events are being pushed.
  push_event(store, event(51));
  Inbox inbox = held(store);
  ASSERT_EQ(inbox.events.size(), 50u);
  EXPECT_EQ(inbox.events.front().id, 51u);
  EXPECT_EQ(inbox.events.back().id, 2u);  // the oldest went
  EXPECT_EQ(inbox.unread, 51u);
  for (std::uint64_t id = 52; id <= 60; ++id) push_event(store, event(id));
  inbox = held(store);
  EXPECT_EQ(inbox.unread, 60u);
  std::vector<std::uint64_t> newest_first;
  for (std::uint64_t id = 60; id >= 11; --id) newest_first.push_back(id);
  EXPECT_EQ(ids(inbox), newest_first);
  EXPECT_EQ(read_file(path()), korvel_core::json::to_json(inbox));

  // A later start reads the counter back no higher than the events kept.
  NotifyStore restarted;
  load_inbox(restarted, path());
  EXPECT_EQ(ids(held(restarted)), newest_first);
  EXPECT_EQ(held(restarted).unread, 50u);
}

TEST_F(InboxFile, ReadKeepsTheEventsAndClearEmptiesTheFile) {
  NotifyStore store;
  load_inbox(store, path());
  push_event(store, event(1));
  push_event(store, event(2));
  mark_read(store);
  EXPECT_EQ(held(store), (Inbox{{event(2), event(1)}, 0}));
  EXPECT_EQ(read_file(path()),
            fmt::format(R"({{"events":[{},{}],"unread":0}})", event_json(event(2)), event_json(event(1))));
  // Marking as read set the counter to zero without dropping events, so this push brings it to 1
  // and not 3.
  push_event(store, event(3));
  EXPECT_EQ(held(store).unread, 1u);
  clear_inbox(store);
  EXPECT_EQ(held(store), Inbox{});
  EXPECT_EQ(read_file(path()), R"({"events":[],"unread":0})");
}

TEST_F(InboxFile, TitlesAreWrittenWithOnlyTheNecessaryEscapes) {
  NotifyStore store;
  load_inbox(store, path());
  // The title mixes Cyrillic, quotes, a backslash and a newline. The last three must be escaped to
  // keep the JSON valid, while the Cyrillic letters stay as plain UTF-8.
  push_event(store, EpisodeEvent{7, "Ванпанчмен \"Сезон\" 2\\3\n", 12, 14, 0});
  EXPECT_EQ(read_file(path()),
            "{\"events\":[{\"id\":7,\"title\":\"Ванпанчмен \\\"Сезон\\\" 2\\\\3\\n\",\"from\":12,\"to\":14,\"at\":0}],"
            "\"unread\":1}");
  NotifyStore again;
  load_inbox(again, path());
  EXPECT_EQ(held(again), held(store));
}

TEST_F(InboxFile, FailedWriteOnlyLogs) {
  NotifyStore store;
  load_inbox(store, path());
  // The store is loaded and saved once while the path is still usable, so the failures below come
  // from writing alone.
  push_event(store, event(1));

  // A folder in the file's place: the temporary file is written, the rename over it fails.
  fs::remove(path());
  fs::create_directories(path());
  CapturedLog log;
  push_event(store, event(2));
  mark_read(store);
  clear_inbox(store);
  // The change in memory stands even though none of the three writes reached the disk.
  EXPECT_EQ(held(store), Inbox{});
  EXPECT_TRUE(fs::is_directory(path()));
  // The temporary file has to be removed after the failed rename. front() is evaluated only when
  // the check fails, and then the list is not empty.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_NE(log.text().find(fmt::format("WARN korvel_server::notify: notify: write {}: ", path().string())),
            std::string::npos)
      << log.text();
}

TEST_F(InboxFile, AFailedHolderLeavesTheStoreUnusable) {
  NotifyStore store;
  load_inbox(store, path());
  push_event(store, event(1));
  const std::string before = read_file(path());
  // An exception inside the write callback comes back as a failed result and marks the state as
  // poisoned, because it may have been left half-changed.
  auto failed = store.state.write([](InboxState&) { throw std::bad_alloc(); });
  ASSERT_FALSE(failed);
  CapturedLog log;
  // From here on the calls must neither throw nor touch the file. They log the error and return,
  // and next_batch gives an empty list.
  push_event(store, event(2));
  mark_read(store);
  clear_inbox(store);
  const std::vector<std::uint64_t> ids = {1, 2};
  EXPECT_TRUE(next_batch(store, ids).empty());
  auto inbox = snapshot(store);
  ASSERT_FALSE(inbox);
  EXPECT_EQ(inbox.error().message(), "notify poisoned");
  EXPECT_EQ(read_file(path()), before);  // nothing half-changed reaches the file
  EXPECT_NE(log.text().find("ERROR korvel_server::notify: notify poisoned"), std::string::npos) << log.text();
}

// The cursor advances by a full six modulo the list length, even when the batch was cut short at
// the end of the list.
TEST(InboxBatch, WindowMovesBySixAndNeverWraps) {
  NotifyStore store;
  const std::vector<std::uint64_t> none;
  EXPECT_TRUE(next_batch(store, none).empty());
  EXPECT_EQ(store.state.get().value().cursor, 0u);  // an empty list does not move the cursor

  std::vector<std::uint64_t> ten;
  for (std::uint64_t id = 1; id <= 10; ++id) ten.push_back(id * 10);
  struct Want {
    std::size_t start, size;
  };
  // For ten ids the starts are 0, 6, 12 mod 10 = 2, 8, 14 mod 10 = 4 and 0 again. A batch holds
  // min(6, 10 - start) ids, so start 8 yields two. Each call moves the cursor, so the rows depend
  // on their order.
  const Want wants[] = {{0, 6}, {6, 4}, {2, 6}, {8, 2}, {4, 6}, {0, 6}};
  for (const auto& w : wants) {
    std::vector<std::uint64_t> expected(ten.begin() + static_cast<std::ptrdiff_t>(w.start),
                                        ten.begin() + static_cast<std::ptrdiff_t>(w.start + w.size));
    EXPECT_EQ(next_batch(store, ten), expected) << "from " << w.start;
  }
  // Fewer ids than a batch: all of them, every time.
  const std::vector<std::uint64_t> three = {5, 6, 7};
  // The loop above left the cursor at 6, past the end of this list, and the batch must still hold
  // all three ids.
  EXPECT_EQ(next_batch(store, three), three);
  EXPECT_EQ(next_batch(store, three), three);
}

}  // namespace
}  // namespace korvel_server::notify
