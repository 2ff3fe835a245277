// Which outside addresses the media proxies may fetch from. The proxies run on the user's machine
// with the user's network position, so a page (or a playlist) must never make them reach the
// machine itself or its local networks.
#pragma once

#include <string_view>

#include "parser/net/whatwg_url.hpp"

namespace korvel_server::stream {

// True for an http or https URL whose host is public: a domain other than "localhost" and not
// under ".local", or an address that is_public_address accepts. A URL without a host: false.
bool is_public_target(const korvel_parser::url::WebUrl& url);

// A numeric IPv4 or IPv6 address ("203.0.113.10", "::ffff:127.0.0.1", "[fe80::1]") that lies
// outside the unspecified, loopback, private, shared (100.64.0.0/10), link-local and unique-local
// ranges. IPv4-mapped and IPv4-compatible IPv6 addresses are judged by their IPv4 part. A text
// that is no address: false.
bool is_public_address(std::string_view address);

}  // namespace korvel_server::stream
