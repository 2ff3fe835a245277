// GET "/api/health": its exact text and what its counts follow.
#include <gtest/gtest.h>

#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::health {
namespace {

using korvel_test::Api;
using korvel_test::make_state;

// Compares the whole body of the health answer as one string, so key order, number form and
// escaping are fixed together with the values. Each test makes its own state, changes it directly
// or through its config, and then asks through an Api built on that same state.
TEST(HealthRoute, AFreshStartAnswersThisText) {
  auto state = make_state();
  Api api(state);
  auto answer = api.get("/api/health");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.body,
            R"({"cache_len":0,"current_source":"yummy_anime","extractors":["animego","hdrezka","yummy_anime"],)"
            R"("status":"ok","version":"0.2.7","videos_len":0})");
}

// Two different keys give cache_len 2 and one registered video gives videos_len 1; the new source
// leaves the extractor list as it was.
TEST(HealthRoute, CountsFollowTheCacheTheRegistryAndTheSource) {
  auto state = make_state();
  Api api(state);
  state->cache->put_json("a", "1");
  state->cache->put_json("b", "2");
  state::VideoEntry video;
  video.url = "https://cdn.example/v.m3u8";
  ASSERT_TRUE(state->register_video(0, video));
  ASSERT_TRUE(state->set_source("hdrezka"));
  EXPECT_EQ(api.get("/api/health").body,
            R"({"cache_len":2,"current_source":"hdrezka","extractors":["animego","hdrezka","yummy_anime"],)"
            R"("status":"ok","version":"0.2.7","videos_len":1})");
}

TEST(HealthRoute, AStateWithoutExtractorsStillAnswers) {
  korvel_parser::config::AppConfig config;
  config.extractor = "odd \"name\"\n";
  // With no extractors the configured name is still reported, its quote and line break escaped.
  auto state = make_state(config, {});
  Api api(state);
  EXPECT_EQ(api.get("/api/health").body,
            R"({"cache_len":0,"current_source":"odd \"name\"\n","extractors":[],"status":"ok","version":"0.2.7",)"
            R"("videos_len":0})");
}

}  // namespace
}  // namespace korvel_server::routes::health
