// The extractor registry: the seven names and what they build, unknown names, the addresses a
// site takes, one client per extractor, and the sites whose extractors are not built yet.
#include "parser/extractors/extractor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/config/endpoints.hpp"
#include "parser/players/anilib.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace {

using namespace korvel_test_extractors;
using namespace korvel_parser;
using testing::ElementsAre;

// The keys name services, not extractors. The animevost extractor takes its address from
// animevost_api, and yummy_anime and anilib_me each have a second entry for their API. The port on
// anilib_me_api is there to show that the extractor's description gives the host without it.
const EndpointOverrides addresses = {
    {"animego", {"https://go.example"}},
    {"anilibria", {"https://libria.example"}},
    {"animevost_api", {"https://vost.example"}},
    {"sameband", {"https://band.example"}},
    {"yummy_anime", {"https://yummy.example"}},
    {"yummy_anime_api", {"https://api.yummy.example"}},
    {"anilib_me", {"https://anilib.example"}},
    {"anilib_me_api", {"https://api.anilib.example:8443"}},
    {"hdrezka", {"https://rezka.example"}},
};

// Builds against the test addresses unless others are given. A failure is recorded with its text
// and yields null, so callers that go on to use the extractor assert on it first.
std::unique_ptr<Extractor> build(std::string_view name, const EndpointOverrides& endpoints = addresses,
                                 const debug::DebugLog& log = debug::DebugLog()) {
  auto extractor = extractor_by_name(name, log, endpoints);
  EXPECT_TRUE(extractor) << name << ": " << extractor.error().full();
  return extractor ? std::move(*extractor) : nullptr;
}

TEST(Registry, EveryNameBuildsTheSiteItNames) {
  const ExtractorInfo expected[] = {
      {"animego", "https://go.example", "SSR + JSON API", SourceKind::Ssr, 0},
      {"anilibria", "https://libria.example/api/v1", "Aniliberty API; hls 480/720/1080", SourceKind::Api, 0},
      {"animevost", "https://vost.example/v1", "REST API; single release per episode (once)", SourceKind::Api, 2},
      {"sameband", "https://band.example", "SSR catalog; m3u8 playlist with quality chains", SourceKind::Ssr, 0},
      {"yummy_anime", "https://yummy.example", "Yani REST API; many dubbers / players", SourceKind::Api, 0},
      {"anilib_me", "https://anilib.example", "api.anilib.example; Kodik + Animelib players", SourceKind::Api, 0},
      {"hdrezka", "https://rezka.example", "SSR; POST /ajax/get_cdn_series per translation; Referer-bound links",
       SourceKind::Ssr, 0},
  };
  // Stops the test before the loop, which would otherwise read past the end of the table when a
  // name is added without a row.
  ASSERT_EQ(std::size(expected), extractor_names.size());
  for (std::size_t i = 0; i < extractor_names.size(); ++i) {
    EXPECT_EQ(extractor_names[i], expected[i].name);
    auto extractor = build(extractor_names[i]);
    ASSERT_TRUE(extractor);
    EXPECT_EQ(extractor->name(), expected[i].name);
    EXPECT_EQ(extractor->info(), expected[i]);
    EXPECT_EQ(extractor->info(), extractor->info()) << "a new, equal record on every call";
  }
}

TEST(Registry, NamesAreComparedExactly) {
  const std::string known =
      R"(known names: ["animego", "anilibria", "animevost", "sameband", "yummy_anime", "anilib_me", "hdrezka"])";
  // Case, surrounding spaces and a hyphen in place of the underscore each make a name unknown, and
  // so does an empty one. The error quotes the name as given, spaces included.
  for (std::string_view name : {"Hdrezka", " hdrezka", "hdrezka ", "", "foo", "yummy-anime", "YUMMY_ANIME"}) {
    auto extractor = extractor_by_name(name, debug::DebugLog(), addresses);
    ASSERT_FALSE(extractor) << name;
    EXPECT_EQ(extractor.error().full(), "unknown extractor `" + std::string(name) + "`; " + known);
  }
}

TEST(Registry, AServiceLeftOutKeepsItsBuiltInAddress) {
  // A default-constructed Endpoints holds the built-in addresses the overrides fall back to.
  const endpoints::Endpoints builtin;
  EXPECT_EQ(build("anilibria", {})->info().base_url, builtin.anilibria + "/api/v1");
  // An entry with an empty address list counts as left out, not as a service without an address.
  EXPECT_EQ(build("animevost", {{"animevost_api", {}}})->info().base_url, builtin.animevost_api + "/v1");
  // Replacing the API address leaves info() alone, because base_url comes from the separate
  // yummy_anime entry.
  EXPECT_EQ(build("yummy_anime", {{"yummy_anime_api", {"https://elsewhere.example"}}})->info().base_url,
            builtin.yummy_anime);

  // The form without addresses takes the installed ones.
  auto installed = extractor_by_name("hdrezka", debug::DebugLog());
  ASSERT_TRUE(installed);
  EXPECT_EQ((*installed)->info().base_url, endpoints::current()->hdrezka);

  // Turns a full set of addresses into the override form, where each service has a list. A service
  // with a single address, such as yummy_anime_api, becomes a list of one.
  auto all = endpoint_overrides(builtin);
  EXPECT_THAT(all["shikimori"], testing::ContainerEq(builtin.shikimori));
  EXPECT_THAT(all["yummy_anime_api"], ElementsAre(builtin.yummy_anime_api));
}

TEST(Registry, RequestsAreRecordedInTheGivenLog) {
  FixtureServer api;
  api.on("GET", "/anime/schedule", FixtureResponse::json(R"({"response":[]})"));
  debug::DebugLog log;
  // The extractor gets the test's own log object, and the events are later read back through that
  // same object.
  auto extractor = build("yummy_anime", {{"yummy_anime_api", {api.base_url()}}}, log);
  ASSERT_TRUE(extractor);
  auto titles = block_on(extractor->ongoing());
  ASSERT_TRUE(titles) << titles.error().full();
  auto events = korvel_test_http::events(log);
  // One call makes one request, which leaves two events: the request and its response. The count
  // is asserted because the lines below index into the list.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (korvel_test_http::Event{"http.request", "GET " + api.base_url() + "/anime/schedule"}));
  EXPECT_EQ(events[1].first, "http.response");
  // Only the start is compared, up to the opening bracket after the status.
  EXPECT_THAT(events[1].second, testing::StartsWith("GET " + api.base_url() + "/anime/schedule \u2192 200 ("));
}

// A cookie shows whose client made a request: the server sets one on each answer, and it comes
// back only from a client that has already had an answer.
TEST(Registry, EveryExtractorHasAClientOfItsOwn) {
  FixtureServer api;
  api.on("GET", "/anime/schedule",
         FixtureResponse::json(R"({"response":[]})").header("Set-Cookie", "session=one; Path=/"));
  const EndpointOverrides to_fixture = {{"yummy_anime_api", {api.base_url()}}};
  auto first = build("yummy_anime", to_fixture);
  auto second = build("yummy_anime", to_fixture);
  ASSERT_TRUE(first && second);
  // The order matters. The first call earns the cookie, the second shows that it is kept, and the
  // third uses the other extractor against the same server, where a shared client would send it
  // along.
  ASSERT_TRUE(block_on(first->ongoing()));
  ASSERT_TRUE(block_on(first->ongoing()));
  ASSERT_TRUE(block_on(second->ongoing()));
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].header("Cookie"));
  EXPECT_EQ(requests[1].header("Cookie"), "session=one") << "the first extractor keeps its cookie";
  EXPECT_FALSE(requests[2].header("Cookie")) << "the second extractor never got it";
}

// Each request is a task of its own: it keeps a copy of its argument, and many of them run on
// one extractor at once without mixing their answers.
TEST(Registry, TasksOwnTheirArgumentsAndRunSideBySide) {
  FixtureServer api;
  // Answers with the request's own query string as the title, so each result shows which request
  // it belongs to.
  api.on("GET", "/anime", [](const FixtureRequest& request) {
    auto body = json::Value::object().set(
        "response", json::Value::array({json::Value::object().set("anime_id", 1).set("title", request.query)}));
    return FixtureResponse::json(json::to_json(body));
  });
  auto extractor = build("yummy_anime", {{"yummy_anime_api", {api.base_url()}}});
  ASSERT_TRUE(extractor);

  auto make_task = [&](int i) {
    std::string query = "запрос " + std::to_string(i);  // gone before the task runs
    // The task is returned without being started. It runs once awaited, when this local string no
    // longer exists, so a task holding a mere reference to it would read freed memory.
    return extractor->search(query);
  };
  auto a = make_task(1), b = make_task(2), c = make_task(3), d = make_task(4);
  using boost::asio::experimental::awaitable_operators::operator&&;
  auto all = [](auto a, auto b, auto c, auto d) -> boost::asio::awaitable<std::vector<std::string>> {
    // The && operator starts the four tasks together and completes when all have finished, giving
    // their results in operand order whatever order the answers arrive in. Awaitables can't be
    // copied, hence the moves.
    auto [ra, rb, rc, rd] = co_await (std::move(a) && std::move(b) && std::move(c) && std::move(d));
    std::vector<std::string> titles;
    // A failed search or an unexpected number of titles becomes "(failed)", so it shows up in the
    // comparison below instead of breaking the access to the value.
    for (auto* r : {&ra, &rb, &rc, &rd}) titles.push_back(*r && r->value().size() == 1 ? r->value()[0].title : "(failed)");
    co_return titles;
  };
  auto titles = block_on(all(std::move(a), std::move(b), std::move(c), std::move(d)));
  // The query is compared still encoded: six Cyrillic letters of two UTF-8 bytes each give twelve
  // escapes, and the space gives %20.
  const std::string q = "q=%D0%B7%D0%B0%D0%BF%D1%80%D0%BE%D1%81%20";
  EXPECT_THAT(titles, ElementsAre(q + "1&offset=0&limit=20", q + "2&offset=0&limit=20", q + "3&offset=0&limit=20",
                                  q + "4&offset=0&limit=20"));
  EXPECT_EQ(api.count("/anime"), 4u);
}

TEST(Registry, OnlyAniLibIsSentTheAniLibToken) {
  FixtureServer server;
  // One body answers every path, carrying both a "response" and a "data" list, so the three sites
  // can share a server.
  server.fallback([](const FixtureRequest&) { return FixtureResponse::json(R"({"response":[],"data":[]})"); });
  const EndpointOverrides to_fixture = {
      {"anilibria", {server.base_url()}}, {"animevost_api", {server.base_url()}}, {"yummy_anime_api", {server.base_url()}}};
  // The token is set through a free function, not on an extractor, so it is in place before any of
  // the three is built.
  korvel_parser::players::anilib::set_auth_token("secret");
  for (std::string_view name : {"anilibria", "animevost", "yummy_anime"}) {
    auto extractor = build(name, to_fixture);
    ASSERT_TRUE(extractor);
    std::string query = "q";
    EXPECT_TRUE(block_on(extractor->ongoing())) << name;
    EXPECT_TRUE(block_on(extractor->search(query))) << name;
  }
  // Cleared ahead of the assertion below, which would leave the test early and let the token reach
  // later tests.
  korvel_parser::players::anilib::set_auth_token(std::nullopt);
  // Three sites with two calls each, one request per call. Without this count the loop below would
  // also pass if nothing had been sent.
  ASSERT_EQ(server.requests().size(), 6u);
  for (const auto& request : server.requests()) EXPECT_FALSE(request.header("Authorization")) << request.target;
}

}  // namespace
