// The on-screen controls of the real `korvel --player` on a private Xvfb: screenshots of the
// controls, the open settings panel and the mini window compared with the same drawing done on the
// CPU and reduced as the GPU's overlay pass does; and a real mouse click (xdotool) on every control
// doing its action, read back from the status. The pictures are kept under
// build/test-output/controls/ for a look.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "player/native/ui/controls_draw.hpp"
#include "player/native/ui/layers.hpp"
#include "tests/player/gpu/gpu_fixture.hpp"
#include "tests/player/media_tools.hpp"
#include "tests/support/line_client.hpp"
#include "tests/player/native/app/player_process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/shader_pack.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = korvel_player::native::ui;
namespace json = korvel_core::json;
using namespace std::chrono_literals;
using korvel_test::ChildProcess;
using korvel_test::LineClient;

constexpr std::uint32_t screen_w = 1280, screen_h = 720;
const char* const title = "Фрирен — 12 серия";

fs::path output_dir() {
  fs::path dir = fs::path(korvel_test::build_dir()) / "test-output" / "controls";
  fs::create_directories(dir);
  return dir;
}

// 16:9, so the normal window fills the 1280 × 720 screen.
const fs::path& navy_clip() {
  static const fs::path path = [] {
    fs::path file = fs::path(korvel_test::make_temp_dir("korvel-controls-clip-")) / "navy.mp4";
    auto made = korvel_test::media::make_clip(file, "color=c=navy:size=160x90:rate=24", 30);
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
  }();
  return path;
}

struct Player {
  fs::path tmp = korvel_test::make_temp_dir();
  int port = korvel_test::free_port();
  std::unique_ptr<ChildProcess> process;

  explicit Player(const std::string& display, std::vector<std::string> extra = {}) {
    auto o = korvel_test::player::player_options(tmp, port, navy_clip());
    o.args.insert(o.args.end(), {"--title", title});
    for (auto& arg : extra) o.args.push_back(std::move(arg));
    o.env["DISPLAY"] = display;
    korvel_test::shader_pack::write_pack(tmp / "config" / "korvel" / "shaders");
    process = std::make_unique<ChildProcess>(o);
  }
  ~Player() {
    LineClient(port).request(R"({"cmd":"quit"})");
    process->wait(20s);
  }
  std::string request(const std::string& line) { return LineClient(port).request(line).value_or(""); }
  json::Value state() {
    auto parsed = json::parse(request(R"({"cmd":"state"})"));
    return parsed ? std::move(*parsed) : json::Value();
  }
  // Polls the status until `done` holds (or gives up after about 10 s); the last status.
  json::Value state_when(const std::function<bool(const json::Value&)>& done) {
    json::Value s;
    for (int i = 0; i < 1000; ++i) {
      s = state();
      if (s.is_object() && done(s)) break;
      std::this_thread::sleep_for(10ms);
    }
    return s;
  }
};

double number(const json::Value& v, const char* key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  if (!f) return std::nan("");
  if (auto d = f->as_f64()) return *d;
  return std::nan("");
}
bool flag(const json::Value& v, const char* key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->as_bool().value_or(false);
}
std::string text(const json::Value& v, const char* key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->is_string() ? std::string(*f->as_string()) : std::string();
}

void run_ok(const std::vector<std::string>& args) {
  auto r = korvel_test::run_command(args);
  ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
}

// xdotool reaches the private display through DISPLAY, which the Xvfb fixture set.
void move_to(int x, int y) { run_ok({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}); }
void click_at(int x, int y) {
  move_to(x, y);
  run_ok({"xdotool", "click", "1"});
}

// The screen as RGB bytes, also saved as `name`.png in the output folder.
std::vector<std::uint8_t> screenshot(const std::string& display, const std::string& name) {
  fs::path raw = output_dir() / (name + ".rgb");
  auto shot = korvel_test::run_command({"import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + raw.string()});
  EXPECT_EQ(shot.status, 0) << shot.err;
  korvel_test::run_command({"convert", "-size", fmt::format("{}x{}", screen_w, screen_h), "-depth", "8", "rgb:" + raw.string(),
                            (output_dir() / (name + ".png")).string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(in), {}};
  fs::remove(raw);
  return pixels;
}

void save_rgb_png(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h, const std::string& name) {
  fs::path raw = output_dir() / (name + ".rgb");
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  korvel_test::run_command({"convert", "-size", fmt::format("{}x{}", w, h), "-depth", "8", "rgb:" + raw.string(),
                            (output_dir() / (name + ".png")).string()});
  fs::remove(raw);
}

// Where the player's window is on the screen and its size.
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};
Geometry window_geometry() {
  auto r = korvel_test::run_command({"xdotool", "search", "--name", " - Korvel$", "getwindowgeometry", "--shell"});
  Geometry g;
  for (std::size_t at = 0; at < r.out.size();) {
    auto end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("X=", 0) == 0) g.x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) g.y = std::stoi(line.substr(2));
    if (line.rfind("WIDTH=", 0) == 0) g.w = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) g.h = std::stoi(line.substr(7));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return g;
}

// The state the player draws from, as the status and the test's own input tell it.
ui::OverlayState reference_state(const json::Value& status, Geometry window, int cursor_x, int cursor_y) {
  ui::OverlayState s;
  s.width = static_cast<std::uint32_t>(window.w);
  s.height = static_cast<std::uint32_t>(window.h);
  s.title = title;
  s.position = number(status, "time_pos");
  s.duration = number(status, "duration");
  s.volume = static_cast<float>(number(status, "volume"));
  s.muted = flag(status, "muted");
  s.paused = flag(status, "paused");
  s.fullscreen = flag(status, "fullscreen");
  s.pip = flag(status, "pip");
  s.profile = text(status, "profile");
  s.cursor_x = cursor_x - window.x;
  s.cursor_y = cursor_y - window.y;
  return s;
}

// The controls drawn on the CPU at the player's factor, each window pixel the premultiplied mean
// of its factor × factor texels blended over the picture's colour, placed where the window is.
std::vector<std::uint8_t> reference_screen(const std::vector<std::uint8_t>& screen, const ui::OverlayState& s,
                                           Geometry window, korvel_test::gpu::Rgba picture, bool controls = true) {
  static const ui::UiFont font = std::move(*ui::UiFont::builtin());
  const std::uint32_t factor = ui::supersampling_factor("llvmpipe", s.width, s.height);
  const std::uint32_t lw = ui::layer_side(factor, s.width), lh = ui::layer_side(factor, s.height);
  std::vector<std::uint8_t> layer(std::size_t{lw} * lh * 4, 0);
  if (controls) ui::draw_overlay_ui(font, s, layer.data(), layer.size(), factor);
  std::vector<std::uint8_t> out = screen;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::uint32_t dy = 0; dy < factor; ++dy)
        for (std::uint32_t dx = 0; dx < factor; ++dx) {
          const std::uint8_t* t = &layer[4 * (std::size_t{y * factor + dy} * lw + x * factor + dx)];
          double a = t[3] / 255.0;
          for (int c = 0; c < 3; ++c) acc[c] += t[c] / 255.0 * a;
          acc[3] += a;
        }
      for (double& v : acc) v /= factor * factor;
      std::size_t sx = static_cast<std::size_t>(window.x) + x, sy = static_cast<std::size_t>(window.y) + y;
      if (sx >= screen_w || sy >= screen_h) continue;
      std::uint8_t* p = &out[3 * (sy * screen_w + sx)];
      const int below[3] = {picture.r, picture.g, picture.b};
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(acc[c] + below[c] / 255.0 * (1 - acc[3]), 0.0, 1.0)));
    }
  return out;
}

// Per pixel within 24 per channel, with at most 1% of the pixels further off (the GPU's sampling
// and rounding, the text's edges).
::testing::AssertionResult matches(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                                   const std::string& name) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  std::size_t off = 0, lit = 0;
  std::vector<std::uint8_t> diff(got.size());
  for (std::size_t i = 0; i < got.size(); i += 3) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[i + c]) - int(want[i + c])));
    bool bad = worst > 24;
    off += bad;
    diff[i] = bad ? 255 : static_cast<std::uint8_t>(std::min(255, worst * 8));
    lit += worst > 0 || got[i] != got[0];
  }
  save_rgb_png(diff, screen_w, screen_h, name + "-diff");
  save_rgb_png(want, screen_w, screen_h, name + "-reference");
  std::size_t pixels = got.size() / 3;
  if (off * 100 > pixels) return ::testing::AssertionFailure() << off << " of " << pixels << " pixels differ; see " << output_dir() / (name + "-diff.png");
  return ::testing::AssertionSuccess() << off << " pixels off";
}

korvel_test::gpu::Rgba screen_pixel(const std::vector<std::uint8_t>& screen, int x, int y) {
  return korvel_test::gpu::pixel_at(screen, screen_w, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 3);
}

// Screenshots until `good` holds for one (the redraw and the fade in take a few frames); the last.
template <class F>
std::vector<std::uint8_t> screen_when(const std::string& display, const std::string& name, F good) {
  std::vector<std::uint8_t> screen;
  for (int i = 0; i < 30; ++i) {
    screen = screenshot(display, name);
    if (screen.size() == screen_w * screen_h * 3u && good(screen)) break;
    std::this_thread::sleep_for(250ms);
  }
  return screen;
}

// The screen against the CPU drawing of the controls for the player's status, the cursor where the
// test put it and the picture's colour read at `picture_at` (a point no control covers).
void expect_shot(Player& player, const std::string& display, const std::string& name, Geometry window, int cursor_x,
                 int cursor_y, bool settings_open, std::pair<int, int> picture_at) {
  SCOPED_TRACE(name);
  auto reference = [&](const std::vector<std::uint8_t>& screen, bool controls) {
    ui::OverlayState s = reference_state(player.state(), window, cursor_x, cursor_y);
    s.settings_open = settings_open;
    auto picture = screen_pixel(screen, picture_at.first, picture_at.second);
    return reference_screen(screen, s, window, picture, controls);
  };
  auto screen = screen_when(display, name, [&](const auto& shot) { return bool(matches(shot, reference(shot, true), name)); });
  ASSERT_EQ(screen.size(), screen_w * screen_h * 3u);
  EXPECT_GT(screen_pixel(screen, picture_at.first, picture_at.second).b, 80) << "the video's navy";
  EXPECT_TRUE(matches(screen, reference(screen, true), name));
  // The comparison has teeth: the bare picture is far from the screen.
  EXPECT_FALSE(matches(screen, reference(screen, false), name + "-bare"));
}

TEST(ControlsWindowProcess, ShownMenuAndMiniWindowMatchTheCpuDrawing) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  const std::string& display = xvfb.display();
  Player player(display);
  ASSERT_TRUE(korvel_test::wait_for_port(player.port, 20s)) << player.process->err();
  player.state_when([](const json::Value& s) { return number(s, "fps") > 0; });
  player.request(R"({"cmd":"pause","value":1})");
  player.request(R"({"cmd":"seek_to","value":12.3})");
  auto paused = player.state_when([](const json::Value& s) { return flag(s, "paused") && number(s, "time_pos") > 12; });
  ASSERT_TRUE(flag(paused, "paused"));
  Geometry window = window_geometry();
  ASSERT_EQ(window.w, 1280) << "window " << window.x << "," << window.y;
  ASSERT_EQ(window.h, 720);

  // Over the picture, then with the settings panel opened by a click on its button.
  move_to(420, 220);
  expect_shot(player, display, "controls", window, 420, 220, false, {640, 200});
  click_at(1174, 692);
  expect_shot(player, display, "menu", window, 1174, 692, true, {640, 200});

  // The mini window: 480 wide in the bottom-right corner, its own compact controls; outside it
  // the screen is left as it is.
  click_at(500, 300);  // closes the panel
  player.request(R"({"cmd":"pip","value":1})");
  player.state_when([](const json::Value& s) { return flag(s, "pip"); });
  Geometry mini;
  for (int i = 0; i < 40 && mini.w != 480; ++i, std::this_thread::sleep_for(100ms)) mini = window_geometry();
  ASSERT_EQ(mini.w, 480);
  int cx = mini.x + 200, cy = mini.y + 120;
  move_to(cx, cy);
  expect_shot(player, display, "pip", mini, cx, cy, false, {mini.x + 240, mini.y + 100});
}

TEST(ControlsWindowProcess, AClickOnEachControlDoesItsAction) {
  auto& xvfb = korvel_test::gpu::Xvfb::shared();
  ASSERT_TRUE(xvfb.ok());
  const std::string& display = xvfb.display();
  Player player(display, {"--skip-start", "0", "--skip-end", "20", "--episode-index", "1", "--episode-count", "3"});
  ASSERT_TRUE(korvel_test::wait_for_port(player.port, 20s)) << player.process->err();
  player.state_when([](const json::Value& s) { return number(s, "time_pos") > 0.2; });
  ASSERT_EQ(window_geometry().w, 1280);

  auto near = [](double want) {
    return [want](const json::Value& s) { return std::abs(number(s, "time_pos") - want) < 0.4; };
  };
  struct Step {
    const char* control;
    int x, y;
    std::function<bool(const json::Value&)> done;
  };
  const Step steps[] = {
      {"play/pause pauses", 69, 692, [](const json::Value& s) { return flag(s, "paused"); }},
      {"the centre button plays", 640, 360, [](const json::Value& s) { return !flag(s, "paused"); }},
      {"play/pause pauses again", 69, 692, [](const json::Value& s) { return flag(s, "paused"); }},
      {"skip opening", 1165, 628, near(20)},
      {"back 5 s", 144, 692, near(15)},
      {"forward 5 s", 180, 692, near(20)},
      {"seek bar at a quarter", 355, 664, near(7.5)},
      {"mute", 215, 692, [](const json::Value& s) { return flag(s, "muted"); }},
      {"volume at half", 267, 700, [](const json::Value& s) { return std::abs(number(s, "volume") - 0.5) < 1e-3; }},
      {"previous episode", 32, 692, [](const json::Value& s) { return text(s, "episode_action") == "prev"; }},
      {"next episode", 106, 692, [](const json::Value& s) { return text(s, "episode_action") == "next"; }},
      {"fullscreen on", 1250, 692, [](const json::Value& s) { return flag(s, "fullscreen"); }},
      {"fullscreen off", 1250, 692, [](const json::Value& s) { return !flag(s, "fullscreen"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    click_at(step.x, step.y);
    EXPECT_TRUE(step.done(player.state_when(step.done))) << player.request(R"({"cmd":"state"})");
  }

  // The settings panel: its button opens it; a profile row switches and closes it.
  const korvel_test::gpu::Rgba panel_fill{13, 11, 11, 255};
  auto panel_open = [&](const std::vector<std::uint8_t>& screen) {
    return bool(korvel_test::gpu::near_colour(screen_pixel(screen, 1250, 300), panel_fill, 12));
  };
  auto panel_closed = [&](const std::vector<std::uint8_t>& screen) { return !panel_open(screen); };
  click_at(1174, 692);
  EXPECT_TRUE(panel_open(screen_when(display, "click-panel", panel_open)));
  click_at(1100, 375);  // "Anime4K S (Быстрый)"
  auto profiled = player.state_when([](const json::Value& s) { return text(s, "profile") == "performance"; });
  EXPECT_EQ(text(profiled, "profile"), "performance") << player.request(R"({"cmd":"state"})");

  // Frame generation has no status field of its own without a model: its badge shows it, left
  // of the profile badge (x 910..1018 at 1280 wide).
  auto before = screen_pixel(screen_when(display, "click-before-framegen", panel_closed), 1012, 692);
  click_at(1174, 692);
  EXPECT_TRUE(panel_open(screen_when(display, "click-panel-again", panel_open)));
  click_at(1100, 533);  // "Включить плавность", closes the panel
  auto badge = screen_when(display, "click-framegen", [&](const auto& screen) {
    return panel_closed(screen) && !korvel_test::gpu::near_colour(screen_pixel(screen, 1012, 692), before, 6);
  });
  EXPECT_FALSE(korvel_test::gpu::near_colour(screen_pixel(badge, 1012, 692), before, 6)) << "the frame-generation badge";
  click_at(1174, 692);
  auto badge_x2 = screen_when(display, "click-framegen-x2", panel_open);
  auto digit_changed = [&](const std::vector<std::uint8_t>& screen) {
    std::size_t changed = 0;
    for (int y = 680; y < 704; ++y)
      for (int x = 950; x < 1000; ++x)  // the multiplier's digit
        changed += !korvel_test::gpu::near_colour(screen_pixel(badge_x2, x, y), screen_pixel(screen, x, y), 16);
    return changed > 4;
  };
  click_at(1100, 597);  // "×3": the panel stays open
  auto badge_x3 = screen_when(display, "click-framegen-x3", digit_changed);
  EXPECT_TRUE(digit_changed(badge_x3)) << "the badge reads ×3";
  EXPECT_TRUE(panel_open(badge_x3)) << "the panel stays open";
  click_at(500, 300);  // beside the panel: closes it
  EXPECT_TRUE(panel_closed(screen_when(display, "click-closed", panel_closed)));

  // The mini window and its own two buttons.
  auto mini_window = [&] {
    Geometry g;
    for (int i = 0; i < 40 && g.w != 480; ++i, std::this_thread::sleep_for(100ms)) g = window_geometry();
    return g;
  };
  click_at(1212, 692);
  EXPECT_TRUE(flag(player.state_when([](const json::Value& s) { return flag(s, "pip"); }), "pip"));
  Geometry mini = mini_window();
  ASSERT_EQ(mini.w, 480);
  click_at(mini.x + mini.w - 44, mini.y + 15);
  auto left = player.state_when([](const json::Value& s) { return !flag(s, "pip"); });
  EXPECT_FALSE(flag(left, "pip"));
  player.request(R"({"cmd":"pip","value":1})");
  player.state_when([](const json::Value& s) { return flag(s, "pip"); });
  mini = mini_window();
  ASSERT_EQ(mini.w, 480);
  click_at(mini.x + mini.w - 17, mini.y + 15);
  EXPECT_EQ(player.process->wait(20s), 0) << "the close button quits: " << player.process->err();
}

}  // namespace
