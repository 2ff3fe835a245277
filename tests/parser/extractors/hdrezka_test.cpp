// The HDRezka extractor against a fixture server playing the site: what each operation asks for,
// byte for byte, and what it makes of the answers, failures included.
#include "parser/extractors/hdrezka.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "parser/extractors/extractor.hpp"
#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_parser::extractors::hdrezka {
namespace {

using http_client::block_on;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Paths of the two title pages the fixture server plays. Each test registers answers on a Site,
// runs an extractor operation to its end with block_on, then checks both the result and the
// requests the server recorded. The flow under test goes from listing to title page to episode id,
// and from that id through the page again to one CDN request for each translation.
constexpr std::string_view kSeriesPath = "/animation/adventures/11997-van-pis-1999.html";
constexpr std::string_view kFilmPath = "/animation/adventures/8432-van-pis-film-zoloto-2016.html";
// Path without a query. Handlers and recorded requests are looked up by path, so the changing
// "?t=" stamp does not get in the way.
constexpr std::string_view kCdnPath = "/ajax/get_cdn_series/";
// The favs value in series.html. It must come back unchanged in episode ids and in the CDN form
// body.
constexpr std::string_view kFavs = "9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10";

std::string fixture(std::string_view name) {
  std::ifstream in(korvel_test::source_dir() + "/tests/parser/fixtures/hdrezka/" + std::string(name), std::ios::binary);
  // A missing fixture is recorded as a failure and read as empty text, which the parsers would
  // take for a page without any of the expected parts.
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The site on a fixture server, with a client whose retry waits take no time.
struct Site {
  // Member order matters: the initializer of extractor calls make, which uses both server and
  // time, so these two must be declared, and thus built, before it.
  FixtureServer server;
  korvel_test_http::FakeTime time;
  Hdrezka extractor = make(server.base_url());

  // Builds an extractor on any base. Tests call it again to point one at an address that refuses
  // connections while the Site's own server stays up.
  Hdrezka make(std::string base) const {
    auto options = http_client::HttpOptions::defaults();
    // The fake clock goes into the options before the client is created from them. Retry waits are
    // then recorded in time instead of being slept.
    time.install(options);
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client);
    return Hdrezka(*client, std::move(base));
  }
  // Full address on this Site's server. Expected ids are built with it, because the extractor
  // accepts only addresses on its own base.
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  std::vector<FixtureRequest> cdn_requests() const { return server.requests_to(kCdnPath); }
};

// Answers each CDN request by the translation it asks for.
korvel_test::Handler cdn_by_translator(std::map<std::string, FixtureResponse> answers) {
  // The handler owns its answers, as it is called long after the function that made it has
  // returned.
  return [answers = std::move(answers)](const FixtureRequest& request) {
    // Static, so the pattern is compiled once and not for each request.
    static const std::regex translator("translator_id=([^&]*)");
    std::smatch m;
    // The group may match nothing, so "translator_id=" gives an empty key. A translation without
    // an id can thus be given its own answer under "".
    std::string key = std::regex_search(request.body, m, translator) ? m[1].str() : "";
    auto found = answers.find(key);
    // A translation the test did not plan for gets a plain-text 404, which the extractor reports
    // as a CDN failure instead of passing unnoticed.
    return found != answers.end() ? found->second : FixtureResponse::with_status(404, "no such translation");
  };
}

// Expected Video with the Referer as a parameter: it is the base address of the running fixture
// server, known only at run time.
Video stream(std::string url, std::uint32_t quality, StreamKind type, const std::string& referer) {
  Video v;
  v.url = std::move(url);
  v.quality = quality;
  v.type = type;
  v.headers = {{"Referer", referer}};
  return v;
}

// --- listings ------------------------------------------------------------------------------------

TEST(HdrezkaListing, SearchSendsTheEncodedQueryOnceAndKeepsAnimeHits) {
  Site site;
  // Registered for the path alone, so the answer comes whatever the query is. The exact query is
  // checked afterwards on the recorded target.
  site.server.on("GET", "/search/", FixtureResponse::text(fixture("search.html")));
  auto hits = block_on(site.extractor.search("ван пис: 1/2+"));
  ASSERT_TRUE(hits) << hits.error().full();
  auto requests = site.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The query is percent-encoded once, as UTF-8 bytes: a blank becomes %20 and not "+", while ":",
  // "/" and "+" become %3A, %2F and %2B. Encoding twice would turn % into %25.
  EXPECT_EQ(requests[0].target,
            "/search/?do=search&subaction=search&q=%D0%B2%D0%B0%D0%BD%20%D0%BF%D0%B8%D1%81%3A%201%2F2%2B");

  // The card whose absolute link is on another host than the configured site is left out: it
  // could never be opened. Every hit offered is an address the title route takes.
  ASSERT_EQ(hits->size(), 3u);
  // Relative links are resolved against the configured base, so the id can be passed to anime as
  // it stands.
  EXPECT_EQ((*hits)[0].id, site.url(kSeriesPath));
  EXPECT_EQ((*hits)[0].title, "Ван-Пис 1-1089 серия");
  // Listing posters are resolved too, unlike the poster of a title page.
  EXPECT_EQ((*hits)[0].meta.poster, site.url("/i/2021/2/3/one-piece.jpg"));
  EXPECT_EQ((*hits)[1].title, "Без картинки");
  EXPECT_EQ((*hits)[1].meta.poster, std::optional<std::string>(""));
  // The slash is part of the check: a host that merely begins with the base text would not pass.
  for (const auto& hit : *hits) EXPECT_TRUE(hit.id.starts_with(site.server.base_url() + "/")) << hit.id;
}

TEST(HdrezkaListing, OngoingReadsTheLatestAnimePage) {
  Site site;
  site.server.on("GET", "/", FixtureResponse::text(fixture("ongoing.html")));
  auto airing = block_on(site.extractor.ongoing());
  ASSERT_TRUE(airing) << airing.error().full();
  ASSERT_EQ(site.server.requests().size(), 1u);
  EXPECT_EQ(site.server.requests()[0].target, "/?filter=last&genre=82");
  // Both cards stay, the cartoon included: the request itself asks for the genre, and the listing
  // is read without the section test that search applies.
  ASSERT_EQ(airing->size(), 2u);
  EXPECT_EQ((*airing)[1].id, site.url("/cartoons/comedy/70002-multserial-2024.html"));
  EXPECT_EQ((*airing)[1].title, "Мультсериал 3 сезон 4 серия");
  EXPECT_EQ((*airing)[1].meta.poster, site.url("/i/2024/1/1/cartoon.jpg"));
}

// Listings differ from title pages in how they treat status: a listing is sent once and its body
// read even on 5xx, whereas a title page with such a status is an error.
TEST(HdrezkaListing, StatusIsNotTestedAndOnlyTransportFails) {
  Site site;
  // One attempt, whatever the status: the page that came is read.
  site.server.on("GET", "/search/", FixtureResponse::with_status(503, "<html>Сервис недоступен</html>"));
  auto none = block_on(site.extractor.search("x"));
  ASSERT_TRUE(none) << none.error().full();
  // The 503 body holds no cards, so the search succeeds with an empty list. Callers cannot tell
  // that from a search without hits.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(site.server.requests().size(), 1u);

  // The same with a useful body: a 500 that carries the listing still gives both cards.
  site.server.on("GET", "/", FixtureResponse::with_status(500, fixture("ongoing.html")));
  auto airing = block_on(site.extractor.ongoing());
  ASSERT_TRUE(airing);
  EXPECT_EQ(airing->size(), 2u);

  // windows-1251 pages are decoded by their charset.
  site.server.on("GET", "/search/",
                 FixtureResponse::text("<div class=\"b-content__inline_item\"><a href=\"/animation/a.html\">\xC2\xE0\xED</a>"
                                       "</div>",
                                       "text/html; charset=windows-1251"));
  // The title is three single bytes in windows-1251. Read as UTF-8 they would be invalid, so a
  // right title shows that the charset of the Content-Type was used before parsing.
  auto decoded = block_on(site.extractor.search("x"));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0].title, "Ван");

  // With nothing listening there is no response to read, and this is the case where a listing
  // returns an error.
  auto down = site.make(korvel_test_http::refused_url(""));
  auto failed = block_on(down.search("x"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("GET request failed"));
  EXPECT_FALSE(block_on(down.ongoing()));
}

// --- title page --------------------------------------------------------------------------------

TEST(HdrezkaAnime, SeriesAndFilmPages) {
  Site site;
  site.server.on("GET", std::string(kSeriesPath), FixtureResponse::text(fixture("series.html")));
  site.server.on("GET", std::string(kFilmPath), FixtureResponse::text(fixture("film.html")));

  const auto id = site.url(kSeriesPath);
  auto series = block_on(site.extractor.anime(id));
  ASSERT_TRUE(series) << series.error().full();
  EXPECT_EQ(series->id, id);
  EXPECT_EQ(series->title, "Ван-Пис (1999)");
  EXPECT_EQ(series->description, "Последние слова короля пиратов Гол Д. Роджера отправили людей в море.");
  EXPECT_EQ(series->poster, "https://static.rezka.ag/i/2021/2/3/one-piece.jpg");
  ASSERT_EQ(series->episodes.size(), 4u);
  EXPECT_EQ(series->episodes[0], (Episode{id + "|s|11997|1|1|" + std::string(kFavs), "Серия 1", 1, {}}));
  // Numbers run on across seasons, so season 2 episode 2 is the fourth episode.
  EXPECT_EQ(series->episodes[3], (Episode{id + "|s|11997|2|2|" + std::string(kFavs), "Серия 2", 4, {}}));

  const auto film_id = site.url(kFilmPath);
  auto film = block_on(site.extractor.anime(film_id));
  ASSERT_TRUE(film) << film.error().full();
  // The poster of a title page is passed on as written, here still relative, because parse_details
  // knows no base.
  EXPECT_EQ(film->poster, "/i/2016/7/23/gold.jpg");
  EXPECT_EQ(film->episodes, (std::vector<Episode>{{film_id + "|m|8432|0|0|0c4e2f9a", "Фильм", 1, {}}}));
}

TEST(HdrezkaAnime, FailuresOfThePageFetch) {
  Site site;
  auto missing = site.url("/animation/missing.html");
  // No handler is set for this path, so the fixture server answers 404.
  auto gone = block_on(site.extractor.anime(missing));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), fmt::format("GET {}: HTTP 404 Not Found", missing));

  // A server error is retried, then reported, never read as a page without episodes.
  site.server.on("GET", "/animation/busy.html", FixtureResponse::with_status(503, fixture("film.html")));
  auto busy_url = site.url("/animation/busy.html");
  auto busy = block_on(site.extractor.anime(busy_url));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), fmt::format("GET {}: HTTP 503 Service Unavailable", busy_url));
  // Three attempts in all for a title page. The CDN post has its own count, one attempt and three
  // retries.
  EXPECT_EQ(site.server.count("/animation/busy.html"), 3u);

  // A page with none of the expected parts is a film with empty fields.
  site.server.on("GET", "/animation/bare.html", FixtureResponse::text("<html></html>"));
  auto bare = block_on(site.extractor.anime(site.url("/animation/bare.html")));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "");
  // An empty page with status 200 is not an error. The empty post id and favs keep their places,
  // so the id still has six fields and can be parsed again.
  EXPECT_EQ(bare->episodes.at(0).id, site.url("/animation/bare.html") + "|m||0|0|");
}

TEST(HdrezkaAnime, AddressesOffTheSiteAreRefusedUnfetched) {
  Site site;
  FixtureServer other;
  // The other server answers every path with a valid series page. If an address off the site were
  // fetched, the call would succeed and the test would fail.
  other.on("GET", "*", FixtureResponse::text(fixture("series.html")));
  const auto base = site.server.base_url();
  // A plain prefix test would not do: the second address begins with the base text but places it
  // before "@", so the real host follows, and the third extends the host with a dot. The bare base
  // is refused as well, since no "/" follows it.
  const std::string ids[] = {
      other.base_url() + std::string(kSeriesPath),
      base + "@" + other.host() + ":" + std::to_string(other.port()) + std::string(kSeriesPath),
      base + "." + std::string(kSeriesPath),
      base,
      "",
      "file:///etc/passwd",
      std::string(kSeriesPath),
  };
  for (const auto& id : ids) {
    auto anime = block_on(site.extractor.anime(id));
    ASSERT_FALSE(anime) << id;
    EXPECT_EQ(anime.error().message(), fmt::format("hdrezka: `{}` is not an address on {}", id, base));
    // The tail makes six fields, so the id parses and the refusal comes from the address check,
    // not from the id format. The message then names the address alone, without the tail.
    auto sources = block_on(site.extractor.sources(id + "|s|1|1|1|f"));
    ASSERT_FALSE(sources) << id;
    EXPECT_EQ(sources.error().message(), fmt::format("hdrezka: `{}` is not an address on {}", id, base));
  }
  // Both logs must be empty: an address is checked before any request, even one to the right
  // server.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(site.server.requests().empty());
}

// --- sources -----------------------------------------------------------------------------------

TEST(HdrezkaSources, OneSourcePerTranslationWithItsFormAndHeaders) {
  Site site;
  // Starts collecting warnings before the call, as the rejection of a single translation shows up
  // only there and not in the result.
  korvel_test_http::WarningLines warnings;
  site.server.on("GET", std::string(kSeriesPath), FixtureResponse::text(fixture("series.html")));
  // The three translations take three ways: 56 gets streams, 111 is rejected, and the one without
  // an id gets a valid answer with an empty list.
  site.server.on("POST", std::string(kCdnPath),
                 cdn_by_translator({{"56", FixtureResponse::json(fixture("cdn_series.json"))},
                                    {"111", FixtureResponse::json(fixture("cdn_rejected.json"))},
                                    {"", FixtureResponse::json(R"({"success":true,"url":""})")}}));
  const auto id = site.url(kSeriesPath) + "|s|11997|1|3|" + std::string(kFavs);
  // Times taken on both sides of the call bound the clock value the extractor reads inside it.
  const auto before = std::chrono::system_clock::now();
  auto sources = block_on(site.extractor.sources(id));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(sources) << sources.error().full();

  const auto base = site.server.base_url();
  ASSERT_EQ(sources->size(), 3u);
  const auto& dub = (*sources)[0];
  // A source id is the episode id with "|" and the translator id added, which makes seven fields.
  // It is therefore not an episode id and parse_episode_id would refuse it.
  EXPECT_EQ(dub.id, id + "|56");
  EXPECT_EQ(dub.title, "AniDUB");
  EXPECT_EQ(dub.url, base);
  EXPECT_EQ(dub.type, SourceKind::Api);
  const std::string cdn = "https://stream.voidboost.example/6/1/";
  // Type follows the end of the address: "360.mp4:hls:manifest.m3u8" contains ".mp4" but ends
  // otherwise and is Hls, while "360.mp4" is Direct. Order is that of the list, and the last
  // quality has no direct file.
  EXPECT_EQ(dub.videos, (std::vector<Video>{
                            stream(cdn + "360.mp4:hls:manifest.m3u8", 360, StreamKind::Hls, base),
                            stream(cdn + "360.mp4", 360, StreamKind::Direct, base),
                            stream(cdn + "480.mp4:hls:manifest.m3u8", 480, StreamKind::Hls, base),
                            stream(cdn + "480.mp4", 480, StreamKind::Direct, base),
                            stream(cdn + "720.mp4:hls:manifest.m3u8", 720, StreamKind::Hls, base),
                            stream(cdn + "720.mp4", 720, StreamKind::Direct, base),
                            stream(cdn + "1080u.mp4:hls:manifest.m3u8", 1080, StreamKind::Hls, base),
                        }));
  // A rejected translation keeps its source, without videos; the next one is still asked.
  EXPECT_EQ((*sources)[1], (Source{id + "|111", "Anilibria", base, SourceKind::Api, {}}));
  // An empty translator id leaves the closing bar in place. The empty stream list counts as
  // success, so this source adds no warning.
  EXPECT_EQ((*sources)[2], (Source{id + "|", "Субтитры", base, SourceKind::Api, {}}));
  // Exactly one line, for 111 alone. It names the translation, because the returned source does
  // not say why it has no videos.
  EXPECT_THAT(warnings.lines(),
              ElementsAre("korvel_parser::extractors::hdrezka: hdrezka: cdn request for `Anilibria` failed: "
                          "hdrezka: cdn rejected the request (success: false)"));

  auto requests = site.cdn_requests();
  ASSERT_EQ(requests.size(), 3u);
  // Bodies are compared as text, so field order counts too. The order of the rows is the order of
  // translators on the page, and an empty translator id is still sent as a field.
  const char* bodies[] = {
      "id=11997&translator_id=56&season=1&episode=3&favs=9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10&action=get_stream",
      "id=11997&translator_id=111&season=1&episode=3&favs=9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10&action=get_stream",
      "id=11997&translator_id=&season=1&episode=3&favs=9f5c1a77-4c1e-42b0-93ad-0d1f3e9c2b10&action=get_stream",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.body, bodies[i]);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Accept"), "application/json, text/javascript, */*; q=0.01");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(r.header("Origin"), base);
    EXPECT_EQ(r.header("Referer"), base);
    // Must hold before the next step, which cuts off these two characters and reads the rest as a
    // number.
    ASSERT_THAT(r.query, StartsWith("t="));
    auto t = std::stoll(r.query.substr(2));
    auto unix = [](auto tp) { return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count(); };
    // The stamp is 40 seconds behind the clock. If the call began at second 1000 and ended at
    // 1001, t may be 960 or 961. Both bounds are cut to whole seconds, as the stamp is.
    EXPECT_GE(t, unix(before) - 40);
    EXPECT_LE(t, unix(after) - 40);
  }
  // The page first, then the translations one after another.
  auto all = site.server.requests();
  // One page request and three CDN posts; a retry or a second page fetch would change the count.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, kSeriesPath);
}

TEST(HdrezkaSources, KindMarkerChoosesTheFormValues) {
  struct Case {
    const char* kind;
    const char* body;
  };
  // All ids carry season 4 and episode 5. Only the exact marker "m" sends 0 for both with
  // get_movie; "M" and an empty marker take the series way. In the form body a blank is "+" and
  // "*" stays as it is, unlike the query encoding of a search, where a blank is %20.
  const Case cases[] = {
      {"m", "id=8432&translator_id=110&season=0&episode=0&favs=f+%D0%B8%D0%B7+*&action=get_movie"},
      {"s", "id=8432&translator_id=110&season=4&episode=5&favs=f+%D0%B8%D0%B7+*&action=get_stream"},
      {"M", "id=8432&translator_id=110&season=4&episode=5&favs=f+%D0%B8%D0%B7+*&action=get_stream"},
      {"", "id=8432&translator_id=110&season=4&episode=5&favs=f+%D0%B8%D0%B7+*&action=get_stream"},
  };
  for (const auto& c : cases) {
    // A new Site for each row, so the count of CDN requests starts at zero.
    Site site;
    site.server.on("GET", std::string(kFilmPath), FixtureResponse::text(fixture("film.html")));
    site.server.on("POST", std::string(kCdnPath), FixtureResponse::json(fixture("cdn_film.json")));
    // Fields are sent as the id holds them: a favs value with blanks, Cyrillic and "*".
    auto id = fmt::format("{}|{}|8432|4|5|f из *", site.url(kFilmPath), c.kind);
    auto sources = block_on(site.extractor.sources(id));
    ASSERT_TRUE(sources) << sources.error().full();
    ASSERT_EQ(site.cdn_requests().size(), 1u);
    EXPECT_EQ(site.cdn_requests()[0].body, c.body) << c.kind;
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ((*sources)[0].title, "Дубляж");
    EXPECT_EQ((*sources)[0].videos.size(), 2u);
  }
}

TEST(HdrezkaSources, DefaultTranslationAndNone) {
  Site site;
  // This page has an initCDN call but no translator list. The call's second argument, 238, then
  // serves as the only translation.
  site.server.on("GET", "/animation/default.html",
                 FixtureResponse::text("<script>sof.tv.initCDNMoviesEvents(77, 238, 0, 0);</script>"));
  site.server.on("GET", "/animation/none.html", FixtureResponse::text("<p>Видео недоступно</p>"));
  site.server.on("POST", std::string(kCdnPath), FixtureResponse::json(fixture("cdn_film.json")));

  auto id = site.url("/animation/default.html") + "|m|77|0|0|";
  auto sources = block_on(site.extractor.sources(id));
  ASSERT_TRUE(sources) << sources.error().full();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].id, id + "|238");
  // The default translation has no name on the page, so the source is titled with the extractor's
  // name.
  EXPECT_EQ((*sources)[0].title, "hdrezka");
  EXPECT_EQ(site.cdn_requests().at(0).body, "id=77&translator_id=238&season=0&episode=0&favs=&action=get_movie");

  // Clears the log so that the count below covers the second call alone.
  site.server.clear_requests();
  auto none = block_on(site.extractor.sources(site.url("/animation/none.html") + "|m|77|0|0|"));
  // With neither a list nor an initCDN call there is nothing to ask for. This is an error, unlike
  // a rejected translation, and the single request is the page itself.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "hdrezka: no translations available");
  EXPECT_EQ(site.server.requests().size(), 1u);
}

TEST(HdrezkaSources, BadIdsAndPageFailuresAskNoCdn) {
  Site site;
  // Five fields, a seventh that is empty, and a seventh with text. The first address is a real
  // page on the site, so only the field count can be the cause of refusal.
  for (std::string id : {site.url(kFilmPath) + "|m|1|0|0", site.url(kFilmPath) + "|m|1|0|0|f|",
                         site.url(kFilmPath) + "|m|1|0|0|f|x"}) {
    auto sources = block_on(site.extractor.sources(id));
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error().message(), fmt::format("hdrezka: bad episode id `{}`", id));
  }
  // The id is checked before the page is fetched, so a malformed one costs no request.
  EXPECT_TRUE(site.server.requests().empty());

  auto missing = site.url("/animation/missing.html");
  auto gone = block_on(site.extractor.sources(missing + "|m|1|0|0|"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), fmt::format("GET {}: HTTP 404 Not Found", missing));
  // Without the page there are no translations, so a failed page fetch ends the call instead of
  // giving empty sources.
  EXPECT_TRUE(site.cdn_requests().empty());
}

// Calls cdn_request directly, because sources turns these errors into warnings and would hide
// their messages from the caller.
TEST(HdrezkaSources, CdnAnswers) {
  const std::string html_page =
      "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Страница не найдена</h1>"
      "<p>Запрошенная страница не существует.</p></body></html>";
  struct Case {
    const char* name;
    FixtureResponse answer;
    korvel_core::Result<std::string> result;
  };
  // A success of exactly false rejects the answer before url is looked at; an absent member or 0
  // does not. A url that is not a string counts as missing. The status is not tested, so the 404
  // page fails as bad JSON. Its excerpt is 80 characters, 72 ASCII and 8 Cyrillic, which is 88
  // bytes: cutting by bytes could split a letter. In the trailing text row the object fills
  // columns 1 to 11, so x is at 13.
  const Case cases[] = {
      {"list", FixtureResponse::json(R"({"success":true,"url":"[720p]https://a/1.m3u8"})"), "[720p]https://a/1.m3u8"},
      {"no success member", FixtureResponse::json(R"( {"url":"[480p]https://a/2.m3u8"} )"), "[480p]https://a/2.m3u8"},
      {"success not a flag", FixtureResponse::json(R"({"success":0,"url":""})"), ""},
      {"rejected", FixtureResponse::json(R"({"success":false,"url":"[720p]https://a/1.m3u8"})"),
       korvel_core::fail("hdrezka: cdn rejected the request (success: false)")},
      {"url false", FixtureResponse::json(R"({"success":true,"url":false})"),
       korvel_core::fail("hdrezka: cdn response has no `url` field")},
      {"no url", FixtureResponse::json(R"({})"), korvel_core::fail("hdrezka: cdn response has no `url` field")},
      {"array", FixtureResponse::json(R"([{"url":"x"}])"), korvel_core::fail("hdrezka: cdn response has no `url` field")},
      {"html page", FixtureResponse::with_status(404, html_page),
       korvel_core::fail("hdrezka: cdn response is not JSON (expected value at line 1 column 1): "
                         "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Страница")},
      {"empty body", FixtureResponse::json(""),
       korvel_core::fail("hdrezka: cdn response is not JSON (EOF while parsing a value at line 1 column 0): ")},
      {"trailing text", FixtureResponse::json(R"({"url":"a"} x)"),
       korvel_core::fail("hdrezka: cdn response is not JSON (trailing characters at line 1 column 13): {\"url\":\"a\"} x")},
  };
  const EpisodeRef episode{"unused", "s", "1", "2", "3", "f"};
  const Translator translation{"AniDUB", "56"};
  for (const auto& c : cases) {
    Site site;
    site.server.on("POST", std::string(kCdnPath), c.answer);
    auto now = std::chrono::system_clock::now();
    auto result = block_on(cdn_request(site.extractor.client(), site.server.base_url(), episode, translation, now));
    // The expected Result also chooses the branch: a value is compared as text, an error by its
    // message.
    if (c.result) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().full();
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.result.error().message()) << c.name;
    }
  }
}

TEST(HdrezkaSources, CdnFailuresOfTheRequest) {
  const EpisodeRef episode{"unused", "s", "1", "2", "3", "f"};
  const Translator translation{"AniDUB", "56"};
  const auto now = std::chrono::system_clock::now();

  // Server errors are retried three times, then the last page is what is read.
  Site site;
  // The same 503 answers every attempt, so the retries run out.
  site.server.on("POST", std::string(kCdnPath), FixtureResponse::with_status(503, "Service Unavailable"));
  auto busy = block_on(cdn_request(site.extractor.client(), site.server.base_url(), episode, translation, now));
  ASSERT_FALSE(busy);
  EXPECT_THAT(busy.error().message(), StartsWith("hdrezka: cdn response is not JSON ("));
  // The last body is quoted after the parse error. The wording of the parser between the two
  // checked parts is left open.
  EXPECT_THAT(busy.error().message(), testing::EndsWith("): Service Unavailable"));
  // The first attempt and three retries make four requests, with one wait before each retry; the
  // waits grow by 300 ms.
  EXPECT_EQ(site.cdn_requests().size(), 4u);
  EXPECT_EQ(site.time.waits_ms(), (std::vector<double>{1200, 1500, 1800}));

  // A protection wall fails the request at once.
  Site walled;
  // The Server header sets this apart from an ordinary error status: a plain 404 is read as a
  // body, while this 403 becomes a request error that names the protection.
  walled.server.on("POST", std::string(kCdnPath),
                   FixtureResponse::with_status(403, "blocked").header("Server", "cloudflare"));
  auto wall = block_on(cdn_request(walled.extractor.client(), walled.server.base_url(), episode, translation, now));
  ASSERT_FALSE(wall);
  EXPECT_EQ(wall.error().message(), "POST form request failed: DDoS protection detected (Server: cloudflare): HTTP 403");
}

TEST(HdrezkaSources, CdnStampIsFortySecondsBackAndNeverNegative) {
  struct Case {
    std::chrono::seconds since_epoch;
    std::string query;
  };
  // The stamp is now minus 40, held at zero: 1700000040 gives 1700000000, 40 gives 0, and 39 would
  // give -1 but is sent as 0. Without the floor a clock near or before the epoch would send a
  // negative number.
  const Case cases[] = {
      {std::chrono::seconds(1'700'000'040), "t=1700000000"},
      {std::chrono::seconds(40), "t=0"},
      {std::chrono::seconds(39), "t=0"},
      {std::chrono::seconds(-5), "t=0"},
  };
  for (const auto& c : cases) {
    Site site;
    site.server.on("POST", std::string(kCdnPath), FixtureResponse::json(R"({"url":""})"));
    // The clock value is a parameter of cdn_request, so the stamp can be tested exactly here, not
    // just within bounds.
    std::chrono::system_clock::time_point now(c.since_epoch);
    auto result = block_on(cdn_request(site.extractor.client(), site.server.base_url(),
                                       EpisodeRef{"u", "m", "1", "0", "0", ""}, Translator{"t", "1"}, now));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(site.cdn_requests().at(0).query, c.query);
  }
}

TEST(HdrezkaRegistry, BuiltByNameOnTheConfiguredAddressAndLogged) {
  FixtureServer server;
  server.on("GET", std::string(kFilmPath), FixtureResponse::text(fixture("film.html")));
  server.on("POST", std::string(kCdnPath), FixtureResponse::json(fixture("cdn_film.json")));
  // Declared before the extractor that is given it, so it is destroyed after the extractor.
  debug::DebugLog log;
  // The configured address replaces the default one, which sends all requests to the fixture
  // server and must also show in info.
  auto extractor = extractor_by_name("hdrezka", log, {{"hdrezka", {server.base_url()}}});
  ASSERT_TRUE(extractor) << extractor.error().full();
  EXPECT_EQ((*extractor)->name(), "hdrezka");
  EXPECT_EQ((*extractor)->info(), (ExtractorInfo{"hdrezka", server.base_url(), std::string(notes), SourceKind::Ssr, 0}));

  // The lambda returns the task after its local id has been destroyed. The task must hold its own
  // copy of the text; a kept reference or view would dangle when the work starts.
  auto task = [&] {
    std::string id = server.base_url() + std::string(kFilmPath) + "|m|8432|0|0|0c4e2f9a";  // gone before the task runs
    return (*extractor)->sources(id);
  }();
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent before the task is awaited";
  // The work starts only now, when block_on drives the task; until then it has just been created.
  auto sources = block_on(std::move(task));
  ASSERT_TRUE(sources) << sources.error().full();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].videos.size(), 2u);
  auto types = korvel_test_http::events(log);
  // Two requests leave four events: the page request comes first and the CDN post third. The post
  // is compared by its beginning, since the stamp after "t=" changes with the clock.
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[0], (korvel_test_http::Event{"http.request", "GET " + server.base_url() + std::string(kFilmPath)}));
  EXPECT_EQ(types[2].first, "http.request");
  EXPECT_THAT(types[2].second, StartsWith("POST " + server.base_url() + "/ajax/get_cdn_series/?t="));
}

}  // namespace
}  // namespace korvel_parser::extractors::hdrezka
