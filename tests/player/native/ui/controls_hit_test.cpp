// The controls' hit test by table, at each supersampling factor: every click point gives its
// action, and where the control shows a hover, drawing with the cursor there changes the picture
// only around that point, so the drawn control and the one that answers agree at every factor.
#include "player/native/ui/controls_hit.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "player/native/input/overloaded.hpp"
#include "player/native/ui/controls_draw.hpp"
#include "player/native/ui/layers.hpp"
#include "tests/player/native/ui/controls_fixture.hpp"

namespace korvel_player::native::ui {
namespace {

namespace act = input::ui;

// Turns an action into text so the table can hold its answers as strings and a failure reads
// plainly. Every alternative needs its own lambda, or the visit does not compile, and all must
// return the same type, which is why the literals are given `std::string`. `{:g}` keeps six
// significant digits, so 50 prints as "50" and tiny rounding errors in a computed time do not
// show.
std::string describe(const std::optional<input::UiAction>& action) {
  if (!action) return "None";
  return std::visit(input::Overloaded{
                        [](const act::TogglePlay&) -> std::string { return "TogglePlay"; },
                        [](const act::SeekBy& a) { return fmt::format("SeekBy({:g})", a.seconds); },
                        [](const act::SeekTo& a) { return fmt::format("SeekTo({:g})", a.seconds); },
                        [](const act::ToggleMute&) -> std::string { return "ToggleMute"; },
                        [](const act::SetVolume& a) { return fmt::format("SetVolume({:g})", a.level); },
                        [](const act::ToggleSettings&) -> std::string { return "ToggleSettings"; },
                        [](const act::SelectProfile& a) { return "SelectProfile(" + a.id + ")"; },
                        [](const act::ToggleFramegen&) -> std::string { return "ToggleFramegen"; },
                        [](const act::SetFramegenMult& a) { return fmt::format("SetFramegenMult({})", a.mult); },
                        [](const act::ToggleFullscreen&) -> std::string { return "ToggleFullscreen"; },
                        [](const act::TogglePip&) -> std::string { return "TogglePip"; },
                        [](const act::Close&) -> std::string { return "Close"; },
                        [](const act::PrevEpisode&) -> std::string { return "PrevEpisode"; },
                        [](const act::NextEpisode&) -> std::string { return "NextEpisode"; },
                    },
                    *action);
}

using controls_fixture::font;

// A duration of 100 makes a seek answer in seconds equal to the percentage along the bar. Position
// 30 lies inside the skip interval 20 to 90 used below.
OverlayState base_state() {
  OverlayState s = controls_fixture::state_720p(30, 100, 0.5f);
  s.title = "Фрирен";
  return s;
}

// One click point with the state it needs. The coordinates are layout units, the same at every
// factor, and they serve both as the click and as the cursor for the hover picture.
struct Case {
  const char* what;
  std::function<void(OverlayState&)> set;
  double x, y;
  std::string action;
  bool hover;  // the control lights up under the cursor
};

void no_change(OverlayState&) {}
void paused(OverlayState& s) { s.paused = true; }
void panel(OverlayState& s) { s.settings_open = true; }
// Sets the size along with the flag, since the mini window's click points are laid out for 480 ×
// 270.
void pip(OverlayState& s) {
  s.pip = true;
  s.width = 480;
  s.height = 270;
}

// 1280 × 720: the bar's buttons answer from y 678 to 710; the panel sits at (1000, 292).
const std::vector<Case>& cases() {
  // Built once and shared by all factors. The seek answers fit a range from x 70 to 1210: (640 -
  // 70) / 1140 = 0.5, which of 100 seconds is 50. It is a little narrower than the drawn track, so
  // x 69 lights the bar but answers nothing. The volume answers fit 70 units from x 232: (267 -
  // 232) / 70 = 0.5. Action and hover are listed apart because they can differ in either
  // direction.
  static const std::vector<Case> table = {
      {"seek bar middle", no_change, 640, 664, "SeekTo(50)", true},
      {"seek bar start", no_change, 70, 660, "SeekTo(0)", true},
      {"seek bar end clamps", no_change, 1210, 660, "SeekTo(100)", true},
      {"left of the seek bar's active range", no_change, 69, 660, "None", true},
      {"seek bar without a duration", [](OverlayState& s) { s.duration = 0; }, 640, 664, "None", true},
      {"previous", no_change, 32, 692, "PrevEpisode", true},
      {"previous drawn disabled still answers", [](OverlayState& s) { s.episode_index = 0; }, 32, 692, "PrevEpisode",
       false},
      {"previous at its top row answers", no_change, 30, 678, "PrevEpisode", true},
      {"above the buttons' answer range", no_change, 30, 677, "None", true},
      {"play", no_change, 69, 692, "TogglePlay", true},
      {"next", no_change, 106, 692, "NextEpisode", true},
      {"next drawn disabled at the last episode",
       [](OverlayState& s) {
         // Episodes count from zero, so 11 of 12 is the last. The button is drawn disabled and
         // does not light up, but it still answers; whoever handles the action cannot take it as
         // proof that a next episode exists.
         s.episode_index = 11;
         s.episode_count = 12;
       },
       106, 692, "NextEpisode", false},
      {"back five", no_change, 144, 692, "SeekBy(-5)", true},
      {"forward five", no_change, 180, 692, "SeekBy(5)", true},
      {"mute", no_change, 215, 692, "ToggleMute", true},
      {"mute's wider answer range", no_change, 230, 692, "ToggleMute", false},
      {"volume middle", no_change, 267, 700, "SetVolume(0.5)", false},
      {"volume end", no_change, 302, 682, "SetVolume(1)", false},
      {"fullscreen", no_change, 1250, 692, "ToggleFullscreen", true},
      {"right of fullscreen's answer range", no_change, 1270, 692, "None", true},
      {"picture-in-picture", no_change, 1212, 692, "TogglePip", true},
      {"settings", no_change, 1174, 692, "ToggleSettings", true},
      {"centre while paused", paused, 640, 360, "TogglePlay", true},
      {"centre while playing", no_change, 640, 360, "None", false},
      {"skip during the opening", [](OverlayState& s) { s.skip = std::pair(20.0, 90.0); }, 1165, 628, "SeekTo(90)",
       true},
      {"skip at its end is gone",
       [](OverlayState& s) {
         // The interval's end is exclusive: at exactly 90 the button neither answers nor lights
         // up, while at the base position of 30 it seeks to 90.
         s.skip = std::pair(20.0, 90.0);
         s.position = 90;
       },
       1165, 628, "None", false},
      {"the picture", no_change, 640, 200, "None", false},
      // The settings panel open at (1000, 292), 260 × 352.
      {"beside the panel closes it", panel, 500, 300, "ToggleSettings", false},
      {"a bar button under the open panel closes it", panel, 69, 692, "ToggleSettings", true},
      {"panel header", panel, 1100, 310, "None", false},
      {"first profile row", panel, 1100, 328, "SelectProfile(off)", true},
      {"third profile row", panel, 1100, 407, "SelectProfile(balanced)", true},
      {"last pixel of the last profile row", panel, 1100, 487.9, "SelectProfile(animejanai_hd_v3)", false},
      {"between the sections", panel, 1100, 500, "None", false},
      {"framegen switch", panel, 1100, 533, "ToggleFramegen", true},
      {"framegen ×2", panel, 1100, 565, "SetFramegenMult(2)", true},
      {"framegen ×3", panel, 1100, 597, "SetFramegenMult(3)", true},
      {"status line", panel, 1100, 630, "None", false},
      {"panel's right edge", panel, 1260, 600, "SetFramegenMult(3)", false},
      // Picture-in-picture, 480 × 270.
      {"pip leave", pip, 436, 15, "TogglePip", true},
      {"pip close", pip, 463, 15, "Close", true},
      {"pip mute", pip, 19, 251, "ToggleMute", true},
      {"pip play", pip, 51, 251, "TogglePlay", true},
      {"pip seek middle", pip, 269, 252, "SeekTo(50)", false},
      {"pip picture", pip, 240, 135, "None", false},
      {"pip ignores the open panel",
       [](OverlayState& s) {
         // In the normal layout a click beside the open panel closes it. Here the same flag must
         // have no effect, so the mini window's layout has to be chosen before the panel is
         // considered.
         pip(s);
         s.settings_open = true;
       },
       240, 135, "None", false},
      // A 100 × 100 window: the panel at (10, 10), the seek bar 10 wide.
      {"tiny window seek bar",
       [](OverlayState& s) {
         // The bar's range keeps a width of 10 instead of shrinking to nothing: (75 - 70) / 10 =
         // 0.5, so the answer is 50.
         s.width = 100;
         s.height = 100;
       },
       75, 40, "SeekTo(50)", true},
      {"tiny window panel row",
       [](OverlayState& s) {
         // The first row answers from 36 below the panel's top, as 328 - 292 shows in the large
         // window. With the panel at y 10, the click at y 50 is 40 below it.
         s.width = 100;
         s.height = 100;
         s.settings_open = true;
       },
       50, 50, "SelectProfile(off)", true},
  };
  return table;
}

// Paints into a zeroed buffer, so two pictures differ only where the drawing differs. Starting the
// product with `std::size_t` keeps the byte count from wrapping in 32 bits.
std::vector<std::uint8_t> picture(const OverlayState& s, std::uint32_t factor) {
  std::vector<std::uint8_t> image(std::size_t{layer_side(factor, s.width)} * layer_side(factor, s.height) * 4, 0);
  draw_overlay_ui(font(), s, image.data(), image.size(), factor);
  return image;
}

TEST(ControlsHitTest, TableAtEachFactor) {
  // The hit test itself takes no factor; only the pictures change with it. Running the whole table
  // for each one shows that the drawn shapes stay where the clicks answer.
  for (std::uint32_t factor : {1u, 2u, 3u}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(fmt::format("{} at factor {}", c.what, factor));
      OverlayState s = base_state();
      c.set(s);
      // Asked while the state's own cursor is still away, so the answer has to come from the given
      // point and not from the hover.
      EXPECT_EQ(describe(hit_test(s, c.x, c.y)), c.action);

      // A copy that differs only in the cursor, so every changed pixel is due to the hover.
      OverlayState hovered = s;
      hovered.cursor_x = c.x;
      hovered.cursor_y = c.y;
      auto away = picture(s, factor), under = picture(hovered, factor);
      const std::uint32_t width = layer_side(factor, s.width);
      // The changed pixels' box, in layout units.
      double x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
      for (std::size_t i = 0; i < away.size(); i += 4) {
        // Compares all four channels, as a highlight may change colour, alpha or both.
        if (std::equal(away.begin() + i, away.begin() + i + 4, under.begin() + i)) continue;
        // Turns a byte index back into layout units. At factor 2, with a width of 2560, pixel 1328
        // * 2560 + 1280 is column 1280 and row 1328, which is (640, 664). The remainder and the
        // quotient are taken as integers before the division by the factor.
        double px = static_cast<double>(i / 4 % width) / factor, py = static_cast<double>(i / 4 / width) / factor;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
      }
      // The box starts inside out, with `x1` at -1, so it stays negative when no pixel changed.
      bool changed = x1 >= 0;
      EXPECT_EQ(changed, c.hover);
      // An unexpected change has already failed above, and without a change the box holds only its
      // starting values.
      if (changed && c.hover) {
        // The lit shape lies around the click point: no control lights up elsewhere.
        EXPECT_LE(x0, c.x + 1);
        // `x1` is the left edge of the last changed pixel, so 1 is added to reach its far side.
        // The other unit on each side is tolerance.
        EXPECT_GE(x1 + 1, c.x - 1);
        EXPECT_LE(y0, c.y + 1);
        EXPECT_GE(y1 + 1, c.y - 1);
        // The limits leave room for the largest single controls: the seek track is 1144 wide and
        // the centre disc 68 high.
        EXPECT_LT(x1 - x0, 1200) << "more than one control lit";
        EXPECT_LT(y1 - y0, 80);
      }
    }
  }
}

TEST(ControlsHitTest, OutOfRangeCursorsAnswerNothingOrClamp) {
  OverlayState s = base_state();
  // Every ordered comparison with NaN is false, so such a point must not fall through range checks
  // into some control.
  EXPECT_EQ(describe(hit_test(s, std::nan(""), std::nan(""))), "None");
  EXPECT_EQ(describe(hit_test(s, -1e300, 1e300)), "None");
  s.settings_open = true;
  // However far below the window, the point still counts as beside the open panel and closes it.
  EXPECT_EQ(describe(hit_test(s, 1100, 1e300)), "ToggleSettings");
  s.settings_open = false;
  s.width = s.height = 0;  // no window yet: no control answers inside the picture
  EXPECT_EQ(describe(hit_test(s, 640, 360)), "None");
}

}  // namespace
}  // namespace korvel_player::native::ui
