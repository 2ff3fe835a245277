/*
 * Turns the app's state into the controls layer of one redraw. The fade is stepped first and can
 * end the work early; then the control state is built, painted in memory, uploaded if needed and
 * placed over the whole surface. Picture, texture and opacity persist in the window layer between
 * redraws.
 */
#include "player/native/app/controls_layer.hpp"

#include "player/native/app/player.hpp"
#include "player/native/app/window_input.hpp"
#include "player/native/app/window_layer.hpp"
#include "player/native/ui/controls_hit.hpp"
#include "player/native/ui/layers.hpp"

namespace korvel_player::native::app {

void install_controls(PlayerApp& app) {
  if (!app.window_layer || !app.window_layer->font) return;
  app.window_layer->controls.last_render = app.now();
  app.hit_test = [](const input::ControlState& state) { return ui::hit_test(state, state.cursor_x, state.cursor_y); };
}

std::optional<gpu::LayerDraw> controls_layer(PlayerApp& app, double clock) {
  auto& layer = *app.window_layer;
  auto& gpu_state = layer.window.gpu;
  auto& controls = layer.controls;
  if (!layer.font || !gpu_state.video_texture) return std::nullopt;
  const auto now = app.now();
  auto fade = ui::step_controls_fade(controls.opacity, controls.last_render, app.last_input, now, app.shared->paused);
  // Stored before the early return, so the next step carries on from this value even when nothing
  // is drawn.
  controls.opacity = fade.opacity;
  if (!fade.drawn) return std::nullopt;
  const std::uint32_t W = gpu_state.config.width, H = gpu_state.config.height;
  if (W == 0 || H == 0) return std::nullopt;
  const std::uint32_t factor = ui::supersampling_factor(gpu_state.adapter_name, W, H);

  input::ControlState state = control_state(app, true, now);
  state.position = core::clamp_to_duration(clock, app.shared->duration);  // the position this redraw shows
  state.width = W;         // the drawing surface, which the layer covers
  state.height = H;
  // The update runs first whether or not a texture exists, so the picture is current by the time
  // it is uploaded. A missing texture forces the upload even if the picture didn't change.
  if (ui::update_controls_layer(*layer.font, state, factor, controls.picture) || !controls.texture) {
    gpu::upload_rgba_texture(gpu_state, controls.texture, "overlay",
                             std::span<const std::uint8_t>(controls.picture.pixels.data(), controls.picture.pixels.size()),
                             controls.picture.width, controls.picture.height);
    layer.picture_changed = true;
  }
  return gpu::whole_surface_layer(*controls.texture, W, H, gpu_state.overlay_u.get(), controls.opacity);
}

}  // namespace korvel_player::native::app
