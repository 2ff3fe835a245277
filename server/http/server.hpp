// The listener and the serve loop: one listening socket, each accepted connection handed to the
// next worker context of the runtime and served there by one coroutine, top to bottom, request
// after request (keep-alive; pipelined requests are answered in order).
//
// Connections are counted (ServeOptions::limits): one peer off the loopback holds at most 32, all
// of them together leave a reserve for loopback clients; a connection past a limit is closed as
// soon as it is accepted. A request's upstream sockets are counted in the same places
// (Request::admission).
//
// Per connection: an answer to HTTP/1.0 is never chunked (a body of unknown length is ended by
// closing); a request body is read only when the service asks for it ("100 Continue" is sent
// then, when the client waits for it); a body left unread is read and dropped when it is small,
// otherwise the connection closes after the answer (at once when a peer off the loopback was refused). When the client goes away while its answer
// is being made or streamed, the service's pending operation is cancelled (it ends with
// operation_aborted) and the coroutine chain is unwound; a handler needs nothing but RAII for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "server/http/connection_limits.hpp"
#include "server/http/runtime.hpp"
#include "server/http/service.hpp"

namespace korvel_server::http {

struct ServeOptions {
  // How long a connection may wait for the next request, or for the next piece of a body.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // How long a request's line and headers may take from their first byte.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(15)};
  // How long dropping the unread body of an answered request may take in all.
  std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};
  // How long an answer may wait for the client to take any of it; then the connection ends (a
  // relay to a client that reads nothing gives its upstream socket back).
  std::chrono::milliseconds write_stall_timeout{std::chrono::seconds(60)};
  // Connections held at once; nothing: derived from the descriptor limit when serving starts.
  std::optional<ConnectionLimitSettings> limits = std::nullopt;
  // False: no connection is counted (a benchmark's yardstick).
  bool limit_connections = true;
  std::size_t header_limit = 64 * 1024;   // request line and headers; more answers 431
  std::uint64_t drain_limit = 64 * 1024;  // unread body bytes dropped to keep the connection
  // The most a body may hold when no layer caps it.
  std::uint64_t body_cap = 8 * 1024 * 1024;
};

class Listener {
 public:
  // Binds a TCP listener (SO_REUSEADDR, backlog 128) to "host:port" ("0.0.0.0:10300",
  // "127.0.0.1:0", "[::1]:8080") on the runtime's first context. Errors: "invalid server
  // address" (cause: why), "bind {address}" (cause: the system's error), "local_addr: {}".
  static korvel_core::Result<Listener> bind(Runtime& runtime, std::string_view address);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The address the system reports ("127.0.0.1:40123").
  std::string local_address() const;
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend boost::asio::awaitable<korvel_core::Status> serve(Listener, Service, ServeOptions);
  friend void spawn_serve(Listener, Service, ServeOptions, std::function<void(korvel_core::Status)>);
};

// Accepts and serves until the listener fails for good; failures to accept one connection are
// logged and accepting goes on. Must run on the listener's context (spawn_serve does that).
boost::asio::awaitable<korvel_core::Status> serve(Listener listener, Service service, ServeOptions options = {});

// Starts serve() detached on the listener's context; `done`, if given, gets its result there.
void spawn_serve(Listener listener, Service service, ServeOptions options = {},
                 std::function<void(korvel_core::Status)> done = {});

}  // namespace korvel_server::http
