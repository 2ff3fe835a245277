// The desktop shell on GTK 3, WebKitGTK 4.1 and an Ayatana AppIndicator tray. Everything here
// runs on the process's main thread.
#pragma once

#include "app/context/context.hpp"
#include "app/shell_state.hpp"
#include "core/error.hpp"

#include <functional>

namespace korvel_ru::app {

// Whether a display can be opened: DISPLAY or WAYLAND_DISPLAY is set and GTK starts on it.
// Initialises GTK when it can.
bool open_display();

// Builds the shell from the context, fills the server's hooks and runs the event loop until
// the program ends (closing the main window or "Quit Korvel" ends the process with status 0).
// Returns only when the shell could not start.
korvel_core::Status run_shell(AppState app, AppContext context, std::function<void(int)> end_process);

// The same two, in the shell module. The executable's open_display and run_shell load the module
// (so that the server's start does not load GTK and WebKitGTK) and call these inside it.
bool open_gtk_display();
korvel_core::Status run_gtk_shell(AppState app, AppContext context, std::function<void(int)> end_process);

}  // namespace korvel_ru::app
