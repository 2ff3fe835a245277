// Process entry: `--player` first runs the native player; anything else runs the desktop application.
#include <cstdio>
#include <string_view>

#include "core/log.hpp"

namespace korvel_ru {

int process_main(int argc, char** argv) {
  namespace log = korvel_core::log;
  bool player_mode = argc > 1 && std::string_view(argv[1]) == "--player";
  if (player_mode) {
    log::init_logging(log::player_default_filter(), log::Output::standard_error);
    std::fputs("Error: the native player is not available in this build\n", stderr);
    return 1;
  }
  log::init_logging(log::desktop_default_filter(), log::Output::standard_output);
  log::logger("korvel_ru::main")->info("korvel {} starting", KORVEL_VERSION);
  return 0;
}

}  // namespace korvel_ru

int main(int argc, char** argv) { return korvel_ru::process_main(argc, argv); }
