// The position file: where playback stands, for the server to read when the player has ended.
// "korvel-player-{pid}.pos" in our private runtime folder, holding "{position:.3} {duration:.3}".
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace korvel_player::native::app {

// This process's file, in the private runtime folder (made when missing); an error when that
// folder is not the user's own.
korvel_core::Result<std::filesystem::path> position_file_path();

// "754.120 1440.000": three decimals each, no line end.
std::string format_position(double position, double duration);

// Rewrites the file whole. It is opened without following a link and without waiting (a FIFO
// in its place would hold the loop), created for its owner alone, and refused when it is not a
// regular file of this user.
korvel_core::Status write_position_file(const std::filesystem::path& path, double position, double duration);

}  // namespace korvel_player::native::app
