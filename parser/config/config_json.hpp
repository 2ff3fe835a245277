// The configuration record as JSON: the settings routes and the shell's commands.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "parser/config/config.hpp"

namespace korvel_parser::config {

// Every key of every record in declaration order, absent optional values as null, no whitespace,
// no line break at the end.
std::string config_to_json(const AppConfig& config);
// The same members, two spaces per level: the file form for a configuration path that does not
// end in ".toml".
std::string config_to_json_pretty(const AppConfig& config);

// Reads a request body strictly: one JSON value (object or array form) and nothing after it but
// whitespace. Missing keys take their defaults, unknown keys are skipped. The error carries the
// message, the key path, the position and whether the text was malformed or did not fit.
korvel_core::json::ReadResult<AppConfig> config_from_json_body(std::string_view text);

// Reads an already parsed value (the shell's set_config argument) by the same rules. The error is
// "{key path}: {message}", the path left out at the top; an array longer than its record reads
// "invalid length {n}, expected fewer elements in array".
std::expected<AppConfig, std::string> config_from_json_value(const korvel_core::json::Value& value);

// The body of the request that makes a site current.
struct SetSource {
  std::string source;

  bool operator==(const SetSource&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetSource, (), (source))

}  // namespace korvel_parser::config
