/*
 * Decides whether the kept controls picture still matches the player state, and repaints it whole
 * when it does not.
 */
#include "player/native/ui/controls_cache.hpp"

#include <algorithm>

#include "player/native/ui/controls_draw.hpp"
#include "player/native/ui/layers.hpp"

namespace korvel_player::native::ui {

bool update_controls_layer(const UiFont& font, const OverlayState& state, std::uint32_t factor, ControlsLayer& layer) {
  ControlsView view = controls_view(state);
  std::uint32_t width = layer_side(factor, state.width), height = layer_side(factor, state.height);
  // An unpainted layer has no shown view and so always repaints.
  if (layer.shown && *layer.shown == view && layer.factor == factor && layer.width == width && layer.height == height)
    return false;
  // Filling with zeros is required: painting only adds shapes, so old ones would remain.
  layer.pixels.assign(std::size_t{width} * height * 4, 0);
  paint_controls(font, view, layer.pixels.data(), layer.pixels.size(), factor);
  layer.width = width;
  layer.height = height;
  layer.factor = factor;
  layer.shown = std::move(view);
  return true;
}

}  // namespace korvel_player::native::ui
