/*
 * Checks where the player's window goes, what it looks like and how it changes mode. Two tables
 * run the size, position and attribute calculations without opening a window. The later tests pass
 * one WindowModes record through set_fullscreen and set_pip, and compare both the record and SDL's
 * own window flags, since the two must change together.
 */
#include "player/native/app/window_modes.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "player/native/app/window.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"

namespace korvel_player::native::app {
namespace {

// The right gap is 24 pixels and the bottom gap 64, neither multiplied by the scale: at 1.5 the
// window takes 720x405 pixels, so x is 3840 - 720 - 24 = 3096 and y is 2160 - 405 - 64 = 1691. A
// corner that falls left of or above the monitor moves to the monitor's origin: 100 + 400 - 480 -
// 24 = -4 becomes 100.
TEST(PipGeometry, BottomRightOfTheMonitor) {
  struct Case {
    const char* what;
    VideoSize video;
    MonitorRect monitor;
    double scale;
    PipPlacement want;
  };
  const Case cases[] = {
      {"16:9 at scale 1", {1920, 1080}, {0, 0, 1920, 1080}, 1.0, {{480, 270}, 480, 270, 1416, 746}},
      {"4K at scale 1.5", {1920, 1080}, {0, 0, 3840, 2160}, 1.5, {{480, 270}, 720, 405, 3096, 1691}},
      {"monitor left of the primary", {1920, 1080}, {-1920, 0, 1920, 1080}, 1.0, {{480, 270}, 480, 270, -504, 746}},
      {"unknown size is square", {0, 0}, {0, 0, 1920, 1080}, 1.0, {{480, 480}, 480, 480, 1416, 536}},
      {"4:3", {640, 480}, {0, 0, 1920, 1080}, 1.0, {{480, 360}, 480, 360, 1416, 656}},
      {"monitor smaller than the window", {1920, 1080}, {100, 50, 400, 200}, 1.0, {{480, 270}, 480, 270, 100, 50}},
      {"scale not a number", {1920, 1080}, {0, 0, 1920, 1080}, std::nan(""), {{480, 270}, 0, 0, 1896, 1016}},
  };
  for (const auto& c : cases) {
    auto got = pip_geometry(c.video, c.monitor, c.scale);
    EXPECT_EQ(got, c.want) << c.what << ": got " << got.size.width << "x" << got.size.height << " (" << got.pw << "x"
                           << got.ph << ") at " << got.x << "," << got.y;
  }
}

// The mode fixes the width, 480 for pip and 1280 otherwise, and the height follows the video: 1280
// * 480 / 640 = 960.
TEST(WindowAttributes, ByMode) {
  struct Case {
    std::string mode;
    VideoSize video;
    LogicalSize size;
    bool decorated, on_top, fullscreen;
  };
  const Case cases[] = {
      {"pip", {1920, 1080}, {480, 270}, false, true, false},
      {"fullscreen", {1920, 1080}, {1280, 720}, true, false, true},
      {"normal", {640, 480}, {1280, 960}, true, false, false},
      {"Pip", {0, 0}, {1280, 1280}, true, false, false},  // only the exact word counts; 0x0 is square
  };
  for (const auto& c : cases) {
    auto got = window_attributes({"Episode 1", c.mode, c.video});
    EXPECT_EQ(got.title, "Episode 1 - Korvel");
    EXPECT_EQ(got.size, c.size) << c.mode;
    EXPECT_EQ(got.decorated, c.decorated) << c.mode;
    EXPECT_EQ(got.always_on_top, c.on_top) << c.mode;
    EXPECT_EQ(got.fullscreen, c.fullscreen) << c.mode;
  }
}

// A real window on a private Xvfb: the modes exclude each other and set the window's flags.
TEST(WindowModes, FullscreenAndPipExcludeEachOther) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  WindowHandle window(SDL_CreateWindow("modes", 0, 0, 1280, 720, SDL_WINDOW_RESIZABLE));
  ASSERT_TRUE(window) << SDL_GetError();
  WindowModes modes;
  VideoSize video{1920, 1080};

  set_fullscreen(window.get(), modes, video, true);
  EXPECT_TRUE(modes.fullscreen);
  // No call leaves fullscreen first, so set_pip itself has to end the other mode.
  set_pip(window.get(), modes, video, true);
  EXPECT_FALSE(modes.fullscreen);
  EXPECT_TRUE(modes.pip);
  Uint32 flags = SDL_GetWindowFlags(window.get());
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_TRUE(flags & SDL_WINDOW_ALWAYS_ON_TOP);
  EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);

  set_fullscreen(window.get(), modes, video, true);
  EXPECT_TRUE(modes.fullscreen);
  EXPECT_FALSE(modes.pip);
  // SDL returns a copy of the flags, so they are read again after the switch.
  flags = SDL_GetWindowFlags(window.get());
  EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_FALSE(flags & SDL_WINDOW_ALWAYS_ON_TOP);

  // Pip was on before fullscreen, yet leaving fullscreen does not bring it back.
  set_fullscreen(window.get(), modes, video, false);
  EXPECT_FALSE(modes.fullscreen);
  EXPECT_FALSE(modes.pip);
}

TEST(WindowModes, NoWindowChangesNothing) {
  WindowModes modes;
  set_fullscreen(nullptr, modes, {}, true);
  set_pip(nullptr, modes, {}, true);
  EXPECT_FALSE(modes.fullscreen);
  EXPECT_FALSE(modes.pip);
}

}  // namespace
}  // namespace korvel_player::native::app
