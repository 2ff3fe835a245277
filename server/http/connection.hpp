// One connection served by one coroutine; used by the serve loop only.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/http/server.hpp"

namespace korvel_server::http::detail {

// A socket bound to one worker context's own executor type (no type-erased executor on the hot
// path).
using Socket = boost::asio::ip::tcp::socket::rebind_executor<boost::asio::io_context::executor_type>::other;

// Spawns the connection's coroutine on the socket's own executor.
// `ticket` holds the connection's place among the counted ones for as long as it lives.
void start_connection(Socket socket, std::shared_ptr<const Service> service, const ServeOptions& options,
                      std::optional<ConnectionLimits::Ticket> ticket = std::nullopt);

}  // namespace korvel_server::http::detail
