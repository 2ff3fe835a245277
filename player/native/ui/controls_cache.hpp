// The controls picture kept between redraws: repainted only when what it shows changes (a hover,
// a label, a mark, the window size or the factor), so a still overlay costs a comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "player/native/ui/controls_view.hpp"
#include "player/native/ui/text.hpp"

namespace korvel_player::native::ui {

struct ControlsLayer {
  std::vector<std::uint8_t> pixels;  // RGBA, width × height
  std::uint32_t width = 0, height = 0, factor = 0;
  std::optional<ControlsView> shown;  // what the pixels show
};

// Brings the layer to the picture of `state` at `factor`, clearing and repainting only when its
// view or size differs from the last one. Returns true when the pixels changed.
bool update_controls_layer(const UiFont& font, const OverlayState& state, std::uint32_t factor, ControlsLayer& layer);

}  // namespace korvel_player::native::ui
