// The on-screen controls in the player window: their fade, their picture (repainted only when it
// changes) on the "overlay" texture, and the hit test that clicks go through.
#pragma once

#include <optional>

#include "player/gpu/present.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/ui/controls_cache.hpp"

namespace korvel_player::native::app {

struct PlayerApp;

struct ControlsOverlay {
  ui::ControlsLayer picture;
  std::optional<gpu::OwnedTexture> texture;  // "overlay"
  float opacity = 1.0f;                      // fully shown at start
  core::Clock::time_point last_render;
};

// Once the window and its font exist: clicks reach the controls' hit test, and the fade starts
// counting from now. Without the font the controls stay off and clicks get the plain handling.
void install_controls(PlayerApp& app);

// The controls layer of this redraw at the playback position `clock`, or none while they are
// faded out, before the first frame or without the font.
std::optional<gpu::LayerDraw> controls_layer(PlayerApp& app, double clock);

}  // namespace korvel_player::native::app
