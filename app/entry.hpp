// The process entry: `--player` as the first argument runs the native player; anything else
// starts the desktop application (configuration, shared state, the local server and its tasks).
#pragma once

#include <span>
#include <string>

#include "core/error.hpp"

namespace korvel_ru {

// The program's main function; its result is the exit status: 0 on success, 1 when start-up or
// the player fails ("Error: " and the error's debug text on standard error).
int process_main(int argc, char** argv);

// The main body, given every argument after the program path.
korvel_core::Status run_app(std::span<const std::string> args);

// Sets KORVEL_FRONTEND_DIST, when it is unset or not UTF-8, to the first of these folders that
// holds "index.html": frontend/dist two folders above the executable's folder, then
// frontend/dist and korvel-ru/frontend/dist in the working folder.
void find_frontend_dir();

}  // namespace korvel_ru
