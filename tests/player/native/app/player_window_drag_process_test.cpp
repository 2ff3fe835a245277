// The real `korvel --player` under a window manager: a press on the mini window's picture hands
// the window to the manager's move (a click already released does not), and the same press on
// the normal window pauses instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/player/native/app/player_process.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/support/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
using korvel_test::VirtualDisplay;
using korvel_test::player::Geometry;
using korvel_test::player::settled;

bool manager_can_move(const VirtualDisplay& display) {
  for (int i = 0; i < 100; ++i) {
    if (display.x({"xprop", "-root", "_NET_SUPPORTED"}).out.find("_NET_WM_MOVERESIZE") != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(PlayerWindowDragProcess, APressOnTheMiniWindowMovesItAndOnTheNormalWindowPauses) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb is not available";
  auto manager = korvel_test::start_window_manager(display);
  if (!manager) GTEST_SKIP() << "openbox is not available";
  ASSERT_TRUE(manager_can_move(display)) << "openbox did not announce _NET_WM_MOVERESIZE";

  fs::path tmp = korvel_test::make_temp_dir();
  fs::path clip = tmp / "grey.mp4";
  auto made = korvel_test::media::make_clip(clip, "color=c=gray:size=64x36:rate=24", 30);
  ASSERT_EQ(made.status, 0) << made.err;
  int port = korvel_test::free_port();
  auto options = korvel_test::player::player_options(tmp, port, clip);
  options.args.insert(options.args.end(), {"--mode", "pip", "--title", "korvel-drag-test"});
  options.env["DISPLAY"] = display.name();
  ChildProcess player(options);
  ASSERT_TRUE(korvel_test::wait_for_port(port, 20s)) << player.err();
  std::string state = korvel_test::player::state_when(port, R"("video_size":[64,36])");
  ASSERT_NE(state.find(R"("pip":true)"), std::string::npos) << state;

  std::string window = korvel_test::player::find_window(display.name(), "korvel-drag-test");
  ASSERT_FALSE(window.empty());
  // The mini window: 480 wide at the bottom right of the 1920 x 1080 screen.
  auto before = settled(display.name(), window, [](const Geometry& g) { return g.width == 480 && g.x > 960; });
  ASSERT_TRUE(before);
  ASSERT_EQ(before->width, 480);
  ASSERT_GT(before->x, 960);

  // Press in the middle of the picture (no control there), move up and left, release.
  int cx = before->x + before->width / 2, cy = before->y + before->height / 2;
  ASSERT_EQ(display.x({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy)}).status, 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(display.x({"xdotool", "mousedown", "1"}).status, 0);
  std::this_thread::sleep_for(300ms);  // the press reaches the player, which hands the pointer on
  // Small steps over a second: on a loaded machine the move may begin a few steps late, and the
  // window then follows only the rest of the way.
  for (int step = 1; step <= 20; ++step) {
    display.x({"xdotool", "mousemove", std::to_string(cx - 30 * step), std::to_string(cy - 20 * step)});
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(display.x({"xdotool", "mouseup", "1"}).status, 0);
  auto after = settled(display.name(), window, [&](const Geometry& g) { return !(g == *before); });
  ASSERT_TRUE(after);
  EXPECT_LT(after->x, before->x - 150) << "moved to " << after->x << "," << after->y;
  EXPECT_LT(after->y, before->y - 100) << "moved to " << after->x << "," << after->y;
  EXPECT_EQ(after->width, before->width);
  state = korvel_test::player::state(port);
  EXPECT_NE(state.find(R"("paused":false)"), std::string::npos) << "a press in the mini window never pauses: " << state;

  // A click released before the player saw its press starts no move: the window must not follow
  // the pointer after it.
  std::this_thread::sleep_for(500ms);
  cx = after->x + after->width / 2;
  cy = after->y + after->height / 2;
  ASSERT_EQ(display.x({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}).status, 0);
  std::this_thread::sleep_for(300ms);
  display.x({"xdotool", "mousemove", std::to_string(cx + 200), std::to_string(cy + 150)});
  auto still = settled(display.name(), window, [](const Geometry&) { return true; });
  ASSERT_TRUE(still);
  EXPECT_EQ(still->x, after->x);
  EXPECT_EQ(still->y, after->y);

  // The normal window: the same press toggles pause (well after the first, so no double click).
  EXPECT_EQ(korvel_test::LineClient(port).request(R"({"cmd":"pip","value":0})"), R"({"ok":true})");
  auto normal = settled(display.name(), window, [](const Geometry& g) { return g.width == 1280; });
  ASSERT_TRUE(normal);
  ASSERT_EQ(normal->width, 1280);
  std::this_thread::sleep_for(500ms);
  std::string x = std::to_string(std::clamp(normal->x + normal->width / 2, 10, 1900));
  std::string y = std::to_string(std::clamp(normal->y + normal->height / 2, 10, 1070));
  ASSERT_EQ(display.x({"xdotool", "mousemove", x, y, "click", "1"}).status, 0);
  state = korvel_test::player::state_when(port, R"("paused":true)");
  EXPECT_NE(state.find(R"("paused":true)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("fullscreen":false)"), std::string::npos) << state;
  korvel_test::player::quit(port, player);
}

}  // namespace
