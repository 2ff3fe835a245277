/*
 * Opens a listening TCP socket from a textual address and runs the loop that takes connections
 * from it. bind() leaves the socket non-blocking, which accept_cloexec relies on: it tries accept4
 * first and suspends when nothing is queued. serve() picks a worker context, accepts onto it, asks
 * the limits for a ticket by the peer's address and passes socket, service and ticket to
 * detail::start_connection. The accepting itself is one coroutine, which spawn_serve places on the
 * acceptor's context.
 */
#include "server/http/server.hpp"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/cloexec_socket.hpp"
#include "platform/limits.hpp"
#include "server/http/connection.hpp"

namespace korvel_server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

auto server_log() {
  static auto logger = korvel_core::log::logger(korvel_core::log::http_server_target);
  return logger;
}

// IPv6 addresses are put in brackets so that the last colon still divides address from port;
// parse_endpoint reads the same form back.
std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Splits at the last colon, so the colons inside an IPv6 address stay with the host: "[::1]:8080"
// gives "::1" and 8080. The host must be a literal IP address, since make_address looks up no
// names; "localhost:80" is refused. Port 0 passes, and the system then picks a free one at bind.
korvel_core::Result<tcp::endpoint> parse_endpoint(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return korvel_core::fail("invalid server address", korvel_core::Error("no port"));
  std::string host(text.substr(0, colon));
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  // At most five digits, so the number built below reaches 99999 at worst and cannot overflow
  // before the range check.
  if (port_text.empty() || port_text.size() > 5) return korvel_core::fail("invalid server address", korvel_core::Error("invalid port"));
  for (char c : port_text) {
    if (c < '0' || c > '9') return korvel_core::fail("invalid server address", korvel_core::Error("invalid port"));
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return korvel_core::fail("invalid server address", korvel_core::Error("invalid port"));
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return korvel_core::fail("invalid server address", korvel_core::Error("invalid IP address syntax"));
  return tcp::endpoint(addr, static_cast<std::uint16_t>(port));
}

// no_descriptors (EMFILE) is this process's own limit, ENFILE a full system-wide file table; the
// latter is compared by its raw value.
bool is_resource_shortage(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

// The peer's address as a key, and whether it is on the loopback (127.0.0.0/8, ::1, or
// IPv4-mapped 127.0.0.0/8).
std::optional<std::pair<PeerKey, bool>> peer_of(const detail::Socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  PeerKey key{};
  const auto& address = ep.address();
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    key[10] = 0xff;
    key[11] = 0xff;
    std::copy(bytes.begin(), bytes.end(), key.begin() + 12);
    return std::pair{key, bytes[0] == 127};
  }
  auto v6 = address.to_v6();
  auto bytes = v6.to_bytes();
  std::copy(bytes.begin(), bytes.end(), key.begin());
  bool loopback = v6.is_loopback() || (v6.is_v4_mapped() && bytes[12] == 127);
  return std::pair{key, loopback};
}

// The next connection, accepted with close-on-exec set at once (Asio's own accept leaves it
// unset until a later call, and a child started meanwhile would inherit the connection).
asio::awaitable<std::tuple<boost::system::error_code, detail::Socket>> accept_cloexec(tcp::acceptor& acceptor, tcp protocol,
                                                                                     asio::io_context& context) {
  for (;;) {
    // Needs a non-blocking acceptor; otherwise this call would hold up the whole thread instead of
    // giving EAGAIN.
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      detail::Socket socket(context);
      boost::system::error_code ec;
      socket.assign(protocol, fd, ec);
      // A failed assign has not taken the descriptor over, so it is closed by hand.
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    // An interrupted call or a client that gave up while queued says nothing about the listener,
    // so try again at once.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      co_return std::tuple{boost::system::error_code(errno, boost::system::system_category()), detail::Socket(context)};
    // The queue is empty: suspend until the socket is readable, then go round to accept4.
    // Cancelling the acceptor ends the wait with operation_aborted, which as_tuple hands back as a
    // value instead of throwing it.
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::tuple{ec, detail::Socket(context)};
  }
}

}  // namespace

// The runtime is held by reference and must outlive the listener. `local` is read once, after
// binding.
struct Listener::Impl {
  Runtime& runtime;
  tcp::acceptor acceptor;
  tcp::endpoint local;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

korvel_core::Result<Listener> Listener::bind(Runtime& runtime, std::string_view address) {
  auto ep = parse_endpoint(address);
  if (!ep) return std::unexpected(ep.error());
  auto impl = std::make_unique<Impl>(Impl{runtime, tcp::acceptor(runtime.context(0)), {}});
  boost::system::error_code ec;
  auto bind_error = [&](const boost::system::error_code& e) {
    return korvel_core::fail(fmt::format("bind {}", address), korvel_core::Error(e.message(), korvel_core::ErrorKind::io));
  };
  ec = korvel_platform::open_cloexec(impl->acceptor, ep->protocol());
  if (ec) return bind_error(ec);
  // Has to be set before bind to count there; it lets a restarted server take its port while old
  // connections linger in TIME_WAIT.
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return bind_error(ec);
  impl->acceptor.bind(*ep, ec);
  if (ec) return bind_error(ec);
  impl->acceptor.listen(128, ec);
  if (ec) return bind_error(ec);
  impl->acceptor.non_blocking(true, ec);
  if (ec) return bind_error(ec);
  // Asked of the system after bind, because for port 0 the number is chosen there.
  impl->local = impl->acceptor.local_endpoint(ec);
  if (ec) return korvel_core::failf("local_addr: {}", ec.message());
  return Listener(std::move(impl));
}

std::string Listener::local_address() const { return endpoint_text(impl_->local); }
std::uint16_t Listener::port() const { return impl_->local.port(); }

// The listener is a by-value parameter and so lives in the coroutine frame: the acceptor stays
// open while the loop runs and closes with it.
asio::awaitable<korvel_core::Status> serve(Listener listener, Service service, ServeOptions options) {
  auto shared = std::make_shared<const Service>(std::move(service));
  auto& impl = *listener.impl_;
  std::optional<ConnectionLimits> limits;
  if (options.limit_connections)
    limits.emplace(options.limits ? *options.limits : limits_for_descriptors(korvel_platform::descriptor_limit()));
  for (;;) {
    // Chosen before the accept, since a socket is tied to its context when it is made. A failed
    // accept uses up a turn as well.
    auto& context = impl.runtime.next_context();
    auto [ec, socket] = co_await accept_cloexec(impl.acceptor, impl.local.protocol(), context);
    if (!ec) {
      std::optional<ConnectionLimits::Ticket> ticket;
      if (limits) {
        auto peer = peer_of(socket);
        if (peer) ticket = limits->admit(peer->first, peer->second);
        // No ticket means that the peer's address could not be read or that a limit refused it.
        // With limits off this block is skipped and the connection starts without one.
        if (!ticket) {
          // Past a limit (or gone already): closed before it costs more than its descriptor.
          boost::system::error_code ignored;
          if (peer) server_log()->debug("connection refused: the connection limit for {} is reached",
                                        socket.remote_endpoint(ignored).address().to_string());
          socket.close(ignored);
          continue;
        }
      }
      detail::start_connection(std::move(socket), shared, options, std::move(ticket));
      continue;
    }
    if (ec == asio::error::operation_aborted || !impl.acceptor.is_open()) co_return korvel_core::Status();
    if (is_resource_shortage(ec)) {
      // Out of descriptors or memory: give the running connections a moment to end.
      server_log()->warn("accept failed: {}", ec.message());
      // The connection that could not be taken stays queued, so without a pause accept would fail
      // again at once and the loop would spin.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // These errors mean the listening socket itself is unusable and a further try would fail the
    // same way, so the loop ends with an error.
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument || ec == asio::error::not_socket)
      co_return korvel_core::fail("accept", korvel_core::Error(ec.message(), korvel_core::ErrorKind::io));
    server_log()->debug("accept failed: {}", ec.message());
  }
}

void spawn_serve(Listener listener, Service service, ServeOptions options, std::function<void(korvel_core::Status)> done) {
  // Taken before the call below moves the listener into serve(): arguments are evaluated in no
  // fixed order, and a moved-from listener has no impl_.
  auto executor = listener.impl_->acceptor.get_executor();
  asio::co_spawn(executor, serve(std::move(listener), std::move(service), options),
                 [done = std::move(done)](std::exception_ptr e, korvel_core::Status status) {
                   if (e) status = korvel_core::fail("serve loop ended by an exception");
                   if (done) done(std::move(status));
                 });
}

}  // namespace korvel_server::http
