// config.toml text to and from the configuration record.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "parser/config/config.hpp"

namespace korvel_parser::config {

// Reads the whole text of config.toml. Unknown keys are skipped at every level, every missing key
// takes its default (inside a present table too), and a present value of the wrong type or range
// fails the whole read. A sub-record may also be given as an array of its values in key order.
// The error (kind parse) reads "{key path}: {message} at line {l} column {c}", the path left out
// for syntax errors, e.g.
//   player.upscaler.model: unknown variant `balanced`, expected one of `AnimeJaNaiHdV3`, ... at line 9 column 9
korvel_core::Result<AppConfig> parse_config_toml(std::string_view text);

// The document config.toml holds for a record: root keys, then [discord], [media], [notify],
// [player], [player.upscaler] (only when set) and [player.framegen]; absent optional values are
// left out. Fails with "out-of-range value for u64 type" for a u64 value above 2^63 - 1.
korvel_core::Result<std::string> config_to_toml(const AppConfig& config);

}  // namespace korvel_parser::config
