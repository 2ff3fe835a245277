/*
 * Checks the in-memory cache: how long an entry lives, which one gives way when the store is full,
 * and how stored JSON text is turned back into typed records. Text goes in through put_json, or
 * through put from a described struct, and comes out as text, as a shared text or as the type
 * asked. The lifetime tests run on a clock moved by hand, so they can stand exactly on the limit
 * and one nanosecond past it. Reads also change the store: a hit makes the entry the most recent,
 * while an expired or unreadable entry is removed. The last two tests cover the lock, first after
 * an exception and then under eight threads.
 */
#include "parser/cache/cache.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvel_parser::cache {
namespace {

struct Hit {
  std::string id;
  std::string title;
  // An empty year is written as null and read back from null, so the member is present in the text
  // either way.
  std::optional<std::int32_t> year;
  bool operator==(const Hit&) const = default;
};
// The order given here is the order in which the members are written, which the expected texts
// below rely on. Reading accepts them in a different order.
BOOST_DESCRIBE_STRUCT(Hit, (), (id, title, year))

struct Renamed {
  // This name does not occur in Hit, so the text of one type cannot be read as the other.
  std::string key;
};
BOOST_DESCRIBE_STRUCT(Renamed, (), (key))

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A clock the test moves by hand; it starts well after the clock's epoch.
struct FakeClock {
  // Shared with the function that clock() returns, so moving it here also moves time for a cache
  // already built on it.
  std::shared_ptr<Instant> now = std::make_shared<Instant>(Instant() + 10000h);
  Cache::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::nanoseconds d) const { *now += d; }
};

TEST(Cache, LifetimeCountsFromThePutAndReadsNeverExtendIt) {
  struct Case {
    std::chrono::nanoseconds age;
    bool fresh;
  };
  // The limit itself is still fresh and one nanosecond more is not. The case of 300.5 s shows that
  // reads compare exact time, since cutting it to whole seconds would give a fresh 300.
  const Case cases[] = {
      {0s, true}, {299s, true}, {300s, true}, {300s + 1ns, false}, {300s + 500ms, false}, {1000h, false},
  };
  for (const auto& c : cases) {
    FakeClock t;
    Cache cache(300s, 1024, t.clock());
    cache.put_json("k", "1");
    t.advance(c.age);
    EXPECT_EQ(cache.get_json("k").has_value(), c.fresh) << c.age.count();
    EXPECT_EQ(cache.len(), c.fresh ? 1u : 0u) << "an expired entry is removed when read";
  }

  FakeClock t;
  Cache cache(300s, 1024, t.clock());
  cache.put_json("k", "1");
  // The 300 reads bring the entry exactly to its limit. Had a single one of them renewed its date,
  // it would survive the extra nanosecond that follows.
  for (int i = 0; i < 300; ++i) {
    t.advance(1s);
    ASSERT_EQ(cache.get_json("k"), "1") << i;
  }
  t.advance(1ns);
  EXPECT_EQ(cache.get_json("k"), std::nullopt);
}

TEST(Cache, AClockThatGoesBackCountsAsNoTimeAtAll) {
  FakeClock t;
  Cache cache(300s, 8, t.clock());
  cache.put_json("k", "1");
  // The clock now reads earlier than the moment of the put. The negative age must count as zero
  // and neither expire the entry nor wrap to a huge number.
  t.advance(-1h);
  EXPECT_EQ(cache.get_json("k"), "1");
}

TEST(Cache, LeastRecentlyUsedIsEvictedFirst) {
  FakeClock t;
  Cache cache(300s, 2, t.clock());
  cache.put_json("A", "a");
  cache.put_json("B", "b");
  EXPECT_EQ(cache.get_json("A"), "a");  // A is now the most recent
  cache.put_json("C", "c");
  EXPECT_EQ(cache.len(), 2u);
  // Reading A left B as the least recent, so the put of C evicted B although A was put earlier.
  EXPECT_EQ(cache.get_json("B"), std::nullopt);
  EXPECT_EQ(cache.get_json("A"), "a");
  EXPECT_EQ(cache.get_json("C"), "c");
}

TEST(Cache, PuttingAKeyAgainReplacesRedatesAndRefreshesIt) {
  FakeClock t;
  Cache cache(300s, 2, t.clock());
  cache.put_json("A", "old");
  cache.put_json("B", "b");
  t.advance(200s);
  cache.put_json("A", "new");  // A is now the most recent and lives 300 s from here
  EXPECT_EQ(cache.len(), 2u);
  cache.put_json("C", "c");    // evicts B, not A
  EXPECT_EQ(cache.get_json("B"), std::nullopt);
  // A is 250 s old counted from its second put but 450 s from its first, so this read succeeds
  // because the put renewed the date. Another 51 s make it 301 s and end it.
  t.advance(250s);
  EXPECT_EQ(cache.get_json("A"), "new");
  t.advance(51s);
  EXPECT_EQ(cache.get_json("A"), std::nullopt);
}

TEST(Cache, FullStoreEvictsTheLeastRecentEvenWhenOthersExpired) {
  FakeClock t;
  Cache cache(300s, 3, t.clock());
  cache.put_json("old1", "1");
  cache.put_json("old2", "2");
  t.advance(400s);  // both expired, nobody has read them
  cache.put_json("fresh", "3");
  EXPECT_EQ(cache.len(), 3u) << "expired entries keep counting until read or evicted";
  // The store is full, so old1 goes as the least recent entry. There is no sweep for expired ones:
  // old2 is expired as well but stays until the read below, which is why the length remains 3.
  cache.put_json("new", "4");
  EXPECT_EQ(cache.len(), 3u);
  EXPECT_EQ(cache.get_json("old2"), std::nullopt);  // expired: removed on this read
  EXPECT_EQ(cache.len(), 2u);
  EXPECT_EQ(cache.get_json("fresh"), "3");
  EXPECT_EQ(cache.get_json("new"), "4");
}

// A capacity of 0 is raised to 1, so the last put can be read back and the one before it is
// evicted.
TEST(Cache, CapacityZeroHoldsOneEntry) {
  Cache cache(300s, 0);
  cache.put_json("a", "1");
  cache.put_json("b", "2");
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.get_json("a"), std::nullopt);
  EXPECT_EQ(cache.get_json("b"), "2");
}

TEST(Cache, KeysAreExactBytes) {
  Cache cache(300s, 16);
  cache.put_json("search::yummy_anime::Naruto", "1");
  cache.put_json("search::yummy_anime::naruto", "2");
  // Differs from the first key by its trailing space alone. Keys are neither trimmed nor folded to
  // one case, so the three puts make three entries.
  cache.put_json("search::yummy_anime::Naruto ", "3");
  EXPECT_EQ(cache.len(), 3u);
  EXPECT_EQ(cache.get_json("search::yummy_anime::naruto"), "2");
  EXPECT_EQ(cache.get_json("search::yummy_anime::NARUTO"), std::nullopt);
  // The explicit length of 7 carries the zero byte and what follows it into the key. Without it
  // the literal would end at "nul", which is a different key.
  cache.put_json(std::string("nul\0key", 7), "4");
  EXPECT_EQ(cache.get_json(std::string_view("nul\0key", 7)), "4");
  EXPECT_EQ(cache.get_json("nul"), std::nullopt);
}

TEST(Cache, TextThatNoLongerDecodesIsDroppedSilently) {
  Cache cache(300s, 16);
  cache.put_json("k", R"({"old":"form"})");
  int calls = 0;
  // A decoder that returns false tells the cache that the text is of no use, so the entry is
  // removed and the call counts as a miss.
  EXPECT_FALSE(cache.get_with("k", [&](std::string_view text) {
    ++calls;
    EXPECT_EQ(text, R"({"old":"form"})");
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cache.len(), 0u);
  // The comma expression would both count the call and accept the text, so a decoder run on a miss
  // would show up in the result and in the counter.
  EXPECT_FALSE(cache.get_with("k", [&](std::string_view) { return ++calls, true; }));
  EXPECT_EQ(calls, 1) << "a miss never calls the decoder";
}

TEST(Cache, TextForATypeIsSharedAndTextThatDoesNotReadAsItIsRemoved) {
  Cache cache(300s, 16);
  const std::vector<Hit> hits{{"1", "Ван Пис", 1999}};
  cache.put("put", hits);
  auto first = cache.get_text_as<std::vector<Hit>>("put");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"([{"id":"1","title":"Ван Пис","year":1999}])");
  // Comparing two shared pointers compares addresses, so this proves that the same stored text is
  // handed out and not an equal copy.
  EXPECT_EQ(cache.get_text_as<std::vector<Hit>>("put"), first) << "every hit shares the one stored text";
  EXPECT_EQ(cache.get_shared("put"), first);

  // Text put as JSON (or restored) is read as the type asked, and kept when it reads.
  cache.put_json("good", R"([{"year":null,"title":"T","id":"2"}])");
  EXPECT_TRUE(cache.get_text_as<std::vector<Hit>>("good"));
  // Asked a second time to show that the first successful read did not remove the entry.
  EXPECT_TRUE(cache.get_text_as<std::vector<Hit>>("good"));

  struct Case {
    const char* name;
    // The cache is passed as const because its reads are const members, even though they may
    // remove an entry.
    std::function<bool(const Cache&)> hit;
  };
  const Case cases[] = {
      {"get_text_as", [](const Cache& c) { return c.get_text_as<std::vector<Hit>>("k") != nullptr; }},
      {"get", [](const Cache& c) { return c.get<std::vector<Hit>>("k").has_value(); }},
      {"read as another type", [](const Cache& c) { return c.get_text_as<Renamed>("k") != nullptr; }},
  };
  for (const auto& c : cases) {
    cache.put(std::string("k"), hits);
    // The first two cases replace the records with text that does not fit Hit. The third keeps the
    // good records and asks for the wrong type instead.
    if (std::string_view(c.name) != "read as another type") cache.put_json("k", R"({"old":"form"})");
    const auto before = cache.len();
    EXPECT_FALSE(c.hit(cache)) << c.name;
    EXPECT_EQ(cache.len(), before - 1) << c.name << ": the entry that does not read is removed";
    EXPECT_EQ(cache.get_json("k"), std::nullopt) << c.name;
  }
  // "put" and "good" are left: removing an unreadable entry did not touch its neighbours.
  EXPECT_EQ(cache.len(), 2u);
}

TEST(Cache, RecordsGoInAsCompactJsonAndComeBackAsTheTypeAsked) {
  Cache cache(std::chrono::seconds(300), 16);
  const std::vector<Hit> hits{{"1", "Ван Пис", 1999}, {"2", "Naruto", std::nullopt}};
  cache.put("search::yummy_anime::x", hits);
  EXPECT_EQ(cache.get_json("search::yummy_anime::x"),
            R"([{"id":"1","title":"Ван Пис","year":1999},{"id":"2","title":"Naruto","year":null}])");
  EXPECT_EQ(cache.get<std::vector<Hit>>("search::yummy_anime::x"), hits);
  EXPECT_EQ(cache.get<std::vector<Hit>>("search::yummy_anime::absent"), std::nullopt);

  // Members in any order, as a restored snapshot holds them.
  cache.put_json("anime::x::1", R"({"year":2001,"title":"T","id":"1"})");
  EXPECT_EQ(cache.get<Hit>("anime::x::1"), (Hit{"1", "T", 2001}));
  // White space after the value is accepted, while a second value after it, as in "trailing"
  // below, makes the read fail.
  cache.put_json("padded", "{\"id\":\"1\",\"title\":\"T\",\"year\":null} \t\r\n");
  EXPECT_EQ(cache.get<Hit>("padded"), (Hit{"1", "T", std::nullopt}));

  // A form that no longer fits the type is a miss, and the entry goes.
  cache.put("k", Renamed{"x"});
  EXPECT_EQ(cache.get<Hit>("k"), std::nullopt);
  EXPECT_EQ(cache.get_json("k"), std::nullopt);
  cache.put_json("trailing", R"({"key":"x"} {"key":"y"})");
  EXPECT_EQ(cache.get<Renamed>("trailing").has_value(), false);
}

TEST(Cache, AnOperationThatFailsUnderTheLockPoisonsIt) {
  Cache cache(300s, 16);
  cache.put_json("k", "1");
  // The decoder runs while the store's lock is held. An exception that leaves it reaches the
  // caller unchanged and marks the lock as poisoned, so later calls refuse to work on a store that
  // may be half changed.
  EXPECT_THROW(cache.get_with("k", [](std::string_view) -> bool { throw std::bad_alloc(); }), std::bad_alloc);
  try {
    cache.len();
    ADD_FAILURE() << "the store's lock should refuse";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cache mutex poisoned");
  }
  EXPECT_THROW(cache.put_json("x", "2"), std::runtime_error);
}

TEST(Cache, ConcurrentReadersAndWritersKeepTheBound) {
  Cache cache(300s, 64);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // The threads share 200 keys while the store holds 64, so they collide on keys and force
        // evictions all the time.
        auto key = std::to_string((i * 7 + t) % 200);
        if (i % 3 == 0) {
          // The value repeats the key, so a reader can tell when it receives text that belongs to
          // another entry.
          cache.put_json(key, key);
        } else if (auto v = cache.get_json(key)) {
          ASSERT_EQ(*v, key);
        }
      }
    });
  for (auto& th : threads) th.join();
  // Checked after the joins, when no thread can still change the length.
  EXPECT_LE(cache.len(), 64u);
  EXPECT_GT(cache.len(), 0u);
}

}  // namespace
}  // namespace korvel_parser::cache
