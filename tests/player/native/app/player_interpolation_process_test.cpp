// The real `korvel --player --framegen on` with the generated blend model: in-between frames
// reach the screen through the redraw, so the presented rate goes well past the clip's own and
// the pictures on screen stay the clip's. The player runs in its mini window: on a software
// renderer a redraw of the 1280-wide window takes about 30 ms, which leaves the schedule too few
// redraws per frame interval to ask for every slot in time.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/player/native/app/player_process.hpp"
#include "tests/player/rife/models.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
using korvel_test::gpu::near_colour;
using korvel_test::gpu::pixel_at;
using korvel_test::player::number_field;

constexpr double clip_rate = 12;

// Colour bars at 12 frames per second: a still picture, so every in-between frame is the same
// bars, and a frame with the wrong plane order, rows or size shows on screen.
fs::path bars_clip(const fs::path& dir) {
  fs::path file = dir / "bars12.mp4";
  auto made = korvel_test::media::make_clip(file, "smptebars=size=160x90:rate=12", 15, "yuv444p");
  EXPECT_EQ(made.status, 0) << made.err;
  return file;
}

// The seven bars of the upper part of the window, left to right (75 % levels).
void expect_bars(const std::vector<std::uint8_t>& pixels, const korvel_test::player::Geometry& window,
                 const fs::path& png) {
  ASSERT_EQ(pixels.size(), 1280u * 720u * 3u);
  const korvel_test::gpu::Rgba bars[] = {{191, 191, 191, 255}, {191, 191, 0, 255}, {0, 191, 191, 255},
                                         {0, 191, 0, 255},     {191, 0, 191, 255}, {191, 0, 0, 255},
                                         {0, 0, 191, 255}};
  auto y = static_cast<std::uint32_t>(window.y + window.height / 3);
  for (std::uint32_t i = 0; i < 7; ++i) {
    auto x = static_cast<std::uint32_t>(window.x + (i + 0.5) * window.width / 7);
    ASSERT_LT(x, 1280u);
    ASSERT_LT(y, 720u);
    EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, x, y, 3), bars[i], 40)) << "bar " << i << " in " << png;
  }
}

TEST(PlayerInterpolationProcess, InBetweenFramesRaiseThePresentedRateAndShowTheClip) {
  ASSERT_TRUE(korvel_test::models::onnxruntime_ready());
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  fs::path tmp = korvel_test::make_temp_dir();
  fs::path models = tmp / "data" / "korvel" / "models";
  fs::create_directories(models);
  fs::copy_file(korvel_test::models::model("blend"), models / "rife-blend.onnx");

  int port = korvel_test::free_port();
  auto options = korvel_test::player::player_options(tmp, port, bars_clip(tmp));
  options.args.insert(options.args.end(), {"--framegen", "on", "--mode", "pip", "--title", "korvel-framegen-test"});
  options.env["DISPLAY"] = xvfb.display();
  options.env["XDG_DATA_HOME"] = (tmp / "data").string();
  options.env["SPDLOG_LEVEL"] = "info";
  ChildProcess player(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();
  std::string window_id = korvel_test::player::find_window(xvfb.display(), "korvel-framegen-test");
  ASSERT_FALSE(window_id.empty());
  auto window = korvel_test::player::settled(xvfb.display(), window_id,
                                             [](const korvel_test::player::Geometry& g) {
                                               return g.width == 480 && g.x > 640;  // at the bottom right
                                             });
  ASSERT_TRUE(window);
  ASSERT_EQ(window->width, 480);

  // Frames per second are measured over whole seconds: wait for a window with interpolation in it.
  std::string state;
  double fps = 0;
  for (int i = 0; i < 100 && fps <= 1.3 * clip_rate; ++i) {
    std::this_thread::sleep_for(100ms);
    state = korvel_test::player::state(port);
    fps = number_field(state, "fps");
  }
  EXPECT_GT(fps, 1.3 * clip_rate) << state;
  RecordProperty("presented_fps", std::to_string(fps));
  EXPECT_NE(state.find(R"("framegen":true)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("fg_engine":"rife")"), std::string::npos) << state;
  EXPECT_EQ(state.find(R"("error":")"), std::string::npos) << state;

  // About half of what is on screen now is in-between frames: every shot must be the bars.
  for (int shot = 0; shot < 4; ++shot) {
    fs::path png = tmp / fmt::format("interpolating-{}.png", shot);
    expect_bars(korvel_test::player::screenshot(xvfb.display(), png), *window, png);
    std::this_thread::sleep_for(150ms);
  }

  // Every 60th interpolated frame shown leaves a line with the figures.
  for (int i = 0; i < 200 && player.err().find("кадров RIFE") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  korvel_test::player::quit(port, player);
  std::string log = player.err();
  EXPECT_NE(log.find("framegen: показано 60 кадров RIFE (последний инференс "), std::string::npos) << log;
  EXPECT_EQ(log.find("RIFE: "), log.find("RIFE: модель rife-blend.onnx")) << "no failed job: " << log;
}

}  // namespace
