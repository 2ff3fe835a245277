/*
 * Describes a TOML node by its type, and for scalars other than dates and times by its value too,
 * for use in error messages.
 */
#include "parser/config/config_detail.hpp"

#include <fmt/format.h>

namespace korvel_parser::config::detail {
namespace {

std::string format_float(double value) {
  std::string text = fmt::format("{}", value);
  // A whole number such as 60.0 is formatted as "60" and would look like an integer, so ".0" is
  // added. Texts with a point, an exponent, inf or nan contain one of these characters and stay as
  // they are.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: {
      std::string text = "string \"";
      for (char c : node.as_string()->get()) {
        // Only quotes and backslashes are escaped; a line break goes into the message unchanged.
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      return text + "\"";
    }
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", format_float(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    default: return "unknown value";
  }
}

}  // namespace korvel_parser::config::detail
