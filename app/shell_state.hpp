// The value the desktop shell manages for the program: the running server and the shared state.
#pragma once

#include <memory>

#include "server/start/lib.hpp"
#include "server/state/state.hpp"

namespace korvel_ru::app {

struct AppState {
  korvel_server::ServerHandle server;
  std::shared_ptr<korvel_server::state::AppState> shared_state;  // what the shell's code uses
};

}  // namespace korvel_ru::app
