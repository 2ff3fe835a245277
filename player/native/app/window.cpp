/*
 * Turns a window request into an SDL window and the GPU state that draws into it. The request
 * first becomes plain attributes, which need no display, and these become SDL's creation flags.
 * The GPU state comes second because its surface is built from the window's X11 display and window
 * id. A failure at one of these steps ends the creation with an error.
 */
#include "player/native/app/window.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korvel_player::native::app {

void WindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }

WindowAttributes window_attributes(const WindowRequest& request) {
  WindowAttributes attributes;
  bool pip = request.mode == "pip";
  attributes.title = fmt::format("{} - Korvel", request.title);
  attributes.size = window_size_for(pip ? kPipWidth : kNormalWidth, request.video);
  attributes.decorated = !pip;
  attributes.always_on_top = pip;
  attributes.fullscreen = request.mode == "fullscreen";
  return attributes;
}

void window_pixel_size(SDL_Window* window, std::uint32_t& width, std::uint32_t& height) {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  // A side SDL reports as 0 becomes 1, because a GPU surface cannot be configured with an empty
  // side.
  width = static_cast<std::uint32_t>(std::max(w, 1));
  height = static_cast<std::uint32_t>(std::max(h, 1));
}

korvel_core::Result<WindowAndGpu> create_window_and_gpu(const WindowRequest& request) {
  // SDL's video part may be running already; it is started here only when it is not.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return korvel_core::failf("cannot create the window: {}", SDL_GetError());
  auto attributes = window_attributes(request);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!attributes.decorated) flags |= SDL_WINDOW_BORDERLESS;
  if (attributes.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (attributes.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  int width = std::max(1, static_cast<int>(attributes.size.width));
  int height = std::max(1, static_cast<int>(attributes.size.height));
  WindowHandle window(SDL_CreateWindow(attributes.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       width, height, flags));
  if (!window) return korvel_core::failf("cannot create the window: {}", SDL_GetError());

  SDL_SysWMinfo info;
  // SDL reads the version in this struct before filling the rest, so it has to be set before the
  // call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window.get(), &info))
    return korvel_core::failf("cannot create the window: {}", SDL_GetError());
  if (info.subsystem != SDL_SYSWM_X11)
    return korvel_core::fail("cannot create the window: only X11 windows can carry a GPU surface here");

  // The surface is sized in physical pixels. On a high-DPI display these can exceed the logical
  // size asked for above, for example 2560 for a width of 1280.
  std::uint32_t pixel_w = 0, pixel_h = 0;
  window_pixel_size(window.get(), pixel_w, pixel_h);
  gpu::XlibWindow source{info.info.x11.display, static_cast<std::uint64_t>(info.info.x11.window)};
  auto state = gpu::create_gpu_state(source, pixel_w, pixel_h);
  if (!state) return std::unexpected(state.error());

  WindowAndGpu result{std::move(*state), std::move(window), {}};
  // Fullscreen was already entered through the creation flag, so here it is just recorded.
  result.modes.fullscreen = attributes.fullscreen;
  if (request.mode == "pip") set_pip(result.window.get(), result.modes, request.video, true);
  return result;
}

}  // namespace korvel_player::native::app
