// Painting the on-screen controls into the overlay image on the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/native/ui/controls_view.hpp"
#include "player/native/ui/text.hpp"

namespace korvel_player::native::ui {

// Paints the controls for `state` into `image`, an RGBA picture of round(W × factor) ×
// round(H × factor) pixels that the caller has cleared to 0. Nothing in a window under 100 × 100.
void draw_overlay_ui(const UiFont& font, const OverlayState& state, std::uint8_t* image, std::size_t length,
                     std::uint32_t factor);

// The same from a view already made.
void paint_controls(const UiFont& font, const ControlsView& view, std::uint8_t* image, std::size_t length,
                    std::uint32_t factor);

}  // namespace korvel_player::native::ui
