// The search and airing-titles routes over scripted sites, and the 503 that every route of the
// current site answers when the active source has no extractor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/cache/cache.hpp"
#include "tests/server/support/catalog_support.hpp"

namespace {

using namespace korvel_test;
using testing::ElementsAre;
using testing::HasSubstr;

// Members are built in declaration order: the script first, then the state that points at it, then
// the Api on top. The test and the state share the script through a shared_ptr, so a test can
// install a handler after the routes exist. gtest builds a fresh fixture per test, so cached
// entries and recorded calls do not carry over.
struct SiteRoutes : testing::Test {
  std::shared_ptr<SiteScript> libria = std::make_shared<SiteScript>();
  std::shared_ptr<AppState> state = scripted_state("anilibria", {{"anilibria", libria}});
  Api api{state};
};

// The active source is `ghost` while the one registered site has another name, so the lookup fails
// before a handler can ask a site.
TEST(SiteRoutesWithoutExtractor, EveryRouteOfTheCurrentSiteAnswers503) {
  auto libria = std::make_shared<SiteScript>();
  auto state = scripted_state("ghost", {{"anilibria", libria}});
  Api api(state);
  for (const char* target : {"/api/search?q=x", "/api/ongoing", "/api/anime/1", "/api/anime/1/episodes",
                             "/api/episode/1", "/api/episode/1/sources"}) {
    auto answer = api.get(target);
    EXPECT_EQ(answer.status, 503) << target;
    EXPECT_EQ(answer.body, R"({"error":"no active extractor `ghost`","status":503})") << target;
  }
  // The registered site must not be asked in place of the missing one.
  EXPECT_TRUE(libria->calls().empty());
}

TEST_F(SiteRoutes, SearchIsCachedUnderTheTextExactlyAsSent) {
  // The hit echoes the text it was asked for, so the answer's body shows how the query was
  // decoded.
  libria->search = [](const std::string& q) -> Result<std::vector<Search>> {
    return std::vector<Search>{hit("id-" + q, "Title " + q, 2024, "https://p/x.jpg")};
  };
  auto answer = api.get("/api/search?q=Naruto+Shippuden&page=2");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // `+` arrives as a space, and the unknown `page` parameter changes nothing.
  EXPECT_EQ(answer.body, R"([{"id":"id-Naruto Shippuden","title":"Title Naruto Shippuden",)"
                         R"("meta":{"poster":"https://p/x.jpg","description":null,"year":2024,"genres":[]}}])");
  // `%20` and `+` decode to the same text, so this request is served from the cache and adds no
  // call below.
  EXPECT_EQ(api.get("/api/search?q=Naruto%20Shippuden").body, answer.body);
  EXPECT_EQ(api.get("/api/search?q=naruto+shippuden").status, 200);
  EXPECT_EQ(api.get("/api/search?q=Naruto+Shippuden+").status, 200);
  // Four requests make three calls: a change of case or a trailing space makes a new key, because
  // the text is neither folded nor trimmed.
  EXPECT_THAT(libria->calls(), ElementsAre("search Naruto Shippuden", "search naruto shippuden", "search Naruto Shippuden "));
  EXPECT_TRUE(state->cache->get_json("search::anilibria::Naruto Shippuden"));
}

TEST_F(SiteRoutes, AnEntryThatNoLongerReadsIsRemovedEvenWhenTheSiteFails) {
  libria->search = [](const std::string&) -> Result<std::vector<Search>> {
    return std::unexpected(korvel_core::Error("anilibria: down"));
  };
  state->cache->put_json("search::anilibria::x", R"([{"id":"1","title":"T"}])");  // no meta: an older form
  EXPECT_EQ(state->cache->len(), 1u);
  // The entry parses as JSON but not as hits, so the site is asked; its error gives the 502, and
  // the removal must not depend on a good answer arriving.
  auto answer = api.get("/api/search?q=x");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(state->cache->len(), 0u);
  EXPECT_FALSE(state->cache->get_json("search::anilibria::x"));
}

TEST_F(SiteRoutes, AnEntryThatNoLongerReadsAsHitsIsAskedAnewAndReplaced) {
  libria->search = [](const std::string&) -> Result<std::vector<Search>> { return std::vector<Search>{hit("1", "T")}; };
  state->cache->put_json("search::anilibria::x", R"([{"id":"1","title":"T"}])");  // no meta: an older form
  auto answer = api.get("/api/search?q=x");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"([{"id":"1","title":"T","meta":{"poster":null,"description":null,"year":null,"genres":[]}}])");
  EXPECT_EQ(libria->calls().size(), 1u);
  // What is stored is the text of the answer itself, so the next request can return it unchanged
  // without a second call.
  EXPECT_EQ(state->cache->get_json("search::anilibria::x"), answer.body);
  EXPECT_EQ(api.get("/api/search?q=x").body, answer.body);
  EXPECT_EQ(libria->calls().size(), 1u);
}

TEST_F(SiteRoutes, SearchWithoutTextSearchesForTheEmptyText) {
  libria->search = [](const std::string&) -> Result<std::vector<Search>> { return std::vector<Search>{}; };
  EXPECT_EQ(api.get("/api/search").body, "[]");
  EXPECT_EQ(api.get("/api/search?other=1").body, "[]");
  // Two requests, one call: a missing `q` and an unrelated parameter both mean the empty text,
  // whose key simply ends after the last `::`.
  EXPECT_THAT(libria->calls(), ElementsAre("search "));
  EXPECT_TRUE(state->cache->get_json("search::anilibria::"));

  // A repeated `q` is refused, unlike a repeated `u` on the stream proxy, where the last one
  // counts.
  auto twice = api.get("/api/search?q=a&q=b");
  EXPECT_EQ(twice.status, 400);
  EXPECT_THAT(twice.body, HasSubstr("duplicate field `q`"));
}

TEST_F(SiteRoutes, AFailedSearchIs502RecordedAndAskedAgainNextTime) {
  libria->search = [](const std::string&) -> Result<std::vector<Search>> {
    // The inner error is the cause; the detail joins the two with `: `, outermost first.
    return std::unexpected(korvel_core::Error("anilibria: GET /x", korvel_core::Error("HTTP 500")));
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = api.get("/api/search?q=x");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, R"({"detail":"anilibria: GET /x: HTTP 500","error":"search failed","status":502})");
  }
  // A failure is not cached, so both attempts reach the site and both leave an event.
  EXPECT_EQ(libria->calls().size(), 2u);
  EXPECT_THAT(events_of(*state, "search.error"), ElementsAre("anilibria `x`: anilibria: GET /x: HTTP 500",
                                                             "anilibria `x`: anilibria: GET /x: HTTP 500"));
}

TEST_F(SiteRoutes, OngoingIsCachedPerSiteAndItsFailureNamesTheSite) {
  libria->ongoing = []() -> Result<std::vector<Ongoing>> {
    return std::vector<Ongoing>{Ongoing{.id = "1", .title = "Airing", .meta = {}}};
  };
  auto answer = api.get("/api/ongoing");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"([{"id":"1","title":"Airing","meta":{"poster":null,"description":null,"year":null,"genres":[]}}])");
  EXPECT_EQ(api.get("/api/ongoing").body, answer.body);
  // The second request came from the cache.
  EXPECT_EQ(libria->calls().size(), 1u);
  EXPECT_TRUE(state->cache->get_json("ongoing::anilibria"));

  auto other = std::make_shared<SiteScript>();
  other->ongoing = []() -> Result<std::vector<Ongoing>> { return std::unexpected(korvel_core::Error("boom")); };
  // A second state with its own cache and active site shows that the failure text takes its name
  // from the source in use.
  auto failing_state = scripted_state("animevost", {{"animevost", other}});
  Api failing(failing_state);
  auto failed = failing.get("/api/ongoing");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"detail":"ongoing on `animevost` failed: boom","error":"ongoing failed","status":502})");
  // The failed answer left nothing behind to be served later.
  EXPECT_EQ(failing_state->cache->len(), 0u);
}

}  // namespace
