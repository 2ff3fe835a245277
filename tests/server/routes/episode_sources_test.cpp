// The episode-sources route: sources resolved side by side by the player their address picks,
// unplayable videos dropped, the rest ordered by quality and registered, failures counted and
// recorded; and the registration of one video.
#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "parser/players/player.hpp"
#include "server/routes/episode.hpp"
#include "tests/server/support/catalog_support.hpp"

namespace {

using namespace korvel_test;
using namespace std::chrono_literals;
using korvel_parser::StreamKind;
using korvel_parser::Subtitle;
using korvel_parser::Video;
using korvel_server::api::EpisodeSources;
using testing::ElementsAre;
namespace episode = korvel_server::routes::episode;
namespace asio = boost::asio;

// The fixed Referer lets a test check that the headers reach the registered entry.
Video video(std::string url, std::uint32_t quality, StreamKind type = StreamKind::Hls,
            std::vector<Subtitle> subtitles = {}) {
  return Video{.url = std::move(url), .quality = quality, .type = type, .headers = {{"Referer", "https://site/"}},
               .subtitles = std::move(subtitles)};
}

Source source(std::string id, std::string url, std::vector<Video> videos = {}) {
  // The title is built before `id` is moved into the result; afterwards the string would no longer
  // hold a known value.
  std::string title = "Dub " + id;
  return Source{.id = std::move(id), .title = std::move(title), .url = std::move(url), .type = korvel_parser::SourceKind::Api,
                .videos = std::move(videos)};
}

// A player whose resolution the test writes.
class FakePlayer final : public korvel_parser::HostPlayer {
 public:
  using Body = std::function<asio::awaitable<Result<std::vector<Video>>>(std::string)>;
  FakePlayer(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  // The body gets its own copy of the address, because a coroutine can still be running after the
  // text behind the view is gone.
  Task<std::vector<Video>> resolve(std::string_view url) const override { return body_(std::string(url)); }
  std::string_view name() const noexcept override { return name_; }
  std::uint32_t max_quality() const noexcept override { return 1080; }
  std::map<std::string, std::string> headers() const override { return {}; }

 private:
  std::string name_;
  // Keeps the lambda alive as long as the player. A coroutine lambda reads its captures from the
  // lambda object, not from its own frame, so that object has to outlive the suspended call.
  Body body_;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  // The timer is a local of the coroutine and so lives until the wait ends. It suspends without
  // blocking the thread, which lets other sources make progress meanwhile.
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

struct EpisodeSourcesTest : testing::Test {
  std::shared_ptr<SiteScript> libria = std::make_shared<SiteScript>();
  std::shared_ptr<AppState> state = scripted_state("anilibria", {{"anilibria", libria}});
  Api api{state};
  // Used only through resolve(). Requests made through `api` do not see these players, because the
  // state is built without them.
  korvel_parser::player::Registry players;

  void add(std::string pattern, std::string name, FakePlayer::Body body) {
    // A fatal assertion here leaves add() but not the calling test, which then goes on without the
    // player.
    ASSERT_TRUE(players.add(pattern, std::make_shared<FakePlayer>(std::move(name), std::move(body))));
  }
  Result<EpisodeSources> resolve(std::vector<Source> sources, std::chrono::milliseconds limit = 5s) {
    // Blocks until the whole resolution is done, so the registry can be passed by reference. Tests
    // of the time limit pass a shorter one than the default.
    return korvel_parser::http_client::block_on(episode::resolve_sources(state, std::move(sources), players, limit));
  }
};

TEST_F(EpisodeSourcesTest, ReadyVideosAreFilteredOrderedByQualityAndRegistered) {
  libria->sources = [](const std::string& id) -> Result<std::vector<Source>> {
    // Of the seven videos in the first source, the relative, ftp and upper-case HTTPS addresses
    // are dropped; spaces around an address do no harm. The four left are ordered 1080a, 1080b,
    // 720, 480 and get ids 0 to 3. The second source has no matching player and the third has no
    // playable video, which makes failed 2.
    return std::vector<Source>{
        source(id + ":0", "https://api.site/v1",
               {video("https://cdn/480.m3u8", 480), video("https://cdn/1080a.m3u8", 1080), video("/relative.m3u8", 2160),
                video("  http://cdn/720.mp4 ", 720, StreamKind::Direct), video("ftp://cdn/x", 1440),
                video("HTTPS://cdn/upper", 1440), video("https://cdn/1080b.m3u8", 1080)}),
        source(id + ":1", "https://kodik.example/seria/1"),
        source(id + ":2", "https://api.site/v1", {video("//cdn/none.m3u8", 720)}),
    };
  };
  auto answer = api.get("/api/episode/9000:3/sources");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body,
            R"({"sources":[{"id":"9000:3:0","title":"Dub 9000:3:0","url":"https://api.site/v1","videos":[)"
            R"({"id":0,"quality":1080,"type":"hls","subs":[]},{"id":1,"quality":1080,"type":"hls","subs":[]},)"
            R"({"id":2,"quality":720,"type":"direct","subs":[]},{"id":3,"quality":480,"type":"hls","subs":[]}]}],)"
            R"("failed":2})");

  // Equal qualities keep the extractor's order; the entry keeps the address and headers whole.
  auto entry = state->video(1);
  // Two checks in one: the lookup itself has to succeed, and it has to have found an entry.
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->url, "https://cdn/1080b.m3u8");
  EXPECT_EQ((*entry)->headers.at("Referer"), "https://site/");
  EXPECT_EQ((*state->video(2))->url, "  http://cdn/720.mp4 ");
  EXPECT_THAT(events_of(*state, "episode.video"),
              ElementsAre("#0 1080p Hls https://cdn/1080a.m3u8", "#1 1080p Hls https://cdn/1080b.m3u8",
                          "#2 720p Direct   http://cdn/720.mp4 ", "#3 480p Hls https://cdn/480.m3u8"));
  // The third source counts as failed but leaves no event; only the missing player is recorded.
  EXPECT_THAT(events_of(*state, "episode.sources.parse"),
              ElementsAre("no player parser for `https://kodik.example/seria/1` (Dub 9000:3:1)"));

  // Never cached: the same episode again registers its videos under new ids.
  auto again = api.get("/api/episode/9000:3");
  ASSERT_EQ(again.status, 200);
  // Ids 0 to 3 were used by the first request, so the best video is now 4. The earlier entries
  // stay registered, giving 2 x 4 = 8 in all.
  EXPECT_THAT(again.body, testing::HasSubstr(R"({"id":4,"quality":1080)"));
  EXPECT_EQ(*state->video_count(), 8u);
  EXPECT_THAT(libria->calls(), ElementsAre("sources 9000:3", "sources 9000:3"));
}

TEST_F(EpisodeSourcesTest, AnEpisodeWhoseEverySourceFailsIsStillAnswered) {
  libria->sources = [](const std::string&) -> Result<std::vector<Source>> {
    return std::vector<Source>{source("a", "https://one.example/x"), source("b", "https://two.example/y")};
  };
  // Failing sources are counted, not turned into a failed request: the answer stays 200 with an
  // empty list. An episode without sources looks the same except that failed is 0.
  auto answer = api.get("/api/episode/e/sources");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"sources":[],"failed":2})");
  libria->sources = [](const std::string&) -> Result<std::vector<Source>> { return std::vector<Source>{}; };
  EXPECT_EQ(api.get("/api/episode/e/sources").body, R"({"sources":[],"failed":0})");
}

TEST_F(EpisodeSourcesTest, ASiteThatCannotListTheSourcesIs502) {
  libria->sources = [](const std::string& id) -> Result<std::vector<Source>> {
    // Unlike a single source that fails, an error while listing the sources leaves nothing to
    // answer with, so it becomes a 502 carrying the site's text.
    return std::unexpected(korvel_core::Error("anilibria: bad episode id `" + id + "`"));
  };
  auto answer = api.get("/api/episode/x/sources");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, R"({"detail":"anilibria: bad episode id `x`","error":"episode lookup failed","status":502})");
  EXPECT_EQ(*state->video_count(), 0u);
}

TEST_F(EpisodeSourcesTest, EachSourceIsResolvedByThePlayerItsAddressPicks) {
  add("^https://good\\.example/", "good", [](std::string url) -> asio::awaitable<Result<std::vector<Video>>> {
    co_return std::vector<Video>{
        video(url + "/360.mp4", 360, StreamKind::Direct),
        video(url + "/720.m3u8", 720, StreamKind::Hls,
              {Subtitle{.url = "https://s/ru.vtt", .label = "Русские", .lang = "ru"},
               Subtitle{.url = "https://s/en.ass", .label = "English", .lang = ""}})};
  });
  add("^https://bad\\.example/", "bad", [](std::string) -> asio::awaitable<Result<std::vector<Video>>> {
    // The nested error checks that the whole chain is recorded: it comes out below as "bad: no
    // video: HTTP 404".
    co_return std::unexpected(korvel_core::Error("bad: no video", korvel_core::Error("HTTP 404")));
  });
  add("^https://slow\\.example/", "slow", [](std::string) -> asio::awaitable<Result<std::vector<Video>>> {
    // Ten seconds against the limit of 200 ms, so this player is always cut off and its late video
    // must not appear.
    auto sleeping = sleep_for(10s);
    co_await std::move(sleeping);
    co_return std::vector<Video>{video("https://late/x.m3u8", 720)};
  });
  add("^https://empty\\.example/", "empty", [](std::string) -> asio::awaitable<Result<std::vector<Video>>> {
    co_return std::vector<Video>{};
  });

  auto answer = resolve({source("1", "https://bad.example/e/1"), source("2", "https://good.example/e/2"),
                         source("3", "https://slow.example/e/3"), source("4", "https://empty.example/e/4"),
                         source("5", "https://none.example/e/5")},
                        200ms);
  ASSERT_TRUE(answer) << answer.error().full();
  // Bad, slow, empty and none fail, one for each kind of failure; only source 2 is left.
  EXPECT_EQ(answer->failed, 4u);
  ASSERT_EQ(answer->sources.size(), 1u);
  // The player returns 360 before 720, but ids are given after sorting, so 720 gets id 0. Failed
  // sources use up no ids. A subtitle's index is its position in the video's list.
  EXPECT_EQ(korvel_core::json::to_json(answer->sources[0]),
            R"({"id":"2","title":"Dub 2","url":"https://good.example/e/2","videos":[)"
            R"({"id":0,"quality":720,"type":"hls","subs":[{"index":0,"label":"Русские","lang":"ru"},)"
            R"({"index":1,"label":"English","lang":""}]},{"id":1,"quality":360,"type":"direct","subs":[]}]})");
  // The events follow the order of the sources, not of the failures: the timeout of source 3 comes
  // before the missing player of source 5, which needs no waiting. The empty result of source 4
  // records nothing.
  EXPECT_THAT(events_of(*state, "episode.sources.parse"),
              ElementsAre("player `bad` failed for `https://bad.example/e/1`: bad: no video: HTTP 404",
                          "slow https://slow.example/e/3: timed out",
                          "no player parser for `https://none.example/e/5` (Dub 5)"));
}

TEST_F(EpisodeSourcesTest, SourcesAreResolvedSideBySideAndAnsweredInTheirOrder) {
  // The first source can only finish once the second has started: one at a time, it would run
  // out of time instead.
  auto second_started = std::make_shared<std::atomic<bool>>(false);
  // Both lambdas share the flag through a shared_ptr. The sleep in the loop hands control back; a
  // loop without it could keep the second player from ever starting.
  add("^https://first/", "first", [second_started](std::string url) -> asio::awaitable<Result<std::vector<Video>>> {
    while (!second_started->load()) {
      auto sleeping = sleep_for(5ms);
      co_await std::move(sleeping);
    }
    co_return std::vector<Video>{video(url + ".m3u8", 720)};
  });
  add("^https://second/", "second", [second_started](std::string url) -> asio::awaitable<Result<std::vector<Video>>> {
    second_started->store(true);
    co_return std::vector<Video>{video(url + ".m3u8", 480)};
  });
  auto answer = resolve({source("a", "https://first/a"), source("b", "https://second/b")}, 3s);
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->failed, 0u) << fmt::format("{}", fmt::join(events_of(*state, "episode.sources.parse"), "; "));
  ASSERT_EQ(answer->sources.size(), 2u);
  // The second source finishes first, yet the answer keeps the order in which the sources were
  // given.
  EXPECT_EQ(answer->sources[0].id, "a");
  EXPECT_EQ(answer->sources[1].id, "b");
}

TEST_F(EpisodeSourcesTest, ARegisteredVideoIsDescribedFromItsEntry) {
  // A start value other than 0 shows that the id comes from the state's counter: the video gets 41
  // and the counter moves on to 42.
  state->next_video_id = 41;
  auto view = episode::register_episode_video(
      *state, video("https://cdn/v.m3u8", 1080, StreamKind::Mpd, {Subtitle{.url = "https://s/1", .label = "L", .lang = "ja"}}));
  ASSERT_TRUE(view) << view.error().full();
  EXPECT_EQ(korvel_core::json::to_json(*view), R"({"id":41,"quality":1080,"type":"mpd","subs":[{"index":0,"label":"L","lang":"ja"}]})");
  EXPECT_EQ(state->next_video_id.load(), 42u);
  // The address has the host in lower case and the question is asked in upper case, so the host
  // comparison has to ignore case.
  EXPECT_TRUE(*state->is_stream_host_allowed(41, "CDN"));
  EXPECT_THAT(events_of(*state, "episode.video"), ElementsAre("#41 1080p Mpd https://cdn/v.m3u8"));
}

}  // namespace
