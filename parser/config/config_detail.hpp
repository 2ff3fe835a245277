// Helpers the readers of our TOML files share. Not for use outside parser/
#pragma once

#include <string>

#include <toml++/toml.h>

namespace korvel_parser::config::detail {

// What an error message says was found: `string "a\"b"`, "integer `5`", "floating point `60.0`",
// "boolean `true`", "sequence", "map", "datetime".
std::string found(const toml::node& node);

}  // namespace korvel_parser::config::detail
