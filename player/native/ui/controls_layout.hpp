// Where the on-screen controls sit and what they say: the shared geometry of the drawing and the
// hit test, the colours, the settings rows and the labels. All positions are layout units (window
// pixels); the supersampling factor only enters at the primitives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "player/native/input/ui_action.hpp"
#include "player/native/ui/text.hpp"

namespace korvel_player::native::ui {

// The snapshot both operations read; filled by the player just before the call.
using OverlayState = input::ControlState;

// A straight-alpha colour from #rrggbb and an alpha.
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  static constexpr Colour hex(std::uint32_t rgb, std::uint8_t alpha = 255) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
            alpha};
  }
  constexpr Colour with(std::uint8_t alpha) const { return {r, g, b, alpha}; }
  // The primitives' form: R in the lowest byte, A in the highest.
  constexpr std::uint32_t packed() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  constexpr Rgba bytes() const { return {r, g, b, a}; }
  bool operator==(const Colour&) const = default;
};

namespace colours {
inline constexpr Colour accent = Colour::hex(0xd72638);
inline constexpr Colour coral = Colour::hex(0xff6b4a);
inline constexpr Colour dark = Colour::hex(0x0e0c0c);
inline constexpr Colour white = Colour::hex(0xffffff);
inline constexpr Colour black = Colour::hex(0x000000);
inline constexpr Colour title_text = Colour::hex(0xf6f1f1, 240);
inline constexpr Colour soft_text = Colour::hex(0xd3c9c9);
inline constexpr Colour dim_text = Colour::hex(0xa69a9a);
inline constexpr Colour header_text = Colour::hex(0x7c7070);
inline constexpr Colour disabled_icon = Colour::hex(0x786e6e, 120);
inline constexpr Colour play_icon = Colour::hex(0xffdce0);
inline constexpr Colour selected_profile_text = Colour::hex(0xff8d97);
inline constexpr Colour top_shade = Colour::hex(0x070606);
inline constexpr Colour framegen_on_fill = Colour::hex(0x10b981, 45);
inline constexpr Colour framegen_on_border = Colour::hex(0x34d399, 90);
inline constexpr Colour framegen_on_text = Colour::hex(0xa7f3d0);
inline constexpr Colour framegen_off_fill = Colour::hex(0x78716c, 40);
inline constexpr Colour framegen_off_border = Colour::hex(0xa8a29e, 70);
inline constexpr Colour framegen_off_text = Colour::hex(0xd6d3d1, 220);
inline constexpr Colour profile_fill = Colour::hex(0xf43f5e, 45);
inline constexpr Colour profile_border = Colour::hex(0xfb7185, 90);
inline constexpr Colour profile_text = Colour::hex(0xfda4af);
inline constexpr Colour framegen_check = Colour::hex(0x10b981);
}  // namespace colours

// A closed range on both axes; a point on its bounds is inside.
struct Region {
  double x0, x1, y0, y1;
  bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// "05:07" below an hour, "1:05:07" from an hour on; negative times show as 0.
std::string time_label(double seconds);

// The badge's name of an upscaling profile ("quality" → "Anime4K Quality"; other ids as they are).
std::string profile_badge_label(std::string_view profile);

// The settings panel's upscaling rows, top to bottom.
struct ProfileRow {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<ProfileRow, 5> profile_rows{{
    {"off", "Off (Без апскейла)"},
    {"performance", "Anime4K S (Быстрый)"},
    {"balanced", "Anime4K Restore S + Upscale M"},
    {"quality", "Anime4K Restore M + Upscale M"},
    {"animejanai_hd_v3", "Anime4K Restore VL + Upscale VL"},
}};
// The frame-generation rows: the switch (its label follows the state), ×2 and ×3.
std::string_view framegen_row_label(std::size_t row, bool enabled);
inline constexpr std::string_view framegen_off_line = "выключено · кадры не генерируются";
inline constexpr std::string_view skip_label = "Пропустить опенинг »";

// Geometry of the normal layout.
namespace normal {
inline constexpr std::int32_t bar_height = 70;
inline constexpr std::int32_t panel_width = 260;
inline constexpr std::int32_t panel_height = 352;
inline constexpr std::int32_t row_height = 32;
inline constexpr std::int32_t profile_rows_top = 36;   // below the panel's top
inline constexpr std::int32_t framegen_rows_top = 226;

// The settings panel's top-left corner: 280 left of the right edge and 428 above the bottom,
// but never closer than 10 to the window's left or top edge.
struct Point {
  std::int64_t x = 0, y = 0;
};
Point panel_origin(std::uint32_t width, std::uint32_t height);

// The seek bar's drawn track width, and its clickable width.
std::int64_t seek_width(std::uint32_t width);
std::int64_t seek_hit_width(std::uint32_t width);
}  // namespace normal

namespace pip {
// The seek bar, its clock and the buttons under it take the bottom of the mini window.
inline constexpr std::int32_t bar_height = 36;
std::int64_t seek_width(std::uint32_t width);
std::int64_t seek_hit_width(std::uint32_t width);
}  // namespace pip

// What the controls take of the window's bottom while they show, in window pixels.
inline std::int32_t controls_bar_height(bool pip_layout) { return pip_layout ? pip::bar_height : normal::bar_height; }

// round(track × clamp(time ÷ duration, 0, 1)), or 0 while the duration is unknown.
std::int32_t progress_width(std::int64_t track, double time, double duration);

// The skip-opening button shows while the position lies in [skip start, skip end).
bool skip_visible(const OverlayState& state);

// The episode buttons are drawn disabled at the ends of the list (they still answer clicks).
bool previous_enabled(const OverlayState& state);
bool next_enabled(const OverlayState& state);

// The sound-off icon: muted, or the volume at 0.001 or less.
bool sound_off(const OverlayState& state);

}  // namespace korvel_player::native::ui
