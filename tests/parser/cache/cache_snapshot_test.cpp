/*
 * Exercises the cache's snapshot file: what a save writes, what a restore takes back, and what
 * happens when either meets damage or a blocked path. The fixture gives each test a folder of its
 * own and catches the log in a string, so files can be compared byte for byte and log lines
 * searched. A typical test attaches a path, puts JSON text, moves a hand-driven clock, saves, and
 * then reads the file or loads it into another cache. Attaching has to come before saving, because
 * a cache without a path reports nothing_to_do. A put marks the cache as changed, a successful
 * save clears the mark, and a failed save leaves it set.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "parser/cache/cache.hpp"

namespace korvel_parser::cache {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
namespace fs = std::filesystem;

// The instant sits behind a shared pointer, so this object and the function handed to a cache look
// at the same time. That is how advance() reaches a cache that has already been built.
struct FakeClock {
  std::shared_ptr<Instant> now;
  // The default start lies 10000 h after the clock's epoch, which leaves room to date a restored
  // entry back by its age. One test passes 10 s to take that room away.
  explicit FakeClock(std::chrono::nanoseconds since_epoch = 10000h)
      : now(std::make_shared<Instant>(Instant() + since_epoch)) {}
  Cache::Clock clock() const {
    // The pointer is captured by value, so the returned function keeps the instant alive even if
    // it outlives this object.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::nanoseconds d) const { *now += d; }
};

// The installed log sink writes into log_, a member of the fixture, so the logger must be pointed
// elsewhere before the fixture is destroyed. TearDown does that.
class CacheSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the test name keeps tests within one
    // process apart.
    dir_ = fs::temp_directory_path() /
           ("korvel-cache-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left. A folder
    // that does not exist is no error for remove_all.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sink holds a reference to log_, so a line shows up in log() once it has been written.
    // The "info" filter lets through both the restore message and the warnings that tests look
    // for.
    korvel_core::log::install(*korvel_core::log::parse_filter("info"),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  void TearDown() override {
    // Replaces the sink that refers to log_ while log_ still exists. Left installed, it would
    // write to a destroyed stream on the next log call.
    korvel_core::log::install(korvel_core::log::desktop_default_filter(),
                              std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
    fs::remove_all(dir_);
  }

  fs::path file() const { return dir_ / "meta-cache.json"; }

  static std::string read(const fs::path& p) {
    // Binary mode, as in write(), keeps line ends and invalid UTF-8 exactly as they are, which the
    // byte-for-byte comparisons depend on.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const fs::path& p, std::string_view bytes) {
    // The stream is closed when the function returns, so the bytes can be read by the cache right
    // after the call.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }
  std::string log() const { return log_.str(); }

  fs::path dir_;
  std::ostringstream log_;
};

TEST_F(CacheSnapshot, FirstSaveCreatesTheFileAndItsFolder) {
  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  auto path = dir_ / "config" / "korvel" / "meta-cache.json";
  // A missing file restores nothing, but the path stays attached: the save further down creates
  // the file there, along with its two parent folders.
  EXPECT_EQ(cache.attach_snapshot_file(path), 0u);
  EXPECT_EQ(log(), "") << "a missing file is not worth a line";
  EXPECT_EQ(cache.save_snapshot(), SaveOutcome::nothing_to_do) << "nothing put yet";
  EXPECT_FALSE(fs::exists(path));

  cache.put_json("catalog::genres", R"([{"id":1,"name":"Action"}])");
  // Ages are written in whole seconds, rounded down, so 1500 ms appears in the file as 1.
  t.advance(1500ms);
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  EXPECT_EQ(read(path), R"([{"age":1,"k":"catalog::genres","v":[{"id":1,"name":"Action"}]}])");
  // The temporary file has become the snapshot by now, so nothing may remain under its name.
  EXPECT_FALSE(fs::exists(Cache::temporary_path(path)));
  EXPECT_EQ(cache.save_snapshot(), SaveOutcome::nothing_to_do) << "no put since the last save";
}

TEST_F(CacheSnapshot, UnattachedCachesNeverSave) {
  Cache cache(300s, 16);
  // This put marks the cache as changed, yet with no path attached the save is a quiet
  // nothing_to_do and not an error.
  cache.put_json("k", "1");
  EXPECT_EQ(cache.save_snapshot(), SaveOutcome::nothing_to_do);
}

// The last extension is replaced by ".json.tmp", not extended: "cache.txt" gives "cache.json.tmp"
// and a name without extension simply gains it. Sharing a folder with the snapshot keeps both
// names on one file system, which a rename needs.
TEST_F(CacheSnapshot, TemporaryFileSitsBesideTheSnapshot) {
  EXPECT_EQ(Cache::temporary_path("/c/meta-cache.json"), fs::path("/c/meta-cache.json.tmp"));
  EXPECT_EQ(Cache::temporary_path("/c/snapshot"), fs::path("/c/snapshot.json.tmp"));
  EXPECT_EQ(Cache::temporary_path("/c/cache.txt"), fs::path("/c/cache.json.tmp"));
}

TEST_F(CacheSnapshot, FileFormOrderAgesAndSortedMembers) {
  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  // The path is attached while the file does not exist, so the cache starts empty and the puts
  // below are its whole content.
  cache.attach_snapshot_file(file());
  cache.put_json("old", "0");
  t.advance(120s);
  cache.put_json("broken", "{not json");  // left out of the file, kept in memory
  cache.put_json("expired-soon", "2.5");
  t.advance(200s);                         // "old" is now 320 s old
  cache.put_json("new", R"({"b":"Ван Пис","a":{"d":"ё\"\n","c":[3,{"z":null,"y":true}]}})");
  // The read moves this entry ahead of "new" in the file although it was put earlier. It does not
  // change the entry's date, so the age is still written as 200.
  EXPECT_EQ(cache.get_json("expired-soon"), "2.5");  // now the most recent
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  // Of four entries two are written: "old" is 320 s old against a lifetime of 300 s, and "broken"
  // does not parse. Object members come out sorted at each level, while the array [3,{...}] keeps
  // its order and the Cyrillic text is written unescaped.
  EXPECT_EQ(read(file()), R"([{"age":200,"k":"expired-soon","v":2.5},)"
                          R"({"age":0,"k":"new","v":{"a":{"c":[3,{"y":true,"z":null}],"d":"ё\"\n"},"b":"Ван Пис"}}])");
  // Leaving entries out of the file does not remove them from memory, so the expired "old" and the
  // unparsable "broken" still count.
  EXPECT_EQ(cache.len(), 4u);
  EXPECT_EQ(cache.get_json("broken"), "{not json");

  // An entry exactly as old as the lifetime is written, one a second older is not.
  FakeClock u;
  Cache edge(300s, 16, u.clock());
  edge.attach_snapshot_file(dir_ / "edge.json");
  edge.put_json("a", R"({"y":1,"x":2})");
  // The age of 300.9 s is cut to 300 before it is compared with the lifetime, so "a" is still
  // written. A read at this moment would already treat it as expired, since reads compare the
  // exact time.
  u.advance(300s + 900ms);
  edge.put_json("b", "true");
  ASSERT_EQ(edge.save_snapshot(), SaveOutcome::saved);
  EXPECT_EQ(read(dir_ / "edge.json"), R"([{"age":0,"k":"b","v":true},{"age":300,"k":"a","v":{"x":2,"y":1}}])");
}

TEST_F(CacheSnapshot, ADirtyCacheOfExpiredEntriesSavesAnEmptyArray) {
  FakeClock t;
  Cache cache(300s, 16, t.clock());
  cache.attach_snapshot_file(file());
  cache.put_json("a", "1");
  t.advance(301s);
  // The put left its mark, so a save is due although its one entry has passed the lifetime (301 s
  // against 300 s). Writing "[]" takes outdated entries out of the file.
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  EXPECT_EQ(read(file()), "[]");
}

TEST_F(CacheSnapshot, RestoreDatesEntriesBackByTheirAge) {
  // The entry is restored as if put 120 s ago. After 180 s more it is exactly 300 s old and still
  // readable, and one nanosecond later it is gone.
  write(file(), R"([{"age":120,"k":"a","v":{"x":1}}])");
  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  EXPECT_EQ(cache.attach_snapshot_file(file()), 1u);
  EXPECT_EQ(log().find("cache: restored 1 entries from " + file().string()) != std::string::npos, true) << log();
  EXPECT_EQ(cache.save_snapshot(), SaveOutcome::nothing_to_do) << "a restore does not mark the cache";
  t.advance(180s);
  EXPECT_EQ(cache.get_json("a"), R"({"x":1})");
  t.advance(1ns);
  EXPECT_EQ(cache.get_json("a"), std::nullopt);
}

TEST_F(CacheSnapshot, ElementsThatDoNotFitAreSkipped) {
  // Three of the fifteen elements fit: "edge", whose age equals the lifetime, "null-value" and the
  // empty key. An age must be written as a non-negative integer, so 5.0 and 1e1 are refused
  // although their values are whole. The huge age is the largest unsigned 64-bit number and must
  // not wrap round to a small one. A null "v" is a value while a missing "v" is not, and an
  // unknown member such as "extra" does no harm.
  const char* file_text = R"([
    {"age":300,"k":"edge","v":1},
    {"age":301,"k":"too-old","v":1},
    {"age":5.0,"k":"float-age","v":1},
    {"age":-1,"k":"negative-age","v":1},
    {"age":"5","k":"string-age","v":1},
    {"age":1e1,"k":"exponent-age","v":1},
    {"age":18446744073709551615,"k":"huge-age","v":1},
    {"k":"no-age","v":1},
    {"age":1,"v":1},
    {"age":1,"k":7,"v":1},
    {"age":1,"k":"no-value"},
    {"age":1,"k":"null-value","v":null,"extra":[1,2]},
    [1,"k",1],
    "text",
    {"age":0,"k":"","v":{}}
  ])";
  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  EXPECT_EQ(cache.load_snapshot(file_text), 3u);
  EXPECT_EQ(cache.len(), 3u);
  EXPECT_EQ(cache.get_json("edge"), "1");
  EXPECT_EQ(cache.get_json("null-value"), "null");
  EXPECT_EQ(cache.get_json(""), "{}");
  // Skipping an element is silent, unlike a file that cannot be parsed, which produces a warning.
  EXPECT_EQ(log(), "");

  // Only old entries: nothing restored, nothing logged.
  Cache stale(300s, 16, t.clock());
  write(file(), R"([{"age":1000,"k":"a","v":1}])");
  // An age of 1000 s is past the 300 s lifetime, so the count is 0, and a count of 0 writes no
  // "restored" line.
  EXPECT_EQ(stale.attach_snapshot_file(file()), 0u);
  EXPECT_EQ(log(), "");
}

// Damage refuses the file as a whole. In the truncated case the first element is sound and is
// still not kept, and an empty file counts as damaged although a missing one does not.
TEST_F(CacheSnapshot, DamagedFilesAreReportedAndStartUpGoesOnEmpty) {
  struct Case {
    const char* bytes;
    const char* where;  // a piece the reader's description holds
  };
  const Case cases[] = {
      {R"({"age":1,"k":"a","v":1})", "line 1 column"},   // an object, not an array
      {R"([{"age":1,"k":"a","v":1},{"age":2,"k":"b")", "line 1 column"},  // truncated
      {"", "line 1 column"},
      {"[{\"age\":1,\"k\":\"a\xFF\",\"v\":1}]", "line 1 column"},           // not UTF-8
      {"[1]\n[2]", "line 2 column"},                                        // trailing text
  };
  for (const auto& c : cases) {
    // Drops the previous case's warning, so the searches below cannot succeed on old text.
    log_.str("");
    write(file(), c.bytes);
    FakeClock t;
    Cache cache(300s, 16, t.clock());
    EXPECT_EQ(cache.attach_snapshot_file(file()), 0u) << c.bytes;
    // Shows that entries read ahead of the damage were not left in the store.
    EXPECT_EQ(cache.len(), 0u);
    auto text = log();
    EXPECT_NE(text.find("WARN korvel_parser::cache: cache: bad snapshot: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.where), std::string::npos) << text;
    // The path stays attached: the first save replaces the bad file.
    cache.put_json("k", "1");
    ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
    EXPECT_EQ(read(file()), R"([{"age":0,"k":"k","v":1}])");
  }
}

TEST_F(CacheSnapshot, RepeatedKeysAndOverflowingFiles) {
  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  // The result counts accepted elements, not distinct keys: two were taken, but the second
  // replaced the first and the store holds one.
  EXPECT_EQ(cache.load_snapshot(R"([{"age":1,"k":"a","v":"first"},{"age":2,"k":"a","v":"second"}])"), 2u);
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.get_json("a"), R"("second")");

  std::string many = "[";
  // The comma goes in front of each element but the first, so the array has no trailing comma,
  // which JSON forbids. Keys run from k0 to k1099, 76 more than the store can hold.
  for (int i = 0; i < 1100; ++i) many += (i ? "," : "") + std::string(R"({"age":0,"k":"k)") + std::to_string(i) + R"(","v":0})";
  many += "]";
  Cache full(300s, 1024, t.clock());
  EXPECT_EQ(full.load_snapshot(many), 1024u);  // the ones past the capacity are not read
  EXPECT_EQ(full.len(), 1024u);
  EXPECT_EQ(full.get_json("k0"), "0");  // the most recent ones, listed first, are kept
  EXPECT_EQ(full.get_json("k1023"), "0");
  EXPECT_EQ(full.get_json("k1024"), std::nullopt);
  EXPECT_EQ(full.get_json("k1099"), std::nullopt);
}

// A file longer than the store is read up to the element that brings the last key the store can
// hold, and no further: what follows it (here a damaged tail) is never looked at. Elements that
// are skipped do not count, a repeated key counts once and its later value stands, and the kept
// entries keep the file's recency order.
TEST_F(CacheSnapshot, RestoreReadsNoFurtherThanTheCapacity) {
  // Seven elements, of which five are accepted: "old" is past the lifetime and "skipped" is no
  // object. They bring four distinct keys, so a store of four is full exactly when D has been
  // read. The closing bracket is left out because each case adds its own ending.
  const std::string head =
      R"([{"age":1,"k":"A","v":"a1"},{"age":999,"k":"old","v":0},{"age":2,"k":"B","v":"b"},)"
      R"({"age":3,"k":"A","v":"a2"},"skipped",{"age":4,"k":"C","v":{"y":1,"x":[2]}},{"age":5,"k":"D","v":"d"})";
  struct Case {
    const char* name;
    std::string tail;
  };
  // The second case is used again after the loop by its index, so the order of this table matters.
  const Case cases[] = {
      {"more entries", R"(,{"age":6,"k":"E","v":"e"},{"age":7,"k":"F","v":"f"}])"},
      {"a damaged tail", R"(,{"age":6,"k":"E","v":)"},
      {"text that is no JSON", ",,, \xFF not json"},
      {"the end", "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log for each case, so a warning from an earlier one cannot be mistaken for this
    // one's.
    log_.str("");
    FakeClock t;
    Cache cache(300s, 4, t.clock());
    EXPECT_EQ(cache.load_snapshot(head + c.tail), 5u) << "A, B, A again, C and D";
    EXPECT_EQ(log(), "");
    EXPECT_EQ(cache.len(), 4u);
    EXPECT_EQ(cache.get_json("E"), std::nullopt);
    EXPECT_EQ(cache.get_json("old"), std::nullopt);
    // Recency as the file has it, the repeated key at its later place: B, A, C, D.
    cache.put_json("G", "0");
    EXPECT_EQ(cache.get_json("D"), std::nullopt) << "the least recent goes first";
    EXPECT_EQ(cache.get_json("B"), R"("b")");
    EXPECT_EQ(cache.get_json("A"), R"("a2")");
    // Restored values are written out anew with sorted members: the file has "y" before "x", the
    // cache returns "x" first.
    EXPECT_EQ(cache.get_json("C"), R"({"x":[2],"y":1})");
  }

  // Short of the capacity, the whole file is read, and damage anywhere still refuses it.
  FakeClock t;
  // With room for eight keys, the four in the head do not end the reading, so the parser reaches
  // E's cut-off value. A to D had been read by then and are discarded too.
  Cache roomy(300s, 8, t.clock());
  EXPECT_EQ(roomy.load_snapshot(head + cases[1].tail), 0u);
  EXPECT_NE(log().find("cache: bad snapshot: EOF while parsing a value"), std::string::npos) << log();
  EXPECT_EQ(roomy.len(), 0u);
}

// Saves running while other threads read, put and evict: every file written is a state the store
// was in, whole: each key once, no more entries than the store holds, and each value one that was
// put under that very key.
TEST_F(CacheSnapshot, SavesBesideReadersAndWritersAreConsistent) {
  constexpr std::size_t capacity = 64;
  Cache cache(300s, capacity);
  cache.attach_snapshot_file(file());
  // The value names its own key, so a value stored under the wrong key is noticed, and the pad of
  // fixed length would show one that was cut or mixed.
  auto value_of = [](std::size_t key, std::size_t round) {
    return fmt::format(R"({{"key":"k{}","round":{},"pad":"{}"}})", key, round, std::string(200, 'x'));
  };
  // Starts with a full store, so a put of a key that is not held has to evict another while saves
  // are running.
  for (std::size_t k = 0; k < capacity; ++k) cache.put_json(fmt::format("k{}", k), value_of(k, 0));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      for (std::size_t round = 1; !stop.load(); ++round) {
        // Keys range over twice the capacity, so reads miss and puts evict. The step of 7 shares
        // no factor with 128, so each thread walks through the whole range. For example, thread 1
        // in round 1 takes key 7 + 13 = 20.
        const std::size_t key = (round * 7 + static_cast<std::size_t>(i) * 13) % (capacity * 2);
        // Thread 0 writes and the other two read. Reads matter here as well, because a hit changes
        // the recency order that a save walks through.
        if (i == 0)
          cache.put_json(fmt::format("k{}", key), value_of(key, round));
        else
          (void)cache.get_json(fmt::format("k{}", key));
      }
    });
  for (int save = 0; save < 200; ++save) {
    cache.put_json("k0", value_of(0, 0));  // something to save each time
    ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
    auto elements = korvel_core::json::from_json<std::vector<korvel_core::json::Value>>(read(file()));
    ASSERT_TRUE(elements) << read(file());
    ASSERT_LE(elements->size(), capacity);
    std::set<std::string> keys;
    for (const auto& element : *elements) {
      const std::string key(*element["k"].as_string());
      // insert() reports false for a key already in the set, which would mean that the file lists
      // an entry twice.
      EXPECT_TRUE(keys.insert(key).second) << key;
      EXPECT_EQ(element["v"]["key"].as_string(), key);
      EXPECT_EQ(element["v"]["pad"].as_string()->size(), 200u);
    }
  }
  stop = true;
  // The threads use the cache, the flag and value_of by reference, so they must have ended before
  // these locals are destroyed.
  for (auto& thread : threads) thread.join();
}

TEST_F(CacheSnapshot, RestoreKeepsTheRecencyOrderOfTheFile) {
  FakeClock t;
  Cache cache(300s, 4, t.clock());
  cache.attach_snapshot_file(file());
  // The text is loaded directly, while the attached path names a file that does not exist yet.
  // Three of the four places are now taken.
  EXPECT_EQ(cache.load_snapshot(R"([{"age":1,"k":"A","v":1},{"age":2,"k":"B","v":2},{"age":3,"k":"C","v":3}])"), 3u);
  // The restore left the cache unmarked, so this put is what makes the save below write. It fills
  // the fourth place and becomes the most recent entry.
  cache.put_json("D", "4");
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  EXPECT_EQ(read(file()),
            R"([{"age":0,"k":"D","v":4},{"age":1,"k":"A","v":1},{"age":2,"k":"B","v":2},{"age":3,"k":"C","v":3}])");
  cache.put_json("E", "5");  // full: C, the least recent, goes
  EXPECT_EQ(cache.get_json("C"), std::nullopt);
  EXPECT_EQ(cache.get_json("A"), "1");
  EXPECT_EQ(cache.get_json("B"), "2");
}

TEST_F(CacheSnapshot, SaveAndRestoreKeepOrderAgesAndValues) {
  FakeClock t;
  Cache first(300s, 1024, t.clock());
  first.attach_snapshot_file(file());
  first.put_json("x", R"({"a":[1,2.5,"три"],"b":null})");
  t.advance(10s);
  first.put_json("y", "[]");
  t.advance(5s);
  first.put_json("z", R"("z")");
  // The ages at this point are 15 s for x, 5 s for y and 0 s for z, and the file lists z, y, x.
  ASSERT_EQ(first.save_snapshot(), SaveOutcome::saved);
  auto saved = read(file());

  // The two clocks stand one hour apart with no relation between them. That works because the file
  // holds ages and not instants.
  FakeClock later(10001h);  // another run, on a clock of its own
  Cache second(300s, 1024, later.clock());
  EXPECT_EQ(second.attach_snapshot_file(file()), 3u);
  second.put_json("w", "0");
  ASSERT_EQ(second.save_snapshot(), SaveOutcome::saved);
  // The new file must be the old one with w put in front, and substr(1) drops the old opening
  // bracket to build that text. The ages are unchanged because the second clock has not moved
  // since the restore.
  EXPECT_EQ(read(file()), std::string(R"([{"age":0,"k":"w","v":0},)") + saved.substr(1));
  later.advance(285s);
  EXPECT_EQ(second.get_json("x"), R"({"a":[1,2.5,"три"],"b":null})");  // 15 + 285: still fresh
  // Takes x just past 300 s, while y stands near 290 s and z near 285 s, so each entry expires by
  // its own restored age.
  later.advance(1ns);
  EXPECT_EQ(second.get_json("x"), std::nullopt);
  EXPECT_EQ(second.get_json("y"), "[]");  // 5 + 285
  EXPECT_EQ(second.get_json("z"), R"("z")");
}

TEST_F(CacheSnapshot, AClockThatCannotGoBackFarEnoughRestoresAsNew) {
  FakeClock t(10s);  // a machine that started ten seconds ago
  Cache cache(300s, 16, t.clock());
  // Dating the entry back by 100 s would put it 90 s before the clock's epoch. It is dated now
  // instead of being dropped, so it gets the full 300 s again.
  EXPECT_EQ(cache.load_snapshot(R"([{"age":100,"k":"a","v":1}])"), 1u);
  t.advance(300s);
  EXPECT_EQ(cache.get_json("a"), "1");
  t.advance(1ns);
  EXPECT_EQ(cache.get_json("a"), std::nullopt);
}

TEST_F(CacheSnapshot, AFailedSaveLeavesThePreviousFileWholeAndTriesAgain) {
  FakeClock t;
  Cache cache(300s, 16, t.clock());
  cache.attach_snapshot_file(file());
  cache.put_json("a", "1");
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  const auto before = read(file());

  // The temporary file cannot be written: a folder stands in its place.
  fs::create_directory(Cache::temporary_path(file()));
  cache.put_json("b", "2");
  auto failed = cache.save_snapshot();
  ASSERT_FALSE(failed);
  // The message names the temporary file, since that is the one that could not be opened, and adds
  // the system's reason.
  EXPECT_NE(failed.error().message().find("meta-cache.json.tmp"), std::string::npos) << failed.error().message();
  EXPECT_NE(failed.error().message().find("Is a directory"), std::string::npos) << failed.error().message();
  // The snapshot itself is not touched until the temporary file is complete, so its earlier
  // content is still there.
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(cache.get_json("b"), "2");

  // Still marked: the next tick writes, with no new put.
  fs::remove(Cache::temporary_path(file()));
  ASSERT_EQ(cache.save_snapshot(), SaveOutcome::saved);
  // Both ages are 0 because the clock has not moved in this test. The newer b comes first.
  EXPECT_EQ(read(file()), R"([{"age":0,"k":"b","v":2},{"age":0,"k":"a","v":1}])");

  // The rename fails: the snapshot's own path is a folder with something in it.
  Cache other(300s, 16, t.clock());
  auto blocked = dir_ / "blocked.json";
  // A file cannot be renamed onto a folder. The inner folder also lets the test check that the
  // failed save removed nothing that stood at the path.
  fs::create_directories(blocked / "inside");
  other.attach_snapshot_file(blocked);
  other.put_json("c", "3");
  auto refused = other.save_snapshot();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("rename"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  fs::remove_all(blocked);
  // The mark survives a failed rename as it survives a failed write, so this save succeeds without
  // another put once the path is free.
  EXPECT_EQ(other.save_snapshot(), SaveOutcome::saved);
  EXPECT_EQ(read(blocked), R"([{"age":0,"k":"c","v":3}])");
}

}  // namespace
}  // namespace korvel_parser::cache
