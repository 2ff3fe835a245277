// The real `korvel --player` with its window on a private Xvfb: the window modes through the
// control socket, subtitles drawn over the video, and the exits without a display or without the
// GPU library.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "tests/player/native/app/player_process.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/line_client.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
using korvel_test::LineClient;

const fs::path& red_clip() {
  static const fs::path path = [] {
    fs::path file = fs::path(korvel_test::make_temp_dir("korvel-window-clip-")) / "red.mp4";
    auto made = korvel_test::media::make_clip(file, "color=c=red:size=64x48:rate=24", 3);
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

ChildProcess::Options player_options(const fs::path& tmp, int port) {
  return korvel_test::player::player_options(tmp, port, red_clip());
}

using korvel_test::player::state_when;

TEST(PlayerWindowProcess, FullscreenThenPipLeavesOnlyPip) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  auto options = player_options(tmp, port);
  options.env["DISPLAY"] = xvfb.display();
  ChildProcess player(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();
  std::string state = state_when(port, R"("video_size":[64,48])");  // the first refresh
  EXPECT_NE(state.find(R"("gpu":")"), std::string::npos);
  EXPECT_EQ(state.find(R"("gpu":"")"), std::string::npos) << state;
  {
    LineClient client(port);
    EXPECT_EQ(client.request(R"({"cmd":"fullscreen","value":1})"), R"({"ok":true})");
    EXPECT_EQ(client.request(R"({"cmd":"pip","value":1})"), R"({"ok":true})");
  }
  state = state_when(port, R"("pip":true)");
  EXPECT_NE(state.find(R"("fullscreen":false)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("pip":true)"), std::string::npos) << state;
  korvel_test::player::quit(port, player);
}

// The red clip plays in the window: a red picture on screen, and two seconds in the status
// counts presented frames, shown at the video's own size (no upscaler). The rate itself depends on
// the machine's load: the benchmarks measure it.
TEST(PlayerWindowProcess, PlaysTheClipOnScreenAtItsRate) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  auto options = player_options(tmp, port);
  options.env["DISPLAY"] = xvfb.display();
  ChildProcess player(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();
  // Two seconds played: the frame rate has been measured over at least one second.
  std::string state = korvel_test::player::state_past(port, 2.0);
  EXPECT_NE(state.find(R"("video_size":[64,48])"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("output_size":[64,48])"), std::string::npos) << state;
  auto at = state.find(R"("fps":)");
  ASSERT_NE(at, std::string::npos);
  double fps = std::stod(state.substr(at + 6));
  EXPECT_GT(fps, 0.0) << state;
  EXPECT_LT(fps, 30.0) << state;  // never more than the clip's 24 frames per second and a margin

  auto pixels = korvel_test::player::screenshot(xvfb.display(), tmp / "shot.png");
  ASSERT_EQ(pixels.size(), 1280u * 720u * 3u);
  EXPECT_TRUE(korvel_test::gpu::near_colour(korvel_test::gpu::pixel_at(pixels, 1280, 640, 360, 3), {255, 0, 0, 255}, 40))
      << tmp / "shot.png";
  korvel_test::player::quit(port, player);
}

// Played with sound for three seconds, then paused for four: the player presents a picture when one
// changed (new frames, the controls' clock), not at every redraw; paused, nothing changes, so
// nothing is presented while the loop still wakes every 40 ms. Its exit line counts both.
TEST(PlayerWindowProcess, PresentsOnlyWhenThePictureChanges) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  fs::path clip = tmp / "tone.mp4";
  auto made = korvel_test::media::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=24", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  int port = korvel_test::free_port();
  auto options = player_options(tmp, port);
  options.args[3] = clip.string();
  options.env["DISPLAY"] = xvfb.display();
  options.env["SPDLOG_LEVEL"] = "info";
  ChildProcess player(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();
  korvel_test::player::state_past(port, 3.0);
  EXPECT_EQ(LineClient(port).request(R"({"cmd":"pause"})"), R"({"ok":true})");
  state_when(port, R"("paused":true)");
  std::this_thread::sleep_for(4s);
  korvel_test::player::quit(port, player);
  std::smatch m;
  std::string err = player.err();
  ASSERT_TRUE(std::regex_search(
      err, m, std::regex(R"((\d+) frames shown, \d+ late ones skipped, (\d+) presents in (\d+) redraws)")))
      << err;
  int shown = std::stoi(m[1]), presents = std::stoi(m[2]), redraws = std::stoi(m[3]);
  EXPECT_GT(shown, 0) << err;
  // The first black picture and the controls' fade out and back in at the pause come on top of
  // the frames; the 40 ms wake-ups of the pause redraw without presenting.
  EXPECT_LE(presents, shown + 20) << err;
  EXPECT_GE(redraws, presents + 20) << err;
}

// Light pixels (a subtitle's white fill) in rows [top, bottom) and columns [left, right).
std::size_t light_pixels(const std::vector<std::uint8_t>& pixels, std::size_t top, std::size_t bottom,
                         std::size_t left = 0, std::size_t right = 1280) {
  std::size_t light = 0;
  for (std::size_t y = top; y < bottom && pixels.size() == 1280u * 720u * 3u; ++y)
    for (std::size_t x = left; x < right; ++x) {
      const std::uint8_t* p = &pixels[(y * 1280 + x) * 3];
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++light;
    }
  return light;
}

// Light pixels in the bottom fifth of the screen.
std::size_t light_pixels_at_bottom(const std::string& display, const fs::path& tmp, const std::string& name) {
  return light_pixels(korvel_test::player::screenshot(display, tmp / (name + ".png")), 576, 720);
}

// The player on a navy 160x90 clip of 10 s with one cue, "Привет, мир", from 0 to 8 s.
struct CuePlayer {
  fs::path tmp = korvel_test::make_temp_dir();
  korvel_test::FixtureServer server;
  int port = korvel_test::free_port();
  std::optional<ChildProcess> player;

  explicit CuePlayer(const std::string& display, std::vector<std::string> extra = {}) {
    fs::path clip = tmp / "blue.mp4";
    auto made = korvel_test::media::make_clip(clip, "color=c=navy:size=160x90:rate=24", 10);
    EXPECT_EQ(made.status, 0) << made.err;
    server.on("GET", "/subs.vtt",
              korvel_test::FixtureResponse::text("WEBVTT\n\n00:00:00.000 --> 00:00:08.000\nПривет, мир\n", "text/vtt"));
    auto options = player_options(tmp, port);
    options.args[3] = clip.string();
    options.args.push_back("--sub-url");
    options.args.push_back(server.base_url() + "/subs.vtt");
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env["DISPLAY"] = display;
    player.emplace(options);
  }

  // Waits for the control socket, lets half a second play and pauses: the controls then stay.
  ::testing::AssertionResult pause_once_playing() {
    if (!korvel_test::wait_for_port(port, 20s)) return ::testing::AssertionFailure() << player->err();
    korvel_test::player::state_past(port, 0.5);
    std::string reply = LineClient(port).request(R"({"cmd":"pause"})").value_or("");
    if (reply != R"({"ok":true})") return ::testing::AssertionFailure() << "pause: " << reply;
    state_when(port, R"("paused":true)");
    return ::testing::AssertionSuccess();
  }
};

TEST(PlayerWindowProcess, ASubtitleCueIsDrawnAtTheBottomWhileItLasts) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  CuePlayer p(xvfb.display());
  const fs::path& tmp = p.tmp;
  const int port = p.port;
  ChildProcess& player = *p.player;
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();

  // Screenshots until `done` holds of the light pixels or the play position reaches `until`; the
  // picture on screen can lag the position on a loaded machine. Gives the last count and the
  // position read after it was taken.
  auto look = [&](const std::string& name, auto done, double until) {
    std::size_t lit = 0;
    double at = 0;
    for (int shots = 0; shots < 40; ++shots) {
      lit = light_pixels_at_bottom(xvfb.display(), tmp, name);
      at = korvel_test::player::number_field(korvel_test::player::state(port), "time_pos");
      if (done(lit) || at >= until || at < 0) break;
    }
    return std::pair{lit, at};
  };
  // The on-screen controls lie over the cue's place until they have faded out, which takes some
  // frames from 2.5 s after the start and, on a loaded machine, may take seconds.
  korvel_test::player::state_past(port, 3.3);
  auto [lit, during] = look("cue", [](std::size_t n) { return n > 200; }, 7.0);
  EXPECT_LT(during, 8.0) << "the cue was over before its screenshot";
  EXPECT_GT(lit, 200u) << tmp / "cue.png";
  korvel_test::player::state_past(port, 8.2);
  auto [left, after] = look("after", [](std::size_t n) { return n < 20; }, 9.8);
  EXPECT_LT(left, 20u) << tmp / "after.png" << " at " << after;
  korvel_test::player::quit(port, player);
}

// The middle half of the screen's width, where the cue lies and the bar has no light text.
std::size_t light_pixels_in_rows(const std::vector<std::uint8_t>& pixels, std::size_t top, std::size_t bottom) {
  return light_pixels(pixels, top, bottom, 320, 960);
}

// Paused, the controls stay: the cue stands above their 70-pixel bar, not under it.
TEST(PlayerWindowProcess, TheBottomCueRisesAboveTheControlsWhileTheyShow) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  CuePlayer p(xvfb.display());
  const fs::path& tmp = p.tmp;
  ASSERT_TRUE(p.pause_once_playing());
  std::vector<std::uint8_t> pixels;
  for (int shots = 0; shots < 20; ++shots) {
    pixels = korvel_test::player::screenshot(xvfb.display(), tmp / "cue-over-controls.png");
    if (light_pixels_in_rows(pixels, 560, 650) > 200) break;
  }
  EXPECT_GT(light_pixels_in_rows(pixels, 560, 650), 200u) << tmp / "cue-over-controls.png";
  // The bar keeps its own look: no outlined white text lies across it in the middle.
  EXPECT_LT(light_pixels_in_rows(pixels, 652, 720), 50u) << tmp / "cue-over-controls.png";
  korvel_test::player::quit(p.port, *p.player);
}

// The same in the mini window: the cue stands above its 36-pixel seek bar.
TEST(PlayerWindowProcess, InTheMiniWindowTheCueRisesAboveTheSeekBar) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  CuePlayer p(xvfb.display(), {"--mode", "pip", "--title", "korvel-mini-cue"});
  const fs::path& tmp = p.tmp;
  ASSERT_TRUE(p.pause_once_playing());
  std::string window = korvel_test::player::find_window(xvfb.display(), "korvel-mini-cue");
  ASSERT_FALSE(window.empty());
  auto g = korvel_test::player::settled(xvfb.display(), window, [](const auto& g) { return g.width == 480; });
  ASSERT_TRUE(g);
  ASSERT_EQ(g->width, 480);
  ASSERT_GE(g->x, 0);
  ASSERT_LE(g->x + g->width, 1280);
  ASSERT_LE(g->y + g->height, 720);
  const auto bottom = static_cast<std::size_t>(g->y + g->height);
  const auto left = static_cast<std::size_t>(g->x + g->width / 4), right = static_cast<std::size_t>(g->x + 3 * g->width / 4);
  std::vector<std::uint8_t> pixels;
  auto above_bar = [&] { return light_pixels(pixels, bottom - 36 - 50, bottom - 38, left, right); };
  for (int shots = 0; shots < 20; ++shots) {
    pixels = korvel_test::player::screenshot(xvfb.display(), tmp / "mini-cue-over-controls.png");
    if (above_bar() > 60) break;
  }
  EXPECT_GT(above_bar(), 60u) << tmp / "mini-cue-over-controls.png";
  // Nothing of the cue's white fill lies across the seek bar and its clock.
  EXPECT_LT(light_pixels(pixels, bottom - 34, bottom, left, right), 15u) << tmp / "mini-cue-over-controls.png";
  korvel_test::player::quit(p.port, *p.player);
}

TEST(PlayerWindowProcess, WithoutDisplayOrGpuLibraryExitsOneWithTheLine) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> lines;
  };
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  const Case cases[] = {
      {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, {"Error: cannot create the window: "}},
      {"no GPU library",
       {{"DISPLAY", xvfb.display()}, {"KORVEL_WEBGPU_LIB", "/nonexistent/libwebgpu_wrapper.so"}},
       {"Error: create surface\n", "webgpu: cannot load libwebgpu_wrapper.so (bun-webgpu-linux-x64 0.1.7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path tmp = korvel_test::make_temp_dir();
    auto options = player_options(tmp, korvel_test::free_port());
    for (const auto& [name, value] : c.env) options.env[name] = value;
    ChildProcess player(options);
    EXPECT_EQ(player.wait(20s), 1);
    std::string err = player.err();
    for (const auto& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
    // The position file is still written.
    EXPECT_TRUE(fs::exists(tmp / "korvel" / fmt::format("korvel-player-{}.pos", player.pid())));
  }
}

}  // namespace
