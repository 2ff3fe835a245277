// The local API's route table and the stack around it.
//
// Every route of the API is registered in table.cpp, in the table's order, each family's rows
// together under a comment. A family not built yet answers 501 with an ErrorBody naming the
// route; building a family means replacing its rows' `pending(...)` with its handlers:
//
//   r.get("/api/library", library::list);                                   // takes (Request&, RouteContext&)
//   r.post("/api/library/import", with_blocking(library::import, blocking)); // also takes the blocking pool
//
// A handler reaches the shared state with ctx.state<state::AppState>(), reads its arguments with
// the readers of server/http/readers.hpp, answers records with http::json_answer and its own
// failures with ErrorBody::answer (server/http/error_body.hpp).
#pragma once

#include <memory>

#include "server/http/router.hpp"
#include "server/http/service.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes {

// The server's own port: the Host and Origin the access rules and the cross-origin layer accept.
inline constexpr std::uint16_t server_port = 10300;

// The request middleware: answers to "/api/..." become debug events in the state's log (error
// answers always, every answer in debug mode; not the debug, image and playlist-part routes),
// and every answer outside the API gets "cache-control: no-cache".
http::Middleware api_layer_middleware(std::shared_ptr<state::AppState> state);

// The routes in their order and the fallback (the front end, chosen once from
// KORVEL_FRONTEND_DIST, and a plain-text 404 "not found" for unknown "/api/..." paths). No state yet.
http::Router route_table(boost::asio::thread_pool& blocking);

// The table with the state attached, inside its layers, outermost first: the cross-origin
// layer, the 8 MiB body limit, the request middleware, the access rules (loopback peers, the
// server's own Host and Origin; the stream routes open to any peer).
http::Service build_router(std::shared_ptr<state::AppState> state, boost::asio::thread_pool& blocking);

}  // namespace korvel_server::routes
