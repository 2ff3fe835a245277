// The debug-log routes: events in order, emptying the log, switching the mode, the status record.
#include <gtest/gtest.h>

#include <regex>

#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::debug {
namespace {

using korvel_parser::config::AppConfig;
using korvel_test::Api;
using korvel_test::make_state;

// The events' text with each timestamp replaced by T.
std::string without_times(std::string text) {
  // Only the digits after the key are replaced, so the key order and the rest of the text can
  // still be compared exactly.
  return std::regex_replace(text, std::regex(R"("timestamp":\d+)"), R"("timestamp":T)");
}

TEST(DebugRoutes, EventsComeOldestFirstInTheirKeyOrder) {
  auto state = make_state();
  Api api(state);
  EXPECT_EQ(api.get("/api/debug/events").body, R"({"events":[]})");
  state->debug.push("catalog.match", "first");
  // Quotes and Cyrillic in one payload: the quotes have to come back escaped and the letters as
  // plain UTF-8.
  state->debug.push("player.error", "второй \"quoted\"");
  auto answer = api.get("/api/debug/events");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(without_times(answer.body),
            R"({"events":[{"event_type":"catalog.match","payload":"first","timestamp":T},)"
            R"({"event_type":"player.error","payload":"второй \"quoted\"","timestamp":T}]})");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto events = state->debug.snapshot();
  // Timestamps are whole seconds and the clock is read after the push, so a gap of up to five
  // seconds either way is accepted.
  EXPECT_LE(std::abs(events[0].timestamp - now), 5);
  // The comparison above hid the numbers, so this checks that the route prints the stored
  // timestamp itself.
  EXPECT_NE(answer.body.find(fmt::format(R"("timestamp":{})", events[0].timestamp)), std::string::npos);
}

TEST(DebugRoutes, ClearEmptiesTheLogAndKeepsTheMode) {
  auto state = make_state();
  Api api(state);
  ASSERT_EQ(api.post("/api/debug/mode", R"({"on":true})").status, 200);
  state->debug.push("x", "y");
  // The body is not JSON and the request still succeeds: this route does not depend on what is
  // posted to it.
  auto answer = api.post("/api/debug/clear", "not read");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  EXPECT_EQ(api.get("/api/debug/events").body, R"({"events":[]})");
  // The mode lives in its own flag beside the log, so emptying the log leaves it on.
  EXPECT_TRUE(state->debug_mode.load());
  // A switch made afterwards is then the only event.
  ASSERT_EQ(api.post("/api/debug/mode", R"({"on":false})").status, 200);
  // Shows that the log still takes events after being cleared, and that neither the first mode
  // event nor "x" survived.
  EXPECT_EQ(without_times(api.get("/api/debug/events").body),
            R"({"events":[{"event_type":"debug.mode","payload":"debug mode off","timestamp":T}]})");
}

TEST(DebugRoutes, ModeSwitchesTheFlagAndRecordsIt) {
  auto state = make_state();
  Api api(state);
  struct Case {
    const char* body;
    const char* answer;
    const char* payload;
  };
  // The array form gives the single field by position, and an unknown field is ignored. The last
  // case leaves the mode on, which the check after the rejected bodies relies on.
  const Case cases[] = {
      {R"({"on":true})", R"({"debug":true,"ok":true})", "debug mode on"},
      {"[false]", R"({"debug":false,"ok":true})", "debug mode off"},
      {R"({"on":true,"other":1})", R"({"debug":true,"ok":true})", "debug mode on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = api.post("/api/debug/mode", c.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.answer);
    auto events = state->debug.snapshot();
    // Has to stop the test, because calling back() on an empty list is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event_type, "debug.mode");
    EXPECT_EQ(events.back().payload, c.payload);
  }
  // A body that is not a DebugMode changes nothing.
  std::size_t before = state->debug.len();
  // A number, a missing field and a string: the value has to be a real JSON boolean, with no
  // conversion from 1 or "true".
  for (const char* bad : {R"({"on":1})", "{}", R"({"on":"true"})"}) {
    auto answer = api.post("/api/debug/mode", bad);
    EXPECT_EQ(answer.status, 422) << bad;
  }
  EXPECT_TRUE(state->debug_mode.load());
  // A rejected body must not leave an event either, so the length is compared as well as the flag.
  EXPECT_EQ(state->debug.len(), before);
}

TEST(DebugRoutes, StatusGathersTheCountersAndPlayerSettings) {
  AppConfig config;
  // Values set in the configuration, so the status has to take its player settings from there.
  config.quality = 720;
  config.player.hardware_decode = true;
  auto state = make_state(config);
  Api api(state);
  EXPECT_EQ(api.get("/api/debug/status").body,
            R"({"cache_len":0,"current_source":"yummy_anime","debug":false,"debug_events":0,)"
            R"("extractors":["animego","hdrezka","yummy_anime"],"history_len":0,)"
            R"("player":{"hardware_decode":true,"last_stream_id":0,"quality":720},"videos_len":0})");

  // Draws three ids from the state's counter and registers a video under each. That moves
  // videos_len from 0 to 3 and last_stream_id from 0 to 3.
  for (int i = 0; i < 3; ++i) {
    std::uint32_t id = state->next_video_id.fetch_add(1);
    state::VideoEntry video;
    video.url = "https://cdn.example/" + std::to_string(id);
    ASSERT_TRUE(state->register_video(id, video));
  }
  state->cache->put_json("k", "1");
  ASSERT_EQ(api.post("/api/debug/mode", R"({"on":true})").status, 200);
  // debug_events is 1, for the mode switch; registering videos directly on the state and writing
  // to the cache record no events.
  EXPECT_EQ(api.get("/api/debug/status").body,
            R"({"cache_len":1,"current_source":"yummy_anime","debug":true,"debug_events":1,)"
            R"("extractors":["animego","hdrezka","yummy_anime"],"history_len":0,)"
            R"("player":{"hardware_decode":true,"last_stream_id":3,"quality":720},"videos_len":3})");
}

}  // namespace
}  // namespace korvel_server::routes::debug
