// The built-in interface face, loaded once for the benchmarks that draw the player's layers.
#pragma once

#include <utility>

#include "player/native/ui/text.hpp"

namespace korvel_bench {

inline const korvel_player::native::ui::UiFont& builtin_font() {
  static korvel_player::native::ui::UiFont face = std::move(*korvel_player::native::ui::UiFont::builtin());
  return face;
}

}  // namespace korvel_bench
