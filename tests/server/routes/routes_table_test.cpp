// The route table as a whole: every row reaches its handler (501 naming the route for the
// families still to come), the shared paths' Allow texts, the fallback, and the layers around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "server/cast/network.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include "tests/server/support/catalog_support.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes {
namespace {

using korvel_test::Api;
using korvel_test::make_state;

// Sends one request per route and then probes the edges of the table: wrong methods, unknown
// paths, both ways of serving the front end, and the layers that may answer before a route is
// reached. A row here pairs a request with the answer expected from it, where a route name stands
// for a 501 and nullptr for a working handler. The layer tests also read the state's debug events,
// since what is recorded, and in which order, is part of what they check.
struct Row {
  const char* method;
  const char* path;    // a path the row's pattern matches
  const char* route;   // the name a pending row answers with; nullptr for a built row
};

// In table order.
const Row rows[] = {
    {"GET", "/api/img?u=x", nullptr},
    {"GET", "/api/player", nullptr},
    {"POST", "/api/player/play", nullptr},
    {"GET", "/api/player/state", nullptr},
    {"POST", "/api/player/control", nullptr},
    {"GET", "/api/catalog", nullptr},
    {"GET", "/api/catalog/genres", nullptr},
    {"GET", "/api/catalog/123", nullptr},
    {"GET", "/api/catalog/123/related", nullptr},
    {"GET", "/api/catalog/123/match", nullptr},
    {"GET", "/api/upscaler/profiles", nullptr},
    {"GET", "/api/upscaler/shader/x", nullptr},
    {"GET", "/api/window/fullscreen", nullptr},
    {"POST", "/api/window/fullscreen", nullptr},
    {"GET", "/api/window/pip", nullptr},
    {"POST", "/api/window/pip", nullptr},
    {"POST", "/api/window/pip/close", nullptr},
    {"GET", "/api/window/pip/session", nullptr},
    {"POST", "/api/window/pip/progress", nullptr},
    {"GET", "/api/window/pip/state", nullptr},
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
    {"GET", "/api/update", nullptr},
    {"POST", "/api/update/check", nullptr},
    {"POST", "/api/update/install", nullptr},
    {"POST", "/api/update/restart", nullptr},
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
    {"POST", "/api/discord/presence", nullptr},
    {"GET", "/api/discord/status", nullptr},
    {"POST", "/api/media/state", nullptr},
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
  // A row added or dropped without changing this number fails the test.
  EXPECT_EQ(std::size(rows), 67u);
  auto dir = korvel_test::make_temp_dir();
  // The catalogue rows ask a mirror that knows nothing, not the outside service.
  korvel_test::FixtureServer catalogue;
  // Has to be in place before the catalogue rows run, and is given the address of a server with no
  // answers set up.
  korvel_test::CatalogueMirrors mirrors({catalogue.base_url()});
  auto state = make_state();
  // Settings rows that save something write into the temporary directory.
  state->set_config_file(std::filesystem::path(dir) / "config.toml");
  // Discovery sends nothing beyond the loopback here.
  korvel_server::cast::Network quiet;
  // Set before the loop, because the device row starts a discovery. The listening time of 50 ms
  // keeps that row short.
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
      // The status itself is left open: the requests carry no body and name titles and streams
      // that do not exist, so a handler may well refuse them. A 405 would mean that the method is
      // not registered for the path.
      EXPECT_NE(answer.status, 405);
      EXPECT_EQ(answer.body.find("not implemented"), std::string::npos) << answer.body;
      EXPECT_EQ(answer.body.find(R"("error":"not found")"), std::string::npos) << answer.body;
    }
  }
}

TEST(RoutesTable, SharedPathsListTheirMethodsInAllow) {
  auto state = make_state();
  Api api(state);
  // A route for GET also lists HEAD. The path with an id has no GET, so its list is just PUT and
  // DELETE. Where two methods share a path, both appear in one header.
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
    // The refusal has no body, unlike the JSON errors of the handlers.
    EXPECT_EQ(answer.body, "");
  }
}

TEST(RoutesTable, PathsOutsideTheTableGoToTheFallback) {
  auto state = make_state();
  Api api(state);
  // Paths are matched exactly: a trailing slash or capital letters are not corrected.
  const std::pair<const char*, int> cases[] = {
      {"/api/health/", 404}, {"/api/HEALTH", 404}, {"/api/nothing", 404}, {"/api/catalog/1/2/3", 404},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    auto answer = api.get(path);
    EXPECT_EQ(answer.status, status);
    // Plain text, not the JSON error form.
    EXPECT_EQ(answer.body, "not found");
  }
  // Outside "/api/" the front end answers, marked not to be cached.
  auto page = api.get("/library");
  EXPECT_EQ(page.header("cache-control"), "no-cache");
  // "/api" without the slash counts as outside, and the method makes no difference.
  EXPECT_EQ(api.call("POST", "/api").header("cache-control"), "no-cache");
}

// An unknown "/api/..." path answers the same whether the front end is served from a folder or
// from the copy built into the program, whatever the method.
TEST(RoutesTable, UnknownApiPathsAnswerAlikeInBothFrontEndModes) {
  namespace fs = std::filesystem;
  auto folder = fs::path(korvel_test::make_temp_dir("korvel-front-end-"));
  // Gives the folder a page of its own, so a path that wrongly fell through to the front end could
  // answer with it.
  std::ofstream(folder / "index.html") << "<html>folder</html>";
  using Seen = std::vector<std::tuple<std::string, std::string, int, std::string, std::string>>;
  auto answers = [](std::optional<std::string> dist) {
    // Declared before the Api, so the variable is set while the state is made and during the
    // requests, and is put back when the lambda returns.
    korvel_test::ScopedEnv env("KORVEL_FRONTEND_DIST", dist);
    Api api(make_state());
    Seen seen;
    // Six methods by three paths give 18 answers per mode, in the same order, so the two lists can
    // be compared directly.
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"})
      for (const char* path : {"/api/nothing", "/api/catalog/1/2/3", "/api/x.js"}) {
        auto answer = api.call(method, path);
        seen.emplace_back(method, path, answer.status, answer.body, answer.header("content-type").value_or(""));
      }
    return seen;
  };
  Seen built_in = answers(std::nullopt);
  Seen from_folder = answers(folder.string());
  EXPECT_EQ(from_folder, built_in);
  for (const auto& [method, path, status, body, type] : built_in) {
    EXPECT_EQ(status, 404) << method << " " << path;
    // HEAD is left out because its answer carries no body to compare.
    if (method != "HEAD") EXPECT_EQ(body, "not found") << method << " " << path;
  }
  fs::remove_all(folder);
}

TEST(RoutesTable, HeadAnswersLikeGetWithoutABody) {
  auto state = make_state();
  Api api(state);
  auto get = api.get("/api/health");
  // The table has no HEAD rows; the GET route answers.
  auto head = api.call("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
}

TEST(RoutesLayers, RefusalsOfTheOuterLayers) {
  auto state = make_state();
  Api api(state);
  // Too large a declared body: answered before the route, and not recorded.
  auto big = api.call("POST", "/api/settings", "{}", {{"content-length", "8388609"}});
  // The header declares 8388609 bytes, which is 8 * 1024 * 1024 + 1, while the body sent is 2
  // bytes long. The declared length alone decides.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "length limit exceeded");
  // A foreign page may not change anything.
  auto foreign = api.call("POST", "/api/settings/welcome", "", {{"origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("content-type"), "application/json");
  // Only the two ends are compared, which leaves the wording of the detail open.
  EXPECT_TRUE(foreign.body.starts_with(R"({"detail":)")) << foreign.body;
  EXPECT_TRUE(foreign.body.ends_with(R"("error":"forbidden","status":403})")) << foreign.body;
  // Nor may a page reached under another name.
  auto rebound = api.call("GET", "/api/settings", "", {{"host", "attacker.example:10300"}});
  // The Host header names another server. A GET is refused as well, so such a page cannot read the
  // settings either.
  EXPECT_EQ(rebound.status, 403);
  // The page's own origin passes and is allowed back.
  auto own = api.call("POST", "/api/settings/source", R"({"source":"animego"})", {{"origin", "http://127.0.0.1:10300"}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.header("access-control-allow-origin"), "http://127.0.0.1:10300");
  // A preflight is answered by the cross-origin layer itself.
  auto preflight = api.call("OPTIONS", "/api/anything", "", {{"access-control-request-method", "POST"}});
  // The path is in no table row, which shows that the answer comes before routing.
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "POST");

  auto events = state->debug.snapshot();
  // The two events are the 403 answers, in request order. The successful change of source is
  // absent too, since debug mode is off.
  ASSERT_EQ(events.size(), 2u) << "the 413 and the preflight record nothing";
  EXPECT_EQ(events[0].event_type, "http.error");
  // Compared up to the opening bracket; what follows it is left open.
  EXPECT_TRUE(events[0].payload.starts_with("POST /api/settings/welcome → 403 (")) << events[0].payload;
  EXPECT_TRUE(events[1].payload.starts_with("GET /api/settings → 403 (")) << events[1].payload;

  // The access rules hold for a preflight too, and for a target that names another server.
  auto rebound_preflight = api.call("OPTIONS", "/api/settings", "", {{"host", "attacker.example:10300"},
                                                                    {"access-control-request-method", "POST"}});
  // The same kind of preflight that passed above is refused here, so the access rules come before
  // the cross-origin layer, and the answer must not grant any methods.
  EXPECT_EQ(rebound_preflight.status, 403);
  EXPECT_FALSE(rebound_preflight.headers.contains("access-control-allow-methods"));
  // The target is a full address, so the server it names is checked in addition to the headers.
  auto absolute = api.call("GET", "http://evil.example/api/settings");
  EXPECT_EQ(absolute.status, 403);
  EXPECT_TRUE(absolute.body.find("does not name this server") != std::string::npos) << absolute.body;
  // A full address that names this server is accepted.
  EXPECT_EQ(api.call("GET", "http://127.0.0.1:10300/api/health").status, 200);
}

TEST(RoutesLayers, TheMiddlewareRecordsApiAnswersByStatusAndMode) {
  auto state = make_state();
  Api api(state);
  // A successful answer with debug mode off leaves no event.
  api.get("/api/health");
  api.post("/api/window/fullscreen?x=1", R"({"on":true})");  // 501: no shell here
  // An unknown path under /api/debug answers with an error, yet is not recorded.
  api.get("/api/debug/nothing");
  // Turning the mode on records an event of its own, "debug.mode", and no "http.request" for the
  // call itself.
  EXPECT_EQ(api.post("/api/debug/mode", R"({"on":true})").status, 200);
  api.get("/api/health");
  // Stream parts, pictures and pages outside the API stay out of the log even in debug mode.
  api.get("/api/stream/1/p?u=x");
  api.get("/api/img?u=x");
  api.get("/");
  auto events = state->debug.snapshot();
  // Eight requests leave three events: the 501, the change of mode and the second health request.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_type, "http.error");
  // The recorded path has lost its query "?x=1".
  EXPECT_TRUE(events[0].payload.starts_with("POST /api/window/fullscreen → 501 (")) << events[0].payload;
  EXPECT_EQ(events[1].event_type, "debug.mode");
  EXPECT_EQ(events[2].event_type, "http.request");
  EXPECT_TRUE(events[2].payload.starts_with("GET /api/health → 200 (")) << events[2].payload;
}

}  // namespace
}  // namespace korvel_server::routes
