// What the controls' tests share: the built-in face and a 1280 × 720 state with the cursor away
// from every control.
#pragma once

#include "player/native/ui/controls_layout.hpp"
#include "player/native/ui/text.hpp"

namespace korvel_player::native::ui::controls_fixture {

inline const UiFont& font() {
  static UiFont face = std::move(*UiFont::builtin());
  return face;
}

inline OverlayState state_720p(double position, double duration, float volume) {
  OverlayState s;
  s.width = 1280;
  s.height = 720;
  s.position = position;
  s.duration = duration;
  s.volume = volume;
  s.profile = "off";
  s.cursor_x = -100;
  s.cursor_y = -100;
  return s;
}

}  // namespace korvel_player::native::ui::controls_fixture
