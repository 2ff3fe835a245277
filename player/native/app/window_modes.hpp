// The player window's modes: normal, borderless fullscreen and picture-in-picture (a small
// undecorated always-on-top window in the bottom-right corner of its monitor).
#pragma once

#include <cstdint>

struct SDL_Window;

namespace korvel_player::native::app {

inline constexpr std::uint32_t kPipWidth = 480;          // logical pixels
inline constexpr std::uint32_t kNormalWidth = 1280;      // logical pixels
inline constexpr std::int32_t kPipMarginRight = 24;      // physical pixels
inline constexpr std::int32_t kPipMarginBottom = 64;     // physical pixels

struct VideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// max(width, 1) / max(height, 1): an unknown size gives a square window.
double video_aspect(VideoSize video);

// The inner size in logical pixels for a window `width` wide showing the video.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
LogicalSize window_size_for(double width, VideoSize video);

// A monitor's position and size in physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct PipPlacement {
  LogicalSize size;     // requested inner size, logical pixels
  std::int32_t pw = 0;  // the same in physical pixels, truncated and saturated
  std::int32_t ph = 0;
  std::int32_t x = 0;   // outer position, physical pixels
  std::int32_t y = 0;
  bool operator==(const PipPlacement&) const = default;
};

// Where the mini window goes: 480 logical pixels wide at the video's aspect, 24 physical pixels
// from the monitor's right edge and 64 from its bottom edge, never left of or above the monitor.
PipPlacement pip_geometry(VideoSize video, MonitorRect monitor, double scale_factor);

// What the last requests asked for; at most one is true.
struct WindowModes {
  bool fullscreen = false;
  bool pip = false;
};

// Borderless fullscreen on the window's monitor, or none; entering leaves picture-in-picture
// first. Without a window nothing changes.
void set_fullscreen(SDL_Window* window, WindowModes& modes, VideoSize video, bool on);

// Enters or leaves picture-in-picture; entering leaves fullscreen first; leaving asks for the
// normal 1280-wide window where the mini window was. The same value again does nothing.
void set_pip(SDL_Window* window, WindowModes& modes, VideoSize video, bool on);

}  // namespace korvel_player::native::app
