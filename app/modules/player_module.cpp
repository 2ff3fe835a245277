// The player module (libkorvel-player.so).
#include "app/modules/entry_points.hpp"
#include "player/native/app/options.hpp"
#include "player/native/app/player.hpp"
#include "player/native/remux.hpp"
#include "platform/program_version.hpp"

extern "C" void korvel_module_player_mode(const std::span<const std::string>* args, korvel_core::Status* result) {
  auto options = korvel_player::native::app::parse_player_options(*args);
  if (!options) {
    *result = std::unexpected(std::move(options).error());
    return;
  }
  *result = korvel_player::native::app::run_native_player(std::move(*options));
}

extern "C" void korvel_module_remux_to_mp4(const std::filesystem::path* input, const std::filesystem::path* output,
                                           korvel_core::Status* result) {
  *result = korvel_player::native::stream_copy_to_mp4(*input, *output);
}

// The version this module was built as; the executable reads it from the file before loading it.
extern "C" [[gnu::used]] const char korvel_module_version[] = KORVEL_VERSION_MARKER;
