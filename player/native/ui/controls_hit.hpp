// Which control a click at a cursor position presses: a pure function of the layout.
#pragma once

#include <optional>

#include "player/native/input/ui_action.hpp"
#include "player/native/ui/controls_layout.hpp"

namespace korvel_player::native::ui {

// The action of a click at (x, y) window pixels, or none where no control answers. The regions
// are close to the drawn shapes but not the same: the right-hand buttons answer 4 units further
// left, the seek bar from x 70 (100 in the mini window), the centre button over 70 units, and the
// episode buttons answer even when drawn disabled.
std::optional<input::UiAction> hit_test(const OverlayState& state, double x, double y);

}  // namespace korvel_player::native::ui
