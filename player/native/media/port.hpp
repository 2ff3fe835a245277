// The media pipeline and the audio output behind the player spine's ports.
#pragma once

#include "player/native/core/media_port.hpp"

namespace korvel_player::native::media {

// start_audio_output through the system's default device, open_media through the pipeline.
core::PlayerPorts pipeline_ports();

}  // namespace korvel_player::native::media
