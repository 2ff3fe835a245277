/*
 * Turns mode requests into SDL window calls: sizes follow from the video's aspect, the mini
 * window's place from its monitor's bounds. set_fullscreen and set_pip share the caller's
 * WindowModes, and each leaves the other mode before turning its own on. That inner call passes
 * false, which never calls back, so the recursion ends after one step.
 */
#include "player/native/app/window_modes.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel_player::native::app {

namespace {

// Truncates toward zero, so 359.9 gives 359. NaN and values outside the range are settled before
// the cast, which would be undefined for them.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Adds in 64 bits so monitors far from the origin cannot overflow.
std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A side that truncates to zero or less becomes 1, since SDL wants positive sizes.
void request_inner_size(SDL_Window* window, LogicalSize size) {
  SDL_SetWindowSize(window, std::max(1, saturate_i32(size.width)), std::max(1, saturate_i32(size.height)));
}

}  // namespace

double video_aspect(VideoSize video) {
  return static_cast<double>(std::max<std::uint32_t>(video.width, 1)) /
         static_cast<double>(std::max<std::uint32_t>(video.height, 1));
}

LogicalSize window_size_for(double width, VideoSize video) { return {width, width / video_aspect(video)}; }

PipPlacement pip_geometry(VideoSize video, MonitorRect monitor, double scale_factor) {
  PipPlacement placement;
  placement.size = window_size_for(kPipWidth, video);
  placement.pw = saturate_i32(placement.size.width * scale_factor);
  placement.ph = saturate_i32(placement.size.height * scale_factor);
  // A 1920x960 video on a 1920x1080 monitor at 0,0 with scale 1.5: 480x240 logical becomes
  // 720x360, so x is 1920 - 720 - 24 = 1176 and y is 1080 - 360 - 64 = 656.
  std::int64_t x = std::int64_t{monitor.x} + monitor.width - placement.pw - kPipMarginRight;
  std::int64_t y = std::int64_t{monitor.y} + monitor.height - placement.ph - kPipMarginBottom;
  placement.x = clamp_i32(std::max<std::int64_t>(monitor.x, x));
  placement.y = clamp_i32(std::max<std::int64_t>(monitor.y, y));
  return placement;
}

void set_fullscreen(SDL_Window* window, WindowModes& modes, VideoSize video, bool on) {
  if (!window) return;
  if (on && modes.pip) set_pip(window, modes, video, false);
  // A request: the window manager may refuse it, the flag still records what was asked.
  SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  modes.fullscreen = on;
}

void set_pip(SDL_Window* window, WindowModes& modes, VideoSize video, bool on) {
  if (!window || on == modes.pip) return;
  if (on && modes.fullscreen) set_fullscreen(window, modes, video, false);
  modes.pip = on;
  SDL_SetWindowBordered(window, on ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE);
  if (!on) {
    request_inner_size(window, window_size_for(kNormalWidth, video));
    return;
  }
  int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect bounds{0, 0, 0, 0};
  // Without the monitor's bounds only the size is asked for: no position is set, and the pip flag
  // stays on.
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
    request_inner_size(window, window_size_for(kPipWidth, video));
    return;
  }
  int logical_w = 0, logical_h = 0, pixel_w = 0, pixel_h = 0;
  SDL_GetWindowSize(window, &logical_w, &logical_h);
  SDL_GetWindowSizeInPixels(window, &pixel_w, &pixel_h);
  // Physical pixels per logical pixel, read before the resize below; 1.0 when either width is
  // zero, which also avoids dividing by zero.
  double scale = logical_w > 0 && pixel_w > 0 ? static_cast<double>(pixel_w) / logical_w : 1.0;
  auto placement = pip_geometry(video, {bounds.x, bounds.y, bounds.w, bounds.h}, scale);
  request_inner_size(window, placement.size);
  SDL_SetWindowPosition(window, placement.x, placement.y);
}

}  // namespace korvel_player::native::app
