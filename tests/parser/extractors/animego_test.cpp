// The AnimeGo extractor against a fixture server playing the site: the requests of each
// operation, what comes of the answers, the episode pages read a few at a time, the failures and
// the warning lines.
#include "parser/extractors/animego.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace korvel_parser::extractors::animego {
namespace {

using korvel_test_extractors::block_on;
using korvel_test_extractors::chain;
using korvel_test_extractors::fixture;
using korvel_test_extractors::FixtureRequest;
using korvel_test_extractors::FixtureResponse;
using korvel_test_extractors::FixtureServer;
using korvel_test_extractors::test_client;
using testing::ElementsAre;
using testing::IsEmpty;
namespace json = korvel_core::json;

// The player's answer: the fragment at "/data/content".
FixtureResponse player_answer(std::string_view fragment) {
  // The fragment goes in as a JSON string value, so to_json escapes the quotes and line breaks of
  // the HTML; pasting it into a literal by hand would break the body.
  auto body = json::Value::object()
                  .set("status", "success")
                  .set("data", json::Value::object().set("content", std::string(fragment)));
  return FixtureResponse::json(json::to_json(body));
}

// One list entry per id, in the order given. The episode number is the id modulo 1000, so 2001 and
// 1001 are different ids that both carry number 1, which lets a test tell merging by id from
// merging by number.
std::string items(std::initializer_list<int> ids) {
  std::string out;
  for (int id : ids)
    out += fmt::format(R"(<div class="player-video-bar__item" data-episode="{}" data-episode-number="{}"></div>)", id,
                       id % 1000);
  return out;
}

// Wraps the entries with the two attributes that paging is worked out from. The fragment itself
// counts as the first page, so total 4 at size 1 makes the extractor ask for pages 1, 2 and 3.
std::string player_fragment(std::string_view items_html, std::uint64_t total, std::uint64_t size) {
  return fmt::format(
      R"(<div data-anime-player-episodes-total-value="{}" data-anime-player-episodes-page-size-value="{}">{}</div>)",
      total, size, items_html);
}

// Fields not set here keep their defaults, so comparing a whole Episode with this one also expects
// the extractor to leave the rest alone.
Episode episode(std::string id, std::string title, std::uint32_t num) {
  Episode e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.num = num;
  return e;
}

// Keeps list order and repeats, so a test sees both the merge order and an id that was listed
// twice.
std::vector<std::string> ids_of(const Anime& anime) {
  std::vector<std::string> out;
  for (const auto& e : anime.episodes) out.push_back(e.id);
  return out;
}

// The member order matters: the extractor is built from the log and the server's address, so both
// stand above it, and destruction in reverse order takes the extractor away before them. Each test
// makes its own Site, so routes and recorded requests do not carry over between tests.
struct Site {
  FixtureServer server;
  debug::DebugLog log;
  AnimeGo extractor{test_client(log), server.base_url()};

  // The path must begin with a slash, as the base address has none at its end.
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
};

// --- search and updates --------------------------------------------------------------------------

TEST(AnimeGoSearch, QueryIsSentPercentEncoded) {
  Site site;
  site.server.on("GET", "/search/anime", FixtureResponse::text(fixture("animego", "search.html")));
  // Left is the query as typed, right the target the server must see. A space becomes %20, not a
  // plus sign. A raw & would end the value of q, and a raw + could be read back as a space, so
  // both are escaped. An empty query is still sent.
  const std::pair<std::string, std::string_view> cases[] = {
      {"ван пис & co", "/search/anime?q=%D0%B2%D0%B0%D0%BD%20%D0%BF%D0%B8%D1%81%20%26%20co"},
      {"", "/search/anime?q="},
      {"a+b/c?", "/search/anime?q=a%2Bb%2Fc%3F"},
  };
  for (const auto& [query, target] : cases) {
    // The server's record grows with each request; emptying it lets ElementsAre below expect just
    // this query's one request.
    site.server.clear_requests();
    auto hits = block_on(site.extractor.search(query));
    ASSERT_TRUE(hits) << hits.error().full();
    EXPECT_EQ(hits->size(), 6u);
    EXPECT_THAT(site.targets(), ElementsAre(target));
  }
}

TEST(AnimeGoSearch, FailuresAndBlockedPages) {
  Site site;
  site.server.on("GET", "/search/anime", FixtureResponse::with_status(404, "gone"));
  auto failed = block_on(site.extractor.search("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), fmt::format("GET {}: HTTP 404 Not Found", site.url("/search/anime?q=x")));

  // The page still holds the six hits of the fixture; the appended marker alone turns the result
  // into an empty list. For a search that is a success, while the same marker in a title's player
  // fragment is an error.
  site.server.on("GET", "/search/anime",
                 FixtureResponse::text(fixture("animego", "search.html") + R"(<div class="player-blocked"></div>)"));
  auto blocked = block_on(site.extractor.search("x"));
  ASSERT_TRUE(blocked);
  EXPECT_THAT(*blocked, IsEmpty());
}

TEST(AnimeGoOngoing, HomePageUpdates) {
  Site site;
  site.server.on("GET", "/", FixtureResponse::text(fixture("animego", "home.html")));
  auto items = block_on(site.extractor.ongoing());
  ASSERT_TRUE(items) << items.error().full();
  EXPECT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].id, "magicheskaya-bitva-2-15");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/"});

  site.server.on("GET", "/", FixtureResponse::with_status(503));
  auto failed = block_on(site.extractor.ongoing());
  ASSERT_FALSE(failed);
  // The message names the base address without a slash at the end, though the target recorded
  // above is "/".
  EXPECT_EQ(failed.error().full(), fmt::format("GET {}: HTTP 503 Service Unavailable", site.server.base_url()));
}

// --- title and episodes --------------------------------------------------------------------------

TEST(AnimeGoTitle, TitlePageAndPlayerFragment) {
  Site site;
  site.server.on("GET", "/anime/van-pis-5521", FixtureResponse::text(fixture("animego", "title.html")));
  site.server.on("GET", "/player/5521", player_answer(fixture("animego", "episodes.html")));
  // Page 1 repeats 1001, which the title's first fragment has already listed, so the merge adds
  // just 2001 from page 1 and 2002 from page 2.
  site.server.on("GET", "/player/5521/episodes", [](const FixtureRequest& r) {
    return player_answer(r.query == "page=1" ? items({2001, 1001}) : items({2002}));
  });
  auto anime = block_on(site.extractor.anime("van-pis-5521"));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_EQ(anime->id, "van-pis-5521");
  EXPECT_EQ(anime->title, "Ван-Пис");
  EXPECT_EQ(anime->description, "Монки Д. Луффи мечтает стать\n  королём пиратов.");
  EXPECT_EQ(anime->poster, "https://animego.example/upload/anime/images/1-big.jpg");
  // Total 25 at 10 a page: the further pages are 1 and 2; an episode already listed stays where
  // it was first found.
  EXPECT_THAT(ids_of(*anime), ElementsAre("1001", "1002", "1003", "1004", "1005", "", "1011", "2001", "2002"));
  // The title page is asked for by the whole id, the player by the number at its end.
  EXPECT_THAT(site.targets(), ElementsAre("/anime/van-pis-5521", "/player/5521", "/player/5521/episodes?page=1",
                                          "/player/5521/episodes?page=2"));
}

TEST(AnimeGoTitle, IdsWithoutATrailingNumberSendNothing) {
  Site site;
  // What follows the last dash must be digits throughout; here it is "pis", nothing, nothing and
  // "12a". The check comes before the first request, hence the empty list of targets below.
  for (std::string_view id : {"van-pis", "van-pis-", "", "x-12a"}) {
    auto anime = block_on(site.extractor.anime(id));
    ASSERT_FALSE(anime) << id;
    EXPECT_EQ(anime.error().full(), fmt::format("animego: bad anime id `{}`", id));
  }
  EXPECT_THAT(site.targets(), IsEmpty());

  // An id that is digits alone needs no dash. No route is set for /anime/77 and the call still
  // succeeds: the title page is optional, the player fragment is not.
  site.server.on("GET", "/player/77", player_answer(items({1})));
  auto digits = block_on(site.extractor.anime("77"));
  ASSERT_TRUE(digits) << digits.error().full();
  EXPECT_THAT(site.targets(), ElementsAre("/anime/77", "/player/77"));
}

TEST(AnimeGoTitle, WithoutATitlePageTheIdNamesTheTitle) {
  Site site;
  site.server.on("GET", "/player/1", player_answer(items({11, 12})));
  // The 404 body carries a heading, which must not become the title. The last page is a good
  // answer without a heading, and then its description is dropped as well, as the expected value
  // below shows.
  const FixtureResponse pages[] = {
      FixtureResponse::with_status(404, "<div class='entity__title'><h1>Not this</h1></div>"),
      FixtureResponse::with_status(500),
      FixtureResponse::text(R"(<div class="description">Only a description</div>)"),
  };
  for (const auto& page : pages) {
    site.server.on("GET", "/anime/t-1", page);
    // Without this the count at the end of the loop would add up over the pages and reach 2 in the
    // second round.
    site.server.clear_requests();
    auto anime = block_on(site.extractor.anime("t-1"));
    ASSERT_TRUE(anime) << anime.error().full();
    EXPECT_EQ(*anime, (Anime{.id = "t-1", .title = "t-1", .description = "", .poster = "",
                             .episodes = {episode("11", "", 11),
                                          episode("12", "", 12)}}));
    // The title page is asked once: it is never retried.
    EXPECT_EQ(site.server.count("/anime/t-1"), 1u);
  }
}

TEST(AnimeGoTitle, FilmsHaveOneEpisode) {
  Site site;
  site.server.on("GET", "/anime/film-3", FixtureResponse::text(R"(<script type="application/ld+json">{"@type":"Movie"}</script>
      <div class="entity__title"><h1>Фильм</h1></div>)"));
  // The fragment lists two episodes, yet the Movie type on the title page outweighs it and a
  // single one comes out. Its id is "film:" and the whole anime id, a form that sources() turns
  // back into a /player path with the trailing number.
  site.server.on("GET", "/player/3", player_answer(items({31, 32})));
  auto film = block_on(site.extractor.anime("film-3"));
  ASSERT_TRUE(film) << film.error().full();
  EXPECT_THAT(film->episodes, ElementsAre(episode("film:film-3", "Фильм", 1)));

  // A title whose fragment lists nothing is a film too, named by its id without a page.
  site.server.on("GET", "/player/4", player_answer("<p>Скоро</p>"));
  auto empty = block_on(site.extractor.anime("empty-4"));
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_THAT(empty->episodes, ElementsAre(episode("film:empty-4", "empty-4", 1)));
}

TEST(AnimeGoTitle, PlayerFragmentFailures) {
  Site site;
  site.server.on("GET", "/anime/t-9", FixtureResponse::text(fixture("animego", "title.html")));
  struct Case {
    FixtureResponse answer;
    std::vector<std::string> chain;
  };
  const std::string url = site.url("/player/9");
  // Chains run from the outermost message inwards. A failed request has two: the path as context,
  // then the client's own with the full address. An answer of the wrong shape has one, as the
  // request itself went well: content is absent, then a number, then the body is an array.
  const Case cases[] = {
      {FixtureResponse::with_status(403, "no"), {"GET /player/9", fmt::format("GET {}: HTTP 403 Forbidden", url)}},
      {FixtureResponse::json(R"({"data": {"html": "<p>"}})"), {"/player/9: no data.content in response"}},
      {FixtureResponse::json(R"({"data": {"content": 5}})"), {"/player/9: no data.content in response"}},
      {FixtureResponse::json(R"([1, 2])"), {"/player/9: no data.content in response"}},
      {player_answer(R"(<div class="alert player-blocked">Недоступно</div>)"),
       {"animego: this title is not available in your country"}},
  };
  for (const auto& c : cases) {
    site.server.on("GET", "/player/9", c.answer);
    auto anime = block_on(site.extractor.anime("t-9"));
    ASSERT_FALSE(anime);
    EXPECT_EQ(chain(anime.error()), c.chain);
  }
  // The body stops in the middle of an object. The parser's own wording stands between the
  // brackets of the message, so just its start and its end are compared; the end is the closing
  // bracket and the body as received.
  site.server.on("GET", "/player/9", FixtureResponse::json(R"({"data": )"));
  auto broken = block_on(site.extractor.anime("t-9"));
  ASSERT_FALSE(broken);
  auto messages = chain(broken.error());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "GET /player/9");
  EXPECT_THAT(messages[1], testing::StartsWith(fmt::format("GET {}: invalid JSON (", url)));
  EXPECT_THAT(messages[1], testing::EndsWith(R"(): {"data": )"));
}

TEST(AnimeGoTitle, AFailedEpisodePageIsAWarningLine) {
  Site site;
  korvel_test_http::WarningLines warnings;
  // Total 4 at size 1 means pages 1 to 3 are asked for. Page 1 brings 3, page 2 fails and page 3
  // brings 4; both good pages repeat 1, which is already listed and so is dropped.
  site.server.on("GET", "/player/8", player_answer(player_fragment(items({1, 2}), 4, 1)));
  site.server.on("GET", "/player/8/episodes", [](const FixtureRequest& r) {
    if (r.query == "page=2") return FixtureResponse::with_status(404);
    return player_answer(items({r.query == "page=1" ? 3 : 4, 1}));
  });
  auto anime = block_on(site.extractor.anime("t-8"));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_THAT(ids_of(*anime), ElementsAre("1", "2", "3", "4"));
  // One failed page costs one line: the logger's name, the page and anime id, then the error chain
  // joined with colons. The call itself still succeeds with the episodes of the other pages.
  EXPECT_THAT(warnings.lines(),
              ElementsAre(fmt::format("korvel_parser::extractors::animego: animego: episodes page 2 of t-8: GET "
                                      "/player/8/episodes?page=2: GET {}: HTTP 404 Not Found",
                                      site.url("/player/8/episodes?page=2"))));
}

TEST(AnimeGoTitle, PageCounts) {
  struct Case {
    std::string fragment;
    std::vector<std::string> pages;
  };
  // The page count is total divided by size, rounded up, less the page already in the fragment: 25
  // at 10 makes three, so 1 and 2 are asked for; 20 makes two, so 1; 10 makes one, so none. A size
  // of 0 or an absent total means no further pages, not a failure.
  const Case cases[] = {
      {player_fragment("", 25, 10), {"page=1", "page=2"}},
      {player_fragment("", 20, 10), {"page=1"}},
      {player_fragment("", 10, 10), {}},
      {player_fragment("", 10, 0), {}},
      {R"(<div data-anime-player-episodes-page-size-value="10"></div>)", {}},
  };
  for (const auto& c : cases) {
    // A new Site for each case, so that requests_to below returns this case's requests alone.
    Site site;
    site.server.on("GET", "/player/5", player_answer(c.fragment));
    site.server.on("GET", "/player/5/episodes", player_answer(""));
    ASSERT_TRUE(block_on(site.extractor.anime("t-5")));
    std::vector<std::string> asked;
    for (const auto& r : site.server.requests_to("/player/5/episodes")) asked.push_back(r.query);
    EXPECT_EQ(asked, c.pages) << c.fragment;
  }
}

// A page that claims a huge list gets its first pages read, a few at a time, and no more.
TEST(AnimeGoTitle, EpisodePagesAreCappedAndReadFourAtATime) {
  Site site;
  korvel_test_http::WarningLines warnings;
  // At one episode a page this total stands for a million million pages, more than 32 bits can
  // hold.
  site.server.on("GET", "/player/6", player_answer(player_fragment(items({1}), 1'000'000'000'000, 1)));
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  constexpr auto delay = std::chrono::milliseconds(40);
  site.server.on("GET", "/player/6/episodes", [&](const FixtureRequest& r) {
    {
      // Several requests can be in flight, and their handlers may run at the same time, so the
      // shared vector needs the lock. The inner block releases it before the answer is built.
      std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    // substr(5) skips "page=", so page 1 gives id 101 and page 49 gives 149. These ids differ from
    // each other and from the 1 in the first fragment, so none is dropped as a repeat and the
    // length of the list counts the pages read.
    auto answer = player_answer(items({std::stoi(r.query.substr(5)) + 100}));
    answer.delay = delay;
    return answer;
  });
  auto anime = block_on(site.extractor.anime("t-6"));
  ASSERT_TRUE(anime) << anime.error().full();
  // The cap includes the fragment: of 50 pages one came with it, and 49 were requested.
  ASSERT_EQ(anime->episodes.size(), max_episode_pages);
  EXPECT_EQ(anime->episodes[1].id, "101");
  EXPECT_EQ(anime->episodes.back().id, std::to_string(100 + max_episode_pages - 1));
  EXPECT_EQ(site.server.count("/player/6/episodes"), max_episode_pages - 1);
  EXPECT_THAT(warnings.lines(),
              ElementsAre("korvel_parser::extractors::animego: animego: t-6 lists 1000000000000 episode pages; "
                          "reading the first 50"));
  // A request starts only once an earlier one has been answered: when one arrives, no more than
  // three others can still be waiting for their answer.
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    // Counts earlier arrivals whose 40 ms delay had not run out when request i came in; those
    // cannot have been answered yet. With arrivals at 0, 1, 2, 3 and 40 ms the fifth finds three
    // waiting, which is the limit. An answer sent later than its delay is not counted, so a slow
    // server does not fail the test.
    std::size_t waiting = 0;
    for (std::size_t j = 0; j < i; ++j)
      if (arrivals[j] + delay > arrivals[i]) ++waiting;
    EXPECT_LE(waiting, episode_pages_in_flight - 1) << "request " << i;
  }
}

TEST(AnimeGoTitle, EpisodePagesMergeInPageOrder) {
  Site site;
  site.server.on("GET", "/player/7", player_answer(player_fragment(items({1}), 4, 1)));
  site.server.on("GET", "/player/7/episodes", [](const FixtureRequest& r) {
    const int page = std::stoi(r.query.substr(5));
    // Ids 10, 20 and 30 tell the pages apart, and each page also repeats the 1 of the fragment.
    auto answer = player_answer(items({page * 10, 1}));
    // Page 1 answers last, page 3 first.
    answer.delay = std::chrono::milliseconds(page == 1 ? 120 : page == 2 ? 60 : 0);
    return answer;
  });
  auto anime = block_on(site.extractor.anime("t-7"));
  ASSERT_TRUE(anime) << anime.error().full();
  // Merging in the order of arrival would give 1, 30, 20, 10 instead.
  EXPECT_THAT(ids_of(*anime), ElementsAre("1", "10", "20", "30"));
}

// The scheduler alone: in flight never above the bound, started in order, results in order.
TEST(AnimeGoTitle, FetchInOrderKeepsItsBound) {
  namespace asio = boost::asio;
  // running counts the fetches between their start and their end; most keeps the highest value it
  // reached.
  std::atomic<int> running{0}, most{0};
  std::mutex mutex;
  std::vector<std::uint64_t> started;
  PageFetch fetch = [&](std::uint64_t index) -> asio::awaitable<korvel_core::Result<std::string>> {
    {
      std::lock_guard lock(mutex);
      // Noted before the first co_await, so the list holds the order in which fetches start, not
      // the order in which they end.
      started.push_back(index);
    }
    int now = ++running;
    // Raises most to now. When compare_exchange_weak fails it puts the current value into seen, so
    // the loop tries again with that value and ends once it is no lower than now: with now at 3
    // and 4 already stored, 4 stays.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    auto executor = co_await asio::this_coro::executor;
    // The waits are 0, 2, 4, 1 and 3 ms for indexes 0 to 4 and then repeat, so page 3 can end
    // before page 2 when both are in flight. Results that came back in order of completion would
    // be caught below.
    asio::steady_timer timer(executor, std::chrono::milliseconds((index * 7) % 5));
    co_await timer.async_wait(asio::use_awaitable);
    // Counted out ahead of both returns, so the failing page 3 leaves the count too and running is
    // back at 0 for the next bound.
    --running;
    if (index == 3) co_return korvel_core::fail("page 3 failed");
    co_return std::to_string(index);
  };
  // One at a time, fewer than the twelve pages, and more than there are pages.
  for (std::size_t bound : {1u, 4u, 20u}) {
    most = 0;
    started.clear();
    auto results = block_on(fetch_in_order(12, bound, fetch));
    ASSERT_EQ(results.size(), 12u);
    // A failure stays in its own slot and does not stop the other eleven pages.
    for (std::uint64_t i = 0; i < 12; ++i) {
      if (i == 3) {
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().full(), "page 3 failed");
      } else {
        ASSERT_TRUE(results[i]);
        EXPECT_EQ(*results[i], std::to_string(i));
      }
    }
    EXPECT_LE(most.load(), static_cast<int>(std::min<std::size_t>(bound, 12)));
    EXPECT_THAT(started, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  }
  // With nothing to fetch the call must still finish, and with an empty list.
  EXPECT_THAT(block_on(fetch_in_order(0, 4, fetch)), IsEmpty());
}

// --- sources -------------------------------------------------------------------------------------

TEST(AnimeGoSources, PathsOfEpisodesAndFilms) {
  Site site;
  site.server.fallback([](const FixtureRequest&) { return player_answer(fixture("animego", "players.html")); });
  // The prefix "film:" is matched with its colon and in lower case, so "Film:1-2" and "film" are
  // plain episode ids. Behind the prefix the trailing number picks the path as text: 007 keeps its
  // zeros.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"film:van-pis-123", "/player/123"},
      {"film:123", "/player/123"},
      {"film:007", "/player/007"},
      {"Film:1-2", "/player/videos/Film:1-2"},
      {"film", "/player/videos/film"},
      {"1001", "/player/videos/1001"},
  };
  for (auto [id, path] : cases) {
    site.server.clear_requests();
    auto sources = block_on(site.extractor.sources(id));
    ASSERT_TRUE(sources) << sources.error().full();
    EXPECT_THAT(site.targets(), ElementsAre(path));
    ASSERT_EQ(sources->size(), 6u);
    EXPECT_EQ((*sources)[0].id, std::string(id) + ":0");
    // Films name a dubbing by its first word.
    EXPECT_EQ((*sources)[0].title, id.starts_with("film:") ? "AniLibria · Kodik" : "AniLibria TV · Kodik");
  }
}

TEST(AnimeGoSources, BadFilmIdsSendNothing) {
  Site site;
  for (std::string_view rest : {"van-pis", "", "van-pis-"}) {
    auto sources = block_on(site.extractor.sources("film:" + std::string(rest)));
    ASSERT_FALSE(sources);
    // The message quotes what follows the prefix, not the whole id. The number is checked before a
    // request is made.
    EXPECT_EQ(sources.error().full(), fmt::format("animego: bad film id `{}`", rest));
  }
  EXPECT_THAT(site.targets(), IsEmpty());
}

TEST(AnimeGoSources, FragmentFailures) {
  Site site;
  site.server.on("GET", "/player/videos/5", FixtureResponse::json(R"({"data": {}})"));
  auto missing = block_on(site.extractor.sources("5"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "/player/videos/5: no data.content in response");

  site.server.on("GET", "/player/videos/5", FixtureResponse::with_status(500));
  // The call above already asked for this path once; without clearing, the count below would be 4.
  site.server.clear_requests();
  auto failed = block_on(site.extractor.sources("5"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(chain(failed.error()),
            (std::vector<std::string>{"GET /player/videos/5",
                                      fmt::format("GET {}: HTTP 500 Internal Server Error", site.url("/player/videos/5"))}));
  // The get is retried as any other: three attempts.
  EXPECT_EQ(site.server.count("/player/videos/5"), 3u);

  // A fragment without players is an answer, not an error: the list is just empty.
  site.server.on("GET", "/player/videos/6", player_answer("<p>Нет плееров</p>"));
  auto none = block_on(site.extractor.sources("6"));
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST(AnimeGoExtractor, DescribesItselfAndRecordsItsRequests) {
  Site site;
  EXPECT_EQ(site.extractor.name(), "animego");
  EXPECT_EQ(site.extractor.info(), (ExtractorInfo{.name = "animego", .base_url = site.server.base_url(),
                                                  .notes = "SSR + JSON API", .kind = SourceKind::Ssr, .dubbers = 0}));
  site.server.on("GET", "/", FixtureResponse::text(fixture("animego", "home.html")));
  ASSERT_TRUE(block_on(site.extractor.ongoing()));
  auto events = korvel_test_http::events(site.log);
  ASSERT_EQ(events.size(), 2u);
  // The recorded address is the base address, although the route served is "/". Of the response
  // just the kind of event is compared.
  EXPECT_EQ(events[0], (korvel_test_http::Event{"http.request", "GET " + site.server.base_url()}));
  EXPECT_EQ(events[1].first, "http.response");
}

}  // namespace
}  // namespace korvel_parser::extractors::animego
