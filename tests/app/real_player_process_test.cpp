// The server with its own `korvel --player` on a private Xvfb: an HLS clip made by ffmpeg and
// served by a site fixture on a public-looking address inside a network namespace of the test's
// own (the stream proxy refuses loopback upstreams), so the player reads it through the proxy
// exactly as it does for a user. Played, followed, commanded, replaced, stopped, ended by its
// user, failed, and started and stopped twenty times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "tests/app/player_children.hpp"
#include "tests/app/process_support.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/server/media/stream_hls_fixture.hpp"
#include "tests/server/media/stream_netns.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/shader_pack.hpp"

namespace korvel_test {
namespace {

namespace fs = std::filesystem;
namespace json = korvel_core::json;
using namespace std::chrono_literals;

constexpr double clip_seconds = 8.0;

double number(const json::Value& v, std::string_view key) {
  const json::Value* field = v.find(key);
  return field ? field->as_f64().value_or(-1) : -1;
}
bool flag(const json::Value& v, std::string_view key) {
  const json::Value* field = v.find(key);
  return field && field->as_bool().value_or(false);
}
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* field = v.find(key);
  return field && field->as_string() ? std::string(*field->as_string()) : std::string();
}

// A site whose release 77 has two episodes: the clip, and a stream its host no longer has.
// The server runs with a display (the player's and the shell's), a dummy audio device and a
// token that must not reach the player.
struct RealPlayerWorld {
  fs::path root = make_temp_dir("korvel-real-player-");
  FixtureServer site{std::string(stream::upstream_a)};
  std::unique_ptr<Korvel> korvel;
  std::uint64_t clip = 0, missing = 0;
  std::string problem;

  RealPlayerWorld() {
    auto& xvfb = gpu::Xvfb::shared();
    if (!xvfb.ok()) {
      problem = "no Xvfb";
      return;
    }
    auto made = media::make_hls(root / "media" / "clip", {.seconds = clip_seconds, .segment_seconds = 2, .size = "320x180"});
    if (made.status != 0) {
      problem = "ffmpeg: " + made.err;
      return;
    }
    stream::serve_folder(site, root / "media");
    site.on("GET", "/api/v1/anime/releases/77",
            FixtureResponse::json(fmt::format(
                R"({{"id":77,"episodes":[{{"ordinal":1,"hls_720":"{0}/hls/clip/index.m3u8"}},)"
                R"({{"ordinal":2,"hls_720":"{0}/hls/gone/index.m3u8"}}]}})",
                site.base_url())));
    fs::create_directories(root / "config" / "korvel");
    std::ofstream(root / "config" / "korvel" / "config.toml") << "extractor = \"anilibria\"\n";
    std::ofstream(root / "config" / "korvel" / "endpoints.toml") << fmt::format("anilibria = \"{}\"\n", site.base_url());
    // Port 10300 of this network namespace is its own: no other run can hold it.
    korvel = std::make_unique<Korvel>(KorvelOptions{.env = {{"DISPLAY", xvfb.display()},
                                                            {"SDL_AUDIODRIVER", "dummy"},
                                                            {"TMPDIR", root.string()},
                                                            {"XDG_RUNTIME_DIR", root.string()},
                                                            {"HOME", root.string()},
                                                            {"ANIMELIB_TOKEN", "not-for-the-player"}},
                                                    .config_home = (root / "config").string(),
                                                    .lock = false});
    if (!korvel->serving()) {
      problem = "the server did not start: " + korvel->err();
      return;
    }
    clip = video_of(1);
    missing = video_of(2);
  }

  std::uint64_t video_of(int episode) {
    auto sources = korvel->get(fmt::format("/api/episode/77:{}/sources", episode));
    auto answer = json::parse(sources.body);
    const json::Value* list = answer ? answer->find("sources") : nullptr;
    if (sources.status != 200 || !list || !list->as_array() || list->as_array()->empty()) {
      problem = fmt::format("episode {} sources: {} {}", episode, sources.status, sources.body);
      return 0;
    }
    const json::Value* videos = list->as_array()->front().find("videos");
    return videos->as_array()->front().find("id")->as_u64().value_or(0);
  }

  RawResponse play(std::string_view body) { return korvel->post_json("/api/player/play", body); }
  RawResponse control(std::string_view body) { return korvel->post_json("/api/player/control", body); }
  std::string state_text() { return korvel->get("/api/player/state").body; }
  json::Value state() { return json::parse(state_text()).value_or(json::Value::object()); }
  // The state once `ready` holds for it (or the last one seen).
  json::Value state_when(const std::function<bool(const json::Value&)>& ready, std::chrono::milliseconds limit = 30s) {
    json::Value seen;
    eventually([&] {
      seen = state();
      return ready(seen);
    }, limit);
    return seen;
  }
  json::Value answering() {
    return state_when([](const json::Value& s) { return flag(s, "running") && s.find("loading") && !flag(s, "loading"); });
  }
  std::optional<pid_t> player() {
    auto children = player_children(korvel->pid());
    if (children.size() != 1) return std::nullopt;
    return children.front();
  }
  fs::path log_file() const { return root / "korvel" / fmt::format("korvel-player-{}.log", korvel->pid()); }
  std::vector<fs::path> position_files() const {
    std::vector<fs::path> out;
    std::error_code none;  // no folder before the first launch
    for (const auto& entry : fs::directory_iterator(root / "korvel", none))
      if (entry.path().extension() == ".pos") out.push_back(entry.path());
    return out;
  }
};

// The player's window, found by its title, once it is mapped.
std::string window_of(const std::string& title) {
  std::string id;
  eventually([&] {
    auto found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + " - Korvel$"});
    id = found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
    return !id.empty();
  });
  return id;
}

struct Shot {
  std::vector<std::uint8_t> pixels;  // RGB
  std::uint32_t width = 0, height = 0;
  gpu::Rgba at(std::uint32_t x, std::uint32_t y) const { return gpu::pixel_at(pixels, width, x, y, 3); }
};

// The window's picture as the display shows it, also kept as a PNG beside the test's files. The
// desktop shell's window may have been mapped over it: it is raised first, and the player
// redraws within a few milliseconds.
Shot screenshot(const std::string& window, const fs::path& png) {
  Shot shot;
  run_command({"xdotool", "windowraise", window});
  std::this_thread::sleep_for(300ms);
  auto geometry = run_command({"xdotool", "getwindowgeometry", window});
  if (auto at = geometry.out.find("Geometry: "); at != std::string::npos)
    std::sscanf(geometry.out.c_str() + at, "Geometry: %ux%u", &shot.width, &shot.height);
  fs::path raw = png;
  raw.replace_extension(".rgb");
  run_command({"import", "-window", window, "-depth", "8", "rgb:" + raw.string()});
  run_command({"import", "-window", window, png.string()});
  std::ifstream in(raw, std::ios::binary);
  shot.pixels.assign(std::istreambuf_iterator<char>(in), {});
  if (shot.pixels.size() != std::size_t{shot.width} * shot.height * 3) shot.pixels.clear();
  return shot;
}

// Whether any descriptor of `pid` is the socket behind `inode`.
bool holds_socket(pid_t pid, const std::string& inode) {
  std::string dir = fmt::format("/proc/{}/fd", pid);
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string() == "socket:[" + inode + "]") return true;
  }
  return false;
}

// The inode of the socket listening on 0.0.0.0:10300 (state 0A), from this namespace's table.
std::string listener_inode() {
  std::istringstream table(slurp("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (local.ends_with(":283C") && st == "0A") return inode;
  }
  return {};
}

TEST(RealPlayerProcess, PlaysFollowsTakesCommandsIsReplacedAndStops) {
  KORVEL_IN_NETWORK_NAMESPACE();
  RealPlayerWorld world;
  ASSERT_TRUE(world.problem.empty()) << world.problem;
  EXPECT_NE(world.korvel->get("/api/player").body.find(R"("available":true)"), std::string::npos);

  ASSERT_EQ(world.play(fmt::format(R"({{"video_id":{},"title":"Clip","profile":"off"}})", world.clip)).body,
            R"({"ok":true})");
  // The player is still opening its media: the server reports it as loading.
  EXPECT_EQ(world.state_text(),
            R"({"duration":0.0,"loading":true,"profile":"off","running":true,"time_pos":0.0,"title":"Clip"})");
  json::Value first = world.state_when([](const json::Value& s) { return !flag(s, "loading") && number(s, "time_pos") > 0.3; });
  ASSERT_TRUE(flag(first, "running")) << json::to_json(first);
  EXPECT_EQ(text(first, "mode"), "normal");
  EXPECT_EQ(text(first, "title"), "Clip");
  EXPECT_EQ(text(first, "codec"), "h264");
  EXPECT_FALSE(text(first, "gpu").empty());
  EXPECT_EQ(json::to_json(*first.find("video_size")), "[320,180]");
  EXPECT_NEAR(number(first, "duration"), clip_seconds, 0.2);
  json::Value later = world.state_when([&](const json::Value& s) { return number(s, "time_pos") > number(first, "time_pos") + 0.5; });
  EXPECT_GT(number(later, "time_pos"), number(first, "time_pos") + 0.5) << "the position moves";
  EXPECT_EQ(first.find("error")->is_null(), true) << json::to_json(first);

  // The player's window (1280 wide at the clip's 16:9) shows the clip's test pattern.
  auto pid = world.player();
  ASSERT_TRUE(pid);
  std::string window = window_of("Clip");
  ASSERT_FALSE(window.empty());
  Shot shot = screenshot(window, world.root / "playing.png");
  ASSERT_EQ(shot.width, 1280u);
  ASSERT_EQ(shot.height, 720u);
  ASSERT_FALSE(shot.pixels.empty());
  // The test pattern's bars over the whole picture (its black strip is the leftmost eighth), not
  // a black, flat or covered window.
  std::set<std::uint32_t> colours;
  std::size_t samples = 0, dark = 0;
  for (std::uint32_t x = 10; x < 1280; x += 20)
    for (std::uint32_t y = 10; y < 640; y += 20) {
      auto c = shot.at(x, y);
      colours.insert((c.r / 64) << 4 | (c.g / 64) << 2 | (c.b / 64));
      ++samples;
      if (c.r < 40 && c.g < 40 && c.b < 40) ++dark;
    }
  EXPECT_GE(colours.size(), 6u) << "the test pattern's colours: " << world.root / "playing.png";
  EXPECT_LT(dark * 4, samples) << "mostly dark: " << world.root / "playing.png";
  fs::copy_file(world.root / "playing.png", build_dir() + "/tests/real-player-playing.png", fs::copy_options::overwrite_existing);

  // What the player inherited: not the token, not the server's listening socket.
  EXPECT_EQ(slurp(fmt::format("/proc/{}/environ", *pid)).find("ANIMELIB_TOKEN"), std::string::npos);
  std::string listener = listener_inode();
  ASSERT_FALSE(listener.empty());
  EXPECT_TRUE(holds_socket(world.korvel->pid(), listener));
  EXPECT_FALSE(holds_socket(*pid, listener));

  // Commands reach the real player and show in its own status.
  ASSERT_EQ(world.control(R"({"action":"pause"})").body, R"({"ok":true})");
  json::Value paused = world.state_when([](const json::Value& s) { return flag(s, "paused"); });
  ASSERT_TRUE(flag(paused, "paused"));
  std::this_thread::sleep_for(400ms);
  json::Value still = world.state_when([](const json::Value& s) { return flag(s, "paused"); });
  double held = number(still, "time_pos");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(number(world.state(), "time_pos"), held) << "a paused player keeps its position";

  ASSERT_EQ(world.control(R"({"action":"seek_to","value":5.0})").body, R"({"ok":true})");
  json::Value sought = world.state_when([](const json::Value& s) { return number(s, "time_pos") >= 4.9; });
  EXPECT_GE(number(sought, "time_pos"), 4.9);
  EXPECT_LT(number(sought, "time_pos"), 5.3) << "still paused at the target";
  ASSERT_EQ(world.control(R"({"action":"play"})").body, R"({"ok":true})");
  json::Value resumed = world.state_when([](const json::Value& s) { return !flag(s, "paused") && number(s, "time_pos") > 5.3; });
  EXPECT_FALSE(flag(resumed, "paused"));
  EXPECT_GT(number(resumed, "time_pos"), 5.3);

  ASSERT_EQ(world.control(R"({"action":"volume","value":0.25})").body, R"({"ok":true})");
  ASSERT_EQ(world.control(R"({"action":"mute"})").body, R"({"ok":true})");
  json::Value sound = world.state_when([](const json::Value& s) { return flag(s, "muted") && number(s, "volume") == 0.25; });
  EXPECT_EQ(number(sound, "volume"), 0.25);
  EXPECT_TRUE(flag(sound, "muted"));
  EXPECT_EQ(world.control(R"({"action":"seek"})").body, R"({"error":"`seek` needs a value","status":400})");

  // A second launch replaces the first: the first process is reaped, the second one answers.
  ASSERT_EQ(world.play(fmt::format(R"({{"video_id":{},"title":"Second","profile":"off","start":2.5}})", world.clip)).status,
            200);
  EXPECT_TRUE(eventually([&] { return !fs::exists(fmt::format("/proc/{}", *pid)); }, 5s)) << "the first player is gone";
  json::Value second = world.answering();
  EXPECT_EQ(text(second, "title"), "Second");
  EXPECT_GE(number(second, "time_pos"), 2.4);
  auto second_pid = world.player();
  ASSERT_TRUE(second_pid);
  EXPECT_NE(*second_pid, *pid);

  ASSERT_EQ(world.control(R"({"action":"stop"})").body, R"({"ok":true})");
  json::Value stopped = world.state();
  EXPECT_FALSE(flag(stopped, "running"));
  EXPECT_EQ(stopped.find("error"), nullptr) << "a stop has no error key: " << json::to_json(stopped);
  EXPECT_EQ(text(stopped, "title"), "Second");
  EXPECT_GE(number(stopped, "time_pos"), 2.4) << "the position file's position";
  EXPECT_NEAR(number(stopped, "duration"), clip_seconds, 0.2);
  EXPECT_EQ(children_of(world.korvel->pid()), "");
  EXPECT_TRUE(world.position_files().empty());
  EXPECT_EQ(world.control(R"({"action":"pause"})").body, R"({"error":"the player is not running","status":400})");
}

TEST(RealPlayerProcess, EndsWhenItsUserClosesItAtTheEndOrWithItsLogWhenItFails) {
  KORVEL_IN_NETWORK_NAMESPACE();
  RealPlayerWorld world;
  ASSERT_TRUE(world.problem.empty()) << world.problem;

  // Played to the end of the clip, the player stays on its last picture until its user closes
  // it (the q key): then it has ended by itself with exit code 0 and no error.
  ASSERT_EQ(world.play(fmt::format(R"({{"video_id":{},"title":"End","profile":"off","start":6.0}})", world.clip)).status,
            200);
  json::Value at_end = world.state_when([](const json::Value& s) { return flag(s, "eof"); });
  ASSERT_TRUE(flag(at_end, "eof")) << json::to_json(at_end);
  EXPECT_TRUE(flag(at_end, "running"));
  EXPECT_NEAR(number(at_end, "time_pos"), clip_seconds, 0.4);
  auto pid = world.player();
  ASSERT_TRUE(pid);
  std::string window = window_of("End");
  ASSERT_FALSE(window.empty());
  auto focus = run_command({"xdotool", "windowfocus", "--sync", window});
  ASSERT_EQ(focus.status, 0) << focus.err;
  ASSERT_EQ(run_command({"xdotool", "key", "q"}).status, 0);
  json::Value ended = world.state_when([](const json::Value& s) { return !flag(s, "running"); });
  ASSERT_FALSE(flag(ended, "running")) << json::to_json(ended);
  ASSERT_NE(ended.find("error"), nullptr) << json::to_json(ended);
  EXPECT_TRUE(ended.find("error")->is_null()) << json::to_json(ended);
  EXPECT_NEAR(number(ended, "time_pos"), clip_seconds, 0.4);
  EXPECT_NEAR(number(ended, "duration"), clip_seconds, 0.2);
  EXPECT_EQ(text(ended, "title"), "End");
  EXPECT_EQ(children_of(world.korvel->pid()), "") << "reaped by the state request";
  EXPECT_TRUE(world.position_files().empty()) << "read and deleted";
  EXPECT_EQ(world.state_text(), json::to_json(ended)) << "the final status stays";

  // A stream the player cannot open: it ends with code 1 and its log's tail is the error.
  ASSERT_EQ(world.play(fmt::format(R"({{"video_id":{},"title":"Gone","profile":"off"}})", world.missing)).status, 200);
  json::Value failed = world.state_when([](const json::Value& s) { return !flag(s, "running"); });
  ASSERT_FALSE(flag(failed, "running")) << json::to_json(failed);
  std::string error = text(failed, "error");
  std::string log = slurp(world.log_file());
  ASSERT_FALSE(error.empty()) << json::to_json(failed) << "\nlog:\n" << log;
  std::string last_line = log.substr(0, log.find_last_not_of("\r\n") + 1);
  last_line = last_line.substr(last_line.rfind('\n') + 1);
  EXPECT_TRUE(error.ends_with(last_line)) << "error: " << error << "\nlog:\n" << log;
  EXPECT_NE(error.find("Error: "), std::string::npos) << error;
  EXPECT_EQ(text(failed, "title"), "Gone");
  EXPECT_EQ(children_of(world.korvel->pid()), "");
}

// A shader whose DESC holds bytes that are not UTF-8 and whose body the GPU's compiler refuses:
// the error that quotes the DESC still reaches the page through the state route, each stray
// byte as U+FFFD, instead of a line the server cannot read (which it would keep reporting as
// loading).
TEST(RealPlayerProcess, AnErrorQuotingBytesThatAreNotUtf8ReachesThePage) {
  KORVEL_IN_NETWORK_NAMESPACE();
  RealPlayerWorld world;
  ASSERT_TRUE(world.problem.empty()) << world.problem;
  fs::path pack = world.root / "config" / "korvel" / "shaders";
  shader_pack::write_pack(pack);
  std::ofstream(pack / "Anime4K_Upscale_CNN_x2_S.glsl", std::ios::binary)
      << "//!DESC bad\xFF\xFE pass\n//!BIND MAIN\nvec4 hook() { return vec4(1.0) +; }\n";

  ASSERT_EQ(world.play(fmt::format(R"({{"video_id":{},"title":"Bytes","profile":"performance"}})", world.clip)).status,
            200);
  json::Value failed = world.state_when([](const json::Value& s) {
    const json::Value* error = s.find("error");
    return !flag(s, "loading") && error && !error->is_null();
  });
  std::string error = text(failed, "error");
  EXPECT_TRUE(error.starts_with("upscaler `performance`: shader `bad\uFFFD\uFFFD pass`")) << json::to_json(failed);
  EXPECT_TRUE(flag(failed, "running")) << json::to_json(failed);
  EXPECT_EQ(text(failed, "profile"), "off") << "nothing was in force before";
  EXPECT_GT(number(world.state_when([](const json::Value& s) { return number(s, "time_pos") > 0.5; }), "time_pos"), 0.5)
      << "playback goes on";
  ASSERT_EQ(world.control(R"({"action":"stop"})").status, 200);
}

TEST(RealPlayerProcess, TwentyPlayAndStopRoundsLeaveNoProcessNorDescriptor) {
  KORVEL_IN_NETWORK_NAMESPACE();
  RealPlayerWorld world;
  ASSERT_TRUE(world.problem.empty()) << world.problem;
  std::string play = fmt::format(R"({{"video_id":{},"profile":"off"}})", world.clip);
  // One round first, so the server's own lazily made descriptors (its HTTP client's, the
  // stream's) exist before counting.
  ASSERT_EQ(world.play(play).status, 200);
  world.answering();
  ASSERT_EQ(world.control(R"({"action":"stop"})").status, 200);
  auto descriptors = [&] { return player_descriptors(world.korvel->pid(), world.root.string()); };
  std::size_t before = descriptors();
  std::string before_list = descriptors_of(world.korvel->pid());
  std::set<pid_t> players;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(world.play(play).status, 200);
    // Until the child has run the program its command line is still the server's.
    std::optional<pid_t> pid;
    eventually([&] { return (pid = world.player()).has_value(); }, 5s);
    if (pid) players.insert(*pid);
    // Every other round the player is stopped while still starting (it is killed), the others
    // once it answers (it quits).
    if (round % 2 == 1) {
      EXPECT_TRUE(flag(world.answering(), "running"));
    }
    ASSERT_EQ(world.control(R"({"action":"stop"})").status, 200);
  }
  EXPECT_EQ(players.size(), 20u);
  EXPECT_EQ(children_of(world.korvel->pid()), "") << "no player is left, not even a zombie";
  for (pid_t pid : players) EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid))) << pid;
  EXPECT_TRUE(eventually([&] { return descriptors() <= before; }, 5s))
      << descriptors() << " descriptors, " << before << " before the rounds:\n"
      << before_list << "now:\n" << descriptors_of(world.korvel->pid());
  EXPECT_TRUE(world.position_files().empty());
  EXPECT_EQ(world.state().find("error"), nullptr);
}

}  // namespace
}  // namespace korvel_test
