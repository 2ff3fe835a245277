// Starting the window manager's move of the player window under the pointer, as a title bar
// would: the mini window has none. SDL2 has no call for it.
#pragma once

struct SDL_Window;

namespace korvel_player::native::app {

// Hands the pointer to the window manager for a move of `window` with the left button held.
// False, and nothing done, when the video driver is not X11, the manager cannot do it, or the
// button is no longer held.
bool start_window_drag(SDL_Window* window);

}  // namespace korvel_player::native::app
