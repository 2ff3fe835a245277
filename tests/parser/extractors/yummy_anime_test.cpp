// YummyAnime against a fixture API: the records of every operation field for field, the
// requests they make, the edge cases of reading items and videos, and every failure.
#include "parser/extractors/yummy_anime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/players/anilib.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser;
using korvel_parser::extractors::yummy_anime::YummyAnime;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
namespace yummy = korvel_parser::extractors::yummy_anime;

// The first argument of each fixture_json call below, next to a file name such as search.json.
constexpr std::string_view site = "yummy_anime";

// GoogleTest builds a new fixture for each TEST_F, so the recorded requests, the routes and the
// log start empty every time. The order of the members matters: the initializer of the extractor
// uses log and api.base_url(), so both have to be declared before it.
struct YummyFixture : testing::Test {
  FixtureServer api;
  debug::DebugLog log;
  YummyAnime extractor{test_client(log), {.site = "https://yummy.example", .api = api.base_url()}};

  // Gives path and query as the server received them, in order of arrival and still
  // percent-encoded. Compared with ElementsAre, the list fixes the number and the order of the
  // requests as well as their spelling.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api.requests()) out.push_back(r.target);
    return out;
  }
};

// Passing {} for poster, description or year means the value is absent, while "" means it is
// present but empty. The comparisons keep the two apart, so choose deliberately when adding a row.
Meta meta(std::optional<std::string> poster, std::optional<std::string> description, std::optional<std::int32_t> year,
          std::vector<std::string> genres) {
  return Meta{.poster = std::move(poster), .description = std::move(description), .year = year, .genres = std::move(genres)};
}

// Kind and videos are fixed here, so comparing a whole Source also checks that the extractor marks
// it as Api and leaves its videos empty.
Source source(std::string id, std::string title, std::string url) {
  return Source{.id = std::move(id), .title = std::move(title), .url = std::move(url), .type = SourceKind::Api, .videos = {}};
}

// --- search and ongoing --------------------------------------------------------------------------

TEST_F(YummyFixture, SearchReadsEveryElementOfTheAnswer) {
  // The route is the bare path and also answers requests that carry a query. A wrong query would
  // therefore still get the fixture, which is why the tests check targets() as well.
  api.on("GET", "/anime", fixture_json(site, "search.json"));
  players::anilib::set_auth_token("secret-token");
  // Covers three kinds of escaping at once: М is sent as its UTF-8 bytes %D0%9C, the space as %20
  // and not as +, and the slash as %2F.
  std::string query = "Магия x/y";
  auto hits = block_on(extractor.search(query));
  // The token outlives the extractor call, so it is cleared before the first ASSERT. A failing
  // ASSERT leaves the test at once and would otherwise carry the token into later tests of the
  // same process.
  players::anilib::set_auth_token(std::nullopt);
  ASSERT_TRUE(hits) << hits.error().full();

  EXPECT_THAT(targets(), ElementsAre("/anime?q=%D0%9C%D0%B0%D0%B3%D0%B8%D1%8F%20x%2Fy&offset=0&limit=20"));
  EXPECT_FALSE(api.requests().at(0).header("Authorization")) << "the AniLib token goes to AniLib only";
  // An element without a readable id and title still yields a hit with empty strings, so the hits
  // stay one to one with the elements of the answer.
  EXPECT_THAT(*hits,
              ElementsAre(Search{.id = "123",
                                 .title = "Магическая битва",
                                 .meta = meta("https://img.yani.tv/posters/123/medium.jpg",
                                              "Юдзи Итадори вступает в школу магии.", 2020, {"Сёнэн", "Фэнтези"})},
                          Search{.id = "abc",
                                 .title = "",
                                 .meta = meta("https://img.yani.tv/posters/abc/big.jpg", std::nullopt, 2023, {})},
                          Search{.id = "", .title = "", .meta = Meta{}},
                          Search{.id = "7", .title = "Без постера", .meta = Meta{}}));
  EXPECT_THAT(korvel_test_http::events_of_type(log, "http.request"),
              ElementsAre("GET " + api.base_url() + "/anime?q=%D0%9C%D0%B0%D0%B3%D0%B8%D1%8F%20x%2Fy&offset=0&limit=20"));
}

// ElementsAre fixes the length too, so a title let through by mistake fails the test just as a
// missing one does. The poster /posters/1.jpg shows that a path with one leading slash is not
// joined to the site address.
TEST_F(YummyFixture, OngoingListsOnlyTitlesWithAnIntegerEpisodeCountAboveZero) {
  api.on("GET", "/anime/schedule", fixture_json(site, "schedule.json"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_TRUE(titles) << titles.error().full();
  EXPECT_THAT(targets(), ElementsAre("/anime/schedule"));
  EXPECT_THAT(*titles, ElementsAre(Ongoing{.id = "1", .title = "Идёт сейчас", .meta = meta("/posters/1.jpg", {}, 2024, {})},
                                   Ongoing{.id = "8", .title = "Ещё одна", .meta = meta("https://img.yani.tv/8.jpg", {}, {}, {})}));
}

TEST(YummyItemMeta, PosterYearDescriptionAndGenres) {
  struct Case {
    const char* item;
    Meta expected;
  };
  // A medium poster wins by being there at all: null or 5 gives no poster, and big is used only
  // when the medium key is absent. Only a leading // gains https:. A year may be an integer or a
  // string with an optional sign, but it must fit 32 signed bits, so 2147483647 is read and
  // 2147483648 is not. An empty description counts as absent whereas an empty poster is kept, and
  // a genre counts only as an object with a string title.
  const Case cases[] = {
      {R"({"poster":{"medium":"//a/m.jpg","big":"//a/b.jpg"}})", meta("https://a/m.jpg", {}, {}, {})},
      {R"({"poster":{"medium":"/a/m.jpg"}})", meta("/a/m.jpg", {}, {}, {})},
      {R"({"poster":{"medium":"//"}})", meta("https://", {}, {}, {})},
      {R"({"poster":{"medium":"/"}})", meta("/", {}, {}, {})},
      {R"({"poster":{"medium":""}})", meta("", {}, {}, {})},
      {R"({"poster":{"medium":null,"big":"//a/b.jpg"}})", Meta{}},
      {R"({"poster":{"medium":5,"big":"//a/b.jpg"}})", Meta{}},
      {R"({"poster":{"big":"//a/b.jpg"}})", meta("https://a/b.jpg", {}, {}, {})},
      {R"({"poster":"//a/b.jpg"})", Meta{}},
      {R"({"year":"2023"})", meta({}, {}, 2023, {})},
      {R"({"year":2023})", meta({}, {}, 2023, {})},
      {R"({"year":"+2023"})", meta({}, {}, 2023, {})},
      {R"({"year":"-44"})", meta({}, {}, -44, {})},
      {R"({"year":"2147483647"})", meta({}, {}, 2147483647, {})},
      {R"({"year":"2023 "})", Meta{}},
      {R"({"year":2023.0})", Meta{}},
      {R"({"year":""})", Meta{}},
      {R"({"year":"abc"})", Meta{}},
      {R"({"year":2147483648})", Meta{}},
      {R"({"year":true})", Meta{}},
      {R"({"description":""})", Meta{}},
      {R"({"description":"Текст"})", meta({}, "Текст", {}, {})},
      {R"({"description":5})", Meta{}},
      {R"({"genres":[{"title":"A"},{"name":"B"},"C",{"title":5}]})", meta({}, {}, {}, {"A"})},
      {R"({"genres":"A"})", Meta{}},
      {R"("a string")", Meta{}},
      {R"([{"year":"2023"}])", Meta{}},
  };
  for (const auto& c : cases) EXPECT_EQ(yummy::item_meta(parse(c.item)), c.expected) << c.item;
}

// --- anime and sources ---------------------------------------------------------------------------

TEST_F(YummyFixture, AnimeTakesTheDetailsThenOneEpisodePerNumberInAscendingOrder) {
  api.on("GET", "/anime", fixture_json(site, "details.json"));
  api.on("GET", "/anime/123/videos", fixture_json(site, "videos.json"));
  std::string id = "123";
  auto anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_THAT(targets(), ElementsAre("/anime?ids=123", "/anime/123/videos"));
  // The three entries for number 1 collapse into one episode, and number 4, which has no playable
  // entry, gets none. Sources stay empty here because they are fetched separately through
  // sources() with the episode id.
  EXPECT_EQ(*anime, (Anime{.id = "123",
                           .title = "Магическая битва",
                           .description = "Юдзи Итадори вступает в школу магии.",
                           .poster = "https://img.yani.tv/posters/123/medium.jpg",
                           .episodes = {
                               Episode{.id = "123:1", .title = "", .num = 1, .sources = {}},
                               Episode{.id = "123:2", .title = "", .num = 2, .sources = {}},
                               Episode{.id = "123:3", .title = "", .num = 3, .sources = {}},
                           }}));
}

TEST_F(YummyFixture, AnimeOfATitleWithoutDescriptionPosterOrVideos) {
  // The details answer with id 5, yet the record and the episode ids are built from the id that
  // was asked for.
  api.on("GET", "/anime", FixtureResponse::json(R"({"response":[{"anime_id":5,"description":""}]})"));
  // The response is an object keyed by "0" instead of an array. That counts as having no videos,
  // so the title comes back without episodes and without an error.
  api.on("GET", "/anime/a%20b/videos", FixtureResponse::json(R"({"response":{"0":{"iframe_url":"//x","number":1}}})"));
  std::string id = "a b";
  auto anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_THAT(targets(), ElementsAre("/anime?ids=a%20b", "/anime/a%20b/videos"));
  EXPECT_EQ(*anime, (Anime{.id = "a b", .title = "", .description = "", .poster = "", .episodes = {}}));
}

TEST_F(YummyFixture, SourcesAreTheEpisodesEntriesInAnswerOrder) {
  api.on("GET", "/anime/123/videos", fixture_json(site, "videos.json"));
  struct Case {
    std::string episode_id;
    std::vector<Source> expected;
  };
  // A source id is title, episode number and position, and the position counts from 0 within the
  // episode. It is built from the parsed number, not from the text given: 123:+3 yields 123:3:0.
  // An episode that does not occur gives an empty list, not an error.
  const Case cases[] = {
      {"123:1",
       {source("123:1:0", "AniLibria", "https://kodik.info/seria/903/hash/720p"),
        source("123:1:1", "AniDUB", "https://aniboom.one/embed/904"),
        source("123:1:2", "", "https://kodik.info/seria/908/hash/720p")}},
      {"123:2", {source("123:2:0", "AniLibria", "https://kodik.info/seria/901/hash/720p")}},
      {"123:+3", {source("123:3:0", "???", "https://video.sibnet.ru/shell.php?videoid=906")}},
      {"123:4", {}},  // only a host no player resolves
      {"123:9", {}},
  };
  for (const auto& c : cases) {
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_TRUE(sources) << c.episode_id << ": " << sources.error().full();
    EXPECT_EQ(*sources, c.expected) << c.episode_id;
  }
  // Five cases make five requests, even though all of them ask for the same title.
  EXPECT_EQ(api.count("/anime/123/videos"), std::size(cases)) << "fetched anew for every call";
}

TEST(YummyGroupVideos, NumbersUrlsAndDubbings) {
  // Each row tries one way to write a number, a url or a dubbing. Rows without a usable url or
  // number are meant to vanish, and the last row repeats the first to show that duplicates stay.
  auto videos = parse(R"([
    {"iframe_url":"//h/a","number":"1","data":{"dubbing":"D"}},
    {"iframe_url":"https://alloha.tv/1","number":"1","data":{"dubbing":"D"}},
    {"iframe_url":"//h/b","number":1,"data":{"dubbing":5}},
    {"iframe_url":"//h/c","number":"1.9"},
    {"iframe_url":"//h/d","number":null},
    {"iframe_url":"//h/e","number":""},
    {"iframe_url":"//h/f","number":"1-2"},
    {"iframe_url":"//h/g","number":" 1"},
    {"iframe_url":"//h/h"},
    {"iframe_url":"/h/i","number":"-2","data":{"dubbing":""}},
    {"iframe_url":"x","number":0.5},
    {"iframe_url":"//h/k","number":1e10},
    {"iframe_url":"//h/l","number":"1E1"},
    {"iframe_url":"//h/m","number":"nan"},
    {"iframe_url":"//h/n","number":"-Infinity"},
    {"iframe_url":"","number":"1"},
    {"iframe_url":null,"number":"1"},
    {"number":"1"},
    "//h/o",
    {"iframe_url":"//h/a","number":"1","data":{"dubbing":"D"}}
  ])");
  yummy::Grouping expected = {
      {0,
       {source("t:0:0", "", "/h/i"), source("t:0:1", "???", "x"), source("t:0:2", "???", "https://h/m"),
        source("t:0:3", "???", "https://h/n")}},
      {1,
       {source("t:1:0", "D", "https://h/a"), source("t:1:1", "???", "https://h/b"), source("t:1:2", "???", "https://h/c"),
        source("t:1:3", "D", "https://h/a")}},
      {10, {source("t:10:0", "???", "https://h/l")}},
      {4294967295u, {source("t:4294967295:0", "???", "https://h/k")}},
  };
  EXPECT_EQ(yummy::group_videos("t", &videos), expected);

  // Only an array is read as a list of videos. A single video object is not treated as a list of
  // one.
  for (const char* shape : {R"({"iframe_url":"//h/a","number":1})", "null", R"("x")", "{}"}) {
    auto value = parse(shape);
    EXPECT_TRUE(yummy::group_videos("t", &value).empty()) << shape;
  }
  EXPECT_TRUE(yummy::group_videos("t", nullptr).empty());
}

TEST_F(YummyFixture, EpisodeIdsThatDoNotReadFailBeforeAnyRequest) {
  struct Case {
    std::string episode_id;
    std::vector<std::string> chain;
  };
  // The id is split at its first colon, so 123:1:0 has the number text 1:0 and fails on the second
  // colon. Without a colon there is one message quoting the id; a bad number adds the parser's
  // reason as a second link. The last row is one more than an unsigned 32-bit number can hold.
  const Case cases[] = {
      {"123", {"yummy_anime: bad episode id `123`"}},
      {"", {"yummy_anime: bad episode id ``"}},
      {"123:", {"yummy_anime: bad episode number", "cannot parse integer from empty string"}},
      {"123:abc", {"yummy_anime: bad episode number", "invalid digit found in string"}},
      {"123:1:0", {"yummy_anime: bad episode number", "invalid digit found in string"}},
      {"123:-1", {"yummy_anime: bad episode number", "invalid digit found in string"}},
      {"123:+", {"yummy_anime: bad episode number", "invalid digit found in string"}},
      {"123:4294967296", {"yummy_anime: bad episode number", "number too large to fit in target type"}},
  };
  for (const auto& c : cases) {
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_FALSE(sources) << c.episode_id;
    EXPECT_EQ(chain(sources.error()), c.chain) << c.episode_id;
  }
  // Checked once after the loop, so it covers every bad id above. It has to come before the valid
  // call below, which does send a request.
  EXPECT_TRUE(api.requests().empty());

  // The largest number, and an empty title id, still read.
  api.on("GET", "/anime//videos", FixtureResponse::json(R"({"response":[]})"));
  // With nothing before the colon the path keeps an empty segment, giving /anime//videos, so the
  // id is passed on without being judged.
  std::string empty_title = ":4294967295";
  auto sources = block_on(extractor.sources(empty_title));
  ASSERT_TRUE(sources) << sources.error().full();
  EXPECT_TRUE(sources->empty());
  EXPECT_THAT(targets(), ElementsAre("/anime//videos"));
}

// --- failures and odd answers ----------------------------------------------------------------------

TEST_F(YummyFixture, ScheduleAnsweredWithAnErrorStatus) {
  api.on("GET", "/anime/schedule", FixtureResponse::with_status(404, "nope"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_FALSE(titles);
  // chain() lists the outermost message first: the extractor's own context, then the client's
  // error with the full address and the status.
  EXPECT_THAT(chain(titles.error()),
              ElementsAre("yummy_anime: GET /anime/schedule", "GET " + api.base_url() + "/anime/schedule: HTTP 404 Not Found"));
}

TEST_F(YummyFixture, AnswersThatAreNotJsonOrDoNotArrive) {
  api.on("GET", "/anime", FixtureResponse::text("<html><body>" + std::string(200, 'x') + "</body></html>"));
  std::string query = "q";
  auto hits = block_on(extractor.search(query));
  ASSERT_FALSE(hits);
  auto messages = chain(hits.error());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "yummy_anime: GET /anime?q=q&offset=0&limit=20");
  // The message quotes just the first 80 characters of the body: <html><body> takes 12 of them,
  // which leaves 68 of the 200 x.
  EXPECT_EQ(messages[1], "GET " + api.base_url() + "/anime?q=q&offset=0&limit=20: invalid JSON (expected value at line 1 column 1): <html><body>" +
                             std::string(68, 'x'));

  api.on("GET", "/anime/schedule", FixtureResponse::with_status(503, "busy"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_FALSE(titles);
  EXPECT_THAT(chain(titles.error()), ElementsAre("yummy_anime: GET /anime/schedule",
                                                 "GET " + api.base_url() + "/anime/schedule: HTTP 503 Service Unavailable"));
  // A 503 is asked for again, and the error is returned only after the third attempt.
  EXPECT_EQ(api.count("/anime/schedule"), 3u);

  YummyAnime unreachable(test_client(), {.site = "https://yummy.example", .api = korvel_test_http::refused_url("")});
  auto refused = block_on(unreachable.ongoing());
  ASSERT_FALSE(refused);
  // Only the start of the inner message is fixed, so the wording of the connection failure itself
  // stays open.
  EXPECT_THAT(chain(refused.error()), testing::ElementsAre("yummy_anime: GET /anime/schedule", testing::StartsWith("GET request failed: ")));
}

TEST_F(YummyFixture, AnswersOfAnotherShapeGiveNoRecordsAndNoError) {
  for (const char* body : {"{}", "[]", R"({"response":{}})", R"({"response":null})", R"("response")", "5"}) {
    api.on("GET", "/anime", FixtureResponse::json(body));
    api.on("GET", "/anime/schedule", FixtureResponse::json(body));
    std::string query = "q";
    auto hits = block_on(extractor.search(query));
    ASSERT_TRUE(hits) << body << ": " << hits.error().full();
    EXPECT_TRUE(hits->empty()) << body;
    auto titles = block_on(extractor.ongoing());
    ASSERT_TRUE(titles) << body << ": " << titles.error().full();
    EXPECT_TRUE(titles->empty()) << body;

    // Drops the requests that search and ongoing have just made, so that targets() below sees
    // those of anime() alone.
    api.clear_requests();
    std::string id = "55";
    // The same bodies that mean an empty list for search and ongoing are an error here, because a
    // single title was asked for and there is no record to return.
    auto anime = block_on(extractor.anime(id));
    ASSERT_FALSE(anime) << body;
    EXPECT_THAT(chain(anime.error()), ElementsAre("yummy_anime: title 55 not found")) << body;
    EXPECT_THAT(targets(), ElementsAre("/anime?ids=55")) << "no videos request after the details failed";
  }
}

TEST_F(YummyFixture, AVideosFailureFailsTheWholeTitle) {
  api.on("GET", "/anime", fixture_json(site, "details.json"));
  api.on("GET", "/anime/123/videos", FixtureResponse::with_status(500, "down"));
  std::string id = "123";
  auto anime = block_on(extractor.anime(id));
  ASSERT_FALSE(anime);
  // The details were read without trouble, yet no partial record is returned: the failed videos
  // request decides the result.
  EXPECT_THAT(chain(anime.error()),
              ElementsAre("yummy_anime: videos", "GET " + api.base_url() + "/anime/123/videos: HTTP 500 Internal Server Error"));

  std::string episode = "123:1";
  auto sources = block_on(extractor.sources(episode));
  ASSERT_FALSE(sources);
  EXPECT_EQ(sources.error().message(), "yummy_anime: videos");

  // Registering the path again replaces the 500 answer. The body now breaks off inside an object,
  // so the failure moves from the status to the JSON parser while the outer message stays the
  // same.
  api.on("GET", "/anime/123/videos", FixtureResponse::json("{\"response\":[{\"iframe_url\":"));
  auto truncated = block_on(extractor.sources(episode));
  ASSERT_FALSE(truncated);
  EXPECT_THAT(chain(truncated.error()),
              ElementsAre("yummy_anime: videos", StartsWith("GET " + api.base_url() + "/anime/123/videos: invalid JSON (")));
}

}  // namespace
