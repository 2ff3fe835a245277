// Where the running program lives.
#pragma once

#include <filesystem>
#include <optional>

namespace korvel_platform {

// The absolute path of the running executable, or nothing when the system will not say.
std::optional<std::filesystem::path> executable_path();

}  // namespace korvel_platform
