// The four functions whose code the executable finds in its modules, for the test programs,
// which link that code itself (the native player's and the shell's objects): here they call it
// in the process. The executable links modules/module_calls.cpp instead.
#include "app/modules/entry_points.hpp"
#include "app/player_mode.hpp"
#include "app/shell/gtk_shell.hpp"
#include "player/native/app/options.hpp"
#include "player/native/app/player.hpp"
#include "player/native/remux.hpp"

namespace korvel_ru {

korvel_core::Status run_player_mode(std::span<const std::string> args) {
  auto options = korvel_player::native::app::parse_player_options(args);
  if (!options) return std::unexpected(std::move(options).error());
  return korvel_player::native::app::run_native_player(std::move(*options));
}

namespace app {

bool open_display() { return open_gtk_display(); }

korvel_core::Status run_shell(AppState app, AppContext context, std::function<void(int)> end_process) {
  return run_gtk_shell(std::move(app), std::move(context), std::move(end_process));
}

}  // namespace app
}  // namespace korvel_ru

namespace korvel_player::native {

korvel_core::Status remux_to_mp4(const std::filesystem::path& input, const std::filesystem::path& output) {
  return stream_copy_to_mp4(input, output);
}

}  // namespace korvel_player::native
