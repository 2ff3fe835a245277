// URL pieces the HTTP layer needs on top of Boost.URL: form bodies and proxy addresses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvel_parser::url {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded serialisation of the fields, in their order: bytes
// other than ASCII alphanumerics and "*-._" percent-encoded in upper case, a space as "+".
std::string form_urlencoded(const FormFields& fields);

// Reads a proxy setting as an absolute URL. A text without a scheme ("127.0.0.1:8080", or
// "host:port", whose "host" reads as a scheme with no host after it) is read again with
// "http://" in front; SOCKS schemes without a port get 1080. The error's message is the
// parser's reason, for the caller to quote.
korvel_core::Result<std::string> proxy_url(std::string_view text);

}  // namespace korvel_parser::url
