/*
 * Turns a finished ControlsView into RGBA pixels, built up from rounded boxes, lines, gradients,
 * text and icons. Hovers, labels and bar lengths are already decided in the view, so the painters
 * never look at the cursor or the player state; draw_overlay_ui makes the view first for callers
 * that have none. The painters share one Canvas, which takes layout units and passes the factor on
 * to the primitives. The order of the calls is the stacking order, so a background must come
 * before what lies on it.
 */
#include "player/native/ui/controls_draw.hpp"

#include <string_view>

#include "player/native/icons/icons.hpp"
#include "player/native/ui/layers.hpp"
#include "player/native/ui/primitives.hpp"

namespace korvel_player::native::ui {
namespace {

namespace c = colours;
using std::int32_t;

// The image with its size and factor, and the shape calls in layout units.
struct Canvas {
  const UiFont& font;
  std::uint8_t* image;
  std::size_t length;
  // Width and height are image pixels, already scaled, whereas the shape calls below take layout
  // units. At factor 2 a window 1280 wide has an image 2560 wide, yet its right edge is still x
  // 1280 for box or text.
  std::uint32_t width, height, factor;

  void box(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, Colour colour) const {
    fill_rounded_rect(image, length, width, height, x, y, w, h, r, scale(), colour.packed());
  }
  void ring(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, Colour colour) const {
    stroke_rounded_rect(image, length, width, height, x, y, w, h, r, scale(), colour.packed());
  }
  void rect(int32_t x, int32_t y, int32_t w, int32_t h, Colour colour) const {
    fill_rect(image, length, width, height, x, y, w, h, scale(), colour.packed());
  }
  void shade(int32_t y0, int32_t y1, std::uint8_t a0, std::uint8_t a1, Colour colour) const {
    fill_vertical_gradient(image, length, width, height, y0, y1, a0, a1, scale(), colour.packed());
  }
  void text(std::string_view s, int32_t x, int32_t y, float size, Colour colour) const {
    draw_text_scaled(font, image, length, width, height, s, x, y, size, factor, colour.bytes());
  }
  void icon(icons::IconId id, int32_t cx, int32_t cy, int32_t size, Colour colour) const {
    icons::draw_icon(image, length, width, height, id, cx, cy, size, scale(), colour.bytes());
  }
  float scale() const { return static_cast<float>(factor); }
};

// A hover or plain colour for the icons and labels of the button row.
Colour button_colour(bool hovered) { return hovered ? c::white : c::soft_text.with(240); }

// The literals here depend on the row constants shared with the hit test: five rows of 32 starting
// at 36 end at 196, where the divider lies, and three rows starting at 226 end at 322, above the
// status line at 327. Changing a constant means moving these too.
void paint_panel(const Canvas& g, const SettingsPanelView& panel, int32_t px, int32_t py) {
  g.box(px, py, normal::panel_width, normal::panel_height, 10, c::dark.with(245));
  g.ring(px, py, normal::panel_width, normal::panel_height, 10, c::white.with(30));
  g.text("АПСКЕЙЛЕР (ANIME4K)", px + 14, py + 10, 11, c::header_text);
  g.rect(px, py + 30, normal::panel_width, 1, c::white.with(20));
  // The highlight takes 30 of the row's 32 units, leaving a gap of 2 between neighbours. The mark
  // is applied after the hover, so a row with both keeps the hover box but takes the marked text
  // colour.
  auto row = [&](const PanelRow& r, int32_t ry, std::string_view label, Colour check, Colour marked_text) {
    Colour text = c::soft_text.with(230);
    if (r.hovered) {
      g.box(px + 4, ry, 252, 30, 6, c::white.with(18));
      text = c::white;
    }
    if (r.marked) {
      g.icon(icons::check, px + 18, ry + 15, 12, check);
      text = marked_text;
    }
    g.text(label, px + 32, ry + 7, 12, text);
  };
  // Rows and labels are paired by index alone, so panel.profiles and profile_rows must keep the
  // same length and order.
  for (std::size_t k = 0; k < panel.profiles.size(); ++k)
    row(panel.profiles[k], py + normal::profile_rows_top + normal::row_height * int32_t(k), profile_rows[k].label,
        c::accent, c::selected_profile_text);
  g.rect(px, py + 196, normal::panel_width, 1, c::white.with(20));
  g.text("ПЛАВНОСТЬ (BETA)", px + 14, py + 205, 11, c::header_text);
  g.rect(px, py + 225, normal::panel_width, 1, c::white.with(20));
  for (std::size_t k = 0; k < panel.framegen.size(); ++k)
    row(panel.framegen[k], py + normal::framegen_rows_top + normal::row_height * int32_t(k),
        framegen_row_label(k, panel.framegen_enabled), c::framegen_check, c::framegen_on_text);
  g.text(panel.status_line, px + 14, py + 327, 10, c::header_text);
}

void paint_normal(const Canvas& g, const NormalView& v, int32_t W, int32_t H) {
  g.shade(0, 75, 180, 0, c::top_shade);
  if (!v.title.empty()) g.text(v.title, 24, 16, 15, c::title_text);
  if (v.paused) {
    // The halves truncate as they do in normal_view, which keeps the hover area on the drawn
    // circle at odd window sizes. The circle's middle is bx + 34; the play icon is placed 2 units
    // right of it.
    int32_t bx = (W - 68) / 2, by = (H - 68) / 2;
    g.box(bx, by, 68, 68, 34, v.centre_hovered ? c::accent.with(210) : c::dark.with(180));
    g.icon(icons::play, bx + 36, by + 34, 28, c::white);
  }
  // The button ends at H - 74, 4 units above the bar. The hover test and the click test repeat
  // this rectangle, so all three must move together.
  if (v.skip) {
    g.box(W - 210, H - 110, 190, 36, 8, v.skip_hovered ? c::accent.with(230) : c::dark.with(220));
    g.ring(W - 210, H - 110, 190, 36, 8, v.skip_hovered ? c::coral : c::accent.with(180));
    g.text(skip_label, W - 194, H - 100, 13, c::white);
  }
  g.rect(0, H - normal::bar_height, W, normal::bar_height, c::dark.with(235));
  g.rect(0, H - normal::bar_height, W, 1, c::white.with(25));
  g.text(v.position, 18, H - 62, 11, c::dim_text);
  g.text(v.duration, W - 52, H - 62, 11, c::dim_text);

  const int32_t sw = static_cast<int32_t>(normal::seek_width(static_cast<std::uint32_t>(W)));
  const int32_t b = v.seek_thickness;
  // The hovered track grows from 4 to 6 units and starts 1 higher, so its middle stays at H - 56:
  // 58 - 2 and 59 - 3 both give 56.
  const int32_t ty = H - 58 + (b == 6 ? -1 : 0);  // (4 − b)/2 rounded down
  g.box(68, ty, sw, b, 2, c::white.with(50));
  if (v.progress > 0) g.box(68, ty, v.progress, b, 2, c::accent);
  // The knob is a circle of radius b around the end of the progress, 8 units across at rest and 12
  // when hovered. It is drawn at progress 0 too, centred on the track's left end.
  g.box(68 + v.progress - b, ty + b / 2 - b, 2 * b, 2 * b, b, c::white);

  const int32_t top = H - 44;
  auto hover_box = [&](int32_t x, int32_t w) { g.box(x, top, w, 32, 6, c::white.with(25)); };
  // Disabled wins over hovered. The view reports the hover of a disabled episode button as well,
  // so the hover boxes below have to check both flags.
  auto episode_colour = [](bool enabled, bool hovered) { return !enabled ? c::disabled_icon : button_colour(hovered); };
  if (v.previous_hovered && v.previous_enabled) hover_box(16, 32);
  g.icon(icons::skip_back, 32, H - 28, 14, episode_colour(v.previous_enabled, v.previous_hovered));
  g.box(52, top, 34, 32, 16, c::accent.with(v.play_hovered ? 150 : 85));
  if (v.paused) g.icon(icons::play, 70, H - 28, 14, c::play_icon);
  else g.icon(icons::pause, 69, H - 28, 14, c::play_icon);
  if (v.next_hovered && v.next_enabled) hover_box(90, 32);
  g.icon(icons::skip_forward, 106, H - 28, 14, episode_colour(v.next_enabled, v.next_hovered));
  if (v.back_hovered) hover_box(128, 32);
  g.text("-5s", 136, H - 35, 11, button_colour(v.back_hovered));
  if (v.forward_hovered) hover_box(164, 32);
  g.text("+5s", 172, H - 35, 11, button_colour(v.forward_hovered));
  if (v.mute_hovered) hover_box(202, 26);
  g.icon(v.sound_off ? icons::volume_off : icons::volume_on, 215, H - 28, 16, button_colour(v.mute_hovered));
  g.box(232, H - 30, 70, 4, 2, c::white.with(50));
  if (v.volume_fill > 0) g.box(232, H - 30, v.volume_fill, 4, 2, c::coral);
  g.text(v.volume_label, 310, H - 35, 11, c::dim_text);
  if (v.fullscreen_hovered) hover_box(W - 42, 34);
  g.icon(v.fullscreen ? icons::minimize : icons::maximize, W - 25, H - 28, 16, button_colour(v.fullscreen_hovered));
  if (v.pip_hovered) hover_box(W - 80, 34);
  g.icon(icons::picture_in_picture, W - 63, H - 28, 16, button_colour(v.pip_hovered));
  // An open panel keeps the button lit when the cursor is elsewhere.
  bool settings_lit = v.settings_hovered || v.settings_open;
  if (settings_lit) g.box(W - 118, top, 34, 32, 6, c::white.with(v.settings_open ? 45 : 25));
  g.icon(icons::settings, W - 101, H - 28, 17, settings_lit ? c::white : c::soft_text.with(240));

  // Badges stack leftwards from the settings button's left edge, each step being the badge's width
  // plus a gap of 12. With both shown they start at W - 250 and W - 370; without the profile badge
  // the second one moves right to W - 238.
  int32_t badge = W - 118;
  if (v.profile_badge) {
    badge -= 132;
    g.box(badge, H - 40, 120, 24, 12, c::profile_fill);
    g.ring(badge, H - 40, 120, 24, 12, c::profile_border);
    g.text(*v.profile_badge, badge + 10, H - 35, 11, c::profile_text);
  }
  if (v.framegen_badge) {
    badge -= 120;
    bool on = v.framegen_badge->active;
    g.box(badge, H - 40, 108, 24, 12, on ? c::framegen_on_fill : c::framegen_off_fill);
    g.ring(badge, H - 40, 108, 24, 12, on ? c::framegen_on_border : c::framegen_off_border);
    g.text("Плавность ×" + std::to_string(v.framegen_badge->mult), badge + 10, H - 35, 11,
           on ? c::framegen_on_text : c::framegen_off_text);
  }
  // The panel goes last because it can reach over the bar: at height 300 its top is held at 10, so
  // it ends at 362 while the bar starts at 230.
  if (v.panel) {
    auto origin = normal::panel_origin(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H));
    paint_panel(g, *v.panel, static_cast<int32_t>(origin.x), static_cast<int32_t>(origin.y));
  }
}

void paint_pip(const Canvas& g, const PipView& v, int32_t W, int32_t H) {
  g.shade(0, 40, 200, 0, c::black);
  if (!v.title.empty()) g.text(v.title, 8, 8, 11, c::title_text);
  if (v.leave_hovered) g.box(W - 56, 4, 24, 22, 4, c::white.with(45));
  g.icon(icons::maximize, W - 44, 15, 12, c::white);
  if (v.close_hovered) g.box(W - 28, 4, 22, 22, 4, c::accent.with(180));
  g.icon(icons::close, W - 17, 15, 10, c::white);
  g.shade(H - 50, H, 0, 215, c::black);
  if (v.mute_hovered) g.box(6, H - 32, 26, 26, 4, c::white.with(45));
  g.icon(v.sound_off ? icons::volume_off : icons::volume_on, 19, H - 19, 13, c::white);
  if (v.play_hovered) g.box(38, H - 32, 26, 26, 4, c::white.with(45));
  if (v.paused) g.icon(icons::play, 52, H - 19, 12, c::white);
  else g.icon(icons::pause, 51, H - 19, 12, c::white);
  g.text(v.position, 68, H - 25, 10, c::soft_text);
  // The track ends at W - 46, 6 units before the duration label: at width 320 it is 170 long, from
  // 104 to 274, and the label starts at 280.
  const int32_t sw = static_cast<int32_t>(pip::seek_width(static_cast<std::uint32_t>(W)));
  g.box(104, H - 22, sw, 4, 2, c::white.with(60));
  if (v.progress > 0) g.box(104, H - 22, v.progress, 4, 2, c::accent);
  g.text(v.duration, W - 40, H - 25, 10, c::soft_text);
}

}  // namespace

void paint_controls(const UiFont& font, const ControlsView& view, std::uint8_t* image, std::size_t length,
                    std::uint32_t factor) {
  // The sides are computed as in update_controls_layer, so a buffer sized there fits as long as
  // the factor is the same.
  Canvas g{font, image, length, layer_side(factor, view.width), layer_side(factor, view.height), factor};
  // Layout values beyond 32 bits could not be placed by the primitives anyway.
  const auto W = static_cast<int32_t>(std::min<std::uint32_t>(view.width, 1u << 30));
  // Without the cap a height above 2^31 - 1 would not fit the cast, and 2^30 leaves room for
  // adding offsets without overflow.
  const auto H = static_cast<int32_t>(std::min<std::uint32_t>(view.height, 1u << 30));
  // NoControls matches neither branch, so the image stays as it was passed in.
  if (auto* normal = std::get_if<NormalView>(&view.layout)) paint_normal(g, *normal, W, H);
  else if (auto* pip = std::get_if<PipView>(&view.layout)) paint_pip(g, *pip, W, H);
}

// Keeps nothing between calls: it repaints each time, where update_controls_layer compares first.
void draw_overlay_ui(const UiFont& font, const OverlayState& state, std::uint8_t* image, std::size_t length,
                     std::uint32_t factor) {
  paint_controls(font, controls_view(state), image, length, factor);
}

}  // namespace korvel_player::native::ui
