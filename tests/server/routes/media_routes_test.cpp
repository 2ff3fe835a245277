// The media-session report: stored or flushed, queued commands handed out once, nothing while
// media controls are off.
#include <gtest/gtest.h>

#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::media {
namespace {

using korvel_test::Api;
using korvel_test::make_state;

// Posts playback reports and then looks at the state's media part directly, where a report becomes
// the current snapshot and raises the version. Commands go the other way: the test queues them on
// the state, and the next report's answer takes them out. With media turned off in the config,
// neither happens.
TEST(MediaRoute, StoresFlushesAndHandsOutCommandsOnce) {
  auto state = make_state();
  Api api(state);
  // Reads the current value at each call, so it shows the effect of the latest report.
  auto snapshot = [&] { return state->media->snapshot.get().value(); };

  // An empty report still stores a snapshot, with default fields.
  EXPECT_EQ(api.post("/api/media/state", "{}").body, R"({"commands":[],"ok":true})");
  ASSERT_TRUE(snapshot());
  EXPECT_EQ(snapshot()->title, "");
  EXPECT_FALSE(snapshot()->playing);

  api.post("/api/media/state",
           R"({"title":"T","episode_num":3,"position":12.5,"duration":1440,"paused":true,"playing":true,"artwork":"http://a/p.jpg"})");
  EXPECT_EQ(snapshot()->title, "T");
  EXPECT_EQ(snapshot()->episode_num, 3u);
  EXPECT_EQ(snapshot()->position, 12.5);
  EXPECT_EQ(snapshot()->duration, 1440.0);
  EXPECT_TRUE(snapshot()->paused);
  EXPECT_TRUE(snapshot()->playing);
  EXPECT_EQ(snapshot()->artwork, "http://a/p.jpg");
  auto version = state->media->version();

  ASSERT_TRUE(state->media->commands.write([](auto& q) {
    q.push_back({"pause", std::nullopt});
    q.push_back({"seek", 30.5});
  }));
  // A command without a position leaves the key out instead of writing null.
  EXPECT_EQ(api.post("/api/media/state", R"({"title":"T"})").body,
            R"({"commands":[{"action":"pause"},{"action":"seek","position":30.5}],"ok":true})");
  EXPECT_EQ(api.post("/api/media/state", R"({"title":"T"})").body, R"({"commands":[],"ok":true})");

  // The flush wins over the title sent with it.
  EXPECT_EQ(api.post("/api/media/state", R"({"flush":true,"title":"x"})").body, R"({"commands":[],"ok":true})");
  EXPECT_FALSE(snapshot());
  // Two plain reports and the flush make three steps; queuing commands adds none.
  EXPECT_EQ(state->media->version(), version + 3);
}

TEST(MediaRoute, DisabledStoresAndTakesNothing) {
  korvel_parser::config::AppConfig config;
  config.media.enabled = false;
  auto state = make_state(config);
  Api api(state);
  ASSERT_TRUE(state->media->commands.write([](auto& q) { q.push_back({"play", std::nullopt}); }));
  for (const char* body : {"{}", R"({"flush":true})", R"({"title":"T","playing":true})"})
    EXPECT_EQ(api.post("/api/media/state", body).body, R"({"ok":false,"reason":"disabled"})") << body;
  EXPECT_FALSE(state->media->snapshot.get().value());
  // The queued command stays for later.
  EXPECT_EQ(state->media->commands.get()->size(), 1u);
  // The body's types are checked even while media is off.
  EXPECT_EQ(api.post("/api/media/state", R"({"position":"x"})").status, 422);
}

}  // namespace
}  // namespace korvel_server::routes::media
