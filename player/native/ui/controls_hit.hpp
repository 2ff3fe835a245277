// Which control a click at a cursor position presses: a pure function of the layout.
#pragma once

#include <optional>

#include "player/native/input/ui_action.hpp"
#include "player/native/ui/controls_layout.hpp"

namespace korvel_player::native::ui {

// The action of a click at (x, y) window pixels, or none where no control answers. The regions
// are close to the drawn shapes but not the same (the player has always answered there).
std::optional<input::UiAction> hit_test(const OverlayState& state, double x, double y);

}  // namespace korvel_player::native::ui
