#include "parser/net/http_protection.hpp"

#include <string>

namespace korvel_parser::http_client {

namespace {

bool iequals_ascii(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_anubis_challenge(std::uint16_t status, std::string_view server, std::string_view set_cookie,
                         std::string_view body) noexcept {
  if (status != 200 && status != 401 && status != 403 && status != 412) return false;
  // A challenge page is small; a longer body is not one, whatever it holds, and is not scanned.
  if (body.size() >= 16384) return false;
  static const std::string slash_marker = "/." + std::string(challenge_marker_domain) + "/";
  static const std::string cmd_marker = std::string(challenge_marker_domain) + "-x-cmd";
  bool marked = iequals_ascii(server, "anubis") || set_cookie.find(challenge_marker_domain) != std::string_view::npos ||
                body.find(slash_marker) != std::string_view::npos || body.find(cmd_marker) != std::string_view::npos;
  if (!marked) return false;
  return body.find("</script") != std::string_view::npos;
}

// Lower-casing with full Unicode rules can only reach these ASCII words from ASCII letters
// (none of the non-ASCII letters that lower-case to ASCII, K and the dotted I, occur in them),
// so an ASCII comparison decides the same.
bool is_ddos_wall(std::uint16_t status, std::optional<std::string_view> server,
                  std::optional<std::string_view> connection) noexcept {
  if (!server || !(iequals_ascii(*server, "cloudflare") || iequals_ascii(*server, "ddos-guard"))) return false;
  return status == 403 || (connection && iequals_ascii(*connection, "close"));
}

}  // namespace korvel_parser::http_client
