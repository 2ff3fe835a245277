// Recognising the protection pages that sites put in front of their content.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel_parser::http_client {

// The domain the Anubis browser-challenge software puts into its cookies and page scripts.
inline constexpr std::string_view challenge_marker_domain = "within.website";

// A small script page from the Anubis challenge: status 200, 401, 403 or 412; a marker in
// Server, in the (first) Set-Cookie or in the body; a "</script" in a body under 16384 bytes.
bool is_anubis_challenge(std::uint16_t status, std::string_view server, std::string_view set_cookie,
                         std::string_view body) noexcept;

// A Cloudflare or DDoS-Guard wall: that Server exactly (any case), and status 403 or
// "Connection: close".
bool is_ddos_wall(std::uint16_t status, std::optional<std::string_view> server,
                  std::optional<std::string_view> connection) noexcept;

}  // namespace korvel_parser::http_client
