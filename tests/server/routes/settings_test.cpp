// The settings routes: the configuration read and saved, the sticky welcome flag, the active
// site, AniLib sign-in and sign-out, and outside links handed to the shell.
#include <gtest/gtest.h>

#include "parser/config/config_json.hpp"
#include "parser/config/config_toml.hpp"
#include "server/routes/settings.hpp"
#include "tests/server/support/state_support.hpp"

namespace korvel_server::routes::settings {
namespace {

namespace fs = std::filesystem;
using korvel_parser::config::AppConfig;
using korvel_test::Api;
using korvel_test::LogCapture;
using korvel_test::make_state;
using korvel_test::read_text_file;

// Compared as exact text, so it fixes the order of the keys as well as their values. A new key or
// a changed default in the configuration has to be entered here too, at its place in the output.
constexpr std::string_view default_settings =
    R"({"extractor":"yummy_anime","quality":2060,"proxy":null,"headers":[],"timeout":60,"cache_ttl":43200,)"
    R"("anilib_token":null,"shikimori_token":null,"shikimori_user":null,)"
    R"("discord":{"enabled":false,"app_id":"1318473560512733184"},"media":{"enabled":true},)"
    R"("notify":{"enabled":true,"interval_min":240},"chunk_size":1048576,"welcome_seen":false,)"
    R"("player":{"upscaler":null,"hardware_decode":false,"audio_device":null,"video_sync":true,)"
    R"("show_native_button":false,"framegen":{"enabled":false,"engine":"rife","multiplier":2}}})";

// A state saving to a fresh folder.
struct Saved {
  // The order of these members matters: `path` is made from `dir`, and the constructor's body
  // hands `path` to the finished state.
  std::string dir = korvel_test::make_temp_dir();
  fs::path path = fs::path(dir) / "config.toml";
  std::shared_ptr<state::AppState> state;
  // Naming the file writes nothing; it appears with the first successful save, which the test of
  // refused bodies relies on.
  explicit Saved(AppConfig config = {}) : state(make_state(std::move(config))) { state->set_config_file(path); }
  // Moves the save target elsewhere and leaves `path` alone, so a test can still read the last
  // good file after a failed save.
  void break_saves() { state->set_config_file(korvel_test::unsavable_path(dir)); }
};

TEST(SettingsRoutes, GetAnswersTheWholeRecordTokensIncluded) {
  auto state = make_state();
  Api api(state);
  auto answer = api.get("/api/settings");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.body, default_settings);

  // The tokens are put straight into the state; the route must return them in full, exactly as the
  // configuration's own JSON writer does.
  AppConfig tokens;
  tokens.anilib_token = "a-token";
  tokens.shikimori_token = "s-token";
  ASSERT_TRUE(state->set_config(tokens));
  EXPECT_EQ(api.get("/api/settings").body, korvel_parser::config::config_to_json(tokens));
}

TEST(SettingsRoutes, PostSavesAndAppliesTheRecord) {
  Saved s;
  Api api(s.state);
  // The body names three keys; the expected record is a default one with those three changed, so
  // the rest must come from the defaults.
  auto answer = api.post("/api/settings", R"({"extractor":"hdrezka","quality":720,"headers":[["X-A","1"]]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  AppConfig expected;
  expected.extractor = "hdrezka";
  expected.quality = 720;
  expected.headers = {{"X-A", "1"}};
  EXPECT_EQ(s.state->config(), expected);
  // Saving also moves the active site, which is read separately from the record.
  EXPECT_EQ(s.state->source().value(), "hdrezka");
  // The file must match the TOML writer's output byte for byte.
  EXPECT_EQ(read_text_file(s.path), korvel_parser::config::config_to_toml(expected).value());
  EXPECT_EQ(api.get("/api/settings").body, korvel_parser::config::config_to_json(expected));
  // A body that leaves keys out resets them to their defaults.
  ASSERT_EQ(api.post("/api/settings", "{}").status, 200);
  EXPECT_EQ(api.get("/api/settings").body, default_settings);
}

// The saved flag is `running || posted`. Of the four rows, running true with posted false is the
// one that a plain overwrite would get wrong: it has to stay true.
TEST(SettingsRoutes, TheWelcomeFlagStaysSetOnceSet) {
  struct Case {
    bool running, posted, saved;
  };
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "running " << c.running << " posted " << c.posted);
    AppConfig start;
    start.welcome_seen = c.running;
    Saved s(start);
    Api api(s.state);
    // Doubled braces are literal ones for fmt, and a bool prints as `true` or `false`, so the
    // first row posts `{"welcome_seen":false}`.
    ASSERT_EQ(api.post("/api/settings", fmt::format(R"({{"welcome_seen":{}}})", c.posted)).status, 200);
    EXPECT_EQ(s.state->config().welcome_seen, c.saved);
    // The file is checked as well as the state, since the merged value has to be what was saved,
    // not just what is running.
    EXPECT_NE(read_text_file(s.path).find(fmt::format("welcome_seen = {}", c.saved)), std::string::npos);
  }
}

TEST(SettingsRoutes, AFailedSaveAnswersAndChangesNothing) {
  Saved s;
  Api api(s.state);
  // A good save comes first, so there is a file and a running record with quality 480 to compare
  // against after the failures.
  ASSERT_EQ(api.post("/api/settings", R"({"quality":480})").status, 200);
  std::string file = read_text_file(s.path);
  AppConfig running = s.state->config();
  s.break_saves();
  LogCapture log;

  auto answer = api.post("/api/settings", R"({"quality":1080})");
  EXPECT_EQ(answer.status, 500);
  // The wording of the failure is not fixed here. It is read out of the answer and then used to
  // build the whole expected body and the log line.
  auto body = korvel_core::json::from_json<korvel_core::json::Value>(answer.body).value();
  ASSERT_TRUE(body["detail"].as_string()) << answer.body;
  std::string detail(*body["detail"].as_string());
  EXPECT_FALSE(detail.empty());
  // Built with the JSON writer, so characters in the detail that need escaping are escaped as in
  // the answer.
  EXPECT_EQ(answer.body, korvel_core::json::to_json(
                             korvel_core::json::Value::object().set("detail", detail).set("error", "save failed").set("status", 500)));
  EXPECT_EQ(log.count("korvel_server::routes::settings: save config failed: " + detail), 1u) << log.text();

  auto welcome = api.post("/api/settings/welcome");
  EXPECT_EQ(welcome.status, 500);
  // The welcome route reports the same failure but its body has no `status` key.
  EXPECT_EQ(welcome.body, fmt::format(R"({{"detail":"{}","error":"save failed"}})", detail));
  // The count runs over the whole capture: one line from the settings save, one from the welcome
  // flag.
  EXPECT_EQ(log.count("save config failed: "), 2u);

  // Neither the quality of 1080 nor the welcome flag may show in the running record once its save
  // has failed.
  EXPECT_EQ(s.state->config(), running);
  EXPECT_EQ(read_text_file(s.path), file);
}

TEST(SettingsRoutes, BodiesThatAreNotAConfigurationAreRefusedBeforeTheHandler) {
  Saved s;
  Api api(s.state);
  // The body itself would be valid; the final `false` sends it without the JSON content type, and
  // that alone gives the 415.
  auto untyped = api.call("POST", "/api/settings", "{}", {}, false);
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
  // Valid JSON of the wrong type is a 422, and the message leads with the path of the offending
  // field.
  auto wrong = api.post("/api/settings", R"({"player":{"video_sync":"yes"}})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_TRUE(wrong.body.starts_with("Failed to deserialize the JSON body into the target type: player.video_sync: "))
      << wrong.body;
  // Text that is not JSON is a 400, a different status from JSON that does not fit the record.
  auto broken = api.post("/api/settings", "{");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with("Failed to parse the request body as JSON: ")) << broken.body;
  // None of the three reached a save: the folder was fresh, so a file would mean the handler had
  // run.
  EXPECT_FALSE(fs::exists(s.path));
}

TEST(SettingsRoutes, WelcomeMarksTheFlagAndSaves) {
  Saved s;
  Api api(s.state);
  // Two rounds show that marking a flag already set still succeeds, and that a body which is not
  // JSON does no harm on this route.
  for (int i = 0; i < 2; ++i) {
    auto answer = api.post("/api/settings/welcome", "ignored");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
  }
  EXPECT_TRUE(s.state->config().welcome_seen);
  EXPECT_NE(read_text_file(s.path).find("welcome_seen = true"), std::string::npos);
}

TEST(SettingsRoutes, SourceSwitchesTheActiveSiteWithoutSaving) {
  Saved s;
  Api api(s.state);
  // This save creates the file whose text must survive the switch unchanged.
  ASSERT_EQ(api.post("/api/settings", "{}").status, 200);
  std::string file = read_text_file(s.path);

  auto answer = api.post("/api/settings/source", R"({"source":"animego"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"source":"animego"})");
  // The settings answer follows the active site at once, although the file still names the default
  // one.
  EXPECT_NE(api.get("/api/settings").body.find(R"("extractor":"animego")"), std::string::npos);
  EXPECT_EQ(read_text_file(s.path), file);

  // Clearing the events lets the checks below use fixed indexes from 0.
  s.state->debug.clear();
  auto unknown = api.post("/api/settings/source", R"({"source":"kodik"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"detail":"unknown source `kodik`","error":"unknown source","status":400})");
  auto events = s.state->debug.snapshot();
  ASSERT_EQ(events.size(), 2u);  // the push, then the request log's record of the 400
  EXPECT_EQ(events[0].event_type, "settings.set_source");
  EXPECT_EQ(events[0].payload, "unknown source: unknown source `kodik`");
  EXPECT_EQ(events[1].event_type, "http.error");
  // A refused name leaves the earlier choice in place.
  EXPECT_EQ(s.state->source().value(), "animego");

  // A body without `source` does not fit the expected type, so it gets a 422 and not the 400 for
  // an unknown name.
  EXPECT_EQ(api.post("/api/settings/source", R"({"name":"x"})").status, 422);
}

TEST(SettingsRoutes, SignInGoesThroughTheShellsCallback) {
  auto state = make_state();
  Api api(state);
  // With no callback installed there is nobody to open a window, hence 501; a callback that
  // returns false gives 500 instead.
  auto none = api.post("/api/settings/anilib-login");
  EXPECT_EQ(none.status, 501);
  EXPECT_EQ(none.body, R"({"error":"no native window","ok":false})");

  std::atomic<int> calls{0};
  std::atomic<bool> result{false};
  std::string language = "unset";
  // The callback holds references to the three locals above, so requests that reach it must be
  // made while they are in scope. Changing `result` between requests drives both outcomes through
  // the one callback.
  ASSERT_TRUE(state->anilib_login_hook.set([&](std::string_view named) {
    ++calls;
    language = named;
    return result.load();
  }));
  auto refused = api.post("/api/settings/anilib-login");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"ok":false})");
  result = true;
  auto opened = api.post("/api/settings/anilib-login");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, R"({"ok":true})");
  EXPECT_EQ(calls, 2);
  // The start value `unset` has been replaced: a request without a body still passes a language,
  // the empty one.
  EXPECT_EQ(language, "");

  // The page's language goes to the shell for the window's title; any other body is ignored.
  struct Case {
    const char* body;
    const char* language;
  };
  // The first row sets `en`, so the rows after it also show that an unusable body resets the
  // language to empty and does not keep the previous one.
  for (const Case& c : {Case{R"({"language":"en"})", "en"}, Case{R"({"language":7})", ""}, Case{"[]", ""}, Case{"not json", ""}}) {
    auto answer = api.post("/api/settings/anilib-login", c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(language, c.language) << c.body;
  }

  // With the shell the token state tells whether its window is still open.
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":false,"window_open":false})");
  // The `window_open` key is present here because a callback is installed; the sign-out tests,
  // which install none, get an answer with `set` alone.
  state->anilib_window_open = true;
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":false,"window_open":true})");
}

// The checks run in this order: `url` is a string, it parses, its scheme is http or https, its
// host is on the list. The ftp link to a foreign host fails the last two and is answered for the
// scheme, which pins their order. Ports, user info, letter case and surrounding spaces do not stop
// an allowed host from passing.
TEST(SettingsRoutes, OpenLinkChecksInOrder) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: passes the checks
  };
  const Case cases[] = {
      {"[]", "url is required"},
      {R"({"href":"https://shikimori.one/"})", "url is required"},
      {R"({"url":5})", "url is required"},
      {R"({"url":null})", "url is required"},
      {R"({"url":"/animes/1"})", "invalid url"},
      {R"({"url":"https://"})", "invalid url"},
      {R"({"url":"ftp://shikimori.one/x"})", "only http(s) links"},
      {R"({"url":"mailto:a@shikimori.one"})", "only http(s) links"},
      {R"({"url":"ftp://evil.example/"})", "only http(s) links"},
      {R"({"url":"https://evil.example/"})", "host not allowed"},
      {R"({"url":"https://evilshikimori.one/"})", "host not allowed"},
      {R"({"url":"https://shikimori.one.evil.example/"})", "host not allowed"},
      {R"({"url":"http://127.0.0.1:10300/"})", "host not allowed"},
      {R"({"url":"https://shikimori.one/animes/1"})", nullptr},
      {R"({"url":"https://a.b.shikimori.one/x"})", nullptr},
      {R"({"url":"https://SHIKIMORI.ONE:8443/x"})", nullptr},
      {R"({"url":"https://user:pw@anilib.me/"})", nullptr},
      {R"({"url":" https://huggingface.co/models "})", nullptr},
  };
  // No callback is installed, so the 501 marks a link that passed the checks.
  auto state = make_state();
  Api api(state);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = api.post("/api/settings/open-link", c.body);
    if (c.error) {
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(answer.body, fmt::format(R"({{"error":"{}","ok":false}})", c.error));
    } else {
      // Past the checks, a run without the shell has no one to open it.
      EXPECT_EQ(answer.status, 501);
      EXPECT_EQ(answer.body, R"({"error":"no native shell","ok":false})");
    }
  }
}

TEST(SettingsRoutes, OpenLinkHandsTheShellTheNormalisedLink) {
  auto state = make_state();
  Api api(state);
  std::mutex mutex;
  std::vector<std::string> opened;
  std::atomic<bool> result{true};
  // The callback records what it is given before it returns its result, so links whose opening
  // fails are recorded too.
  ASSERT_TRUE(state->open_link_hook.set([&](std::string url) {
    std::lock_guard lock(mutex);
    opened.push_back(std::move(url));
    return result.load();
  }));
  // Scheme and host become lower case and an empty path becomes `/`.
  EXPECT_EQ(api.post("/api/settings/open-link", R"({"url":"HTTPS://Shikimori.ONE"})").body, R"({"ok":true})");
  // Port 443 is the default for https and is dropped; the space in the path becomes `%20`.
  EXPECT_EQ(api.post("/api/settings/open-link", R"({"url":"https://boosty.to:443/a b"})").status, 200);
  result = false;
  auto refused = api.post("/api/settings/open-link", R"({"url":"https://anilib.me/"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"ok":false})");
  // Three links for three requests: the last was answered 500 because the callback returned false,
  // not because it was held back.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://shikimori.one/", "https://boosty.to/a%20b", "https://anilib.me/"}));
}

// A host passes if it equals a listed name or ends with a dot followed by one. So `xshikimori.one`
// fails for want of the dot, and `.shikimori.one` passes with nothing before it. A trailing dot is
// not stripped, so that form fails.
TEST(SettingsRoutes, HostAllowListTakesSubdomainsAtAnyDepth) {
  const std::pair<const char*, bool> cases[] = {
      {"shikimori.one", true}, {"x.shikimori.one", true}, {"a.b.c.anilib.me", true}, {"cdnlibs.org", true},
      {"xshikimori.one", false}, {"shikimori.one.", false}, {"", false}, {"one", false}, {".shikimori.one", true},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(open_link_host_allowed(host), allowed) << host;
}

TEST(SettingsRoutes, SignOutRemovesAndSavesAStoredToken) {
  AppConfig start;
  start.anilib_token = "tok";
  Saved s(start);
  Api api(s.state);
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":true})");
  auto answer = api.post("/api/settings/anilib-logout");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"was_set":true})");
  // The key is gone from the file altogether, not written with an empty value.
  EXPECT_EQ(read_text_file(s.path).find("anilib_token"), std::string::npos);
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":false})");
  EXPECT_EQ(s.state->config().anilib_token, std::nullopt);

  // Nothing to remove: answered without a save, so a file that cannot be written does not matter.
  s.break_saves();
  // `was_set` tells the page whether there was a token; its absence is still a success.
  EXPECT_EQ(api.post("/api/settings/anilib-logout").body, R"({"ok":true,"was_set":false})");
}

// The two routes ask different questions: the token state treats blank text as no token, while
// sign-out looks at whether a value is held, and so reports and removes it.
TEST(SettingsRoutes, ATokenOfSpacesIsNotSetButIsHeld) {
  AppConfig start;
  start.anilib_token = "   ";
  Saved s(start);
  Api api(s.state);
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":false})");
  EXPECT_EQ(api.post("/api/settings/anilib-logout").body, R"({"ok":true,"was_set":true})");
}

TEST(SettingsRoutes, AFailedSignOutKeepsTheToken) {
  AppConfig start;
  start.anilib_token = "tok";
  Saved s(start);
  Api api(s.state);
  // The token exists in the running state from the start, so breaking the target here makes the
  // sign-out's own save the one that fails.
  s.break_saves();
  LogCapture log;
  auto answer = api.post("/api/settings/anilib-logout");
  EXPECT_EQ(answer.status, 500);
  auto body = korvel_core::json::from_json<korvel_core::json::Value>(answer.body).value();
  ASSERT_TRUE(body["error"].as_string());
  std::string message(*body["error"].as_string());
  // Here the failure's text sits under `error`, with `ok` beside it, unlike the `detail` of a
  // failed settings save.
  EXPECT_EQ(answer.body, fmt::format(R"({{"error":"{}","ok":false}})", message));
  EXPECT_EQ(log.count("clear anilib token failed: " + message), 1u) << log.text();
  // The removal must not take effect in memory when it could not be saved, or the token would
  // return at the next start.
  EXPECT_EQ(s.state->config().anilib_token, "tok");
  EXPECT_EQ(api.get("/api/settings/anilib-token").body, R"({"set":true})");
}

}  // namespace
}  // namespace korvel_server::routes::settings
