// Reading a whole file we own (inbox, shader pack), telling a missing file from a failed read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace korvel_server::files {

// The file's bytes; nothing when it does not exist. Other failures carry the system's text.
korvel_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace korvel_server::files
