// AnimeVost against a fixture API: the latest list, the search form, the playlist as episodes
// and as one episode's videos, the edge cases of reading items, and every failure.
#include "parser/extractors/animevost.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser;
using korvel_parser::extractors::animevost::Animevost;
using testing::ElementsAre;
using testing::StartsWith;
namespace animevost = korvel_parser::extractors::animevost;

// The folder name that fixture_json is given for this extractor's answers.
constexpr std::string_view site = "animevost";

// Members are built from top to bottom, so the server has to stand above the extractor and the
// base address, which both ask it for its URL. The extractor gets the bare address and adds /v1
// itself; base spells that prefix out for comparing error messages. Each TEST_F runs on a new
// object, so routes and recorded requests start empty.
struct AnimevostFixture : testing::Test {
  FixtureServer server;
  Animevost extractor{test_client(), server.base_url()};
  std::string base = server.base_url() + "/v1";

  // The method is part of each entry, so a POST sent in place of a GET fails the comparison.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// Passing {} for an optional means the value is absent, which differs from an empty text: a
// description of "" and one that is not there compare as unequal.
Meta meta(std::optional<std::string> poster, std::optional<std::string> description, std::optional<std::int32_t> year,
          std::vector<std::string> genres) {
  return Meta{.poster = std::move(poster), .description = std::move(description), .year = year, .genres = std::move(genres)};
}

// --- lists ---------------------------------------------------------------------------------------

TEST_F(AnimevostFixture, OngoingReadsTheLatestList) {
  server.on("GET", "/v1/last", fixture_json(site, "last.json"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_TRUE(titles) << titles.error().full();
  EXPECT_THAT(targets(), ElementsAre("GET /v1/last?page=1&quantity=20"));
  // An id comes out as text whether the item holds a number or a string. An item without an id, or
  // without anything else, still takes its place in the list with empty fields, so the result is
  // as long as the answer.
  EXPECT_THAT(*titles,
              ElementsAre(Ongoing{.id = "3090",
                                  .title = "Ванпанчмен /One Punch Man [1-12 из 12]",
                                  .meta = meta("https://animevost.org/uploads/posts/3090.jpg",
                                               "Сайтама побеждает любого противника одним ударом.", 2015,
                                               {"комедия", "пародия", "фантастика"})},
                          Ongoing{.id = "3091", .title = "Строковый id", .meta = meta({}, {}, {}, {"драма"})},
                          Ongoing{.id = "", .title = "Без id", .meta = meta({}, "", {}, {})},
                          Ongoing{.id = "", .title = "", .meta = Meta{}}));
}

TEST_F(AnimevostFixture, SearchPostsTheQueryAsAFormField) {
  server.on("POST", "/v1/search", fixture_json(site, "search.json"));
  // The spaces at both ends are there to show that the query is sent as given, not trimmed.
  std::string query = " Ванпанчмен & co ";
  auto hits = block_on(extractor.search(query));
  ASSERT_TRUE(hits) << hits.error().full();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/search");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Form encoding, unlike a URL path, writes a space as a plus sign. The & becomes %26, or it
  // would start a second field and cut the name short.
  EXPECT_EQ(requests[0].body, "name=+%D0%92%D0%B0%D0%BD%D0%BF%D0%B0%D0%BD%D1%87%D0%BC%D0%B5%D0%BD+%26+co+");
  EXPECT_THAT(*hits, ElementsAre(Search{.id = "3090",
                                        .title = "Ванпанчмен /One Punch Man [1-12 из 12]",
                                        .meta = meta("https://animevost.org/uploads/posts/3090.jpg",
                                                     "Сайтама побеждает любого противника одним ударом.", 2015,
                                                     {"комедия", "пародия"})}));
}

TEST_F(AnimevostFixture, SearchAnswersOtherThanAList) {
  std::string query = "x";

  // Not found: an empty list, whatever the body holds.
  server.on("POST", "/v1/search", FixtureResponse::with_status(404, "<html>not found</html>"));
  // The body here is HTML, which under status 200 makes the same call fail further down. So a 404
  // has to be recognised by its status before the body is parsed.
  auto none = block_on(extractor.search(query));
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());

  // Any other status is read as JSON all the same.
  server.on("POST", "/v1/search", [](const FixtureRequest&) {
    // json() builds the response, and the status is then changed by hand to get an error code with
    // a readable body.
    auto response = FixtureResponse::json(R"({"data":[{"id":1,"title":"T"}]})");
    response.status = 400;
    return response;
  });
  auto hits = block_on(extractor.search(query));
  ASSERT_TRUE(hits) << hits.error().full();
  EXPECT_THAT(*hits, ElementsAre(Search{.id = "1", .title = "T", .meta = Meta{}}));

  // Valid JSON without an array under "data" counts as no hits: the key is absent, null or an
  // object, or the whole body is an array.
  for (const char* body : {"{}", R"({"data":null})", R"({"data":{"id":1}})", "[]"}) {
    server.on("POST", "/v1/search", FixtureResponse::json(body));
    auto empty = block_on(extractor.search(query));
    ASSERT_TRUE(empty) << body << ": " << empty.error().full();
    EXPECT_TRUE(empty->empty()) << body;
  }

  // An error page with status 200 is no list.
  server.on("POST", "/v1/search", FixtureResponse::text("<html><body>Ошибка</body></html>"));
  auto page = block_on(extractor.search(query));
  ASSERT_FALSE(page);
  EXPECT_THAT(chain(page.error()), ElementsAre("error decoding response body", "expected value at line 1 column 1"));
}

// item_id and item_meta are called directly on parsed items, so no server is needed.
TEST(AnimevostItems, IdsYearsGenresAndTheRest) {
  struct Case {
    const char* item;
    std::string id;
    Meta expected;
  };
  // A year counts just as text: surrounding white space goes, including U+00A0 and U+3000, a sign
  // may lead, and the rest must be digits that fit 32 signed bits, so 2147483648 is one too many.
  // A number 2015 is ignored. Genres are cut at commas, trimmed, and empty pieces dropped: " a ,
  // ,b,, c ," leaves a, b, c. A value of the wrong type reads as absent, and so does the whole of
  // an item that is no object.
  const Case cases[] = {
      {R"({"id":3090})", "3090", Meta{}},
      {R"({"id":"x-1"})", "x-1", Meta{}},
      {R"({"id":null})", "", Meta{}},
      {R"({"id":[1]})", "", Meta{}},
      {R"({"year":" 2015 "})", "", meta({}, {}, 2015, {})},
      {R"({"year":"\u00a02015\u3000"})", "", meta({}, {}, 2015, {})},
      {R"({"year":"+2015"})", "", meta({}, {}, 2015, {})},
      {R"({"year":"-2015"})", "", meta({}, {}, -2015, {})},
      {R"({"year":"2015 год"})", "", Meta{}},
      {R"({"year":"20 15"})", "", Meta{}},
      {R"({"year":"2147483648"})", "", Meta{}},
      {R"({"year":2015})", "", Meta{}},
      {R"({"year":""})", "", Meta{}},
      {R"({"genre":" a , ,b,, c ,"})", "", meta({}, {}, {}, {"a", "b", "c"})},
      {R"({"genre":""})", "", Meta{}},
      {R"({"genre":["a"]})", "", Meta{}},
      {R"({"urlImagePreview":"/p.jpg","description":"D"})", "", meta("/p.jpg", "D", {}, {})},
      {R"({"urlImagePreview":5,"description":false})", "", Meta{}},
      {R"("3090")", "", Meta{}},
  };
  // Both readers run on each item, so a case about the year also checks that the id stays empty,
  // and the other way round.
  for (const auto& c : cases) {
    auto item = parse(c.item);
    EXPECT_EQ(animevost::item_id(item), c.id) << c.item;
    EXPECT_EQ(animevost::item_meta(item), c.expected) << c.item;
  }
}

// --- the playlist --------------------------------------------------------------------------------

TEST_F(AnimevostFixture, AnimeNumbersThePlaylistInItsOrder) {
  server.on("POST", "/v1/playlist", fixture_json(site, "playlist.json"));
  std::string id = "3090";
  auto anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  // One request serves the whole call. The playlist brings no title, description or poster, so
  // those stay empty in the value expected below.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/playlist");
  EXPECT_EQ(requests[0].body, "id=3090");
  // Numbers follow the position in the answer, starting from 1, and an episode id is the anime id,
  // a colon and that number. Entries without a name are numbered as well; skipping them would
  // shift the ids after them, and sources() looks entries up by the same position.
  EXPECT_EQ(*anime, (Anime{.id = "3090",
                           .title = "",
                           .description = "",
                           .poster = "",
                           .episodes = {
                               Episode{.id = "3090:1", .title = "1 серия", .num = 1, .sources = {}},
                               Episode{.id = "3090:2", .title = "2 серия", .num = 2, .sources = {}},
                               Episode{.id = "3090:3", .title = "3 серия", .num = 3, .sources = {}},
                               Episode{.id = "3090:4", .title = "", .num = 4, .sources = {}},
                               Episode{.id = "3090:5", .title = "", .num = 5, .sources = {}},
                           }}));

  // An empty playlist is a title without episodes, not a failure.
  server.on("POST", "/v1/playlist", FixtureResponse::json(R"({"data":[]})"));
  auto bare = block_on(extractor.anime(id));
  ASSERT_TRUE(bare) << bare.error().full();
  EXPECT_TRUE(bare->episodes.empty());
}

TEST_F(AnimevostFixture, SourcesAreOneReleaseWithTheEntrysVideos) {
  server.on("POST", "/v1/playlist", fixture_json(site, "playlist.json"));
  // The id is the episode id as the caller wrote it with ":0" added, and the url is the bare
  // server address without /v1.
  auto source = [&](std::string id, std::vector<Video> videos) {
    return Source{.id = std::move(id), .title = "Animevost", .url = server.base_url(), .type = SourceKind::Api, .videos = std::move(videos)};
  };
  // The lower quality comes first. The address with 720 in its path is expected as 480, so the
  // height is not taken from the path.
  const std::vector<Video> first = {video("https://video.aniland.org/720/2147415484.mp4", 480, StreamKind::Direct),
                                    video("https://video.aniland.org/2147415484.mp4", 720, StreamKind::Direct)};
  struct Case {
    std::string episode_id;
    Source expected;
  };
  // Index 0 gives the first entry just as 1 does. "+01" is read as 1 as well, yet the source id
  // keeps the spelling "+01". Entries 3 and 4 exist without videos: they give one source with an
  // empty video list, which differs from an index past the end of the playlist, which fails.
  const Case cases[] = {
      {"3090:1", source("3090:1:0", first)},
      {"3090:0", source("3090:0:0", first)},
      {"3090:+01", source("3090:+01:0", first)},
      {"3090:2", source("3090:2:0", {video("https://video.aniland.org/2147415485.mp4", 720, StreamKind::Direct)})},
      {"3090:3", source("3090:3:0", {})},
      {"3090:4", source("3090:4:0", {})},
      {"3090:5", source("3090:5:0", {video("https://video.aniland.org/720/2147415487.mp4", 480, StreamKind::Direct)})},
  };
  for (const auto& c : cases) {
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_TRUE(sources) << c.episode_id << ": " << sources.error().full();
    EXPECT_THAT(*sources, ElementsAre(c.expected)) << c.episode_id;
  }
  // The index stays on this side: each call posts the anime id alone and picks the entry out of
  // the answer.
  for (const auto& request : server.requests()) EXPECT_EQ(request.body, "id=3090");
}

TEST_F(AnimevostFixture, SourcesFailures) {
  server.on("POST", "/v1/playlist", fixture_json(site, "playlist.json"));
  struct Case {
    std::string episode_id;
    std::vector<std::string> chain;
    std::size_t requests;
  };
  // The id is cut at its first colon, so "3090:1:2" leaves "1:2" as the index, which is no number.
  // Cutting at the last colon would leave a good index 2. 18446744073709551615 is the largest
  // unsigned 64-bit value: it is parsed, asks for the playlist and finds no such entry, while one
  // more is refused with no request sent.
  const Case cases[] = {
      {"3090", {"animevost: bad episode id `3090`"}, 0},
      {"3090:", {"animevost: bad episode index", "cannot parse integer from empty string"}, 0},
      {"3090:abc", {"animevost: bad episode index", "invalid digit found in string"}, 0},
      {"3090:+", {"animevost: bad episode index", "invalid digit found in string"}, 0},
      {"3090:-1", {"animevost: bad episode index", "invalid digit found in string"}, 0},
      {"3090:1:2", {"animevost: bad episode index", "invalid digit found in string"}, 0},
      {"3090:18446744073709551616", {"animevost: bad episode index", "number too large to fit in target type"}, 0},
      {"3090:6", {"animevost: episode 6 not in playlist"}, 1},
      {"3090:18446744073709551615", {"animevost: episode 18446744073709551615 not in playlist"}, 1},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    auto sources = block_on(extractor.sources(c.episode_id));
    ASSERT_FALSE(sources) << c.episode_id;
    EXPECT_EQ(chain(sources.error()), c.chain) << c.episode_id;
    // Tells the two groups apart: a malformed id fails before the network is used, an index out of
    // range only after the playlist was read.
    EXPECT_EQ(server.requests().size(), c.requests) << c.episode_id;
  }
}

TEST_F(AnimevostFixture, PlaylistErrorsAndAnswersThatAreNotJson) {
  std::string id = "404404";
  std::string episode = "404404:1";

  // The same answer gives two different failures. anime() passes on the server's error text, while
  // sources() looks for the entry, finds none and says so.
  server.on("POST", "/v1/playlist", fixture_json(site, "playlist_error.json"));
  auto anime = block_on(extractor.anime(id));
  ASSERT_FALSE(anime);
  EXPECT_THAT(chain(anime.error()), ElementsAre("animevost: Такого аниме нет"));
  auto sources = block_on(extractor.sources(episode));
  ASSERT_FALSE(sources);
  EXPECT_THAT(chain(sources.error()), ElementsAre("animevost: episode 1 not in playlist"));

  // The status is not looked at: a JSON body is the answer.
  server.on("POST", "/v1/playlist", [](const FixtureRequest&) {
    auto response = FixtureResponse::json(R"({"error":"Ошибка сервера"})");
    response.status = 501;
    return response;
  });
  anime = block_on(extractor.anime(id));
  ASSERT_FALSE(anime);
  EXPECT_EQ(anime.error().message(), "animevost: Ошибка сервера");

  // An "error" that is no text is no error: the title simply has no episodes.
  server.on("POST", "/v1/playlist", FixtureResponse::json(R"({"error":true})"));
  // anime is assigned anew here and below, so each check looks at the latest answer.
  anime = block_on(extractor.anime(id));
  ASSERT_TRUE(anime) << anime.error().full();
  EXPECT_TRUE(anime->episodes.empty());

  // An HTML page, JSON that breaks off, and an empty body. All three give the same two outer
  // messages; the third is the parser's own and differs with the body, so just its presence is
  // checked.
  for (const char* body : {"<html>502 Bad Gateway</html>", "[{\"name\":", ""}) {
    server.on("POST", "/v1/playlist", FixtureResponse::text(body));
    anime = block_on(extractor.anime(id));
    ASSERT_FALSE(anime) << body;
    auto messages = chain(anime.error());
    ASSERT_EQ(messages.size(), 3u) << body;
    EXPECT_EQ(messages[0], "animevost: playlist is not JSON");
    EXPECT_EQ(messages[1], "error decoding response body");
    // Here sources() does report the playlist itself, unlike with the error object above: that one
    // was valid JSON, this is none.
    sources = block_on(extractor.sources(episode));
    ASSERT_FALSE(sources) << body;
    EXPECT_EQ(sources.error().message(), "animevost: playlist is not JSON");
  }
}

TEST_F(AnimevostFixture, RequestFailuresReachTheCallerUnchanged) {
  server.on("GET", "/v1/last", FixtureResponse::with_status(502, "bad gateway"));
  auto titles = block_on(extractor.ongoing());
  ASSERT_FALSE(titles);
  // A single message in the chain: the client's error goes through with no context added by the
  // extractor.
  EXPECT_THAT(chain(titles.error()), ElementsAre("GET " + base + "/last?page=1&quantity=20: HTTP 502 Bad Gateway"));
  // A 502 on a GET is tried three times in all before the error is returned.
  EXPECT_EQ(server.count("/v1/last"), 3u);

  // A protection wall in front of the form is not retried.
  server.on("POST", "/v1/search", FixtureResponse::with_status(403, "blocked").header("Server", "ddos-guard"));
  std::string query = "x";
  auto hits = block_on(extractor.search(query));
  ASSERT_FALSE(hits);
  EXPECT_THAT(chain(hits.error()),
              ElementsAre("POST form request failed: DDoS protection detected (Server: ddos-guard): HTTP 403"));
  EXPECT_EQ(server.count("/v1/search"), 1u);

  // Points at an address that refuses connections, so no response is ever received and the failure
  // comes from the transport, not from a status.
  Animevost unreachable(test_client(), korvel_test_http::refused_url(""));
  std::string id = "1";
  auto anime = block_on(unreachable.anime(id));
  ASSERT_FALSE(anime);
  // Refused connections have their own, higher limit of 10 attempts, against the three for the 502
  // above. The text after the last colon is left open, as it depends on the system's error.
  EXPECT_THAT(anime.error().message(), testing::StartsWith("POST form request failed: request failed after 10 transport attempts: "));
}

}  // namespace
