// The player's window and its GPU state, created together once the loop runs.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "player/gpu/state.hpp"
#include "player/native/app/window_modes.hpp"

struct SDL_Window;

namespace korvel_player::native::app {

struct WindowDeleter {
  void operator()(SDL_Window* window) const;
};
using WindowHandle = std::unique_ptr<SDL_Window, WindowDeleter>;

struct WindowRequest {
  std::string title;  // the --title value
  std::string mode;   // the --mode value: "pip", "fullscreen" or anything else for normal
  VideoSize video;    // the size known at open
};

// What the window attributes at creation are for a request: 480 logical pixels wide in "pip",
// else 1280, at the video's aspect; undecorated and always on top in "pip"; borderless
// fullscreen in "fullscreen".
struct WindowAttributes {
  std::string title;
  LogicalSize size;
  bool decorated = true;
  bool always_on_top = false;
  bool fullscreen = false;
};
WindowAttributes window_attributes(const WindowRequest& request);

struct WindowAndGpu {
  gpu::GpuState gpu;     // released before the window its surface draws into
  WindowHandle window;
  WindowModes modes;
};

// Creates the window ("cannot create the window: {}"), then the GPU state for it (see
// gpu::create_gpu_state for its errors). On "pip" the window enters picture-in-picture.
// The window is declared last in WindowAndGpu so it outlives the surface.
korvel_core::Result<WindowAndGpu> create_window_and_gpu(const WindowRequest& request);

// The window's inner size in physical pixels, each side at least 1.
void window_pixel_size(SDL_Window* window, std::uint32_t& width, std::uint32_t& height);

}  // namespace korvel_player::native::app
