#include "parser/config/config.hpp"

#include <fmt/format.h>

namespace korvel_parser::config {
namespace {

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string line_break_message(std::string_view where) {
  return fmt::format("{}: invalid value: a text with a line break, expected a text without CR or LF", where);
}

}  // namespace

std::string AppConfig::default_extractor() { return "yummy_anime"; }

std::string DiscordConfig::default_app_id() { return "1318473560512733184"; }

std::optional<std::string> json_check(const AppConfig& config) {
  for (std::size_t i = 0; i < config.headers.size(); ++i) {
    if (has_line_break(config.headers[i].first)) return line_break_message(fmt::format("headers[{}][0]", i));
    if (has_line_break(config.headers[i].second)) return line_break_message(fmt::format("headers[{}][1]", i));
  }
  if (config.anilib_token && has_line_break(*config.anilib_token)) return line_break_message("anilib_token");
  if (config.shikimori_token && has_line_break(*config.shikimori_token)) return line_break_message("shikimori_token");
  return std::nullopt;
}

}  // namespace korvel_parser::config
