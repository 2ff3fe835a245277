// FFmpeg's device library (capture and output devices as inputs and outputs), loaded at run time
// by the player mode only: linked in, it and the ~200 libraries behind it would be loaded by
// every start of the server process, which never opens a device.
#pragma once

#include "core/error.hpp"

namespace korvel_player::native {

// Loads libavdevice and registers its devices with libavformat, once per process; later calls
// give the first call's outcome. Fails with "cannot load {library}: {reason}" when it is not
// installed, or "{library} has no avdevice_register_all".
korvel_core::Status register_devices();

}  // namespace korvel_player::native
