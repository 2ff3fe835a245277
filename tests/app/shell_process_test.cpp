// The desktop shell of the real binary on a virtual X display: its window, what the page's
// window may invoke, the hooks behind the window routes, and how it ends. Without Xvfb these
// tests skip.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "tests/app/player_children.hpp"
#include "tests/app/process_support.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/virtual_display.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Polls the debug events until one's payload holds `needle`.
std::string wait_event(Korvel& korvel, const std::string& needle, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  std::string body;
  while (std::chrono::steady_clock::now() < until) {
    body = korvel.get("/api/debug/events").body;
    if (body.find(needle) != std::string::npos) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return body;
}

struct ShellProcess : testing::Test {
  VirtualDisplay display;
  std::string home = make_temp_dir("korvel-home-");
  void SetUp() override {
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not available";
    fs::create_directories(fs::path(home) / "korvel");
    std::ofstream(fs::path(home) / "korvel/config.toml") << "welcome_seen = true\n";
  }
};

TEST_F(ShellProcess, TheMainWindowShowsThePageAtTheContextsSize) {
  FixtureServer catalogue;
  catalogue.on("POST", "/api/graphql", [](const FixtureRequest& request) {
    if (request.body.find("animes(page:") != std::string::npos)
      return FixtureResponse::json(R"({"data":{"animes":[{"id":"52299","name":"Solo Leveling","russian":"Поднятие уровня","kind":"tv","score":"8.3"},{"id":"2","name":"Two","russian":"Второй"}]}})");
    return FixtureResponse::json(R"({"data":{"genres":[]}})");
  });
  std::ofstream(fs::path(home) / "korvel/endpoints.toml")
      << fmt::format("shikimori = [\"{0}\", \"{0}\", \"{0}\", \"{0}\", \"{0}\"]\n", catalogue.base_url());
  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  auto window = display.wait_window("Korvel");
  ASSERT_TRUE(window) << korvel.out() << korvel.err();
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);

  // The page asked for the catalogue; give it a moment to draw the answer.
  for (int i = 0; i < 100 && catalogue.count("/api/graphql") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(catalogue.count("/api/graphql"), 0u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto shot = fs::path(home) / "main-window.png";
  ASSERT_EQ(display.x({"import", "-window", window->id, shot.string()}).status, 0);
  // Not a blank or single-coloured picture: the page's frame, its controls and the titles.
  auto colours = run_command({"/usr/bin/env", "identify", "-format", "%k", shot.string()}).out;
  EXPECT_GT(std::stoi(colours.empty() ? "0" : colours), 200) << shot;
  auto corner = run_command({"/usr/bin/env", "convert", shot.string(), "-crop", "1x1+60+400", "-depth", "8", "txt:-"}).out;
  EXPECT_THAT(corner, HasSubstr("#")) << corner;
  if (const char* keep = std::getenv("KORVEL_KEEP_SCREENSHOTS")) fs::copy_file(shot, fs::path(keep) / "main-window.png", fs::copy_options::overwrite_existing);
}

// A front end of our own, whose script invokes the shell's commands and reports each answer
// by asking the server for a path that does not exist (the 404s land in the debug events).
std::string probe_front_end() {
  auto dir = fs::path(make_temp_dir("korvel-probe-"));
  std::ofstream(dir / "index.html") << "<!doctype html><html><head><title>probe</title><script src=\"/probe.js\"></script></head><body>probe</body></html>";
  std::ofstream(dir / "probe.js") << R"js(
const report = (tag) => fetch('/api/shell-probe/' + location.hostname + '/' + encodeURIComponent(tag));
const ask = (cmd) => !window.__KORVEL__ ? report(cmd + '-no-bridge') : window.__KORVEL__.invoke(cmd, {}).then(
  (answer) => report(cmd + '-ok-' + (answer && typeof answer === 'object' ? Object.keys(answer).length : String(answer))),
  (error) => report(cmd + '-err-' + (error && error.message ? error.message : String(error))));
(async () => {
  await ask('get_config');
  await ask('no_such_command');
  await ask('plugin:window|set_title');
  await report('done');
  if (location.hostname === '127.0.0.1') location.href = 'http://localhost:10300/';
})();
)js";
  return dir.string();
}

TEST_F(ShellProcess, CommandsAnswerTheAppsOwnPageAndRefuseAnotherOrigin) {
  auto env = shell_env(display);
  env["KORVEL_FRONTEND_DIST"] = probe_front_end();
  Korvel korvel({.env = env, .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  auto events = wait_event(korvel, "/api/shell-probe/localhost/done");
  auto has = [&](const std::string& host, const std::string& tag) {
    return events.find("/api/shell-probe/" + host + "/" + tag) != std::string::npos;
  };
  // The configuration's fifteen keys.
  EXPECT_TRUE(has("127.0.0.1", "get_config-ok-15")) << events << korvel.out();
  EXPECT_TRUE(has("127.0.0.1", "no_such_command-err-Command%20no_such_command%20not%20found")) << events;
  EXPECT_TRUE(has("127.0.0.1", "plugin%3Awindow%7Cset_title-err-Command%20plugin%3Awindow%7Cset_title%20not%20allowed%20by%20ACL")) << events;
  // The same page from another origin is not even handed the bridge and its key.
  EXPECT_TRUE(has("localhost", "get_config-no-bridge")) << events;
  EXPECT_TRUE(has("localhost", "no_such_command-no-bridge")) << events;
}

TEST_F(ShellProcess, ClosingTheMainWindowEndsTheProgramWithStatusZero) {
  // A window manager turns Alt+F4 into the user's close request.
  auto manager = start_window_manager(display);
  if (!manager) GTEST_SKIP() << "openbox is not available";
  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  auto window = display.wait_window("Korvel");
  ASSERT_TRUE(window);
  auto id = std::to_string(std::stoul(window->id, nullptr, 16));
  ASSERT_EQ(display.x({"xdotool", "windowactivate", "--sync", id, "key", "alt+F4"}).status, 0);
  EXPECT_EQ(korvel.wait(std::chrono::seconds(20)), 0) << korvel.err();
}

TEST_F(ShellProcess, WindowRoutesMakeTheMainWindowFullscreenAndOpenAndCloseTheMiniWindow) {
  auto manager = start_window_manager(display);
  if (!manager) GTEST_SKIP() << "openbox is not available";
  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  auto main = display.wait_window("Korvel");
  ASSERT_TRUE(main);
  EXPECT_EQ(korvel.get("/api/window/fullscreen").body, R"({"supported":true})");

  auto on = korvel.post_json("/api/window/fullscreen", R"({"on":true})");
  EXPECT_EQ(on.status, 200) << on.body;
  std::string state;
  for (int i = 0; i < 50 && state.find("_NET_WM_STATE_FULLSCREEN") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = display.x({"xprop", "-id", main->id, "_NET_WM_STATE"}).out;
  }
  EXPECT_THAT(state, HasSubstr("_NET_WM_STATE_FULLSCREEN"));
  ASSERT_EQ(korvel.post_json("/api/window/fullscreen", R"({"on":false})").status, 200);

  auto open = korvel.post_json("/api/window/pip", R"({"session":{"title":"Episode 1","time":12}})");
  EXPECT_EQ(open.status, 200) << open.body;
  auto mini = display.wait_window("Korvel - mini");
  ASSERT_TRUE(mini) << korvel.out();
  EXPECT_EQ(mini->width, 480);
  EXPECT_EQ(mini->height, 270);
  EXPECT_THAT(display.x({"xprop", "-id", mini->id, "_NET_WM_STATE"}).out, HasSubstr("_NET_WM_STATE_ABOVE"));
  // Asking again reloads the one window.
  ASSERT_EQ(korvel.post_json("/api/window/pip", R"({"session":{"title":"Episode 1"}})").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int minis = 0;
  for (const auto& w : display.windows()) minis += w.title == "Korvel - mini";
  EXPECT_EQ(minis, 1);

  EXPECT_EQ(korvel.post_json("/api/window/pip/close", "{}").body, R"({"ok":true})");
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = true;
    for (const auto& w : display.windows()) gone = gone && w.title != "Korvel - mini";
  }
  EXPECT_TRUE(gone);
  // The main page learns that the mini window went away.
  EXPECT_THAT(korvel.get("/api/window/pip/state").body, HasSubstr(R"("action":"close")"));
}

// The sign-in site plays its part: its first page tries the local server, then sends the window
// to a page of another origin, which keeps a token of its own in its storage, sends another in
// a request's header and offers a third, and then sends the window back to the site, whose page
// keeps the real token in its storage, where the window's script finds it. None of the other
// origin's tokens leaves the window.
TEST_F(ShellProcess, SignInCapturesTheSitesTokenOnlyFromTheSite) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrb3J2ZWwifQ.c2lnbmVkLWJ5LXRoZS1zaXRl";
  const std::string stored_elsewhere = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvdGhlciJ9.YW5vdGhlci1zaXRlcy10b2tlbg";
  const std::string header_elsewhere = std::string(24, 'h');
  const std::string fake(30, 'f');
  FixtureServer site, other;
  auto page = [](const std::string& script) {
    return FixtureResponse::text("<!doctype html><html><head><script>" + script + "</script></head><body>page</body></html>");
  };
  site.on("GET", "/", page("location.href = 'http://127.0.0.1:10300/'; setTimeout(function () { location.href = '" +
                           other.base_url() + "/offer'; }, 700);"));
  other.on("GET", "/offer", page("localStorage.setItem('auth', '" + stored_elsewhere + "'); location.href = '/offer-again';"));
  other.on("GET", "/offer-again",
           page("fetch('/api/me', { headers: { Authorization: 'Bearer " + header_elsewhere + "' } });"
                " setTimeout(function () { location.href = 'about:blank#korvel-token:" + fake + "'; }, 1500);"
                " setTimeout(function () { location.href = '" + site.base_url() + "/signed-in'; }, 2200);"));
  other.on("GET", "/api/me", FixtureResponse::json("{}"));
  site.on("GET", "/signed-in", page("localStorage.setItem('auth', JSON.stringify({ token: '" + jwt + "' }));"));
  site.on("GET", "/api/auth/me", [jwt](const FixtureRequest& r) {
    return r.header("authorization") == "Bearer " + jwt ? FixtureResponse::json(R"({"data":{"id":1}})")
                                                        : FixtureResponse::with_status(401, "{}");
  });
  // The account endpoint lets any origin ask, as a public API may: what reaches it is what the
  // window sent.
  site.on("OPTIONS", "/api/auth/me", FixtureResponse::with_status(204)
                                         .header("Access-Control-Allow-Origin", "*")
                                         .header("Access-Control-Allow-Headers", "authorization, accept"));
  site.on("GET", "/api/anime", FixtureResponse::json(R"({"data":[]})"));
  std::ofstream(fs::path(home) / "korvel/endpoints.toml")
      << fmt::format("anilib_me = \"{0}\"\nanilib_me_api = \"{0}\"\nanilib_me_mirror = \"{0}\"\n", site.base_url());

  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  ASSERT_TRUE(display.wait_window("Korvel"));
  for (int i = 0; i < 100 && korvel.get("/api/window/pip").body != R"({"supported":true})"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto opened = korvel.exchange("POST", "/api/settings/anilib-login");
  ASSERT_EQ(opened.status, 200) << opened.body << korvel.out() << korvel.err();
  ASSERT_TRUE(display.wait_window("Korvel - Вход в anilib"));
  // Asking again brings the open window forward.
  EXPECT_EQ(korvel.exchange("POST", "/api/settings/anilib-login").status, 200);

  bool closed = false;
  for (int i = 0; i < 150 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    closed = korvel.out().find("anilib: captured the Bearer token") != std::string::npos;
  }
  ASSERT_TRUE(closed) << korvel.out() << korvel.err();
  for (int i = 0; i < 50 && display.wait_window("Korvel - Вход в anilib", std::chrono::seconds(0)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(display.wait_window("Korvel - Вход в anilib", std::chrono::seconds(0))) << "the window closes";

  auto log = korvel.out() + korvel.err();
  EXPECT_THAT(log, HasSubstr("anilib login: blocked a navigation to the local server"));
  EXPECT_THAT(log, HasSubstr("anilib: ignored a token offered by a page that is not the sign-in site"));
  EXPECT_EQ(log.find(jwt), std::string::npos) << "the token never reaches the log";
  EXPECT_FALSE(other.requests_to("/offer-again").empty()) << "the other origin's page was shown";
  auto confirmations = site.requests_to("/api/auth/me");
  EXPECT_FALSE(confirmations.empty());
  for (const auto& r : confirmations) EXPECT_EQ(r.method + " " + r.header("authorization").value_or(""), "GET Bearer " + jwt);
  auto config = slurp(fs::path(home) / "korvel/config.toml");
  EXPECT_THAT(config, HasSubstr(jwt));
  EXPECT_EQ(config.find(fake), std::string::npos);
  EXPECT_EQ(korvel.get("/api/settings/anilib-token").body, R"({"set":true,"window_open":false})");
  auto private_folder = fs::status(fs::path(home) / "korvel/anilib-webview").permissions();
  EXPECT_EQ(private_folder & fs::perms::all, fs::perms::owner_all);

  // The extractor's next request carries it.
  ASSERT_EQ(korvel.post_json("/api/settings/source", R"({"source":"anilib_me"})").status, 200);
  site.clear_requests();
  korvel.get("/api/search?q=naruto");
  auto searches = site.requests_to("/api/anime");
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(searches.back().header("authorization"), "Bearer " + jwt);
}

// The socket behind a descriptor ("socket:[123]" gives "123"), or nothing.
std::optional<std::string> socket_inode(const std::string& target) {
  if (!target.starts_with("socket:[")) return std::nullopt;
  return target.substr(8, target.size() - 9);
}

std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec) targets.push_back(target.string());
  }
  return targets;
}

// The shell's web processes (and any other child) inherit nothing of the server: not its
// listener, not a connection, not its database. The listener held by a web process is what made
// the restart after an update fail to listen again.
TEST_F(ShellProcess, ChildProcessesHoldNoneOfTheServersDescriptors) {
  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  ASSERT_TRUE(shell_started(korvel)) << korvel.err();
  ASSERT_TRUE(display.wait_window("Korvel"));
  // The page is up: its web view holds a connection to the server.
  for (int i = 0; i < 100 && live_client_sockets().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::set<std::string> tcp;
  std::string listener;
  for (const auto& row : tcp_rows()) {
    tcp.insert(row.inode);
    if (row.local.ends_with(":283C") && row.state == "0A") listener = row.inode;
  }
  ASSERT_FALSE(listener.empty());
  // The server's TCP sockets (the listener, the page's connections, the client's), each of them
  // close-on-exec, so that a child started later gets none either.
  std::set<std::string> servers_sockets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", korvel.pid()), ec)) {
    auto inode = socket_inode(fs::read_symlink(entry.path(), ec).string());
    if (!inode || !tcp.contains(*inode)) continue;
    servers_sockets.insert(*inode);
    std::istringstream info(slurp(fmt::format("/proc/{}/fdinfo/{}", korvel.pid(), entry.path().filename().string())));
    unsigned long flags = 0;
    for (std::string key; info >> key;)
      if (key == "flags:") info >> std::oct >> flags;
    EXPECT_NE(flags & O_CLOEXEC, 0u) << "socket " << *inode << (*inode == listener ? " (the listener)" : "");
  }
  ASSERT_TRUE(servers_sockets.contains(listener)) << descriptors_of(korvel.pid());
  EXPECT_GT(servers_sockets.size(), 1u) << "the page's connection";

  std::vector<pid_t> web_processes;
  for (int i = 0; i < 100 && web_processes.size() < 2; ++i) {
    web_processes.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::string stat = slurp(entry.path() / "stat");
      auto close = stat.rfind(')');
      std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == korvel.pid() && slurp(entry.path() / "cmdline").find("WebKit") != std::string::npos)
        web_processes.push_back(std::stoi(entry.path().filename().string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(web_processes.size(), 2u) << "the web and network processes";
  const std::string database = (fs::path(home) / "korvel" / "library.db").string();
  for (pid_t child : web_processes) {
    SCOPED_TRACE(slurp(fmt::format("/proc/{}/cmdline", child)));
    for (const auto& target : descriptor_targets(child)) {
      auto inode = socket_inode(target);
      EXPECT_FALSE(inode && servers_sockets.contains(*inode)) << target << (*inode == listener ? " (the listener)" : "");
      EXPECT_FALSE(target.starts_with(database)) << target;
    }
  }
}

TEST(HeadlessProcess, WithoutADisplayTheServerRunsAloneAndSaysSo) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  EXPECT_EQ(korvel.get("/api/health").status, 200);
  EXPECT_THAT(korvel.out(), HasSubstr("desktop shell not started: no display"));
  EXPECT_EQ(korvel.post_json("/api/settings/open-link", R"({"url":"https://shikimori.one/"})").status, 501);
  // Updates are the desktop application's.
  EXPECT_THAT(korvel.get("/api/update").body, HasSubstr(R"("supported":false})"));
  for (const char* route : {"/api/update/check", "/api/update/install", "/api/update/restart"}) {
    auto refused = korvel.exchange("POST", route);
    EXPECT_EQ(refused.status, 501) << route;
    EXPECT_EQ(refused.body, R"({"error":"updates are only available in the desktop app","supported":false})");
  }
}

}  // namespace
}  // namespace korvel_test
