#include "parser/config/config_json.hpp"

#include <fmt/format.h>

namespace korvel_parser::config {
namespace json = korvel_core::json;
namespace {

// An array that ends before a member it must reach fails with that member's position, as the
// configuration's texts have it, not with the number of elements the array held.
void name_missing_position(json::ReadError& error) {
  struct Record {
    std::string_view expected;
    std::initializer_list<std::size_t> required;  // positions without a default, ascending
  };
  static const Record records[] = {{", expected struct AppConfig with 15 elements", {2}},
                                   {", expected struct PlayerConfig with 6 elements", {0, 2}}};
  constexpr std::string_view head = "invalid length ";
  if (!error.message.starts_with(head)) return;
  for (const Record& record : records) {
    if (!error.message.ends_with(record.expected)) continue;
    std::string_view count(error.message);
    count = count.substr(head.size(), count.size() - head.size() - record.expected.size());
    std::size_t read = 0;
    for (char c : count) {
      if (c < '0' || c > '9') return;
      read = read * 10 + static_cast<std::size_t>(c - '0');
    }
    for (std::size_t position : record.required) {
      if (position >= read) {
        error.message = fmt::format("{}{}{}", head, position, record.expected);
        return;
      }
    }
  }
}

}  // namespace

std::string config_to_json(const AppConfig& config) { return json::to_json(config); }

std::string config_to_json_pretty(const AppConfig& config) { return json::to_json_pretty(config); }

void AppConfig::serialize_to_body(std::string& body) const { json::write_json(body, *this); }

json::ReadResult<AppConfig> config_from_json_body(std::string_view text) {
  auto config = json::from_json<AppConfig>(text);
  if (!config) name_missing_position(config.error());
  return config;
}

std::expected<AppConfig, std::string> config_from_json_value(const json::Value& value) {
  auto config = json::from_value<AppConfig>(value);
  if (config) return std::move(*config);
  json::ReadError error = std::move(config).error();
  name_missing_position(error);
  // Read from the value's text, surplus elements of an array stop the reader at the first of
  // them; a value has no text of its own, so name the array's length instead.
  if (error.message == "trailing characters") {
    const json::Value* at = &value;
    for (const auto& segment : error.path) {
      if (!at) break;
      if (segment.type == json::PathSegment::Type::member) at = at->find(segment.name);
      else if (segment.type == json::PathSegment::Type::element && at->as_array() &&
               segment.index < at->as_array()->size())
        at = &(*at)[segment.index];
      else at = nullptr;
    }
    if (at && at->is_array())
      error.message = fmt::format("invalid length {}, expected fewer elements in array", at->size());
  }
  if (!error.has_named_path()) return std::unexpected(error.message);
  return std::unexpected(error.path_text() + ": " + error.message);
}

}  // namespace korvel_parser::config
