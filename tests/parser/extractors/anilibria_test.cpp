// AniLibria against a fixture API: listings, a release with its episodes, the streams of one
// episode, the edge cases of reading releases, and every failure.
#include "parser/extractors/anilibria.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser;
using korvel_parser::extractors::anilibria::Anilibria;
using testing::ElementsAre;
using testing::StartsWith;
namespace anilibria = korvel_parser::extractors::anilibria;

// Names the fixture directory that fixture_json reads the recorded answers from.
constexpr std::string_view site = "anilibria";

// GoogleTest builds a new fixture object for each TEST_F, so routes and recorded requests never
// carry over between tests. The members are initialised in declaration order: server has to stay
// first, because both extractor and api are built from its base_url().
struct AnilibriaFixture : testing::Test {
  FixtureServer server;
  Anilibria extractor{test_client(), server.base_url()};
  std::string api = server.base_url() + "/api/v1";

  // Reduces the recorded requests to their targets, path plus query, in the order the server lists
  // them. Comparing the whole list shows both what was asked for and that nothing else was
  // requested.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
};

// Builds an expected Meta from positional values. An argument of {} means no value for the three
// optionals and an empty list for the genres, so a field a release lacks has to come back as
// nullopt, not as an empty string or zero.
Meta meta(std::optional<std::string> poster, std::optional<std::string> description, std::optional<std::int32_t> year,
          std::vector<std::string> genres) {
  return Meta{.poster = std::move(poster), .description = std::move(description), .year = year, .genres = std::move(genres)};
}

// --- listings ------------------------------------------------------------------------------------

TEST_F(AnilibriaFixture, SearchReadsEveryReleaseOfTheListing) {
  // The route is registered by path alone, while the recorded target keeps the query. A wrong
  // query would still get this answer, which is why the test compares the targets as well.
  server.on("GET", "/api/v1/anime/catalog/releases", fixture_json(site, "search.json"));
  std::string query = "Solo Leveling";
  auto hits = block_on(extractor.search(query));
  ASSERT_TRUE(hits) << hits.error().full();
  // The space of the query is percent-encoded as %20, while the brackets of the parameter name
  // f[search] go out literally.
  EXPECT_THAT(targets(), ElementsAre("/api/v1/anime/catalog/releases?f[search]=Solo%20Leveling"));
  const std::string& web = server.base_url();
  // Entries come back in listing order and none is dropped for missing data: an unreadable id or
  // title becomes an empty string. A poster that starts with "http" is kept as it is, any other
  // gets the server address in front, so an empty one turns into the bare base address.
  EXPECT_THAT(*hits,
              ElementsAre(Search{.id = "9000",
                                 .title = "Поднятие уровня в одиночку",
                                 .meta = meta(web + "/storage/releases/posters/9000/thumbnail.jpg",
                                              "Десять лет назад открылись Врата.", 2023, {"Экшен", "Фэнтези"})},
                          Search{.id = "9001", .title = "", .meta = meta("https://cdn.example.net/9001.jpg", {}, {}, {})},
                          Search{.id = "", .title = "", .meta = Meta{}},
                          Search{.id = "", .title = "Числовой постер", .meta = Meta{}},
                          Search{.id = "9003", .title = "Короткий постер", .meta = meta("http", {}, 2023, {})},
                          Search{.id = "9004", .title = "Пустой постер", .meta = meta(web, {}, {}, {})}));
}

// The airing listing shares its path with the search; only the query tells them apart.
TEST_F(AnilibriaFixture, OngoingAsksForTheAiringListing) {
  server.on("GET", "/api/v1/anime/catalog/releases", fixture_json(site, "ongoing.json"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_TRUE(titles) << titles.error().full();
  // The target is compared as one string, so the order of the parameters, the sorting and the
  // limit of 30 are all fixed here. A change to any of them in the extractor has to be made here
  // and in the 403 message expected further down.
  EXPECT_THAT(targets(),
              ElementsAre("/api/v1/anime/catalog/releases?f[publish_statuses]=IS_ONGOING&f[sorting]=FRESH_AT_DESC&limit=30"));
  // Relative posters are completed with the server address here just as in search results.
  EXPECT_THAT(*titles, ElementsAre(Ongoing{.id = "9100",
                                           .title = "Идущий сейчас",
                                           .meta = meta(server.base_url() + "/storage/9100/thumbnail.jpg",
                                                        "Выходит по субботам.", 2024, {"Комедия"})}));
}

// Separates two outcomes: valid JSON without a usable list is a success with no entries, while an
// HTTP error or broken JSON is a failure.
TEST_F(AnilibriaFixture, ListingsOfAnotherShapeAreEmptyAndFailuresReachTheCallerUnchanged) {
  // Each body parses as JSON but holds no array under "data": the member is absent, null or an
  // object, or the top level is an array or a number.
  for (const char* body : {"{}", R"({"data":null})", R"({"data":{"0":{"id":1}}})", "[]", "7"}) {
    // The same route is registered again on each pass and twice more after the loop; the test
    // relies on the newest answer replacing the one before it.
    server.on("GET", "/api/v1/anime/catalog/releases", FixtureResponse::json(body));
    std::string query;  // an empty query still searches
    auto hits = block_on(extractor.search(query));
    ASSERT_TRUE(hits) << body << ": " << hits.error().full();
    EXPECT_TRUE(hits->empty()) << body;
    auto titles = block_on(extractor.ongoing());
    ASSERT_TRUE(titles) << body << ": " << titles.error().full();
    EXPECT_TRUE(titles->empty()) << body;
  }
  // Request 0 is the search of the first pass. The parameter is sent with nothing after the equals
  // sign instead of being left out.
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/anime/catalog/releases?f[search]=");

  server.on("GET", "/api/v1/anime/catalog/releases", FixtureResponse::with_status(403, "forbidden"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_FALSE(titles);
  // The chain holds just the transport's message: listings add no "anilibria:" line of their own,
  // whereas a failing release gets one.
  EXPECT_THAT(chain(titles.error()),
              ElementsAre("GET " + api + "/anime/catalog/releases?f[publish_statuses]=IS_ONGOING&f[sorting]=FRESH_AT_DESC&limit=30: "
                                         "HTTP 403 Forbidden"));

  // The body breaks off inside the array, so the failure comes from parsing and not from the HTTP
  // status.
  server.on("GET", "/api/v1/anime/catalog/releases", FixtureResponse::json(R"({"data":[)"));
  std::string query = "x";
  auto hits = block_on(extractor.search(query));
  ASSERT_FALSE(hits);
  // Just the start is compared, because the text after the parenthesis is the detail of the JSON
  // error.
  EXPECT_THAT(hits.error().message(), StartsWith("GET " + api + "/anime/catalog/releases?f[search]=x: invalid JSON ("));
}

// Checks the two readers on parsed JSON directly, without a server, one member at a time so that a
// failing case points at a single rule.
TEST(AnilibriaReleases, IdsPostersAndMeta) {
  // This address is never requested; it only serves as the prefix for relative posters.
  Anilibria extractor(test_client(), "https://libria.example");
  struct Case {
    const char* release;
    std::string id;
    Meta expected;
  };
  const Case cases[] = {
      {R"({"id":9000})", "9000", Meta{}},
      {R"({"id":"9000"})", "9000", Meta{}},
      {R"({"id":true})", "", Meta{}},
      {R"({"id":-3})", "-3", Meta{}},
      {R"({"id":1.5})", "1.5", Meta{}},
      {R"({"poster":{"thumbnail":"/p.jpg"}})", "", meta("https://libria.example/p.jpg", {}, {}, {})},
      {R"({"poster":{"thumbnail":"https://cdn/p.jpg"}})", "", meta("https://cdn/p.jpg", {}, {}, {})},
      {R"({"poster":{"thumbnail":"http"}})", "", meta("http", {}, {}, {})},
      {R"({"poster":{"thumbnail":"htt"}})", "", meta("https://libria.examplehtt", {}, {}, {})},
      {R"({"poster":{"thumbnail":""}})", "", meta("https://libria.example", {}, {}, {})},
      {R"({"poster":{"thumbnail":12}})", "", Meta{}},
      {R"({"poster":{"src":"/only-src.jpg"}})", "", Meta{}},
      {R"({"year":2023})", "", meta({}, {}, 2023, {})},
      {R"({"year":-1})", "", meta({}, {}, -1, {})},
      {R"({"year":4294969319})", "", meta({}, {}, 2023, {})},
      {R"({"year":2023.0})", "", Meta{}},
      {R"({"year":"2023"})", "", Meta{}},
      {R"({"year":9223372036854775808})", "", Meta{}},
      {R"({"description":""})", "", Meta{}},
      {R"({"description":"Текст"})", "", meta({}, "Текст", {}, {})},
      {R"({"genres":[{"name":"A"},1,{"name":2},{"title":"B"}]})", "", meta({}, {}, {}, {"A"})},
      {R"({"genres":{"name":"A"}})", "", Meta{}},
      {R"(["id",9000])", "", Meta{}},
  };
  for (const auto& c : cases) {
    auto release = parse(c.release);
    // Both readers run on every case, so the poster, year and genre rows also show that a release
    // without an id reads as an empty one.
    EXPECT_EQ(anilibria::release_id(release), c.id) << c.release;
    EXPECT_EQ(extractor.release_meta(release), c.expected) << c.release;
  }
}

// --- a release and its episodes ------------------------------------------------------------------

TEST_F(AnilibriaFixture, AnimeSortsTheEpisodesByNumberKeepingTheAnswerOrderOfEqualOnes) {
  // The answer holds ordinals that are out of order, repeated, negative and fractional; the
  // expected list below shows what becomes of each.
  server.on("GET", "/api/v1/anime/releases/9000", fixture_json(site, "release.json"));
  std::string id = "9000";
  auto anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_THAT(targets(), ElementsAre("/api/v1/anime/releases/9000"));
  // Ordinals become unsigned numbers, so the negative one ends up as 0 and sorts first, and the
  // fractional one loses its fraction. The id is built from the converted number, which is why
  // both episodes numbered 2 share "9000:2". The poster comes from "src", where listings use
  // "thumbnail". The sources stay empty, as they are read by a separate call to sources().
  EXPECT_EQ(*anime, (Anime{.id = "9000",
                           .title = "Поднятие уровня в одиночку",
                           .description = "Десять лет назад открылись Врата.",
                           .poster = server.base_url() + "/storage/releases/posters/9000/src.jpg",
                           .episodes = {
                               Episode{.id = "9000:0", .title = "Отрицательный", .num = 0, .sources = {}},
                               Episode{.id = "9000:1", .title = "Я привык к этому", .num = 1, .sources = {}},
                               Episode{.id = "9000:2", .title = "", .num = 2, .sources = {}},
                               Episode{.id = "9000:2", .title = "Вторая, ещё раз", .num = 2, .sources = {}},
                               Episode{.id = "9000:3", .title = "Третья", .num = 3, .sources = {}},
                               Episode{.id = "9000:12", .title = "Дробный", .num = 12, .sources = {}},
                           }}));
}

TEST_F(AnilibriaFixture, AnimeBuildsIdsFromTheIdItWasGiven) {
  // The slash is escaped as %2F, so the id stays one path segment; unescaped it would ask for a
  // different path. The answer is the same release.json that the test above serves for 9000.
  server.on("GET", "/api/v1/anime/releases/a%2Fb", fixture_json(site, "release.json"));
  std::string id = "a/b";
  auto anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_EQ(anime->id, "a/b");
  // Without this check an empty list would let the loop below pass while testing nothing.
  ASSERT_FALSE(anime->episodes.empty());
  for (const auto& episode : anime->episodes) EXPECT_THAT(episode.id, StartsWith("a/b:"));

  // Members of other types leave fields empty; an answer that is no object gives a bare title.
  server.on("GET", "/api/v1/anime/releases/x",
            FixtureResponse::json(R"({"name":{"main":5},"description":null,"poster":{"src":7},"episodes":{"ordinal":1}})"));
  // The top level is an array, so the object inside it is not taken for an episode.
  server.on("GET", "/api/v1/anime/releases/y", FixtureResponse::json(R"([{"ordinal":1}])"));
  for (std::string other : {"x", "y"}) {
    // Both answers are valid JSON, so the call succeeds. The id comes from the argument and is the
    // one field that is filled.
    auto bare = block_on(extractor.anime(other));
    ASSERT_TRUE(bare) << bare.error().full();
    EXPECT_EQ(*bare, (Anime{.id = other, .title = "", .description = "", .poster = "", .episodes = {}}));
  }
}

// Covers the conversion of one element to an episode, where nullopt means that the element gives
// no episode.
TEST(AnilibriaEpisodes, OrdinalsToNumbers) {
  struct Case {
    const char* element;
    std::optional<Episode> expected;
  };
  // Numbers are cut to their whole part and clamped to the unsigned 32-bit range: 12.5 gives 12,
  // -2 gives 0 and 5000000000 gives 4294967295. The ordinal has to be a JSON number, so "7" in
  // quotes gives nothing. A name of the wrong type costs only the title, not the episode.
  const Case cases[] = {
      {R"({"ordinal":7,"name":"Семь"})", Episode{.id = "t:7", .title = "Семь", .num = 7, .sources = {}}},
      {R"({"ordinal":12.5})", Episode{.id = "t:12", .title = "", .num = 12, .sources = {}}},
      {R"({"ordinal":-2,"name":5})", Episode{.id = "t:0", .title = "", .num = 0, .sources = {}}},
      {R"({"ordinal":5000000000})", Episode{.id = "t:4294967295", .title = "", .num = 4294967295u, .sources = {}}},
      {R"({"ordinal":"7"})", std::nullopt},
      {R"({"name":"Без номера"})", std::nullopt},
      {R"(7)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(anilibria::episode_from_json("t", parse(c.element)), c.expected) << c.element;
}

// --- sources -------------------------------------------------------------------------------------

TEST_F(AnilibriaFixture, SourcesGiveTheEpisodesPlaylistsAsOneSource) {
  server.on("GET", "/api/v1/anime/releases/9000", fixture_json(site, "release.json"));
  // Builds the single source expected for an episode. Its id is the episode id plus ":0", its url
  // is the API root and not a stream, and the stream addresses sit in the videos.
  auto source = [&](std::string id, std::vector<Video> videos) {
    return Source{.id = std::move(id), .title = "Aniliberty", .url = api, .type = SourceKind::Api, .videos = std::move(videos)};
  };
  struct Case {
    std::string episode_id;
    Source expected;
  };
  // The part after the colon is read as a number and compared with the ordinal in the release,
  // before any clamping or cutting, so -2 and 12.5 are found. "3.0" finds ordinal 3, yet the
  // source id keeps the text as it was given. Videos go from the lowest quality to the highest,
  // and an episode without streams still gives a source, with an empty list.
  const Case cases[] = {
      {"9000:1", source("9000:1:0", {video("https://cache.libria.fun/videos/9000/1/480/index.m3u8", 480, StreamKind::Hls),
                                     video("https://cache.libria.fun/videos/9000/1/720/index.m3u8", 720, StreamKind::Hls),
                                     video("https://cache.libria.fun/videos/9000/1/1080/index.m3u8", 1080, StreamKind::Hls)})},
      // The first of two episodes with one ordinal; relative addresses stay as they are.
      {"9000:2", source("9000:2:0", {video("/videos/9000/2/720/index.m3u8", 720, StreamKind::Hls),
                                     video("/videos/9000/2/1080/index.m3u8", 1080, StreamKind::Hls)})},
      {"9000:3.0", source("9000:3.0:0", {video("https://cache.libria.fun/videos/9000/3/480/index.m3u8", 480, StreamKind::Hls),
                                         video("https://cache.libria.fun/videos/9000/3/720/index.m3u8", 720, StreamKind::Hls),
                                         video("https://cache.libria.fun/videos/9000/3/1080/index.m3u8", 1080, StreamKind::Hls)})},
      {"9000:-2", source("9000:-2:0", {})},
      {"9000:12.5", source("9000:12.5:0", {})},
  };
  for (const auto& c : cases) {
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_TRUE(sources) << c.episode_id << ": " << sources.error().full();
    EXPECT_THAT(*sources, ElementsAre(c.expected)) << c.episode_id;
  }
  // One request per call: each lookup fetches the release again and nothing is kept between calls.
  // Adding a cache to the extractor would break this count.
  EXPECT_EQ(server.count("/api/v1/anime/releases/9000"), std::size(cases));
}

// The checks run from cheap to costly: the form of the id, then the ordinal, then the request,
// then the search for the episode. The expected targets show how far each case got.
TEST_F(AnilibriaFixture, SourcesFailuresInTheOrderTheyAreTested) {
  server.on("GET", "/api/v1/anime/releases/9000", fixture_json(site, "release.json"));
  server.on("GET", "/api/v1/anime/releases/", FixtureResponse::json(R"({"episodes":[{"ordinal":12}]})"));
  // A release answered as an array has no episodes, so it ends as "not found" and not as a reading
  // failure.
  server.on("GET", "/api/v1/anime/releases/flat", FixtureResponse::json(R"([{"ordinal":12}])"));
  server.on("GET", "/api/v1/anime/releases/gone", FixtureResponse::with_status(404, "{}"));
  const std::string gone = "GET " + api + "/anime/releases/gone: HTTP 404 Not Found";
  struct Case {
    std::string episode_id;
    // Messages from the outermost context to the root cause, in the order chain() returns them.
    std::vector<std::string> chain;
    // An empty list means the id was refused before anything was requested.
    std::vector<std::string> targets;
  };
  // The id is split at its first colon and the whole rest has to be a number, so "12:1" is a bad
  // ordinal. Messages print the parsed number, not the text: "13.50" becomes 13.5 and "1e20" is
  // written out in full. Infinity parses as a number too, so "inf" goes as far as the request and
  // is then not found.
  const Case cases[] = {
      {"9000", {"anilibria: bad episode id `9000`"}, {}},
      {"9000:x", {"anilibria: bad ordinal"}, {}},
      {"9000:12:1", {"anilibria: bad ordinal"}, {}},
      {"9000:", {"anilibria: bad ordinal"}, {}},
      {"9000:13", {"anilibria: episode 13 not found"}, {"/api/v1/anime/releases/9000"}},
      {"9000:13.50", {"anilibria: episode 13.5 not found"}, {"/api/v1/anime/releases/9000"}},
      {"9000:1.5", {"anilibria: episode 1.5 not found"}, {"/api/v1/anime/releases/9000"}},
      {"9000:12", {"anilibria: episode 12 not found"}, {"/api/v1/anime/releases/9000"}},
      {"9000:1e20", {"anilibria: episode 100000000000000000000 not found"}, {"/api/v1/anime/releases/9000"}},
      {"9000:inf", {"anilibria: episode inf not found"}, {"/api/v1/anime/releases/9000"}},
      {"flat:12", {"anilibria: episode 12 not found"}, {"/api/v1/anime/releases/flat"}},
      {"gone:1", {"anilibria: release gone", gone}, {"/api/v1/anime/releases/gone"}},
  };
  for (const auto& c : cases) {
    // The log has to be emptied for each case, or the targets of earlier cases would be counted in
    // this one.
    server.clear_requests();
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_FALSE(sources) << c.episode_id;
    EXPECT_EQ(chain(sources.error()), c.chain) << c.episode_id;
    EXPECT_EQ(targets(), c.targets) << c.episode_id;
  }

  // An empty release id is asked for as it is.
  server.clear_requests();
  // The colon is there and 12 is a number, so the id passes both checks although its release part
  // is empty.
  std::string empty_release = ":12";
  auto sources = block_on(extractor.sources(empty_release));
  ASSERT_TRUE(sources) << sources.error().full();
  EXPECT_THAT(targets(), ElementsAre("/api/v1/anime/releases/"));
  // The matching episode lists no streams, so the source has no videos, and its id keeps the empty
  // release part: ":12:0".
  EXPECT_THAT(*sources, ElementsAre(Source{.id = ":12:0", .title = "Aniliberty", .url = api, .type = SourceKind::Api, .videos = {}}));
}

TEST_F(AnilibriaFixture, AReleaseThatFailsFailsTheTitle) {
  // An HTML page in place of JSON, so the request itself succeeds and the reading fails.
  server.on("GET", "/api/v1/anime/releases/9000", FixtureResponse::json("<!doctype html>"));
  std::string id = "9000";
  auto anime = block_on(extractor.anime(id));
  ASSERT_FALSE(anime);
  auto messages = chain(anime.error());
  // Has to stop the test on a mismatch, since the lines below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  // The outer message names the release; the inner one, checked next, tells which request failed
  // and why.
  EXPECT_EQ(messages[0], "anilibria: release 9000");
  EXPECT_THAT(messages[1], StartsWith("GET " + api + "/anime/releases/9000: invalid JSON ("));
  // The message ends with the body that was received. Only the parser's own wording between the
  // two checked ends is left open.
  EXPECT_THAT(messages[1], testing::EndsWith("): <!doctype html>"));
}

}  // namespace
