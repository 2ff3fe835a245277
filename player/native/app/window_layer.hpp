// The player's window in the event loop: created once the loop runs, its events pumped and the
// picture redrawn after every batch of commands, its modes and upscaler behind the window hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "player/native/app/controls_layer.hpp"
#include "player/native/app/frame_pick.hpp"
#include "player/native/app/upscaler.hpp"
#include "player/native/app/window.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/core/media_port.hpp"
#include "player/native/ui/layers.hpp"

namespace korvel_player::native::app {

struct PlayerApp;

struct WindowLayer {
  Upscaler upscaler;
  nn::ShaderStore shaders;
  FpsWindow fps{core::Clock::now()};
  std::uint64_t shown_frames = 0;  // put on the video texture since the start
  std::uint64_t late_frames = 0;   // due frames the pick skipped unseen
  std::uint64_t presents = 0;      // pictures presented since the start
  std::uint64_t redraws = 0;       // of which most present nothing while paused
  double last_shown_pts = 0.0;
  // The shown real frame's pixels, kept while frame generation is on: frame A of interpolation.
  media::PixelBuffer last_frame_pixels;
  std::optional<ui::UiFont> font;  // none when the built-in font could not be read
  ui::SubtitleLayer subtitle;
  std::optional<gpu::OwnedTexture> subtitle_texture;  // "subs"
  ControlsOverlay controls;
  // Something on screen changed since the last present (a frame, a layer's picture, the window's
  // size, mode or exposure, the upscaler): the next redraw presents. A redraw that changes
  // nothing, nor any layer's opacity or presence, presents nothing.
  bool picture_changed = true;
  std::vector<std::pair<gpu::SourceImage, float>> presented_layers;  // their views and opacities
  WindowAndGpu window;  // last: the chain and textures above go before the device
};

struct WindowHooks;

// The hooks of the real window: "resumed" creates the window and its GPU state (on failure the
// error goes into the fatal slot and the loop is told to exit; on success "pip" mode enters the
// mini window and the --profile value is applied); "pump" waits for SDL's events until the
// deadline or a posted command and hands them to the input handling, then asks for a redraw;
// "redraw" is the frame: pick, upload, upscaler, present, frames per second, and the periodic
// position file and status refresh. Before the window exists the mode switches only record the
// state they ask for.
WindowHooks player_window_hooks();

}  // namespace korvel_player::native::app
