// The ports the player runs with: the media pipeline, the system's sound device and the ONNX
// Runtime frame-interpolation worker.
#pragma once

#include "player/native/core/media_port.hpp"

namespace korvel_player::native::app {

core::PlayerPorts default_player_ports();

}  // namespace korvel_player::native::app
