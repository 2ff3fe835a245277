// Helpers the readers of our TOML files share. Not for use outside parser/
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "core/error.hpp"

namespace korvel_parser::config::detail {

// What an error message says was found: `string "a\"b"`, "integer `5`", "floating point `60.0`",
// "boolean `true`", "sequence", "map", "datetime".
std::string found(const toml::node& node);

// The whole file; nothing when it does not exist. Other failures carry the system's text.
korvel_core::Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace korvel_parser::config::detail
