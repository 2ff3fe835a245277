// The fallback of the route table: the front end, from the folder that KORVEL_FRONTEND_DIST
// names when it holds "index.html" (the static-folder service), else the one built into the
// program. The variable is read once, here; "/api/..." paths no route has get the plain-text
// 404 "not found" either way.
#pragma once

#include <optional>
#include <string>

#include "server/http/router.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::http {

// The folder to serve from, when the variable is set, valid UTF-8, and names a folder whose
// "index.html" can be looked at (a relative value is taken from the current folder).
std::optional<std::string> front_end_folder();

Handler front_end_fallback(boost::asio::thread_pool& pool);

}  // namespace korvel_server::http
