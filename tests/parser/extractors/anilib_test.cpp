// The AniLib extractor's listing and title details against a fixture server playing its API:
// request paths, the headers with and without the user's token, the records read from the
// answers, and the failures.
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

// The full target that a search for "x" produces. Error messages name the path without "/api",
// which is why a test below cuts off the first four characters.
constexpr std::string_view kSearch = "/api/anime?q=x&site_id[]=1&site_id[]=3";

// Leaves the holder without a token whatever a test set.
struct TokenReset {
  TokenReset() { players::anilib::set_auth_token(std::nullopt); }
  ~TokenReset() { players::anilib::set_auth_token(std::nullopt); }
};

struct Site {
  // Declared first, so the token is cleared before the other members are built and once more after
  // they are destroyed.
  TokenReset token;
  FixtureServer api;
  // Comes before the extractor because the extractor's client is built from it.
  debug::DebugLog log;
  AniLib extractor{test_client(log), Addresses{.web = "https://anilib.example",
                                               .api = api.base_url() + "/api",
                                               .player = "https://player.example",
                                               .video_servers = {"https://v1.example/", "https://v2.example/",
                                                                 "https://v3.example/"}}};

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api.requests()) out.push_back(r.target);
    return out;
  }
};

// Fields not set here keep their defaults, so comparing whole records also shows that the
// extractor filled in nothing else.
Meta meta(std::optional<std::string> poster, std::optional<std::int32_t> year) {
  Meta m;
  m.poster = std::move(poster);
  m.year = year;
  return m;
}

Episode episode(std::string id, std::string title, std::uint32_t num) {
  Episode e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.num = num;
  return e;
}

TEST(AniLibListing, SearchPathsAndRecords) {
  Site site;
  site.api.on("GET", "/api/anime", fixture_json("anilib", "search.json"));
  auto hits = block_on(site.extractor.search("ван пис & co"));
  ASSERT_TRUE(hits) << hits.error().full();
  // The query is sent as percent-encoded UTF-8, with a space as %20. The ampersand must become
  // %26, or it would end the q parameter and start another. The brackets of site_id[] stay
  // unescaped.
  EXPECT_THAT(site.targets(),
              ElementsAre("/api/anime?q=%D0%B2%D0%B0%D0%BD%20%D0%BF%D0%B8%D1%81%20%26%20co&site_id[]=1&site_id[]=3"));
  // Items that lack an address or a title are kept with empty strings, so the result has one
  // record for each of the six listed here. A missing poster is nullopt, which differs from an
  // empty one.
  EXPECT_THAT(*hits, ElementsAre(Search{.id = "1--one-piece", .title = "Ван-Пис", .meta = meta("https://cover.example/1.jpg", 1999)},
                                 // An empty poster is still a poster; a date in one word has no year.
                                 Search{.id = "2--name-only", .title = "Name only", .meta = meta("", std::nullopt)},
                                 Search{.id = "3--english", .title = "English", .meta = meta(std::nullopt, 2021)},
                                 Search{.id = "", .title = "Без адреса", .meta = meta(std::nullopt, 202)},
                                 Search{.id = "", .title = "", .meta = meta(std::nullopt, std::nullopt)},
                                 Search{.id = "", .title = "", .meta = meta(std::nullopt, std::nullopt)}));

  // Forgets the first search, so that the next check sees the second request alone.
  site.api.clear_requests();
  // An empty query is not refused: it is sent as "q=" with nothing after it.
  ASSERT_TRUE(block_on(site.extractor.search("")));
  EXPECT_THAT(site.targets(), ElementsAre("/api/anime?q=&site_id[]=1&site_id[]=3"));
}

TEST(AniLibListing, OngoingPath) {
  Site site;
  site.api.on("GET", "/api/anime", fixture_json("anilib", "search.json"));
  auto items = block_on(site.extractor.ongoing());
  ASSERT_TRUE(items) << items.error().full();
  EXPECT_THAT(site.targets(), ElementsAre("/api/anime?site_id[]=1&site_id[]=3&status[]=1&sort_by=last_episode_at"));
  // The same fixture gives six records here as it does for a search, so items are not dropped on
  // this path either.
  ASSERT_EQ(items->size(), 6u);
  EXPECT_EQ((*items)[0], (Ongoing{.id = "1--one-piece", .title = "Ван-Пис", .meta = meta("https://cover.example/1.jpg", 1999)}));
}

// An answer that is valid JSON but has no list under data counts as no results. The bodies cover
// an object, a missing key, a bare array, null, and data set to null.
TEST(AniLibListing, AnswersWithoutAListGiveNothing) {
  Site site;
  for (std::string_view body : {R"({"data": {"id": 1}})", R"({"items": []})", R"([1, 2])", "null", R"({"data": null})"}) {
    site.api.on("GET", "/api/anime", FixtureResponse::json(std::string(body)));
    auto hits = block_on(site.extractor.search("x"));
    ASSERT_TRUE(hits) << body;
    EXPECT_THAT(*hits, IsEmpty()) << body;
  }
}

TEST(AniLibListing, RequestFailuresNameThePath) {
  Site site;
  site.api.on("GET", "/api/anime", FixtureResponse::with_status(500));
  auto failed = block_on(site.extractor.search("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(chain(failed.error()),
            (std::vector<std::string>{fmt::format("anilib_me: GET {}", kSearch.substr(4)),
                                      fmt::format("GET {}{}: HTTP 500 Internal Server Error", site.api.base_url(), kSearch)}));
  // One search produced three requests, so a 500 is retried until the third attempt fails.
  EXPECT_EQ(site.api.count("/api/anime"), 3u);

  site.api.on("GET", "/api/anime", FixtureResponse::json("{oops"));
  auto broken = block_on(site.extractor.ongoing());
  ASSERT_FALSE(broken);
  auto messages = chain(broken.error());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "anilib_me: GET /anime?site_id[]=1&site_id[]=3&status[]=1&sort_by=last_episode_at");
  // The parser's own explanation sits between the parentheses and is not compared. The checks fix
  // the text around it: the prefix, and the body quoted at the end.
  EXPECT_THAT(messages[1], testing::HasSubstr(": invalid JSON ("));
  EXPECT_THAT(messages[1], testing::EndsWith("): {oops"));
}

// The token comes from the holder on every request: set, it is sent as a bearer token; absent,
// the requests carry the site's Referer and Origin only.
TEST(AniLibListing, TheUsersTokenGoesWithEveryRequestWhenSet) {
  Site site;
  site.api.on("GET", "/api/anime", fixture_json("anilib", "search.json"));
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  // Surrounding blanks are trimmed and a "Bearer" prefix the user has pasted isn't doubled, so the
  // second and third tokens give the same header. A token of blanks alone counts as none.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"abc.def", "Bearer abc.def"},
      {" Bearer abc.def ", "Bearer abc.def"},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) {
    players::anilib::set_auth_token(c.token);
    // Each case must see its own request alone, since the size check below expects one.
    site.api.clear_requests();
    ASSERT_TRUE(block_on(site.extractor.search("x")));
    auto requests = site.api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), c.authorization) << c.token.value_or("(none)");
    EXPECT_EQ(requests[0].header("Referer"), "https://anilib.example/");
    EXPECT_EQ(requests[0].header("Origin"), "https://anilib.example");
  }
}

TEST(AniLibTitle, DetailsAndEpisodes) {
  Site site;
  // The pattern with the star answers for the title's details, and the episode list has its own
  // path.
  site.api.on("GET", "/api/anime/*", fixture_json("anilib", "details.json"));
  site.api.on("GET", "/api/episodes", fixture_json("anilib", "episodes.json"));
  players::anilib::set_auth_token("tok");
  // The id holds a space and a slash. The slash has to go out as %2F, or it would split the id
  // into two path segments.
  auto anime = block_on(site.extractor.anime("1--one piece/x"));
  ASSERT_TRUE(anime) << anime.error().full();
  // Also fixes the order: details first, then the episodes.
  EXPECT_THAT(site.targets(),
              ElementsAre("/api/anime/1--one%20piece%2Fx?fields[]=summary&fields[]=releaseDate&fields[]=genres",
                          "/api/episodes?anime_id=1--one%20piece%2Fx"));
  for (const auto& r : site.api.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  // The result carries the id as the caller gave it, not the escaped form used in the requests.
  EXPECT_EQ(anime->id, "1--one piece/x");
  EXPECT_EQ(anime->title, "Ван-Пис");
  EXPECT_EQ(anime->poster, "https://cover.example/1.jpg");
  // Paragraphs are joined with a newline, and the blanks inside and around their text are kept.
  EXPECT_EQ(anime->description, "Монки Д. Луффи мечтает стать королём пиратов.\n  Второй абзац.  \nЦитата");
  // Episode numbers end up within the range of a 32-bit unsigned integer: the entries titled
  // Negative and NaN come out as 0, Huge and Infinity as 4294967295. Such an entry is kept, not
  // dropped.
  EXPECT_THAT(anime->episodes,
              ElementsAre(episode("101", "Начало", 1), episode("102", "", 12), episode("103", "", 3),
                          episode("107", "Negative", 0), episode("108", "Huge", 4294967295u), episode("109", "NaN", 0),
                          episode("112", "Infinity", 4294967295u)));
}

// A summary is either a plain string, kept with its blanks, or a tree of nodes whose text is
// gathered depth first, a node's own text before its children's. Paragraphs are separated by a
// newline and none follows the last, so two give "One\nTwo". A number, null or a missing summary
// gives an empty description.
TEST(AniLibTitle, SummaryForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"summary": "  Plain text, kept as it is. "})", "  Plain text, kept as it is. "},
      {R"({"summary": {"type": "doc", "content": [{"type": "paragraph", "content": [{"text": "One"}]}, {"type": "paragraph", "content": [{"text": "Two"}]}]}})",
       "One\nTwo"},
      {R"({"summary": {"text": "Top", "content": [{"text": " child"}]}})", "Top child"},
      {R"({"summary": 5})", ""},
      {R"({"summary": null})", ""},
      {R"({"rus_name": "No summary"})", ""},
  };
  for (auto [details, description] : cases) {
    Site site;
    site.api.on("GET", "/api/anime/*", FixtureResponse::json(fmt::format(R"({{"data": {}}})", details)));
    // An object in place of the episode list gives a title without episodes, not a failure.
    site.api.on("GET", "/api/episodes", FixtureResponse::json(R"({"data": {"not": "a list"}})"));
    auto anime = block_on(site.extractor.anime("t"));
    ASSERT_TRUE(anime) << details;
    EXPECT_EQ(anime->description, description) << details;
    EXPECT_THAT(anime->episodes, IsEmpty());
    // A title's poster is a plain string, so a missing one is empty here, while in the listing
    // records it is nullopt.
    EXPECT_EQ(anime->poster, "");
  }
}

TEST(AniLibTitle, EitherRequestFailing) {
  Site site;
  site.api.on("GET", "/api/anime/*", FixtureResponse::with_status(404));
  auto details = block_on(site.extractor.anime("t"));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().message(), "anilib_me: GET /anime/t?fields[]=summary&fields[]=releaseDate&fields[]=genres");
  // Failed details end the call before the episode list is requested.
  EXPECT_EQ(site.api.count("/api/episodes"), 0u);

  site.api.on("GET", "/api/anime/*", fixture_json("anilib", "details.json"));
  site.api.on("GET", "/api/episodes", FixtureResponse::with_status(403));
  auto episodes = block_on(site.extractor.anime("t"));
  // Good details don't make up for a failed episode list: the whole call fails with the error of
  // the second request.
  ASSERT_FALSE(episodes);
  EXPECT_EQ(chain(episodes.error()),
            (std::vector<std::string>{"anilib_me: GET /episodes?anime_id=t",
                                      fmt::format("GET {}/api/episodes?anime_id=t: HTTP 403 Forbidden", site.api.base_url())}));
}

// The year is the first blank-separated word that is four characters long and reads as a
// non-negative number. That skips "10" in "10 2021" and "202x" before 1999. A plus sign counts as
// one of the four, so "+202" gives 202 and "+2021" is too long. "-202" and full-width digits are
// passed over, and a no-break space separates words as well.
TEST(AniLibReaders, YearOfTheReleaseDate) {
  const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
      {"осень 2021 г.", 2021}, {"2021-10-03", std::nullopt}, {"10 2021", 2021},   {"+202 год", 202},
      {"20 21", std::nullopt}, {"202x 1999", 1999},          {"１９９９", std::nullopt}, {"", std::nullopt},
      {"-202 2000", 2000},     {"2021\u00a0г.", 2021},       {"+2021", std::nullopt},
  };
  for (auto [date, year] : cases) {
    // Built through the JSON API, so the date needs no escaping.
    auto item = json::Value::object().set("releaseDateString", std::string(date));
    EXPECT_EQ(item_meta(item).year, year) << date;
  }
  // The date has to be a string: the bare number 2021 gives no year. An item that isn't an object
  // gives an empty Meta and no error.
  EXPECT_EQ(item_meta(parse(R"({"releaseDateString": 2021})")).year, std::nullopt);
  EXPECT_EQ(item_meta(parse("[]")), Meta{});
}

// The first non-empty string of rus_name, name and eng_name wins. A value of another type is
// skipped like an empty one, but a single space counts as a title. With none of the three, or with
// an item that isn't an object, the title is empty.
TEST(AniLibReaders, Titles) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"rus_name": "Р", "name": "N", "eng_name": "E"})", "Р"},
      {R"({"rus_name": "", "name": "N", "eng_name": "E"})", "N"},
      {R"({"rus_name": 1, "name": "", "eng_name": "E"})", "E"},
      {R"({"rus_name": " ", "name": "N"})", " "},
      {R"({"title": "T"})", ""},
      {R"("Р")", ""},
  };
  for (auto [item, title] : cases) EXPECT_EQ(item_title(parse(item)), title) << item;
}

TEST(AniLibExtractor, Describes) {
  Site site;
  EXPECT_EQ(site.extractor.name(), "anilib_me");
  // The base address is the site's web address, while the notes begin with the API's host, without
  // scheme or port.
  EXPECT_EQ(site.extractor.info(), (ExtractorInfo{.name = "anilib_me", .base_url = "https://anilib.example",
                                                  .notes = "127.0.0.1; Kodik + Animelib players",
                                                  .kind = SourceKind::Api, .dubbers = 0}));
}

}  // namespace
}  // namespace korvel_parser::extractors::anilib_me
