// The position file: where playback stands, for the server to read when the player has ended.
// "korvel-player-{pid}.pos" in the temporary folder, holding "{position:.3} {duration:.3}".
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace korvel_player::native::app {

std::filesystem::path position_file_path();  // this process's file

// "754.120 1440.000": three decimals each, no line end.
std::string format_position(double position, double duration);

// Rewrites the file whole. It is opened without following a link, created for its owner alone,
// and refused when it is not a regular file of this user (another user may write /tmp).
korvel_core::Status write_position_file(const std::filesystem::path& path, double position, double duration);

}  // namespace korvel_player::native::app
