// The sources of an AniLib episode against fixture servers playing the API and the video servers:
// which players become sources, their videos and subtitle tracks, and how the video server is
// picked by probing.
#include "parser/extractors/anilib_me.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "parser/players/anilib.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace korvel_parser::extractors::anilib_me {
namespace {

using korvel_test_extractors::block_on;
using korvel_test_extractors::chain;
using korvel_test_extractors::fixture;
using korvel_test_extractors::fixture_json;
using korvel_test_extractors::FixtureRequest;
using korvel_test_extractors::FixtureResponse;
using korvel_test_extractors::FixtureServer;
using korvel_test_extractors::parse;
using korvel_test_extractors::test_client;
using testing::ElementsAre;
using testing::IsEmpty;

// The search resumes after the inserted text, so a replacement that contains the pattern isn't
// expanded again. The pattern must not be empty: that would match at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The API on one server; the video servers as folders of another, each answering probes with the
// status it is given (none: 404).
struct Site {
  // Both servers are declared before the extractor because its initialiser asks them for their
  // addresses, and members are built in declaration order.
  FixtureServer api;
  FixtureServer videos;
  std::map<std::string, int> status;  // folder -> probe status
  // The first video server, "one", is the primary. Folder "two" is left out here and becomes known
  // to the extractor through the constants answer alone.
  AniLib extractor{test_client(), Addresses{.web = "https://anilib.example",
                                            .api = api.base_url() + "/api",
                                            .player = "https://player.example",
                                            .video_servers = {server("one"), server("three"), server("four")}}};

  Site() {
    // The token holder is shared by the whole process, so it is cleared on the way in and again in
    // the destructor.
    players::anilib::set_auth_token(std::nullopt);
    api.on("GET", "/api/episodes/*", fixture_json("anilib", "episode.json"));
    // The fixture has placeholders for the servers because their base address is known only once
    // the fixture server is running.
    api.on("GET", "/api/constants",
           FixtureResponse::json(replace_all(replace_all(fixture("anilib", "constants.json"), "{{second}}", server("two")),
                                             "{{primary}}", server("one"))));
    // The folder is the first path segment: for "/two/videos/1/720.mp4" the second slash is at 4,
    // so substr(1, 3) gives "two". The status map is read when a request arrives, so a test can
    // fill it after building the Site. The lambda holds this, so a Site must stay where it was
    // built.
    videos.fallback([this](const FixtureRequest& r) {
      auto slash = r.path.find('/', 1);
      auto it = status.find(r.path.substr(1, slash - 1));
      return FixtureResponse::with_status(it == status.end() ? 404 : it->second, "x");
    });
  }
  ~Site() { players::anilib::set_auth_token(std::nullopt); }

  std::string server(std::string_view folder) const { return videos.base_url() + "/" + std::string(folder) + "/"; }
  // Gives the probe targets in the order recorded, which shows both the servers tried and where
  // probing stopped.
  std::vector<std::string> probes() const {
    std::vector<std::string> out;
    for (const auto& r : videos.requests()) out.push_back(r.target);
    return out;
  }
};

Subtitle track(std::string url) { return Subtitle{.url = std::move(url), .label = "Субтитры", .lang = "ru"}; }

TEST(AniLibSources, PlayersBecomeSources) {
  Site site;
  // 206 is the usual answer to a request for a byte range, and it counts as success like any other
  // 2xx.
  site.status["one"] = 206;
  auto sources = block_on(site.extractor.sources("101"));
  ASSERT_TRUE(sources) << sources.error().full();
  // The listed second server fails its probe; the primary, listed next, answers.
  const std::string server = site.server("one");
  const std::map<std::string, std::string> headers{{"Origin", "https://player.example"},
                                                   {"Referer", "https://player.example/"}};
  auto file = [&](std::string url, std::uint32_t quality, std::vector<Subtitle> subtitles) {
    return Video{.url = std::move(url), .quality = quality, .type = StreamKind::Direct, .headers = headers,
                 .subtitles = std::move(subtitles)};
  };
  const std::vector<Subtitle> vtt{track("https://subs.example/1.vtt"), track("http://"), track("https://subs.example/2.vtt")};
  // Has no trailing slash, unlike the server address, because the file paths appended to it begin
  // with one.
  const std::string base = site.videos.base_url() + "/one";
  // Source ids join the episode id and a number. An Animelib source has the chosen video server as
  // its url and carries its videos, while a Kodik source has the player's own address and no
  // videos. A file with an absolute address keeps it instead of moving to the chosen server.
  // 4294967295 is the largest value the quality field can hold.
  EXPECT_THAT(*sources,
              ElementsAre(Source{.id = "101:1", .title = "AniLibria · Animelib", .url = server, .type = SourceKind::Api,
                                 .videos = {file(base + "/videos/1/720.mp4", 720, vtt),
                                            file("https://files.elsewhere.example/1080.mp4", 1080, vtt)}},
                          Source{.id = "101:2", .title = "Студийная Банда · Kodik",
                                 .url = "https://kodik.example/seria/101/abc/720p", .type = SourceKind::Api, .videos = {}},
                          Source{.id = "101:3", .title = "??? · Kodik", .url = "https://kodik.example/seria/101/def/720p",
                                 .type = SourceKind::Api, .videos = {}},
                          Source{.id = "101:6", .title = "Субтитры · Animelib", .url = server, .type = SourceKind::Api,
                                 .videos = {file(base + "/videos/7/480.mp4", 480, {track("https://subs.example/7.vtt")})}},
                          Source{.id = "101:9", .title = "Только ASS · Animelib", .url = server, .type = SourceKind::Api,
                                 .videos = {file(base + "/a/b.mp4", 4294967295u, {track("https://subs.example/9.ass")})}}));
  // One sample file is asked of the candidates in turn, and probing ends at the first success, so
  // "three" and "four" are not asked.
  EXPECT_THAT(site.probes(), ElementsAre("/two/videos/1/720.mp4", "/one/videos/1/720.mp4"));
}

TEST(AniLibSources, RequestsAndTheirHeaders) {
  Site site;
  // "two" is the first candidate, so its success leaves exactly one probe to inspect.
  site.status["two"] = 200;
  players::anilib::set_auth_token("secret");
  // The space in the id checks that it is escaped in the request path, as %20.
  ASSERT_TRUE(block_on(site.extractor.sources("10 1")));
  std::vector<std::string> targets;
  for (const auto& r : site.api.requests()) {
    targets.push_back(r.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer secret");
    EXPECT_EQ(r.header("Referer"), "https://anilib.example/");
  }
  EXPECT_THAT(targets, ElementsAre("/api/episodes/10%201", "/api/constants?fields[]=videoServers"));
  // The probe asks for one byte as the player's page would, and never carries the token.
  auto probes = site.videos.requests();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].header("Range"), "bytes=0-0");
  EXPECT_EQ(probes[0].header("Referer"), "https://player.example/");
  EXPECT_EQ(probes[0].header("Origin"), "https://player.example");
  EXPECT_EQ(probes[0].header("Authorization"), std::nullopt);
}

TEST(AniLibSources, ProbeOrder) {
  struct Case {
    std::map<std::string, int> status;
    // An empty body means that the usual constants fixture is to be filled in later, because the
    // server addresses it needs exist only after the loop has built its Site.
    FixtureResponse constants;
    std::vector<std::string> probed;
    std::string chosen;
  };
  const std::string sample = "/videos/1/720.mp4";
  auto probed = [&](std::initializer_list<std::string_view> folders) {
    std::vector<std::string> out;
    for (auto f : folders) out.push_back(fmt::format("/{}{}", f, sample));
    return out;
  };
  // 299 is the top of the accepted range, while 301 and 500 both count as failures, so a
  // redirecting server is passed over. A failing or malformed constants answer doesn't fail the
  // sources; it merely shortens the list of candidates.
  Case cases[] = {
      // The listed servers first, the primary where the answer lists it, then the other
      // built-in ones; the first that answers 2xx wins.
      {{{"three", 200}}, FixtureResponse::json(""), probed({"two", "one", "three"}), "three"},
      // Nothing answers: the first candidate.
      {{{"one", 301}, {"two", 500}}, FixtureResponse::json(""), probed({"two", "one", "three", "four"}), "two"},
      // Without the constants the built-in servers alone, the primary first.
      {{}, FixtureResponse::with_status(500), probed({"one", "three", "four"}), "one"},
      {{{"four", 299}}, FixtureResponse::json(R"({"data": {"videoServers": "none"}})"), probed({"one", "three", "four"}),
       "four"},
  };
  // Taken by non-const reference because the constants body may be filled in below. A new Site for
  // each case starts with no recorded requests.
  for (auto& c : cases) {
    Site site;
    site.status = c.status;
    if (c.constants.body.empty())
      c.constants.body = replace_all(replace_all(fixture("anilib", "constants.json"), "{{second}}", site.server("two")),
                                     "{{primary}}", site.server("one"));
    // Takes the place of the constants answer set by the constructor.
    site.api.on("GET", "/api/constants", c.constants);
    auto sources = block_on(site.extractor.sources("101"));
    ASSERT_TRUE(sources) << sources.error().full();
    EXPECT_EQ(site.probes(), c.probed);
    // The first source of the episode fixture is an Animelib one, so its url is the chosen server.
    EXPECT_EQ(sources->front().url, site.server(c.chosen));
  }
}

TEST(AniLibSources, NoProbeWithoutASampleFile) {
  // A sample needs a string href in the first Animelib player, whose name is matched without
  // regard to case. The lists here fail that in turn: an empty quality list, no Animelib player at
  // all, and an href that is a number.
  const std::string_view players[] = {
      // The first Animelib player has no file: later players are not looked at.
      R"([{"player": "Kodik", "src": "//k"}, {"player": "ANIMELIB", "video": {"quality": []}},
          {"player": "Animelib", "team": {"name": "T"}, "video": {"quality": [{"href": "/f.mp4", "quality": 720}]}}])",
      R"([{"player": "Kodik", "src": "//k"}])",
      R"([{"player": "Animelib", "video": {"quality": [{"href": 5, "quality": 720}]}}])",
  };
  for (std::string_view list : players) {
    Site site;
    // Doubled braces are literal ones to fmt; the single pair takes the player list.
    site.api.on("GET", "/api/episodes/*", FixtureResponse::json(fmt::format(R"({{"data": {{"players": {}}}}})", list)));
    auto sources = block_on(site.extractor.sources("1"));
    ASSERT_TRUE(sources) << sources.error().full();
    // The constants serve to choose a server by probing, so without a sample they aren't requested
    // either.
    EXPECT_EQ(site.api.count("/api/constants"), 0u) << list;
    EXPECT_THAT(site.probes(), IsEmpty());
    for (const auto& s : *sources)
      if (!s.videos.empty()) {
        // A later Animelib player may still have files, as in the first list. With nothing probed,
        // its source falls back to the primary built-in server.
        EXPECT_EQ(s.url, site.server("one"));
      }
  }
}

TEST(AniLibSources, FailuresAndEmptyAnswers) {
  Site site;
  auto empty = block_on(site.extractor.sources(""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "anilib_me: empty episode id");
  // The empty id is refused before anything is sent.
  EXPECT_THAT(site.api.requests(), IsEmpty());

  site.api.on("GET", "/api/episodes/*", FixtureResponse::with_status(404));
  auto failed = block_on(site.extractor.sources("7"));
  ASSERT_FALSE(failed);
  // The outer message names the API path without its base, and the cause beneath it has the full
  // address and the status.
  EXPECT_EQ(chain(failed.error()),
            (std::vector<std::string>{"anilib_me: GET /episodes/7",
                                      fmt::format("GET {}/api/episodes/7: HTTP 404 Not Found", site.api.base_url())}));

  // Well-formed JSON without a list of players means an episode with no sources, not an error. The
  // bodies put an object in place of the list, an array in place of data, and leave out players or
  // data.
  for (std::string_view body : {R"({"data": {"players": {}}})", R"({"data": []})", R"({"data": {"id": 7}})", "{}"}) {
    site.api.on("GET", "/api/episodes/*", FixtureResponse::json(std::string(body)));
    auto none = block_on(site.extractor.sources("7"));
    ASSERT_TRUE(none) << body;
    EXPECT_THAT(*none, IsEmpty()) << body;
  }
  EXPECT_EQ(site.api.count("/api/constants"), 0u);
}

TEST(AniLibReaders, VideoUrl) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"https://v.example/", "/videos/1.mp4", "https://v.example/videos/1.mp4"},
      {"https://v.example///", "///videos/1.mp4", "https://v.example/videos/1.mp4"},
      {"https://v.example", "videos/1.mp4", "https://v.example/videos/1.mp4"},
      {"https://v.example/", "https://other.example/1.mp4", "https://other.example/1.mp4"},
      {"https://v.example/", "http://other.example/1.mp4", "http://other.example/1.mp4"},
      {"https://v.example/", "//other.example/1.mp4", "https://v.example/other.example/1.mp4"},
      {"https://v.example/", "", "https://v.example/"},
  };
  for (auto [server, path, url] : cases) EXPECT_EQ(video_url(server, path), url) << server << " + " << path;
}

// VTT tracks win and ASS ones are used when there is no VTT. A track counts as VTT by its format
// or by its address ending, so "a.ass" declared as vtt passes. The format ignores case but the
// ending doesn't: "a.VTT" without a format is dropped while format "Vtt" is taken. Relative, ftp
// and incomplete addresses, other formats, and entries without an address are skipped.
TEST(AniLibReaders, SubtitleTracks) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {R"([{"src": "https://s/a.vtt", "format": "vtt"}, {"src": "https://s/a.ass", "format": "ass"}])", {"https://s/a.vtt"}},
      {R"([{"src": "https://s/a.ass", "format": "ass"}])", {"https://s/a.ass"}},
      {R"([{"src": "https://s/a.vtt", "format": "ass"}])", {"https://s/a.vtt"}},
      {R"([{"src": "https://s/a.ass", "format": "vtt"}])", {"https://s/a.ass"}},
      {R"([{"src": "https://s/a.VTT"}, {"src": "https://s/b", "format": "Vtt"}])", {"https://s/b"}},
      {R"([{"src": "/s/a.vtt", "format": "vtt"}, {"src": "ftp://s/a.vtt"}, {"src": "https:/", "format": "vtt"}])", {}},
      {R"([{"src": "https://s/a.srt", "format": "srt"}, {"format": "vtt"}, 5])", {}},
      {R"({"src": "https://s/a.vtt"})", {}},
  };
  for (const auto& [tracks, urls] : cases) {
    auto player = parse(fmt::format(R"({{"subtitles": {}}})", tracks));
    std::vector<std::string> got;
    for (const auto& s : player_subtitles(player)) {
      EXPECT_EQ(s.label, "Субтитры");
      EXPECT_EQ(s.lang, "ru");
      got.push_back(s.url);
    }
    EXPECT_EQ(got, urls) << tracks;
  }
}

// The quality must be a non-negative JSON integer: 0 is kept, while 720.0, -1 and "720" each
// reject the entry. The href must be a string.
TEST(AniLibReaders, QualityEntries) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {R"({"href": "/a", "quality": 720})", 720},  {R"({"href": "/a", "quality": 0})", 0},
      {R"({"href": "/a", "quality": 720.0})", std::nullopt}, {R"({"href": "/a", "quality": -1})", std::nullopt},
      {R"({"href": "/a", "quality": "720"})", std::nullopt}, {R"({"quality": 720})", std::nullopt},
      {R"({"href": null, "quality": 720})", std::nullopt},   {R"([720])", std::nullopt},
  };
  for (auto [entry, quality] : cases) {
    auto video = quality_to_video("https://v.example/", {}, {{"Referer", "r"}}, parse(entry));
    // Reduces the result to its quality, so a rejected entry compares as nullopt and stays
    // distinct from an accepted quality of 0.
    EXPECT_EQ(video ? std::optional<std::uint32_t>(video->quality) : std::nullopt, quality) << entry;
    if (video) {
      EXPECT_EQ(video->url, "https://v.example/a");
      EXPECT_EQ(video->type, StreamKind::Direct);
      EXPECT_EQ(video->headers, (std::map<std::string, std::string>{{"Referer", "r"}}));
    }
  }
}

}  // namespace
}  // namespace korvel_parser::extractors::anilib_me
