// The executable's definitions of the four functions whose code lives in its modules: each loads
// its module and calls the code there, so the process loads FFmpeg, SDL, GTK and WebKitGTK only in
// the modes that use them. The test programs link modules/in_process.cpp instead.
#include "app/modules/entry_points.hpp"
#include "app/player_mode.hpp"
#include "app/shell/gtk_shell.hpp"
#include "core/log.hpp"
#include "platform/display.hpp"
#include "platform/module.hpp"
#include "player/native/remux.hpp"

namespace korvel_ru {
namespace {

// Calls an entry that reports its outcome through its last argument.
template <typename Entry, typename... Args>
korvel_core::Status call_entry(std::string_view module, const char* symbol, Args*... args) {
  auto entry = korvel_platform::module_function<Entry>(module, symbol);
  if (!entry) return std::unexpected(std::move(entry).error());
  korvel_core::Status result;
  (*entry)(args..., &result);
  return result;
}

}  // namespace

korvel_core::Status run_player_mode(std::span<const std::string> args) {
  return call_entry<modules::PlayerModeEntry>(modules::player_module, "korvel_module_player_mode", &args);
}

namespace app {

bool open_display() {
  if (!korvel_platform::display_named()) return false;
  auto entry = korvel_platform::module_function<modules::OpenDisplayEntry>(modules::shell_module, "korvel_module_open_display");
  if (!entry) {
    korvel_core::log::logger("korvel_ru::app")->error("desktop shell unavailable: {}", entry.error().debug_text());
    return false;
  }
  return (*entry)();
}

korvel_core::Status run_shell(AppState app, AppContext context, std::function<void(int)> end_process) {
  return call_entry<modules::RunShellEntry>(modules::shell_module, "korvel_module_run_shell", &app, &context,
                                            &end_process);
}

}  // namespace app
}  // namespace korvel_ru

namespace korvel_player::native {

korvel_core::Status remux_to_mp4(const std::filesystem::path& input, const std::filesystem::path& output) {
  return korvel_ru::call_entry<korvel_ru::modules::RemuxEntry>(korvel_ru::modules::player_module,
                                                               "korvel_module_remux_to_mp4", &input, &output);
}

}  // namespace korvel_player::native
