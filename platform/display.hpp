// Whether the environment names a window system to open windows on.
#pragma once

namespace korvel_platform {

// DISPLAY or WAYLAND_DISPLAY is set and not empty. Says nothing of whether it can be opened.
bool display_named();

}  // namespace korvel_platform
