// URLs as browsers read them (the WHATWG URL Standard's basic parser): what the page, the
// players and the proxies hand us is whatever a browser would accept, so hosts are normalised
// the browser's way (lower case, IDNA to ASCII, IPv4 in any of its old number forms, IPv6
// compressed) and a reference is resolved against a base as a browser resolves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel_parser::url {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The serialised host: a domain in lower-case ASCII, an IPv4 address in dotted form, an IPv6
  // address in brackets, an opaque host of a non-special scheme, or "" (file URLs). Absent for
  // URLs without an authority (mailto:, data:).
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  bool has_opaque_path = false;       // "mailto:a@b": the path is one text, not segments
  std::string opaque_path;
  std::vector<std::string> path;  // the segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file.
  bool is_special() const noexcept;
  // The serialisation ("href"): "http://example.org/" for "HTTP://Example.ORG".
  std::string href() const;
  // "/a/b" (or the opaque path).
  std::string path_text() const;
};

// Parses `input` on its own (it must be absolute) or against `base`. The error names what does
// not parse: "relative URL without a base", "empty host", "invalid domain character",
// "invalid international domain name", "invalid IPv4 address", "invalid IPv6 address",
// "invalid port number".
korvel_core::Result<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

// The serialised host of an absolute URL, when it parses and has a non-empty host.
std::optional<std::string> host_of_url(std::string_view input);

}  // namespace korvel_parser::url
