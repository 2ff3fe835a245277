/*
 * Supplies two default texts of the configuration record and checks the texts that must stay on
 * one header line. json_check walks the record, passes each such text to header_text_fault and
 * returns the first fault with its key path in front, or nothing when all pass.
 */
#include "parser/config/config.hpp"

#include <fmt/format.h>

namespace korvel_parser::config {
namespace {

}  // namespace

std::optional<std::string_view> header_text_fault(std::string_view text) noexcept {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    return "invalid value: a text with a line break, expected a text without CR or LF";
  // The view carries its own length, so a NUL in the middle is found and does not end the search.
  if (text.find('\0') != std::string_view::npos) return "invalid value: a text with a NUL, expected a text without NUL";
  return std::nullopt;
}

std::string AppConfig::default_extractor() { return "yummy_anime"; }

std::string DiscordConfig::default_app_id() { return "1318473560512733184"; }

std::optional<std::string> json_check(const AppConfig& config) {
  auto check = [](std::string_view text, auto where) -> std::optional<std::string> {
    // where() builds the path only once a fault is found, so a good configuration formats no
    // paths.
    if (auto fault = header_text_fault(text)) return fmt::format("{}: {}", where(), *fault);
    return std::nullopt;
  };
  // In the order of the record's fields, so the first fault named is the first in the text.
  if (config.proxy)
    if (auto fault = check(*config.proxy, [] { return std::string("proxy"); })) return fault;
  for (std::size_t i = 0; i < config.headers.size(); ++i) {
    if (auto fault = check(config.headers[i].first, [i] { return fmt::format("headers[{}][0]", i); })) return fault;
    // Index 0 is the name and 1 the value: a line break in the second header's value is reported
    // at headers[1][1].
    if (auto fault = check(config.headers[i].second, [i] { return fmt::format("headers[{}][1]", i); })) return fault;
  }
  if (config.anilib_token)
    if (auto fault = check(*config.anilib_token, [] { return std::string("anilib_token"); })) return fault;
  if (config.shikimori_token)
    if (auto fault = check(*config.shikimori_token, [] { return std::string("shikimori_token"); })) return fault;
  return std::nullopt;
}

}  // namespace korvel_parser::config
