// Headers for every answer that relays outside content (stream, playlist part, subtitle track,
// image): the browser must neither sniff it into a page nor let it act as this server's origin.
#pragma once

#include "server/http/headers.hpp"
#include "server/http/response.hpp"

namespace korvel_server::http {

// Sets X-Content-Type-Options "nosniff" and Content-Security-Policy "sandbox", replacing any
// values the upstream sent.
void set_proxy_headers(Headers& headers);

inline Response&& with_proxy_headers(Response&& response) {
  set_proxy_headers(response.headers);
  return std::move(response);
}

}  // namespace korvel_server::http
