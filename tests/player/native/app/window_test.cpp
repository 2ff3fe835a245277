// The window with its GPU surface on a private Xvfb: what a screenshot of the screen shows, and
// the clear errors without a display or without the GPU library.
#include "player/native/app/window.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "player/gpu/present.hpp"
#include "player/native/app/upscaler.hpp"
#include "tests/support/shader_pack.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvel_player::native::app {
namespace {

using korvel_test::gpu::make_picture;
using korvel_test::gpu::near_colour;
using korvel_test::gpu::pixel_at;
using korvel_test::gpu::Rgba;

// The root window as raw RGB (1280x720), saved beside as PNG for a person to look at.
std::vector<std::uint8_t> screenshot(const std::string& display, const std::string& png) {
  // At depth 8 each pixel is three bytes, so a full capture holds 1280 * 720 * 3 = 2764800. If the
  // raw file cannot be read the result is empty, which the callers' size checks catch before they
  // index into it. EXPECT is used because gtest's ASSERT macros need a function that returns void.
  std::string dir = korvel_test::make_temp_dir();
  std::string raw = dir + "/shot.rgb";
  auto shot = korvel_test::run_command({"import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + raw});
  EXPECT_EQ(shot.status, 0) << shot.err;
  korvel_test::run_command({"import", "-display", display, "-window", "root", png});
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Presents a few frames so the first reaches the screen.
void show(gpu::GpuState& state) {
  // Passing no source draws the uploaded video texture itself. The four rounds take about 200 ms,
  // and pumping events between them lets SDL handle what the X server sends. A failed ASSERT
  // leaves only this helper, not the test that called it.
  for (int i = 0; i < 4; ++i) {
    auto presented = gpu::present(state, std::nullopt, {});
    ASSERT_TRUE(presented) << presented.error().full();
    SDL_PumpEvents();
    SDL_Delay(50);
  }
}

TEST(PlayerWindow, RedFrameShowsRedCentreAndBlackBars) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  // A 4:3 frame in a 16:9 window: bars left and right.
  auto created = create_window_and_gpu({"red", "normal", {64, 48}});
  ASSERT_TRUE(created) << created.error().full();
  // At the origin, window coordinates and screenshot coordinates are the same, so the checks below
  // need no offset.
  SDL_SetWindowPosition(created->window.get(), 0, 0);
  SDL_SetWindowSize(created->window.get(), 1280, 720);
  SDL_PumpEvents();
  std::uint32_t w = 0, h = 0;
  window_pixel_size(created->window.get(), w, h);
  // The surface takes the size the window really has, so this comes after the move and resize have
  // been pumped and before the first present.
  gpu::configure_surface(created->gpu, w, h);
  ASSERT_EQ(w, 1280u);
  ASSERT_EQ(h, 720u);
  auto red = make_picture(64, 48, [](auto, auto) { return Rgba{255, 0, 0, 255}; });
  gpu::upload_video_texture(created->gpu, red, 64, 48);
  show(created->gpu);

  auto pixels = screenshot(xvfb.display(), korvel_test::make_temp_dir() + "/red.png");
  ASSERT_EQ(pixels.size(), 1280u * 720u * 3u);
  // Rectangle 960x720 at x 160.
  EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 640, 360, 3), {255, 0, 0, 255}));
  // Ten pixels inside the left edge and ten below the top, so the picture must reach the full
  // height. The next two points lie in the left bar, which ends at 160, and the right bar, which
  // starts at 1120.
  EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 170, 10, 3), {255, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 80, 360, 3), {0, 0, 0, 255}));
  EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 1200, 700, 3), {0, 0, 0, 255}));
}

TEST(PlayerWindow, ColourBarsOnScreenInOrderAndUpright) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  auto created = create_window_and_gpu({"bars", "normal", {1280, 720}});
  ASSERT_TRUE(created) << created.error().full();
  SDL_SetWindowPosition(created->window.get(), 0, 0);
  SDL_PumpEvents();
  std::uint32_t w = 0, h = 0;
  window_pixel_size(created->window.get(), w, h);
  gpu::configure_surface(created->gpu, w, h);
  const Rgba columns[] = {{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 255, 255}};
  // Bars in the lower three quarters, white strip at the top.
  auto bars = make_picture(64, 36, [&](std::uint32_t x, std::uint32_t y) {
    // The 64x36 picture is 16:9 and fills the window at 20 times its size: the white strip covers
    // screen rows 0 to 179 and each bar is 16 * 20 = 320 pixels wide.
    return y < 9 ? Rgba{255, 255, 255, 255} : columns[x / 16];
  });
  gpu::upload_video_texture(created->gpu, bars, 64, 36);
  show(created->gpu);
  auto pixels = screenshot(xvfb.display(), korvel_test::make_temp_dir() + "/bars.png");
  ASSERT_EQ(pixels.size(), 1280u * 720u * 3u);
  for (int i = 0; i < 4; ++i) {
    // Samples the middle of each bar, at x 160, 480, 800 and 1120. A mirrored picture would fail
    // on the order here, and one upside down would show colours instead of white at row 40.
    EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 160 + 320 * i, 500, 3), columns[i])) << "bar " << i;
    EXPECT_TRUE(near_colour(pixel_at(pixels, 1280, 160 + 320 * i, 40, 3), {255, 255, 255, 255})) << "top " << i;
  }
}

TEST(PlayerWindow, SyntheticDoublingProfileChangesThePictureAndDoublesTheOutput) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  auto created = create_window_and_gpu({"x2", "normal", {64, 36}});
  ASSERT_TRUE(created) << created.error().full();
  SDL_SetWindowPosition(created->window.get(), 0, 0);
  SDL_PumpEvents();
  std::uint32_t w = 0, h = 0;
  window_pixel_size(created->window.get(), w, h);
  gpu::configure_surface(created->gpu, w, h);
  auto picture = make_picture(64, 36, [](std::uint32_t x, std::uint32_t y) {
    // The largest values are 63 * 4 = 252 and 35 * 7 = 245, so no channel passes 255.
    return Rgba{static_cast<int>(x * 4), static_cast<int>(y * 7), 96, 255};
  });
  gpu::upload_video_texture(created->gpu, picture, 64, 36);
  std::string dir = korvel_test::make_temp_dir();
  show(created->gpu);
  // The plain picture is captured before the profile is set, as the baseline for the comparison.
  auto off = screenshot(xvfb.display(), dir + "/off.png");

  nn::ShaderStore pack;
  for (auto name : nn::shader_names) pack.put(std::string(name), korvel_test::shader_pack::synthetic_shader(name));
  Upscaler upscaler("off");
  // The result holds a message only on failure, so an empty one means the profile was set.
  auto error = set_upscaler_profile(created->gpu, pack, upscaler, "performance");
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(output_size(created->gpu, upscaler), (std::pair<std::uint32_t, std::uint32_t>{128, 72}));
  // Repeats the rounds of show(), which cannot be used here because it presents without an
  // upscaled source.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(gpu::present(created->gpu, upscaled_source(upscaler), {}));
    SDL_Delay(50);
  }
  auto x2 = screenshot(xvfb.display(), dir + "/x2.png");
  ASSERT_EQ(off.size(), x2.size());
  // The synthetic network's depth-to-space step leaves a dot pattern over the picture.
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < 720; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x)
      differing += !near_colour(pixel_at(off, 1280, x, y, 3), pixel_at(x2, 1280, x, y, 3), 8);
  // A pixel counts only when it is off by more than the tolerance of 8, and more than 46080 of the
  // 921600 pixels, one in twenty, must count.
  EXPECT_GT(differing, 1280u * 720u / 20) << "the upscaled picture must differ from the plain one";
}

// The failures run in a child process of their own (death-test style), since SDL and the library
// keep what they loaded for the life of a process.
class PlayerWindowFailure : public ::testing::Test {
 protected:
  // This style starts the test binary afresh for the child instead of only forking, so nothing
  // loaded by earlier tests is carried over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs as the death-test statement, so it must exit and not return. An unexpected success exits
// with 0 and fails the expected code 1; the error goes to stderr because that is the text
// EXPECT_EXIT matches.
[[noreturn]] void create_and_report() {
  auto created = create_window_and_gpu({"x", "normal", {64, 48}});
  if (created) std::exit(0);
  fprintf(stderr, "%s\n", created.error().full().c_str());
  std::exit(1);
}

TEST_F(PlayerWindowFailure, NoDisplayNamesTheWindow) {
  // Both variables are cleared, since SDL could otherwise still find a display through the other
  // one.
  korvel_test::ScopedEnv no_display("DISPLAY", std::nullopt);
  korvel_test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EXIT(create_and_report(), ::testing::ExitedWithCode(1), "cannot create the window: ");
}

TEST_F(PlayerWindowFailure, MissingGpuLibraryNamesIt) {
  // A working display lets the window itself be created, so the failure comes from the surface
  // step after it.
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  // The expected message has the bare file name right after "cannot load", without the directory
  // given here.
  korvel_test::ScopedEnv missing("KORVEL_WEBGPU_LIB", "/nonexistent/libwebgpu_wrapper.so");
  EXPECT_EXIT(create_and_report(), ::testing::ExitedWithCode(1),
              "create surface: webgpu: cannot load libwebgpu_wrapper.so");
}

}  // namespace
}  // namespace korvel_player::native::app
