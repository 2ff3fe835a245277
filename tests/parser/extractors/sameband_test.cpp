// The SameBand extractor against fixture servers playing the site and, on another host, its
// player: the requests of each operation and what comes of the answers, failures included.
#include "parser/extractors/sameband.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "parser/extractors/extractor.hpp"
#include "tests/parser/net/http_fakes.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/process.hpp"

namespace korvel_parser::extractors::sameband {
namespace {

using http_client::block_on;
using korvel_test::FixtureRequest;
using korvel_test::FixtureResponse;
using korvel_test::FixtureServer;
using testing::StartsWith;

// This is also the tail of the title's id, since an id here is the full address of its page.
constexpr std::string_view kTitlePath = "/anime/1-van-pis.html";
constexpr std::string_view kPlaylistPath = "/uploads/playlists/van pis.json";

// A missing fixture is recorded as a failure and read as an empty page, so the checks that follow
// in the test will usually fail too.
std::string fixture(std::string_view name) {
  std::ifstream in(korvel_test::source_dir() + "/tests/parser/fixtures/sameband/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The site, its player on a host of its own, and a client whose retry waits take no time.
struct Site {
  FixtureServer server;
  FixtureServer player;
  korvel_test_http::FakeTime time;
  // Members are initialised in the order they are declared. make() installs the fake clock and is
  // given the server's address, so the extractor has to come after both.
  Sameband extractor = make(server.base_url());

  Site() {
    // The fixture holds the placeholder "{{player}}" because the player's address is known only
    // once its server runs. A test that registers one of these routes again replaces the answer
    // given here.
    server.on("GET", std::string(kTitlePath),
              FixtureResponse::text(replace_all(fixture("title.html"), "{{player}}", player.base_url())));
    player.on("GET", "/embed/1", FixtureResponse::text(fixture("player.html")));
    server.on("GET", "/uploads/playlists/*", FixtureResponse::json(fixture("playlist.json")));
  }

  Sameband make(std::string base) const {
    auto options = http_client::HttpOptions::defaults();
    // The clock goes into the options before the client is created from them, so that the retries
    // of the search do not wait in real time.
    time.install(options);
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client);
    return Sameband(*client, std::move(base));
  }
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  std::string title_id() const { return url(kTitlePath); }
};

// --- search and listing -------------------------------------------------------------------------

TEST(SamebandListing, SearchPostsTheFormWithTheQueryAsGiven) {
  Site site;
  site.server.on("POST", "/index.php", FixtureResponse::text(fixture("search.html")));
  auto hits = block_on(site.extractor.search(" Ван Пис & Ко+"));
  ASSERT_TRUE(hits) << hits.error().full();
  auto requests = site.server.requests_to("/index.php");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/index.php?do=search");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The form writes a blank as "+", so the query's leading blank survives as the first "+" and the
  // typed plus sign has to be sent as "%2B". Left as it is, "&" would end the field, hence "%26".
  EXPECT_EQ(requests[0].body,
            "do=search&subaction=search&search_start=0&full_search=0&result_from=1"
            "&story=+%D0%92%D0%B0%D0%BD+%D0%9F%D0%B8%D1%81+%26+%D0%9A%D0%BE%2B");

  // Repeats are kept; every record has a poster and nothing else in its meta. The card that
  // links to another host is left out.
  ASSERT_EQ(hits->size(), 4u);
  for (const auto& hit : *hits) EXPECT_TRUE(hit.id.starts_with(site.server.base_url() + "/")) << hit.id;
  EXPECT_EQ((*hits)[0], (*hits)[1]);
  EXPECT_EQ((*hits)[0].id, site.title_id());
  EXPECT_EQ((*hits)[0].title, "Ван Пис");
  EXPECT_EQ((*hits)[0].meta.poster, site.url("/uploads/posts/2023-01/van-pis.jpg"));
  EXPECT_EQ((*hits)[0].meta.description, std::nullopt);
  EXPECT_EQ((*hits)[0].meta.year, std::nullopt);
  EXPECT_TRUE((*hits)[0].meta.genres.empty());
  // This card has no image, so its poster is the site's address itself.
  EXPECT_EQ((*hits)[2].meta.poster, site.server.base_url());

  site.server.clear_requests();
  auto empty = block_on(site.extractor.search(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(site.server.requests().at(0).body,
            "do=search&subaction=search&search_start=0&full_search=0&result_from=1&story=");
}

TEST(SamebandListing, OngoingKeepsTheFirstOfRepeatedTitles) {
  Site site;
  site.server.on("GET", "/novinki", FixtureResponse::text(fixture("novinki.html")));
  auto airing = block_on(site.extractor.ongoing());
  ASSERT_TRUE(airing) << airing.error().full();
  ASSERT_EQ(site.server.requests().size(), 1u);
  EXPECT_EQ(site.server.requests()[0].target, "/novinki");
  // The page has four cards, and the third is the repeat that goes. Its title differs, ending in
  // "(повтор)", so repeats are not told by the title text.
  ASSERT_EQ(airing->size(), 3u);
  EXPECT_EQ((*airing)[0].title, "Магическая битва");
  EXPECT_EQ((*airing)[0].meta.poster, site.url("/uploads/jjk.jpg"));
  EXPECT_EQ((*airing)[1].id, site.url("/anime/21-friren.html"));
  EXPECT_EQ((*airing)[2].id, site.url("/anime/99-iz-podvala.html"));
}

TEST(SamebandListing, StatusIsNotAFailureButTransportAndWallsAre) {
  Site site;
  // The listing: one attempt, its page read whatever the status.
  site.server.on("GET", "/novinki", FixtureResponse::with_status(502, "<html>Bad gateway</html>"));
  // An error page has no cards, so the result is an empty list and not an error. The count of 1
  // below shows that this request is not retried.
  auto none = block_on(site.extractor.ongoing());
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(site.server.count("/novinki"), 1u);

  // The search: server errors are retried by the form request, then the last page is read.
  site.server.on("POST", "/index.php", FixtureResponse::with_status(503, fixture("search.html")));
  auto hits = block_on(site.extractor.search("x"));
  ASSERT_TRUE(hits) << hits.error().full();
  EXPECT_EQ(hits->size(), 4u);
  // One attempt and three retries make 4. The last answer still carries the cards, so the status
  // 503 does not reach the caller.
  EXPECT_EQ(site.server.count("/index.php"), 4u);

  // This route replaces the one answering 503. The Server header marks the answer as a protection
  // page, which fails the search instead of being read as a page without cards.
  site.server.on("POST", "/index.php",
                 FixtureResponse::with_status(403, "blocked").header("Server", "ddos-guard"));
  auto wall = block_on(site.extractor.search("x"));
  ASSERT_FALSE(wall);
  EXPECT_EQ(wall.error().full(), "POST form request failed: DDoS protection detected (Server: ddos-guard): HTTP 403");

  // A second extractor, on an address that refuses connections, shares the site's fake clock. Only
  // the start of its error is compared, so the transport's own wording is left open.
  auto down = site.make(korvel_test_http::refused_url(""));
  auto failed = block_on(down.ongoing());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("GET request failed"));
}

// --- title and sources ---------------------------------------------------------------------------

TEST(SamebandAnime, DetailsAndEpisodesFromThePlaylist) {
  Site site;
  auto anime = block_on(site.extractor.anime(site.title_id()));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_EQ(anime->id, site.title_id());
  EXPECT_EQ(anime->title, "Ван Пис 1999");
  EXPECT_EQ(anime->description, "Молодой пират Луффи мечтает найти легендарное сокровище.");
  EXPECT_EQ(anime->poster, site.url("/uploads/posts/2023-01/van-pis-big.jpg"));
  ASSERT_EQ(anime->episodes.size(), 5u);
  EXPECT_EQ(anime->episodes[0], (Episode{site.title_id() + ":1", "Я Луффи! Тот, кто станет королём пиратов!", 1, {}}));
  EXPECT_EQ(anime->episodes[4], (Episode{site.title_id() + ":5", "5 серия", 5, {}}));

  // Title page twice, the player page on its own host, and the playlist on the site, its blank
  // sent as "%20".
  auto requests = site.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, kTitlePath);
  EXPECT_EQ(requests[1].path, kTitlePath);
  EXPECT_EQ(requests[2].target, "/uploads/playlists/van%20pis.json");
  // The player keeps its own log, so the two logs show the order of requests on each host but not
  // how they interleave.
  ASSERT_EQ(site.player.requests().size(), 1u);
  EXPECT_EQ(site.player.requests()[0].target, "/embed/1");
}

TEST(SamebandSources, OneSourceOfTheNthKeptEntry) {
  Site site;
  auto sources = block_on(site.extractor.sources(site.title_id() + ":1"));
  ASSERT_TRUE(sources) << sources.error().full();
  ASSERT_EQ(sources->size(), 1u);
  const auto& source = (*sources)[0];
  EXPECT_EQ(source.id, site.title_id() + ":1");
  // The source is titled with the host name, which includes the port because the base address has
  // one.
  EXPECT_EQ(source.title, "127.0.0.1:" + std::to_string(site.server.port()));
  EXPECT_EQ(source.url, site.server.base_url());
  EXPECT_EQ(source.type, SourceKind::Ssr);
  ASSERT_EQ(source.videos.size(), 2u);
  EXPECT_EQ(source.videos[0].url, site.url("/video/van-pis/1/360.m3u8"));
  EXPECT_EQ(source.videos[0].quality, 360u);
  EXPECT_EQ(source.videos[1].url, "https://cdn.sameband.example/van-pis/1/720.m3u8");
  EXPECT_EQ(source.videos[1].quality, 720u);
  for (const auto& v : source.videos) {
    EXPECT_EQ(v.type, StreamKind::Hls);
    EXPECT_TRUE(v.headers.empty());
    EXPECT_TRUE(v.subtitles.empty());
  }
  // Three requests: title page, player page, playlist.
  EXPECT_EQ(site.server.requests().size(), 2u);
  EXPECT_EQ(site.player.requests().size(), 1u);

  // The third kept entry, past the dropped ones; a label too large gives 1080.
  auto third = block_on(site.extractor.sources(site.title_id() + ":+3"));
  ASSERT_TRUE(third);
  ASSERT_EQ((*third)[0].videos.size(), 2u);
  EXPECT_EQ((*third)[0].videos[0].quality, 480u);
  EXPECT_EQ((*third)[0].videos[1].quality, 1080u);
  EXPECT_EQ((*third)[0].videos[1].url, site.url("/video/van-pis/3/max.m3u8"));

  // An entry whose file holds only commas and blanks: the source, without videos.
  auto fourth = block_on(site.extractor.sources(site.title_id() + ":4"));
  ASSERT_TRUE(fourth);
  ASSERT_EQ(fourth->size(), 1u);
  EXPECT_TRUE((*fourth)[0].videos.empty());

  // The playlist has five kept entries. The id is well formed, so this can fail only after the
  // playlist has been read, unlike the malformed ids of the next test.
  auto beyond = block_on(site.extractor.sources(site.title_id() + ":6"));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "sameband: episode 6 not found in playlist");
}

TEST(SamebandSources, MalformedIdsFetchNothing) {
  Site site;
  const std::string t = site.title_id();
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {"1-van-pis", "sameband: bad episode id `1-van-pis`"},
      {t + ":", fmt::format("sameband: bad ordinal in `{}:`", t)},
      {t + ":a", fmt::format("sameband: bad ordinal in `{}:a`", t)},
      {t + ":0", "sameband: episode 0 out of range"},
  };
  for (const auto& c : cases) {
    auto sources = block_on(site.extractor.sources(c.id));
    ASSERT_FALSE(sources) << c.id;
    EXPECT_EQ(sources.error().message(), c.message);
  }
  // An id is taken apart before anything is sent, so the log is still empty after all the rows.
  EXPECT_TRUE(site.server.requests().empty());
}

TEST(SamebandSources, AddressesOffTheSiteAreRefusedUnfetched) {
  Site site;
  const auto base = site.server.base_url();
  // The second id begins with the base as text, yet what stands before "@" is user information and
  // the host it names is the player's, so comparing prefixes would let it through. A bare base
  // address and a path without a host are refused as well.
  const std::string ids[] = {
      site.player.base_url() + std::string(kTitlePath),
      base + "@" + site.player.host() + ":" + std::to_string(site.player.port()) + std::string(kTitlePath),
      "https://mirror.sameband.example/anime/9-naruto.html",
      base,
      std::string(kTitlePath),
  };
  for (const auto& id : ids) {
    auto anime = block_on(site.extractor.anime(id));
    ASSERT_FALSE(anime) << id;
    EXPECT_EQ(anime.error().message(), fmt::format("sameband: `{}` is not an address on {}", id, base));
    // The ":1" is taken off before the address is checked, so the message names the same title id
    // as the one from anime().
    auto sources = block_on(site.extractor.sources(id + ":1"));
    ASSERT_FALSE(sources) << id;
    EXPECT_EQ(sources.error().message(), fmt::format("sameband: `{}` is not an address on {}", id, base));
  }
  EXPECT_TRUE(site.server.requests().empty());
  // The player's log matters too, because the first two ids would lead to its server if they were
  // fetched.
  EXPECT_TRUE(site.player.requests().empty());
}

TEST(SamebandSources, FailuresOnTheWayToThePlaylist) {
  struct Case {
    const char* name;
    std::function<void(Site&)> arrange;
    // The expected text is built by a function because the servers' addresses exist only after the
    // row's Site has been made.
    std::function<std::string(const Site&)> message;
  };
  // The rows follow the way to the playlist: title page, player page, playlist, each once with a
  // failing status and once with content that lacks what the next step needs. A row replaces one
  // route, so the steps before it still succeed.
  const Case cases[] = {
      {"title page missing",
       [](Site& s) { s.server.on("GET", std::string(kTitlePath), FixtureResponse::with_status(404, "нет")); },
       [](const Site& s) { return fmt::format("GET {}: HTTP 404 Not Found", s.title_id()); }},
      {"no player iframe",
       [](Site& s) { s.server.on("GET", std::string(kTitlePath), FixtureResponse::text("<h1 class=\"m-0\">A</h1>")); },
       [](const Site&) { return std::string("sameband: player iframe not found"); }},
      {"player page down",
       [](Site& s) { s.player.on("GET", "/embed/1", FixtureResponse::with_status(500, "oops")); },
       [](const Site& s) { return fmt::format("GET {}/embed/1: HTTP 500 Internal Server Error", s.player.base_url()); }},
      {"no Playerjs file",
       [](Site& s) { s.player.on("GET", "/embed/1", FixtureResponse::text("<video src=\"/x.mp4\"></video>")); },
       [](const Site& s) { return fmt::format("sameband: Playerjs file not found on {}/embed/1", s.player.base_url()); }},
      {"playlist not a list",
       [](Site& s) { s.server.on("GET", "/uploads/playlists/*", FixtureResponse::json(R"({"playlist":[]})")); },
       [](const Site&) {
         return std::string(
             "sameband: playlist is not a JSON list (invalid type: map, expected a sequence at line 1 column 0)");
       }},
      {"playlist missing",
       [](Site& s) { s.server.on("GET", "/uploads/playlists/*", FixtureResponse::with_status(404, "")); },
       [](const Site& s) { return fmt::format("GET {}/uploads/playlists/van%20pis.json: HTTP 404 Not Found",
                                              s.server.base_url()); }},
  };
  for (const auto& c : cases) {
    // A fresh Site for each row keeps a route broken for one row from failing the next.
    Site site;
    c.arrange(site);
    auto anime = block_on(site.extractor.anime(site.title_id()));
    ASSERT_FALSE(anime) << c.name;
    EXPECT_EQ(anime.error().full(), c.message(site)) << c.name;
    // Both operations take the same way to the playlist, so the same fault has to give the same
    // error from each.
    auto sources = block_on(site.extractor.sources(site.title_id() + ":1"));
    ASSERT_FALSE(sources) << c.name;
    EXPECT_EQ(sources.error().full(), c.message(site)) << c.name;
  }
}

TEST(SamebandRegistry, BuiltByNameOnTheConfiguredAddressAndLogged) {
  Site site;
  // The log is declared before the extractor and is therefore destroyed after it; the extractor's
  // requests are recorded there.
  debug::DebugLog log;
  auto extractor = extractor_by_name("sameband", log, {{"sameband", {site.server.base_url()}}});
  ASSERT_TRUE(extractor) << extractor.error().full();
  EXPECT_EQ((*extractor)->name(), "sameband");
  EXPECT_EQ((*extractor)->info(),
            (ExtractorInfo{"sameband", site.server.base_url(), std::string(notes), SourceKind::Ssr, 0}));

  // The id is a string that is destroyed when this lambda returns, before the task runs. The task
  // therefore has to hold its own copy; one that kept a reference would read freed memory once it
  // is awaited.
  auto task = [&] {
    std::string id = site.title_id() + ":2";  // gone before the task runs
    return (*extractor)->sources(id);
  }();
  EXPECT_TRUE(site.server.requests().empty()) << "nothing is sent before the task is awaited";
  auto sources = block_on(std::move(task));
  ASSERT_TRUE(sources) << sources.error().full();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].id, site.title_id() + ":2");
  // The requests appear in sending order across both hosts, which the servers' separate logs
  // cannot show, and with the blank already written as "%20".
  EXPECT_EQ(korvel_test_http::events_of_type(log, "http.request"),
            (std::vector<std::string>{"GET " + site.title_id(), "GET " + site.player.base_url() + "/embed/1",
                                      "GET " + site.url("/uploads/playlists/van%20pis.json")}));
}

}  // namespace
}  // namespace korvel_parser::extractors::sameband
