// The shared state: its accessors, the configuration saved before it is replaced, the video
// registry and its allowed hosts, the extractor map, the once-set slots and the lock texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "parser/config/config_json.hpp"
#include "parser/config/config_toml.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/net/http_client.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "parser/players/anilib.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::state {
namespace {

using korvel_test::make_state;
using korvel_test::read_text_file;

// Exercises the state that handlers and background threads share. Changes go in through
// set_config, set_source, the video methods and the guarded parts, and the accessors must then
// show the latest value. set_config ties several pieces together: it saves the file first, and the
// record, the active source and the anilib token follow after that, so a failed save leaves them
// all alone. The token holder and the mirrored environment variable belong to the process, not to
// one state. Guarded parts report a failed holder as an error with their own text.
AppConfig with_extractor(std::string name) {
  AppConfig c;
  c.extractor = std::move(name);
  return c;
}

TEST(StateConfig, AccessorsHandOutCopies) {
  AppConfig start;
  start.headers = {{"X-A", "1"}};
  start.anilib_token = "secret";
  auto state = make_state(start);
  AppConfig copy = state->config();
  EXPECT_EQ(copy, start);
  // Edits to the copy must not reach the state, which is compared with the start value again
  // below.
  copy.headers.clear();
  copy.extractor = "changed";
  EXPECT_EQ(state->config(), start);
  EXPECT_EQ(state->source().value(), "yummy_anime");
  EXPECT_EQ(state->history().value(), std::vector<HistoryItem>{});
  // No file is attached by default; set_config still succeeds then, as other tests here rely on.
  EXPECT_FALSE(state->config_file());
}

TEST(StateConfig, SetConfigSavesTheWholeFileBeforeReplacing) {
  auto dir = korvel_test::make_temp_dir();
  auto state = make_state();
  // A folder that does not exist yet is created with the file.
  auto path = std::filesystem::path(dir) / "nested" / "korvel" / "config.toml";
  state->set_config_file(path);
  AppConfig next = with_extractor("hdrezka");
  next.quality = 720;
  ASSERT_TRUE(state->set_config(next));
  // The file is exactly the serialised record, with nothing merged into it or left out.
  EXPECT_EQ(read_text_file(path), korvel_parser::config::config_to_toml(next).value());
  EXPECT_EQ(state->config(), next);
  EXPECT_EQ(state->source().value(), "hdrezka");
}

TEST(StateConfig, AFailedSaveChangesNothing) {
  auto dir = korvel_test::make_temp_dir();
  auto state = make_state();
  auto good = std::filesystem::path(dir) / "config.toml";
  state->set_config_file(good);
  AppConfig first = with_extractor("animego");
  ASSERT_TRUE(state->set_config(first));
  std::string saved = read_text_file(good);

  // Its folder is a file now: the save fails before anything is written; the old file stays.
  state->set_config_file(korvel_test::unsavable_path(dir));
  AppConfig second = with_extractor("hdrezka");
  // The new token is here to show that a failed save does not publish it either.
  second.anilib_token = "new-token";
  auto result = state->set_config(second);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_EQ(result.error().cause(), nullptr) << "the system's own message, without context";
  EXPECT_EQ(state->config(), first);
  EXPECT_EQ(state->source().value(), "animego");
  EXPECT_EQ(read_text_file(good), saved);
  // Were the holder updated before the save, this would read "Bearer new-token".
  EXPECT_EQ(korvel_parser::players::anilib::auth_token(), std::nullopt);
}

// The record and the active source can differ: the record takes any name, while the source moves
// only to a name found in the extractor map.
TEST(StateConfig, SourceFollowsOnlyExtractorsTheMapHolds) {
  auto state = make_state();
  ASSERT_TRUE(state->set_config(with_extractor("hdrezka")));
  EXPECT_EQ(state->source().value(), "hdrezka");
  // A name no extractor answers to is kept in the record, not made the active source.
  ASSERT_TRUE(state->set_config(with_extractor("nosuchsite")));
  EXPECT_EQ(state->config().extractor, "nosuchsite");
  EXPECT_EQ(state->source().value(), "hdrezka");
}

TEST(StateConfig, SetSourceChangesRecordAndSourceWithoutSaving) {
  auto dir = korvel_test::make_temp_dir();
  auto path = std::filesystem::path(dir) / "config.toml";
  auto state = make_state();
  state->set_config_file(path);
  // Writes the file once, to have content to compare with after set_source.
  ASSERT_TRUE(state->set_config(AppConfig{}));
  std::string before = read_text_file(path);

  ASSERT_TRUE(state->set_source("animego"));
  EXPECT_EQ(state->source().value(), "animego");
  EXPECT_EQ(state->config().extractor, "animego");
  // The choice lives in memory only; set_source does not write the file.
  EXPECT_EQ(read_text_file(path), before);

  // Names are matched with their case. The name is checked before anything changes, so both the
  // source and the record keep "animego".
  auto refused = state->set_source("Animego");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown source `Animego`");
  EXPECT_EQ(state->source().value(), "animego");
  EXPECT_EQ(state->config().extractor, "animego");
}

TEST(StateConfig, EachStateReadOnOneThreadGivesItsOwnSourceAndItsLatestChange) {
  auto first = make_state(with_extractor("animego"));
  auto second = make_state(with_extractor("hdrezka"));
  // Alternates between the two states twice, so a value remembered per thread without regard to
  // its state would come back as the other one's source.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(first->source().value(), "animego");
    EXPECT_EQ(second->source().value(), "hdrezka");
  }
  // A change to one state must not leak into the other.
  ASSERT_TRUE(first->set_source("yummy_anime"));
  EXPECT_EQ(first->source().value(), "yummy_anime");
  EXPECT_EQ(second->source().value(), "hdrezka");
  // A change made on another thread is seen here at once.
  std::thread([&] { ASSERT_TRUE(second->set_source("animego")); }).join();
  EXPECT_EQ(second->source().value(), "animego");
  EXPECT_EQ(first->source().value(), "yummy_anime");
}

TEST(StateConfig, AChangeIsSeenByEveryHolderOfTheHandle) {
  auto state = make_state();
  // Copies the pointer, not the state, so both names reach the same object.
  std::shared_ptr<AppState> other = state;
  // Created before the change, so the route has to read the configuration at request time to
  // answer correctly.
  korvel_test::Api api(state);
  AppConfig next;
  next.quality = 480;
  next.shikimori_user = "someone";
  ASSERT_TRUE(other->set_config(next));
  EXPECT_EQ(state->config(), next);
  auto answer = api.get("/api/settings");
  EXPECT_EQ(answer.body, korvel_parser::config::config_to_json(next));
}

TEST(StateConfig, TheAnilibTokenHolderFollowsTheConfiguration) {
  namespace anilib = korvel_parser::players::anilib;
  AppConfig c;
  c.anilib_token = "  tok  ";
  auto state = make_state(c);
  // Building the state already fills the holder, with the blanks trimmed: "  tok  " becomes
  // "Bearer tok".
  EXPECT_EQ(anilib::auth_token(), "Bearer tok");
  AppConfig next = c;
  next.anilib_token = "other";
  ASSERT_TRUE(state->set_config(next));
  EXPECT_EQ(anilib::auth_token(), "Bearer other");
  // Taking the token out of the record also clears the holder, rather than leaving the old one in
  // use.
  next.anilib_token.reset();
  ASSERT_TRUE(state->set_config(next));
  EXPECT_EQ(anilib::auth_token(), std::nullopt);
}

TEST(StateConfig, ManyThreadsReadAndWriteWithoutATornValue) {
  auto dir = korvel_test::make_temp_dir();
  auto path = std::filesystem::path(dir) / "config.toml";
  auto state = make_state();
  state->set_config_file(path);
  // Every written record keeps quality, timeout, proxy and extractor in step.
  auto record = [](unsigned n) {
    AppConfig c;
    // All fields derive from n, so a mix of two records shows. For n = 103: quality and timeout
    // 103, the proxy name ends in 103, the odd number picks animego, and 103 % 5 gives 3 headers.
    c.quality = n;
    c.timeout = n;
    c.proxy = "http://proxy-" + std::to_string(n) + ":8080";
    c.extractor = n % 2 ? "animego" : "hdrezka";
    c.headers.assign(n % 5, {"X-N", std::to_string(n)});
    return c;
  };
  auto consistent = [](const AppConfig& c) {
    // A reader may run before the first write and see the default record, which does not follow
    // the pattern.
    if (c == AppConfig{}) return true;
    return c.timeout == c.quality && c.proxy == "http://proxy-" + std::to_string(c.quality) + ":8080" &&
           c.extractor == (c.quality % 2 ? "animego" : "hdrezka") && c.headers.size() == c.quality % 5;
  };
  // The threads only raise this flag; it is checked once they have all been joined.
  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      // Each writer has its own range, 1 to 25, 101 to 125 and so on up to 325, so no two records
      // are the same.
      for (unsigned i = 1; i <= 25; ++i)
        if (!state->set_config(record(w * 100 + i))) torn = true;
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      while (!done) {
        if (!consistent(state->config())) torn = true;
        auto source = state->source();
        // The default source is accepted too, as it is active until the first write.
        if (!source || (*source != "animego" && *source != "hdrezka" && *source != "yummy_anime")) torn = true;
      }
    });
  // Threads 0 to 3 are the writers. They must finish before done is set, because the readers at 4
  // to 7 loop until then.
  for (unsigned w = 0; w < 4; ++w) threads[w].join();
  done = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_FALSE(torn);
  // The last change won everywhere: in memory, in the active source and in the file.
  AppConfig last = state->config();
  EXPECT_TRUE(consistent(last));
  // Memory, source and file can agree only if one set_config runs as a unit among writers. If A
  // saved, then B saved and replaced, and then A replaced, the file would hold B and the memory A.
  EXPECT_EQ(state->source().value(), last.extractor);
  EXPECT_EQ(read_text_file(path), korvel_parser::config::config_to_toml(last).value());
}

TEST(StateVideos, RegisteringAllowsTheHostOfTheUrl) {
  auto state = make_state();
  VideoEntry video;
  // Mixed case, a port, a path and a query: just the lower-cased host "cdn.example.com" becomes
  // allowed, while the stored URL stays as given.
  video.url = "https://CDN.Example.COM:8443/path/master.m3u8?t=1";
  video.quality = 1080;
  ASSERT_TRUE(state->register_video(0, video));
  EXPECT_EQ(state->video(0).value(), video);
  EXPECT_EQ(state->video_count().value(), 1u);
  struct Case {
    std::uint32_t id;
    std::string_view host;
    bool allowed;
  };
  // The whole host must match, ignoring case: a port, the parent domain or a longer name is
  // refused. Hosts belong to one id, so id 1 does not profit from id 0, and an id never registered
  // gives false rather than an error.
  const Case cases[] = {
      {0, "cdn.example.com", true},      {0, "CDN.EXAMPLE.COM", true},  {0, "cdn.example.com:8443", false},
      {0, "example.com", false},         {0, "xcdn.example.com", false}, {1, "cdn.example.com", false},
      {7, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(state->is_stream_host_allowed(c.id, c.host).value(), c.allowed);
  }
}

TEST(StateVideos, HostsAreSerialisedTheBrowsersWay) {
  // A player or browser asks for the normalised host, so that form has to be stored: 0x7f is 127
  // in hexadecimal, the IPv6 zeros are shortened, the user part is dropped and the non-ASCII name
  // becomes punycode.
  const std::pair<const char*, const char*> cases[] = {
      {"http://0x7f.0.0.1/a.mp4", "127.0.0.1"},
      {"http://[0:0::1]:9000/a.mp4", "[::1]"},
      {"http://user:pw@Bücher.example/a.mp4", "xn--bcher-kva.example"},
  };
  auto state = make_state();
  std::uint32_t id = 0;
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    VideoEntry video;
    video.url = url;
    ASSERT_TRUE(state->register_video(id, video));
    EXPECT_TRUE(state->is_stream_host_allowed(id, host).value());
    // A separate id for each URL, so a host allowed earlier cannot make a later case pass.
    ++id;
  }
}

TEST(StateVideos, AVideoWithoutAHostIsKeptButAllowsNothing) {
  auto state = make_state();
  // One URL has no authority part, one does not parse, and one has an empty host.
  const char* urls[] = {"data:video/mp4;base64,AAAA", "not a url", "file:///tmp/a.mp4"};
  std::uint32_t id = 10;
  for (const char* url : urls) {
    VideoEntry video;
    video.url = url;
    ASSERT_TRUE(state->register_video(id, video));
    EXPECT_EQ(state->video(id).value()->url, url);
    // An empty host must not be stored as an allowed "", or this look-up would succeed. The next
    // one checks that the first path segment of the file URL is not taken for a host.
    EXPECT_FALSE(state->is_stream_host_allowed(id, "").value());
    EXPECT_FALSE(state->is_stream_host_allowed(id, "tmp").value());
    ++id;
  }
  EXPECT_EQ(state->video_count().value(), 3u);
  // An unknown id is not an error: the call succeeds and holds no video.
  EXPECT_EQ(state->video(99).value(), std::nullopt);
}

TEST(StateVideos, RegisteringTwiceReplacesTheVideoAndKeepsBothHosts) {
  auto state = make_state();
  VideoEntry a, b;
  a.url = "https://a.example/x.m3u8";
  b.url = "https://b.example/y.m3u8";
  b.quality = 360;
  ASSERT_TRUE(state->register_video(3, a));
  ASSERT_TRUE(state->register_video(3, b));
  EXPECT_EQ(state->video(3).value(), b);
  EXPECT_EQ(state->video_count().value(), 1u);
  // Hosts are added to the id's set and not replaced with the video, so the first URL's host stays
  // allowed.
  EXPECT_TRUE(state->is_stream_host_allowed(3, "a.example").value());
  EXPECT_TRUE(state->is_stream_host_allowed(3, "b.example").value());
}

TEST(StateVideos, AllowedHostsAreLowerCasedAndOtherwiseTakenAsGiven) {
  auto state = make_state();
  // These are bare hosts, not URLs, so nothing is parsed: blanks and ports stay part of the name,
  // unlike in register_video.
  ASSERT_TRUE(state->allow_stream_host(5, {"Seg.Example.NET", " padded ", "host:81"}));
  EXPECT_TRUE(state->is_stream_host_allowed(5, "seg.example.net").value());
  // The look-up lower-cases its argument as well but does not trim it, so the padded form matches
  // and the bare one does not.
  EXPECT_TRUE(state->is_stream_host_allowed(5, " PADDED ").value());
  EXPECT_FALSE(state->is_stream_host_allowed(5, "padded").value());
  EXPECT_TRUE(state->is_stream_host_allowed(5, "host:81").value());
  // A set made by allow_stream_host does not make a video.
  EXPECT_EQ(state->video(5).value(), std::nullopt);
}

TEST(StateVideos, IdsStartAtZeroAndWrapAfterTheLargest) {
  auto state = make_state();
  EXPECT_EQ(state->next_video_id.fetch_add(1), 0u);
  EXPECT_EQ(state->next_video_id.fetch_add(1), 1u);
  // The counter is 32 bits wide: fetch_add returns the old value, 4294967295, and the sum wraps to
  // 0 without an error.
  state->next_video_id = 4294967295u;
  EXPECT_EQ(state->next_video_id.fetch_add(1), 4294967295u);
  EXPECT_EQ(state->next_video_id.fetch_add(1), 0u);
}

TEST(StateExtractors, EveryRegistrySiteIsBuiltAndAnUnknownNameStaysTheSource) {
  for (const char* configured : {"hdrezka", "nosuchsite"}) {
    SCOPED_TRACE(configured);
    // create builds the real extractors itself and takes the configured name as the source without
    // checking it.
    auto state = AppState::create(with_extractor(configured));
    ASSERT_TRUE(state) << state.error().full();
    std::set<std::string> names;
    for (const auto& [name, extractor] : (*state)->extractors) {
      names.insert(name);
      // The map key must equal the extractor's own name, or a source would be found under one name
      // and report another.
      EXPECT_EQ(extractor->name(), name);
    }
    // Comparing whole sets catches a missing site as well as an extra one.
    EXPECT_EQ(names, std::set<std::string>(korvel_parser::extractor_names.begin(), korvel_parser::extractor_names.end()));
    EXPECT_EQ((*state)->source().value(), configured);
  }
  auto state = AppState::create(with_extractor("nosuchsite"));
  // Accepting an unknown name at creation does not extend to set_source, which consults the map.
  EXPECT_EQ((*state)->set_source("nosuchsite").error().message(), "unknown source `nosuchsite`");
}

TEST(StateExtractors, AStateWithoutExtractorsRefusesEverySource) {
  // The empty braces pass an extractor map with no entries; the configured source is still taken
  // over.
  auto state = make_state(with_extractor("animego"), {});
  EXPECT_EQ(state->source().value(), "animego");
  EXPECT_EQ(state->set_source("animego").error().message(), "unknown source `animego`");
  // The record accepts the change, but the source stays put, since the map holds no hdrezka.
  ASSERT_TRUE(state->set_config(with_extractor("hdrezka")));
  EXPECT_EQ(state->source().value(), "animego");
}

TEST(StateParts, StartEmpty) {
  auto state = make_state();
  ASSERT_TRUE(state->shikimori);
  // The mirrors come from the endpoints in force when the state is built.
  EXPECT_EQ(state->shikimori->mirrors(), korvel_parser::endpoints::current()->shikimori);
  EXPECT_FALSE(state->http->debug()) << "the state's own client records no events";
  EXPECT_FALSE(state->debug_mode.load());
  EXPECT_EQ(state->debug.len(), 0u);
  EXPECT_EQ(state->cache->len(), 0u);
  EXPECT_FALSE(state->fullscreen_hook.is_set());
  EXPECT_FALSE(state->pip_hook.is_set());
  EXPECT_FALSE(state->anilib_login_hook.is_set());
  EXPECT_FALSE(state->open_link_hook.is_set());
  EXPECT_FALSE(state->update_bridge.is_set());
  auto update = state->update.get().value();
  EXPECT_EQ(update.progress.stage, "");
  EXPECT_EQ(update.progress.downloaded, 0u);
  // Three optionals in one check: no total, no error and no update information.
  EXPECT_FALSE(update.progress.total || update.progress.error || update.info);
  auto downloads = state->downloads.get().value();
  EXPECT_TRUE(downloads.waiting.empty() && downloads.records.empty());
  EXPECT_EQ(downloads.next_id, 0u);
  EXPECT_EQ(downloads.running, 0u);
  auto pip = state->pip.get().value();
  EXPECT_FALSE(pip.action || pip.opened_at || pip.progress_at || pip.session || pip.paused);
  EXPECT_EQ(pip.time, 0);
  EXPECT_EQ(state->media->snapshot.get().value(), std::nullopt);
  EXPECT_TRUE(state->media->commands.get().value().empty());
  EXPECT_TRUE(state->discord.starts.get().value().empty());
  // read passes the guarded value to a callback and returns the callback's result, so one field is
  // taken under the lock without copying the rest.
  EXPECT_EQ(state->discord.rpc.read([](const auto& rpc) { return rpc.app_id; }).value(), "");
  EXPECT_FALSE(state->discord.rpc.read([](const auto& rpc) { return rpc.client.has_value(); }).value());
  EXPECT_EQ(notify::snapshot(*state->notifications).value(), api::Inbox{});
  EXPECT_FALSE(notify::inbox_file(*state->notifications));
}

TEST(StateParts, HookSlotsKeepTheirFirstValue) {
  auto state = make_state();
  EXPECT_TRUE(state->anilib_login_hook.set([](std::string_view) { return true; }));
  // set returns whether it stored the value. A refusal leaves the first hook in place, which the
  // call below proves by answering true.
  EXPECT_FALSE(state->anilib_login_hook.set([](std::string_view) { return false; }));
  ASSERT_TRUE(state->anilib_login_hook.get());
  EXPECT_TRUE((*state->anilib_login_hook.get())("en"));

  // A bridge with the least behaviour the interface allows; n tells two instances apart.
  struct Bridge : update::UpdateBridge {
    explicit Bridge(int n) : n(n) {}
    boost::asio::awaitable<update::CheckResult> check() override { co_return std::optional<update::UpdateInfo>(); }
    boost::asio::awaitable<update::InstallResult> install(update::InstallProgressFn) override { co_return update::InstallResult(); }
    std::string current_version() const override { return "0"; }
    void restart() override {}
    int n;
  };
  EXPECT_TRUE(state->update_bridge.set(std::make_shared<Bridge>(1)));
  EXPECT_FALSE(state->update_bridge.set(std::make_shared<Bridge>(2)));
  // get returns a pointer to the stored shared pointer, hence the double dereference. The cast
  // holds because this test stores nothing but Bridge objects.
  EXPECT_EQ(static_cast<Bridge&>(**state->update_bridge.get()).n, 1);
}

TEST(StateParts, OfSlotsFilledAtOnceExactlyOneValueStays) {
  OnceSlot<int> slot;
  std::atomic<int> winners{0};
  std::atomic<bool> mismatch{false};
  std::vector<std::thread> threads;
  for (int i = 1; i <= 8; ++i)
    threads.emplace_back([&, i] {
      // All eight threads compete for one slot; set may return true to just one of them.
      if (slot.set(i)) ++winners;
      // A reader sees nothing or the one value that stays, never a value being stored.
      const int* seen = slot.get();
      // The stored values are 1 to 8, so anything else would be a value read before it was
      // complete.
      if (seen && (*seen < 1 || *seen > 8)) mismatch = true;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_FALSE(mismatch);
  ASSERT_TRUE(slot.get());
  int kept = *slot.get();
  // The slot stays closed after the race too, and a refused set does not disturb the kept value.
  EXPECT_FALSE(slot.set(99));
  EXPECT_EQ(*slot.get(), kept);
}

TEST(StateParts, AHolderThatFailsLeavesItsLockUnusable) {
  auto state = make_state();
  // fail throws while holding the lock, use is an ordinary access to the same part, and text is
  // the error both must give afterwards.
  struct Case {
    std::function<korvel_core::Status()> fail;
    std::function<korvel_core::Status()> use;
    std::string_view text;
  };
  // The exception does not leave write: the guard turns it into an error status and stays
  // unusable, since the value may be half changed.
  auto throwing = [](auto&) { throw std::bad_alloc(); };
  const Case cases[] = {
      {[&] { return state->update.write(throwing); }, [&] { return state->update.write([](auto&) {}); }, "update lock"},
      {[&] { return state->media->snapshot.write(throwing); },
       [&] { return state->media->snapshot.read([](auto&) {}); }, "media snapshot poisoned"},
      {[&] { return state->media->commands.write(throwing); },
       [&] { return state->media->commands.read([](auto&) {}); }, "media commands poisoned"},
      {[&] { return state->discord.rpc.write(throwing); }, [&] { return state->discord.rpc.read([](auto&) {}); },
       "discord rpc poisoned"},
      {[&] { return state->discord.starts.write(throwing); },
       [&] { return state->discord.starts.read([](auto&) {}); }, "discord starts poisoned"},
      {[&] { return state->notifications->state.write(throwing); },
       [&] { return state->notifications->state.read([](auto&) {}); }, "notify poisoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The part must work first, so that the later refusal can only come from the throw.
    ASSERT_TRUE(c.use());
    auto failed = c.fail();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.text);
    auto later = c.use();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), c.text);
  }
}

TEST(StateParts, GuardedReadersShareAReadWriteLock) {
  // The first argument is the text reported once the lock is unusable, the second the initial
  // value.
  SharedGuarded<int> value{"source lock poisoned", 1};
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      (void)value.read([&](const int&) {
        // Counts the readers inside the lock, this one included.
        int now = ++inside;
        // Raises the maximum without a lock. With now = 3 and seen = 1 it tries to store 3; if
        // another thread got in first, the failed exchange reloads seen, and the loop ends once
        // seen is at least 3.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Holding the lock for a while gives the readers time to overlap; under an exclusive lock
        // the maximum would stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inside;
      });
    });
  for (auto& t : readers) t.join();
  // Asks for two readers at once, not four, because the scheduler need not bring them all
  // together.
  EXPECT_GT(most.load(), 1);
  ASSERT_TRUE(value.write([](int& v) { v = 2; }));
  EXPECT_EQ(value.get().value(), 2);
}

TEST(StateEnvironment, TheTokenIsMirroredTrimmedOrRemoved) {
  struct Case {
    std::optional<std::string> token;
    const char* expected;  // nullptr: unset
  };
  // Trimming covers Unicode blanks too, here a no-break space and an em space. A token of nothing
  // but blanks counts as no token, the same as an empty or absent one.
  const Case cases[] = {
      {"  abc \t", "abc"}, {"\u00a0x\u2003", "x"}, {"   ", nullptr}, {std::nullopt, nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    ::setenv("ANIMELIB_TOKEN", "before", 1);
    AppConfig config;
    config.anilib_token = c.token;
    // The variable holds "before" at this point, so each case shows that an old value is
    // overwritten or removed, never left standing.
    mirror_anilib_token_env(config);
    const char* value = std::getenv("ANIMELIB_TOKEN");
    if (c.expected) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  ::unsetenv("ANIMELIB_TOKEN");
}

}  // namespace
}  // namespace korvel_server::state
