// The two CPU-drawn layers over the picture: the controls' fade and the supersampling factor
// both layers share, and the subtitle layer (the current cue, wrapped, outlined and centred at the
// bottom of the video, cached by what it shows).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/native/subtitles/subtitles.hpp"
#include "player/native/ui/text.hpp"

namespace korvel_player::native::ui {

using Clock = std::chrono::steady_clock;

// The controls' opacity after one redraw, and whether they are drawn in it.
struct Fade {
  float opacity = 1.0f;
  bool drawn = true;
};
// Moves the opacity by 2.5 per second (dt at most 0.1 s) towards 0 once 2.5 s have passed since
// the last input during playback, towards 1 otherwise; updates `last_render`.
Fade step_controls_fade(float opacity, Clock::time_point& last_render, Clock::time_point last_input,
                        Clock::time_point now, bool paused);

// 3 on a discrete-sounding adapter, else 2; 1 when factor² × width × height passes 12 million.
std::uint32_t supersampling_factor(std::string_view adapter_name, std::uint32_t width, std::uint32_t height);

// round(factor × side), saturated.
std::uint32_t layer_side(std::uint32_t factor, std::uint32_t side);

// The lines of the cue shown at t: the latest-starting cue whose span holds t, searched back no
// further than a cue that ended more than 10 s before t.
std::optional<std::vector<std::string>> current_cue(const std::vector<subtitles::SubtitleCue>& cues, double t);
// The same under the slot's lock, for a slot that has loaded.
std::optional<std::vector<std::string>> current_cue(subtitles::SubtitleSlot& slot, double t);

// Where the video sits in the window, in window pixels.
struct DisplayRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// Splits cue lines wider than `max_width` at white space, packing words greedily.
std::vector<std::string> wrap_lines(const UiFont& font, const std::vector<std::string>& lines, float size,
                                    float max_width);

// The subtitle layer and the key of what it shows.
struct SubtitleLayer {
  std::vector<std::uint8_t> pixels;
  std::string key;
};

// Redraws `layer` for the cue unless its key (lines, layer size, rectangle, reserved bottom) is
// unchanged. `reserved_bottom` window pixels at the bottom of the window (the controls' bar while
// it shows) stay clear: the block rises above them. Without a font the layer is cleared and the
// key kept. Returns true when it drew.
bool draw_subtitle_layer(const UiFont* font, const std::vector<std::string>& lines, std::uint32_t width,
                         std::uint32_t height, std::uint32_t factor, DisplayRect rect, SubtitleLayer& layer,
                         float reserved_bottom = 0);

}  // namespace korvel_player::native::ui
