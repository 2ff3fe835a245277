// The content security policy of Korvel's own pages. One text for both ends: the desktop shell
// gives it to its web views, and the server sends the page's documents under it, widened by
// what the page's features need (the skip-times service, workers from blob: addresses).
#pragma once

#include <string>
#include <string_view>

namespace korvel_server::http {

inline constexpr std::string_view app_content_security_policy =
    "default-src 'self' http://127.0.0.1:10300; connect-src 'self' http://127.0.0.1:10300; "
    "media-src 'self' http://127.0.0.1:10300 blob:; img-src 'self' data: http://127.0.0.1:10300; font-src 'self';";

// The origin the page asks for skip times.
inline constexpr std::string_view skip_times_origin = "https://api.aniskip.com";

// The application policy with the skip-times origin added to connect-src and
// "worker-src 'self' blob:" at the end: what the page's documents are served with.
std::string page_content_security_policy();

}  // namespace korvel_server::http
