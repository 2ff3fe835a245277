// The desktop shell of the real binary on a virtual X display: its window, what the page's
// window may invoke, the hooks behind the window routes, and how it ends. Without Xvfb these
// tests skip.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/read.hpp"
#include "tests/app/process_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// An X server of our own on a display number no one else uses.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto found = run_command({"/bin/sh", "-c", "command -v Xvfb"});
    if (found.status != 0 || found.out.empty()) return;
    std::string program = found.out.substr(0, found.out.find('\n'));
    for (int n = 200 + getpid() % 300; n < 800; n += 7) {
      if (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || fs::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
      name_ = fmt::format(":{}", n);
      ChildProcess::Options o;
      o.args = {program, name_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
      server_ = std::make_unique<ChildProcess>(std::move(o));
      for (int i = 0; i < 100; ++i) {
        if (x({"xdpyinfo"}).status == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      server_.reset();
      break;  // Xvfb does not start here: no use trying other numbers
    }
    name_.clear();
  }
  ~VirtualDisplay() {
    if (server_) {
      server_->signal(SIGTERM);
      server_->wait(std::chrono::seconds(5));
    }
  }
  bool ready() const { return server_ != nullptr; }
  const std::string& name() const { return name_; }

  // Runs an X client on this display.
  CommandResult x(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + name_});
    return run_command(args, std::chrono::seconds(20));
  }

  // The top-level windows: id, title and size, from xwininfo.
  struct Window {
    std::string id;
    std::string title;
    int width = 0, height = 0;
  };
  std::vector<Window> windows() const {
    std::vector<Window> out;
    auto tree = x({"xwininfo", "-root", "-tree"}).out;
    static const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)":.* (\d+)x(\d+)\+)re");
    std::smatch m;
    std::istringstream lines(tree);
    for (std::string l; std::getline(lines, l);)
      if (std::regex_search(l, m, line)) out.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4])});
    return out;
  }
  std::optional<Window> wait_window(const std::string& title, std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& w : windows())
        if (w.title == title && w.width > 100) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
};

std::map<std::string, std::optional<std::string>> shell_env(const VirtualDisplay& display) {
  return {{"DISPLAY", display.name()},
          // The web process's sandbox cannot start as root in CI, and there is no GPU.
          {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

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
  auto window = display.wait_window("Korvel");
  ASSERT_TRUE(window) << korvel.out() << korvel.err();
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);
  EXPECT_THAT(korvel.out(), HasSubstr("desktop shell started"));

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
const ask = (cmd) => window.__KORVEL__.invoke(cmd, {}).then(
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
  auto events = wait_event(korvel, "/api/shell-probe/localhost/done");
  auto has = [&](const std::string& host, const std::string& tag) {
    return events.find("/api/shell-probe/" + host + "/" + tag) != std::string::npos;
  };
  // The configuration's fifteen keys.
  EXPECT_TRUE(has("127.0.0.1", "get_config-ok-15")) << events << korvel.out();
  EXPECT_TRUE(has("127.0.0.1", "no_such_command-err-Command%20no_such_command%20not%20found")) << events;
  EXPECT_TRUE(has("127.0.0.1", "plugin%3Awindow%7Cset_title-err-Command%20plugin%3Awindow%7Cset_title%20not%20allowed%20by%20ACL")) << events;
  // The same page from another origin is refused every command.
  EXPECT_TRUE(has("localhost", "get_config-err-Command%20get_config%20not%20allowed%20by%20ACL")) << events;
  EXPECT_TRUE(has("localhost", "no_such_command-err-Command%20no_such_command%20not%20allowed%20by%20ACL")) << events;
}

TEST_F(ShellProcess, ClosingTheMainWindowEndsTheProgramWithStatusZero) {
  // A window manager turns Alt+F4 into the user's close request.
  auto openbox = run_command({"/bin/sh", "-c", "command -v openbox"});
  if (openbox.status != 0 || openbox.out.empty()) GTEST_SKIP() << "openbox is not available";
  ChildProcess::Options wm;
  wm.args = {openbox.out.substr(0, openbox.out.find('\n'))};
  wm.env = {{"DISPLAY", display.name()}};
  ChildProcess manager(std::move(wm));
  Korvel korvel({.env = shell_env(display), .config_home = home});
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  auto window = display.wait_window("Korvel");
  ASSERT_TRUE(window);
  auto id = std::to_string(std::stoul(window->id, nullptr, 16));
  ASSERT_EQ(display.x({"xdotool", "windowactivate", "--sync", id, "key", "alt+F4"}).status, 0);
  EXPECT_EQ(korvel.wait(std::chrono::seconds(20)), 0) << korvel.err();
}

TEST(HeadlessProcess, WithoutADisplayTheServerRunsAloneAndSaysSo) {
  Korvel korvel;
  ASSERT_TRUE(korvel.serving()) << korvel.err();
  EXPECT_EQ(korvel.get("/api/health").status, 200);
  EXPECT_THAT(korvel.out(), HasSubstr("desktop shell not started: no display"));
  EXPECT_EQ(korvel.post_json("/api/settings/open-link", R"({"url":"https://shikimori.one/"})").status, 501);
}

}  // namespace
}  // namespace korvel_test
