// The title and episode-list routes: one cached lookup shared by both, and its failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/cache/cache.hpp"
#include "tests/server/support/catalog_support.hpp"

namespace {

using namespace korvel_test;
using korvel_parser::Episode;
using testing::ElementsAre;

// Each member uses the one before it: the state is built around `libria`, and the Api around the
// state, so their order has to stay. The site script is shared with the state, so a test can set
// its `anime` handler after the state is made.
struct AnimeRoutes : testing::Test {
  std::shared_ptr<SiteScript> libria = std::make_shared<SiteScript>();
  std::shared_ptr<AppState> state = scripted_state("anilibria", {{"anilibria", libria}});
  Api api{state};
};

TEST_F(AnimeRoutes, TheTitleAndItsEpisodesShareOneLookup) {
  libria->anime = [](const std::string& id) -> Result<Anime> {
    return Anime{.id = id,
                 .title = "Title",
                 .description = "",
                 .poster = "https://p/1.jpg",
                 .episodes = {Episode{.id = id + ":1", .title = "One", .num = 1, .sources = {}},
                              Episode{.id = id + ":2", .title = "Two", .num = 2, .sources = {}}}};
  };
  // The episode list is asked for first, so the full record has to be cached here for the title
  // route to answer later without another lookup.
  auto episodes = api.get("/api/anime/9000/episodes");
  ASSERT_EQ(episodes.status, 200) << episodes.body;
  EXPECT_EQ(episodes.body, R"([{"id":"9000:1","title":"One","num":1,"sources":[]},)"
                           R"({"id":"9000:2","title":"Two","num":2,"sources":[]}])");
  auto title = api.get("/api/anime/9000");
  ASSERT_EQ(title.status, 200);
  // The title's answer ends with the very array the episodes route gave, so that body is spliced
  // in and followed by the closing brace.
  EXPECT_EQ(title.body, R"({"id":"9000","title":"Title","description":"","poster":"https://p/1.jpg","episodes":)" +
                            episodes.body + "}");
  EXPECT_THAT(libria->calls(), ElementsAre("anime 9000"));
  EXPECT_TRUE(state->cache->get_json("anime::anilibria::9000"));

  // The id arrives percent-decoded and goes into the key as it is.
  EXPECT_EQ(api.get("/api/anime/a%2Fb%20c").status, 200);
  // Here `%2F` has become a slash and `%20` a space. The new id misses the cache and causes the
  // second lookup.
  EXPECT_THAT(libria->calls(), ElementsAre("anime 9000", "anime a/b c"));
  EXPECT_TRUE(state->cache->get_json("anime::anilibria::a/b c"));
}

TEST_F(AnimeRoutes, AFailedLookupIs502ForBothRoutesAndNotCached) {
  libria->anime = [](const std::string& id) -> Result<Anime> {
    return std::unexpected(korvel_core::Error("anilibria: release " + id));
  };
  // The id is the same for both routes, so a stored failure would show up as one call instead of
  // two.
  for (const char* target : {"/api/anime/7", "/api/anime/7/episodes"}) {
    auto answer = api.get(target);
    EXPECT_EQ(answer.status, 502) << target;
    EXPECT_EQ(answer.body, R"({"detail":"anilibria: release 7","error":"anime lookup failed","status":502})");
  }
  EXPECT_EQ(libria->calls().size(), 2u);
  EXPECT_EQ(state->cache->len(), 0u);
}

}  // namespace
