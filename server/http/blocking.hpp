// Running a service outside the server, for tests and tools: one in-memory request, answered on
// a private io_context in the calling thread.
#pragma once

#include <string>

#include "core/error.hpp"
#include "server/http/service.hpp"

namespace korvel_server::http {

Response call_blocking(const Service& service, Request& request);

// The whole body of an answer; a streamed one is pulled to its end.
korvel_core::Result<std::string> collect_body(Response& response);

}  // namespace korvel_server::http
