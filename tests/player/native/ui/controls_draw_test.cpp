// What the controls show for a state (labels, marks, badges) and where they are painted, and the
// cached picture that repaints only when what it shows changes.
#include "player/native/ui/controls_draw.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/native/ui/controls_cache.hpp"
#include "player/native/ui/layers.hpp"
#include "tests/player/native/ui/controls_fixture.hpp"

namespace korvel_player::native::ui {
namespace {

using controls_fixture::font;

// The state sits 65 seconds into 1440 at full volume, so an unchanged case shows "1:05" and
// "24:00". The episode fields and the title keep their defaults.
OverlayState base_state() { return controls_fixture::state_720p(65, 1440, 1); }

// A fresh paint of one state, used both to read single pixels and as the reference for the cached
// layer. `width` and `height` are declared before `bytes` because members are initialised in that
// order and the buffer's size is computed from them.
struct Picture {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes;
  // The buffer starts zeroed, so a pixel the drawing leaves alone reads as `clear`. Its sides are
  // the window's times the factor: 1280 × 720 at factor 2 gives 2560 × 1440.
  Picture(const OverlayState& s, std::uint32_t factor)
      : width(layer_side(factor, s.width)), height(layer_side(factor, s.height)), bytes(std::size_t{width} * height * 4) {
    draw_overlay_ui(font(), s, bytes.data(), bytes.size(), factor);
  }
  // Takes picture pixels, not layout units, so callers multiply by the factor themselves. There is
  // no bounds check, which is why the tests assert the size before reading.
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &bytes[4 * (std::size_t{y} * width + x)];
    return {p[0], p[1], p[2], p[3]};
  }
  // Counts pixels whose alpha is not zero, stepping from byte 3 in fours because alpha is the last
  // of the four channels.
  std::size_t painted() const {
    std::size_t n = 0;
    for (std::size_t i = 3; i < bytes.size(); i += 4) n += bytes[i] != 0;
    return n;
  }
};

// One straight-alpha colour painted over a pixel, as the primitives do.
Rgba over(Rgba below, Colour c) {
  // Integer division truncates here, and the expected values need the same rounding to match
  // exactly. The colour below is not weighted by its own alpha, so white at alpha 50 over `clear`
  // gives 50 in every channel, not 255.
  auto mix = [&](int src, int dst) { return static_cast<std::uint8_t>((src * c.a + dst * (255 - c.a)) / 255); };
  // Alpha accumulates: 50 over 235 is 50 + 235 * 205 / 255 = 50 + 188 = 238.
  return {mix(c.r, below[0]), mix(c.g, below[1]), mix(c.b, below[2]),
          static_cast<std::uint8_t>(std::min(255, c.a + below[3] * (255 - c.a) / 255))};
}
constexpr Rgba clear{0, 0, 0, 0};

// Checks the view alone, without a font or pixels, so a wrong label fails here separately from a
// wrong paint.
TEST(ControlsView, LabelsMarksAndBadges) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas in the table cannot capture; what a case needs goes
    // through the state.
    void (*set)(OverlayState&);
    void (*check)(const ControlsView&);
  };
  const Case cases[] = {
      {"time labels below and above an hour", [](OverlayState& s) { s.position = 3725; },
       [](const ControlsView& v) {
         // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hour appears only when there is
         // one, and minutes and seconds after it are padded to two digits.
         EXPECT_EQ(std::get<NormalView>(v.layout).position, "1:02:05");
         EXPECT_EQ(std::get<NormalView>(v.layout).duration, "24:00");
       }},
      {"times under ten minutes as the page writes them", [](OverlayState& s) { s.position = 18.9; },
       [](const ControlsView& v) { EXPECT_EQ(std::get<NormalView>(v.layout).position, "0:18"); }},
      {"unknown duration shows zero and no progress",
       [](OverlayState& s) {
         // A negative duration stands for an unknown one. The position is still shown, but
         // progress must stay 0 since there is nothing to divide by.
         s.duration = -1;
         s.position = 65;
       },
       [](const ControlsView& v) {
         EXPECT_EQ(std::get<NormalView>(v.layout).position, "1:05");
         EXPECT_EQ(std::get<NormalView>(v.layout).duration, "0:00");
         EXPECT_EQ(std::get<NormalView>(v.layout).progress, 0);
       }},
      {"volume just above the sound-off threshold", [](OverlayState& s) { s.volume = 0.004f; },
       [](const ControlsView& v) {
         // 0.4 % comes out as an empty bar and "0%", yet the sound does not count as off. The
         // label and the flag are therefore decided separately.
         const auto& n = std::get<NormalView>(v.layout);
         EXPECT_FALSE(n.sound_off);
         EXPECT_EQ(n.volume_fill, 0);
         EXPECT_EQ(n.volume_label, "0%");
       }},
      {"muted shows no level", [](OverlayState& s) { s.muted = true; },
       [](const ControlsView& v) {
         // The volume is still 1 here, so the "0%" comes from the mute flag alone.
         const auto& n = std::get<NormalView>(v.layout);
         EXPECT_TRUE(n.sound_off);
         EXPECT_EQ(n.volume_label, "0%");
       }},
      {"a long title is shortened",
       [](OverlayState& s) { s.title = std::string(60, 'a'); },
       [](const ControlsView& v) { EXPECT_EQ(std::get<NormalView>(v.layout).title, std::string(54, 'a') + "..."); }},
      {"and shorter in the mini window",
       [](OverlayState& s) {
         // The same 60 letters keep 31 here against 54 in the normal layout, the dots coming on
         // top. Reading `PipView` also proves which layout was chosen, as `std::get` throws on
         // another alternative.
         s.title = std::string(60, 'a');
         s.pip = true;
       },
       [](const ControlsView& v) { EXPECT_EQ(std::get<PipView>(v.layout).title, std::string(31, 'a') + "..."); }},
      {"profile off: no profile badge, the framegen badge alone",
       [](OverlayState& s) { s.framegen_enabled = true; },
       [](const ControlsView& v) {
         const auto& n = std::get<NormalView>(v.layout);
         EXPECT_FALSE(n.profile_badge);
         // The assertion protects the dereference below. It returns from this lambda only, so the
         // remaining cases still run.
         ASSERT_TRUE(n.framegen_badge);
         EXPECT_FALSE(n.framegen_badge->active);
       }},
      {"a known profile's badge", [](OverlayState& s) { s.profile = "quality"; },
       [](const ControlsView& v) { EXPECT_EQ(std::get<NormalView>(v.layout).profile_badge, "Anime4K Quality"); }},
      {"a profile the panel does not list: its id, no row marked",
       [](OverlayState& s) {
         // An id without a known display name is shown as it stands, and no row, not even "off",
         // is marked in its place.
         s.profile = "soft_light";
         s.settings_open = true;
       },
       [](const ControlsView& v) {
         const auto& n = std::get<NormalView>(v.layout);
         EXPECT_EQ(n.profile_badge, "soft_light");
         ASSERT_TRUE(n.panel);
         for (const auto& row : n.panel->profiles) EXPECT_FALSE(row.marked);
       }},
      {"framegen on but not active: the multiplier row is still marked",
       [](OverlayState& s) {
         s.framegen_enabled = true;
         s.framegen_mult = 3;
         s.framegen_status = "RIFE: модель найдена";
         s.settings_open = true;
       },
       [](const ControlsView& v) {
         const auto& p = *std::get<NormalView>(v.layout).panel;
         // Row 0 is the switch and rows 1 and 2 are the multipliers ×2 and ×3, the order in which
         // the hit test answers them. With a multiplier of 3 only the switch and row 2 are marked.
         EXPECT_TRUE(p.framegen[0].marked);
         EXPECT_FALSE(p.framegen[1].marked);
         EXPECT_TRUE(p.framegen[2].marked);
         EXPECT_EQ(p.status_line, "RIFE: модель найдена");
       }},
      {"framegen off: the fixed status line",
       [](OverlayState& s) {
         // The state carries a status text, but while framegen is off the panel must show its own
         // fixed line instead.
         s.framegen_status = "RIFE: модель найдена";
         s.settings_open = true;
       },
       [](const ControlsView& v) {
         const auto& p = *std::get<NormalView>(v.layout).panel;
         EXPECT_FALSE(p.framegen[0].marked);
         // The multiplier rows do not depend on the switch: ×2 stays marked while framegen is off,
         // from the state's default multiplier.
         EXPECT_TRUE(p.framegen[1].marked);
         EXPECT_EQ(p.status_line, "выключено · кадры не генерируются");
       }},
      {"episode ends", [](OverlayState& s) { s.episode_index = 0, s.episode_count = 1; },
       [](const ControlsView& v) {
         // Index 0 of 1 is the first and the last episode at once, so one case covers both ends.
         EXPECT_FALSE(std::get<NormalView>(v.layout).previous_enabled);
         EXPECT_FALSE(std::get<NormalView>(v.layout).next_enabled);
       }},
      {"no episode information enables both", [](OverlayState&) {},
       [](const ControlsView& v) {
         EXPECT_TRUE(std::get<NormalView>(v.layout).previous_enabled);
         EXPECT_TRUE(std::get<NormalView>(v.layout).next_enabled);
       }},
      {"under 100 × 100 nothing", [](OverlayState& s) { s.width = 99; },
       [](const ControlsView& v) { EXPECT_TRUE(std::holds_alternative<NoControls>(v.layout)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new state, so the order of the table does not matter, unlike the
    // steps of the layer test below.
    OverlayState s = base_state();
    c.set(s);
    c.check(controls_view(s));
  }
}

// Positions are written as 2 * layout units, and expected colours are stacked with `over` in
// painting order, starting from a clear pixel.
TEST(ControlsDraw, NormalLayoutAtFactorTwo) {
  OverlayState s = base_state();
  s.position = 720;  // half way
  Picture p(s, 2);
  // Asserted rather than expected, since a smaller buffer would make the reads below run past its
  // end.
  ASSERT_EQ(p.width, 2560u);
  ASSERT_EQ(p.height, 1440u);
  const Rgba bar = over(clear, colours::dark.with(235));
  // The bar with its top line, and the picture above it left clear below the top shade.
  EXPECT_EQ(p.at(1280, 2 * 700), bar);
  EXPECT_EQ(p.at(1280, 2 * 650 + 2), bar);
  // The line is one layout unit thick, so at factor 2 it fills rows 1300 and 1301. Row 1302 is
  // plain bar again and row 1299 is still outside it.
  EXPECT_EQ(p.at(1280, 2 * 650), over(bar, colours::white.with(25)));
  EXPECT_EQ(p.at(1280, 2 * 650 + 1), over(bar, colours::white.with(25)));
  EXPECT_EQ(p.at(1280, 2 * 649 + 1), clear);
  EXPECT_EQ(p.at(1280, 2 * 400), clear);
  // The top shade: alpha 180 on the first row, fading out by row 75.
  EXPECT_EQ(p.at(5, 0), (Rgba{4, 4, 4, 180}));
  EXPECT_EQ(p.at(5, 150), clear);
  // The seek track spans x 68 to 1212 at rows 662..666: played part accent, the rest white 50.
  const std::uint32_t row = 2 * 664;
  // Half of 1440 seconds puts the played end at 68 + 572 = 640, so x 400 is played and x 1000 is
  // not. The two reads after these lie just outside the track's ends.
  EXPECT_EQ(p.at(2 * 400, row), over(bar, colours::accent));
  EXPECT_EQ(p.at(2 * 1000, row), over(bar, colours::white.with(50)));
  EXPECT_EQ(p.at(2 * 1212 + 2, row), bar);
  EXPECT_EQ(p.at(2 * 68 - 2, row), bar);
  // The knob: a white disc at the played end, pw = round(1144 / 2) = 572.
  EXPECT_EQ(p.at(2 * (68 + 572), row), (Rgba{255, 255, 255, 255}));
  // Ten units right and ten up is about 14 from the knob's centre, which must already be bare bar.
  EXPECT_EQ(p.at(2 * (68 + 572) + 20, row - 20), bar);
  // The full volume bar in coral.
  EXPECT_EQ(p.at(2 * 290, 2 * 691 + 1), over(bar, colours::coral));
}

// Opens the panel and pauses at once, as the two do not overlap: the panel starts at x 1000 and
// the disc ends at x 674.
TEST(ControlsDraw, PanelAndCentreButton) {
  OverlayState s = base_state();
  s.settings_open = true;
  s.paused = true;
  Picture p(s, 2);
  const Rgba bar = over(clear, colours::dark.with(235));
  // The panel at (1000, 292), 260 × 352: its ring one pixel wide, then its fill.
  const Rgba fill = over(clear, colours::dark.with(245));
  EXPECT_EQ(p.at(2 * 1000 - 1, 2 * 400), clear);
  // The ring does not scale with the factor: picture column 2000 has it and column 2001 is already
  // fill. It is blended over the fill, so the panel's body is painted first.
  EXPECT_EQ(p.at(2 * 1000, 2 * 400), over(fill, colours::white.with(30)));
  EXPECT_EQ(p.at(2 * 1000 + 1, 2 * 400), fill);
  EXPECT_EQ(p.at(2 * 1250, 2 * 300), fill);
  // The separators under each header.
  EXPECT_EQ(p.at(2 * 1250, 2 * (292 + 30)), over(fill, colours::white.with(20)));
  EXPECT_EQ(p.at(2 * 1250, 2 * (292 + 225)), over(fill, colours::white.with(20)));
  // It ends at y 644, above the bar.
  EXPECT_EQ(p.at(2 * 1250, 2 * 640), fill);
  // The panel ends at 292 + 352 = 644 and the bar starts at 650, so y 647 falls in the gap between
  // them.
  EXPECT_EQ(p.at(2 * 1250, 2 * 647), clear);
  // The marked "off" row's check in accent.
  bool accent_check = false;
  // Searches a box 16 units wide and 14 high for one pixel of full accent. Blended edge pixels do
  // not match, so the exact shape of the mark is left open.
  for (std::uint32_t y = 2 * 336; y < 2 * 350; ++y)
    for (std::uint32_t x = 2 * 1010; x < 2 * 1026; ++x) accent_check |= p.at(x, y) == over(fill, colours::accent);
  EXPECT_TRUE(accent_check);
  // The settings button is lit while the panel is open.
  EXPECT_EQ(p.at(2 * 1165, 2 * 690), over(bar, colours::white.with(45)));
  // Paused: the centre disc at (606, 326), 68 wide, dark at alpha 180, with a white play icon.
  EXPECT_EQ(p.at(2 * 612, 2 * 360), over(clear, colours::dark.with(180)));
  EXPECT_EQ(p.at(2 * 642, 2 * 360), (Rgba{255, 255, 255, 255}));
  // This point is inside the disc's 68 × 68 square but outside the disc: 33 left of and 30 above
  // the centre (640, 360) is about 45 away, and the radius is 34.
  EXPECT_EQ(p.at(2 * 606 + 2, 2 * 330), clear);
}

TEST(ControlsDraw, TinyWindowAndMiniWindow) {
  {
    OverlayState s = base_state();
    // 100 × 100 is the smallest window that still gets controls; the next block shows that 99 does
    // not.
    s.width = s.height = 100;
    s.settings_open = true;
    Picture p(s, 1);
    // The panel at (10, 10) runs past the window's edges; left of it only the top shade.
    EXPECT_EQ(p.at(9, 15), p.at(5, 15));
    // From x 10 a panel 260 wide would reach 270. It is cut at the window's edge, so columns 40
    // and 99 show the same fill.
    EXPECT_NE(p.at(40, 15), p.at(5, 15));
    EXPECT_EQ(p.at(99, 15), p.at(40, 15));
  }
  {
    OverlayState s = base_state();
    s.width = 99;
    s.settings_open = true;
    // One side below 100 is enough, and the open panel does not change that.
    EXPECT_EQ(Picture(s, 2).painted(), 0u);
  }
  {
    OverlayState s = base_state();
    s.pip = true;
    s.width = 480;
    s.height = 270;
    s.position = 720;
    Picture p(s, 3);
    ASSERT_EQ(p.width, 1440u);
    // The bottom shade under the seek bar, track and progress at y 248..252 from x 104.
    const std::uint32_t row = 3 * 249;
    Rgba track = p.at(3 * 400, row);
    Rgba played = p.at(3 * 150, row);
    // Checked by relation instead of exact colour: the unplayed track is a grey, with red equal to
    // green, and the played part has clearly more red than green.
    EXPECT_GT(track[0], 40);
    EXPECT_EQ(track[0], track[1]);
    EXPECT_GT(played[0], played[1] + 60);
    EXPECT_EQ(p.at(3 * 102, row)[0], 0);  // left of the track: black shade only
    EXPECT_NE(p.at(3 * 102, row)[3], 0);
    // Nothing of the normal layout: no bar across the middle rows.
    EXPECT_EQ(p.at(3 * 240, 3 * 135), clear);
  }
}

// One layer and one state run through the whole test, so every step builds on those before it and
// the order of the table matters.
TEST(ControlsLayer, RepaintsOnlyWhenWhatItShowsChanges) {
  ControlsLayer layer;
  OverlayState s = base_state();
  EXPECT_TRUE(update_controls_layer(font(), s, 2, layer));
  EXPECT_EQ(layer.width, 2560u);
  EXPECT_EQ(layer.pixels, Picture(s, 2).bytes);

  struct Step {
    const char* what;
    void (*change)(OverlayState&);
    bool repaints;
  };
  // Going from 65 to 65.3 keeps the label "1:05" and the played width, 1144 * 65 / 1440 and 1144 *
  // 65.3 / 1440 both rounding to 52. At 66.1 the label changes. The step within the same button
  // relies on the y left by the step before it.
  const Step steps[] = {
      {"nothing", [](OverlayState&) {}, false},
      {"time within the same second and the same progress", [](OverlayState& s) { s.position += 0.3; }, false},
      {"the cursor over the picture", [](OverlayState& s) { s.cursor_x = 500, s.cursor_y = 300; }, false},
      {"the cursor onto a button", [](OverlayState& s) { s.cursor_x = 144, s.cursor_y = 692; }, true},
      {"the cursor within the same button", [](OverlayState& s) { s.cursor_x = 150; }, false},
      {"the next second", [](OverlayState& s) { s.position = 66.1; }, true},
      {"the volume", [](OverlayState& s) { s.volume = 0.5f; }, true},
      {"the status text while framegen is off", [](OverlayState& s) { s.framegen_status = "x"; }, false},
      {"the panel", [](OverlayState& s) { s.settings_open = true; }, true},
      {"the status text in the open panel, framegen off", [](OverlayState& s) { s.framegen_status = "y"; }, false},
      {"the window size", [](OverlayState& s) { s.width = 1000; }, true},
      {"the title", [](OverlayState& s) { s.title = "Другое"; }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(s);
    // The return value tells whether the layer was repainted. A false where a repaint was due
    // would also leave old pixels behind, which the comparison below catches.
    EXPECT_EQ(update_controls_layer(font(), s, 2, layer), step.repaints);
    EXPECT_EQ(layer.pixels, Picture(s, 2).bytes);  // the cached picture is the fresh one
  }
  // The state is the same as in the last step, so only the factor can cause this repaint. The
  // width is by now 1000, hence 3000.
  EXPECT_TRUE(update_controls_layer(font(), s, 3, layer)) << "another factor";
  EXPECT_EQ(layer.width, 3000u);
  EXPECT_EQ(layer.pixels, Picture(s, 3).bytes);
}

}  // namespace
}  // namespace korvel_player::native::ui
