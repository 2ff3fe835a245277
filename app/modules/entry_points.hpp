// The functions the executable finds in its modules by name: one declaration for both sides, so
// that a definition that does not match its caller fails to compile. C linkage keeps the names
// plain; the arguments are the program's own types, passed by pointer, since executable and
// modules are built together by one compiler.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/context/context.hpp"
#include "app/shell_state.hpp"
#include "core/error.hpp"

namespace korvel_ru::modules {

// FFmpeg, SDL and FreeType: the player mode and the stream copy of downloads.
inline constexpr std::string_view player_module = "korvel-player";
using PlayerModeEntry = void(const std::span<const std::string>* args, korvel_core::Status* result);
using RemuxEntry = void(const std::filesystem::path* input, const std::filesystem::path* output,
                        korvel_core::Status* result);

// GTK 3, WebKitGTK and the tray: the desktop shell.
inline constexpr std::string_view shell_module = "korvel-shell";
using OpenDisplayEntry = bool();
using RunShellEntry = void(app::AppState* app, app::AppContext* context, std::function<void(int)>* end_process,
                           korvel_core::Status* result);

}  // namespace korvel_ru::modules

extern "C" {
korvel_ru::modules::PlayerModeEntry korvel_module_player_mode;
korvel_ru::modules::RemuxEntry korvel_module_remux_to_mp4;
korvel_ru::modules::OpenDisplayEntry korvel_module_open_display;
korvel_ru::modules::RunShellEntry korvel_module_run_shell;
}
