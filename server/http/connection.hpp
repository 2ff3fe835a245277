// One connection served by one coroutine; used by the serve loop only.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "server/http/server.hpp"

namespace korvel_server::http::detail {

// Spawns the connection's coroutine on the socket's own executor.
void start_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                      const ServeOptions& options);

}  // namespace korvel_server::http::detail
