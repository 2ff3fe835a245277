/*
 * Overwrites two response headers that restrict what a browser may do with relayed content.
 */
#include "server/http/proxy_headers.hpp"

namespace korvel_server::http {

void set_proxy_headers(Headers& headers) {
  headers.set("x-content-type-options", "nosniff");
  headers.set("content-security-policy", "sandbox");
}

}  // namespace korvel_server::http
