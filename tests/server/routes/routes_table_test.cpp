// The route table as a whole: every row reaches its handler (501 naming the route for the
// families still to come), the shared paths' Allow texts, the fallback, and the layers around it.
#include <gtest/gtest.h>

#include "server/cast/network.hpp"

#include "tests/server/support/catalog_support.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes {
namespace {

using korvel_test::Api;
using korvel_test::make_state;

struct Row {
  const char* method;
  const char* path;    // a path the row's pattern matches
  const char* route;   // the name a pending row answers with; nullptr for a built row
};

// In table order.
const Row rows[] = {
    {"GET", "/api/img?u=x", nullptr},
    {"GET", "/api/player", "GET /api/player"},
    {"POST", "/api/player/play", "POST /api/player/play"},
    {"GET", "/api/player/state", "GET /api/player/state"},
    {"POST", "/api/player/control", "POST /api/player/control"},
    {"GET", "/api/catalog", nullptr},
    {"GET", "/api/catalog/genres", nullptr},
    {"GET", "/api/catalog/123", nullptr},
    {"GET", "/api/catalog/123/related", nullptr},
    {"GET", "/api/catalog/123/match", nullptr},
    {"GET", "/api/upscaler/profiles", nullptr},
    {"GET", "/api/upscaler/shader/x", nullptr},
    {"GET", "/api/window/fullscreen", "GET /api/window/fullscreen"},
    {"POST", "/api/window/fullscreen", "POST /api/window/fullscreen"},
    {"GET", "/api/window/pip", "GET /api/window/pip"},
    {"POST", "/api/window/pip", "POST /api/window/pip"},
    {"POST", "/api/window/pip/close", "POST /api/window/pip/close"},
    {"GET", "/api/window/pip/session", "GET /api/window/pip/session"},
    {"POST", "/api/window/pip/progress", "POST /api/window/pip/progress"},
    {"GET", "/api/window/pip/state", "GET /api/window/pip/state"},
    {"GET", "/api/library", nullptr},
    {"GET", "/api/library/export", nullptr},
    {"POST", "/api/library/import", nullptr},
    {"POST", "/api/library/shikimori/import", nullptr},
    {"POST", "/api/library/shikimori/export", nullptr},
    {"PUT", "/api/library/5", nullptr},
    {"DELETE", "/api/library/5", nullptr},
    {"GET", "/api/health", nullptr},
    {"GET", "/api/cast/devices", nullptr},
    {"POST", "/api/cast/connect", nullptr},
    {"GET", "/api/cast/status", nullptr},
    {"POST", "/api/cast/play", nullptr},
    {"POST", "/api/cast/control", nullptr},
    {"POST", "/api/cast/disconnect", nullptr},
    {"GET", "/api/update", "GET /api/update"},
    {"POST", "/api/update/check", "POST /api/update/check"},
    {"POST", "/api/update/install", "POST /api/update/install"},
    {"POST", "/api/update/restart", "POST /api/update/restart"},
    {"GET", "/api/search?q=x", nullptr},
    {"GET", "/api/ongoing", nullptr},
    {"GET", "/api/anime/a1", nullptr},
    {"GET", "/api/anime/a1/episodes", nullptr},
    {"GET", "/api/episode/e1", nullptr},
    {"GET", "/api/episode/e1/sources", nullptr},
    {"GET", "/api/stream/3", nullptr},
    {"GET", "/api/stream/3/p?u=x", nullptr},
    {"GET", "/api/stream/3/subs/0", nullptr},
    {"GET", "/api/settings", nullptr},
    {"POST", "/api/settings", nullptr},
    {"POST", "/api/settings/welcome", nullptr},
    {"POST", "/api/settings/source", nullptr},
    {"POST", "/api/settings/anilib-login", nullptr},
    {"POST", "/api/settings/open-link", nullptr},
    {"POST", "/api/settings/anilib-logout", nullptr},
    {"GET", "/api/settings/anilib-token", nullptr},
    {"POST", "/api/discord/presence", "POST /api/discord/presence"},
    {"GET", "/api/discord/status", "GET /api/discord/status"},
    {"POST", "/api/media/state", "POST /api/media/state"},
    {"GET", "/api/notifications", nullptr},
    {"POST", "/api/notifications/read", nullptr},
    {"POST", "/api/notifications/clear", nullptr},
    {"POST", "/api/downloads/start", nullptr},
    {"GET", "/api/downloads", nullptr},
    {"GET", "/api/debug/events", nullptr},
    {"POST", "/api/debug/clear", nullptr},
    {"POST", "/api/debug/mode", nullptr},
    {"GET", "/api/debug/status", nullptr},
};

TEST(RoutesTable, EveryRowReachesItsHandler) {
  EXPECT_EQ(std::size(rows), 67u);
  auto dir = korvel_test::make_temp_dir();
  // The catalogue rows ask a mirror that knows nothing, not the outside service.
  korvel_test::FixtureServer catalogue;
  korvel_test::CatalogueMirrors mirrors({catalogue.base_url()});
  auto state = make_state();
  state->set_config_file(std::filesystem::path(dir) / "config.toml");
  // Discovery sends nothing beyond the loopback here.
  korvel_server::cast::Network quiet;
  quiet.global_broadcast = false;
  quiet.sweep = false;
  quiet.listen = std::chrono::milliseconds(50);
  korvel_server::cast::set_network(quiet);
  Api api(state);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    auto answer = api.call(row.method, row.path);
    if (row.route) {
      EXPECT_EQ(answer.status, 501);
      EXPECT_EQ(answer.body, fmt::format(R"({{"detail":"{}","error":"not implemented","status":501}})", row.route));
      EXPECT_EQ(answer.header("content-type"), "application/json");
    } else {
      EXPECT_NE(answer.status, 405);
      EXPECT_EQ(answer.body.find("not implemented"), std::string::npos) << answer.body;
      EXPECT_EQ(answer.body.find(R"("error":"not found")"), std::string::npos) << answer.body;
    }
  }
}

TEST(RoutesTable, SharedPathsListTheirMethodsInAllow) {
  auto state = make_state();
  Api api(state);
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"DELETE", "/api/health", "GET,HEAD"},
      {"POST", "/api/health", "GET,HEAD"},
      {"GET", "/api/player/play", "POST"},
      {"PUT", "/api/settings", "GET,HEAD,POST"},
      {"DELETE", "/api/window/fullscreen", "GET,HEAD,POST"},
      {"PUT", "/api/window/pip", "GET,HEAD,POST"},
      {"GET", "/api/library/5", "PUT,DELETE"},
      {"POST", "/api/stream/3/subs/0", "GET,HEAD"},
  };
  for (const auto& [method, path, allow] : cases) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto answer = api.call(method, path);
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(answer.header("allow"), allow);
    EXPECT_EQ(answer.body, "");
  }
}

TEST(RoutesTable, PathsOutsideTheTableGoToTheFallback) {
  auto state = make_state();
  Api api(state);
  const std::pair<const char*, int> cases[] = {
      {"/api/health/", 404}, {"/api/HEALTH", 404}, {"/api/nothing", 404}, {"/api/catalog/1/2/3", 404},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    auto answer = api.get(path);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.body, "not found");
  }
  // Outside "/api/" the front end answers, marked not to be cached.
  auto page = api.get("/library");
  EXPECT_EQ(page.header("cache-control"), "no-cache");
  EXPECT_EQ(api.call("POST", "/api").header("cache-control"), "no-cache");
}

TEST(RoutesTable, HeadAnswersLikeGetWithoutABody) {
  auto state = make_state();
  Api api(state);
  auto get = api.get("/api/health");
  auto head = api.call("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
}

TEST(RoutesLayers, RefusalsOfTheOuterLayers) {
  auto state = make_state();
  Api api(state);
  // Too large a declared body: answered before the route, and not recorded.
  auto big = api.call("POST", "/api/settings", "{}", {{"content-length", "8388609"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "length limit exceeded");
  // A foreign page may not change anything.
  auto foreign = api.call("POST", "/api/settings/welcome", "", {{"origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("content-type"), "application/json");
  EXPECT_TRUE(foreign.body.starts_with(R"({"detail":)")) << foreign.body;
  EXPECT_TRUE(foreign.body.ends_with(R"("error":"forbidden","status":403})")) << foreign.body;
  // Nor may a page reached under another name.
  auto rebound = api.call("GET", "/api/settings", "", {{"host", "attacker.example:10300"}});
  EXPECT_EQ(rebound.status, 403);
  // The page's own origin passes and is allowed back.
  auto own = api.call("POST", "/api/settings/source", R"({"source":"animego"})", {{"origin", "http://127.0.0.1:10300"}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.header("access-control-allow-origin"), "http://127.0.0.1:10300");
  // A preflight is answered by the cross-origin layer itself.
  auto preflight = api.call("OPTIONS", "/api/anything", "", {{"access-control-request-method", "POST"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "POST");

  auto events = state->debug.snapshot();
  ASSERT_EQ(events.size(), 2u) << "the 413 and the preflight record nothing";
  EXPECT_EQ(events[0].event_type, "http.error");
  EXPECT_TRUE(events[0].payload.starts_with("POST /api/settings/welcome → 403 (")) << events[0].payload;
  EXPECT_TRUE(events[1].payload.starts_with("GET /api/settings → 403 (")) << events[1].payload;
}

TEST(RoutesLayers, TheMiddlewareRecordsApiAnswersByStatusAndMode) {
  auto state = make_state();
  Api api(state);
  api.get("/api/health");
  api.get("/api/player?x=1");
  api.get("/api/debug/nothing");
  EXPECT_EQ(api.post("/api/debug/mode", R"({"on":true})").status, 200);
  api.get("/api/health");
  api.get("/api/stream/1/p?u=x");
  api.get("/api/img?u=x");
  api.get("/");
  auto events = state->debug.snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_type, "http.error");
  EXPECT_TRUE(events[0].payload.starts_with("GET /api/player → 501 (")) << events[0].payload;
  EXPECT_EQ(events[1].event_type, "debug.mode");
  EXPECT_EQ(events[2].event_type, "http.request");
  EXPECT_TRUE(events[2].payload.starts_with("GET /api/health → 200 (")) << events[2].payload;
}

}  // namespace
}  // namespace korvel_server::routes
