/*
 * Derives the policy for served pages by editing the shared policy text.
 */
#include "server/http/page_policy.hpp"

namespace korvel_server::http {

std::string page_content_security_policy() {
  std::string policy(app_content_security_policy);
  constexpr std::string_view connect = "connect-src 'self' http://127.0.0.1:10300";
  auto at = policy.find(connect);
  // Inserting right after the matched sources keeps the origin inside connect-src, before its
  // semicolon. If the shared wording changes, nothing is inserted.
  if (at != std::string::npos) policy.insert(at + connect.size(), " " + std::string(skip_times_origin));
  policy += " worker-src 'self' blob:;";
  return policy;
}

}  // namespace korvel_server::http
