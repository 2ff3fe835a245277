/*
 * Runs a scripted HTTP/1.1 server with Boost.Asio coroutines on threads of its own. An accept loop
 * spawns a coroutine per connection, which reads a request, records it, runs the matching handler
 * and writes what the handler returned, then goes round again while the connection is kept alive.
 * The routes, the fallback and the record are shared between the test's thread and the server's
 * threads under one mutex, while the acceptor is confined to a strand. Construction ends with the
 * port listening; destruction stops the io_context and joins the threads.
 */
#include "tests/support/fixture_server.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace korvel_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Route {
  std::string method;
  std::string path;
  Handler handler;

  bool matches(const FixtureRequest& r) const {
    if (method != "*" && method != r.method) return false;
    if (!path.empty() && path.back() == '*') return r.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == r.path;
  }
};

std::string reason_for(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason.empty() ? std::string("Status") : std::string(reason);
}

}  // namespace

std::optional<std::string> FixtureRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

FixtureResponse FixtureResponse::text(std::string body, std::string content_type) {
  FixtureResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

FixtureResponse FixtureResponse::json(std::string body) { return text(std::move(body), "application/json"); }

FixtureResponse FixtureResponse::with_status(int status, std::string body) {
  FixtureResponse r = text(std::move(body), "text/plain");
  r.status = status;
  return r;
}

FixtureResponse FixtureResponse::redirect(int status, std::string location) {
  FixtureResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Appends and does not replace, so a Content-Type added to text() goes out beside the first one.
// The returned reference points at the object it was called on, so a temporary must be consumed
// within the same expression.
FixtureResponse&& FixtureResponse::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

// The io_context comes first so that it goes last: connection frames it still holds die with it.
struct FixtureServer::Impl {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);  // the acceptor's
  tcp::acceptor acceptor{accept_strand};
  std::vector<std::thread> threads;
  std::string host;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::vector<Route> routes;
  Handler fallback = [](const FixtureRequest&) { return FixtureResponse::with_status(404, "not found"); };
  std::vector<FixtureRequest> recorded;
  std::atomic<std::size_t> accepted{0};

  // Walks the routes backwards so that the latest registration wins. The handler is returned by
  // copy and runs after the lock is gone, so it may itself call on() or requests(), which take the
  // same non-recursive mutex.
  Handler find(const FixtureRequest& req) {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->matches(req)) return it->handler;
    return fallback;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(io, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      ++accepted;
      // Head and body go out in separate writes; without this, Nagle's algorithm holds the body
      // back until the client's delayed acknowledgement, 40 ms a request.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // Plain parameters only: g++ 12 mishandles non-trivial temporaries inside co_await expressions.
  static asio::awaitable<bool> send(tcp::socket& socket, std::string_view bytes, std::size_t piece_size = 0,
                                    std::chrono::milliseconds piece_delay = {}) {
    if (piece_size == 0) {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      co_return !ec;
    }
    // The view moves along the caller's storage, which must outlive the await. The pause comes
    // before the first piece too: six bytes in pieces of two with 30 ms take three pauses, 90 ms.
    while (!bytes.empty()) {
      co_await pause(piece_delay);
      auto piece = bytes.substr(0, piece_size);
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
      bytes.remove_prefix(piece.size());
    }
    co_return true;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives across requests because a read may take in the start of the next one; with a buffer
    // per request, pipelined bytes would be lost. The parser is new each time, as it handles a
    // single message.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(512 * 1024 * 1024);
      parser.header_limit(1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      // Covers a client that closed as well as a malformed or oversized request: the connection
      // ends with no error answer.
      if (ec) co_return;
      auto& msg = parser.get();

      FixtureRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      auto q = req.target.find('?');
      // Without a '?' q is npos and substr takes the whole target. Nothing is percent-decoded:
      // "/a?x=1%20" gives "/a" and "x=1%20".
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      {
        // Recorded before the handler runs, so a client that has its answer can count on finding
        // the request in the record. The lock's scope ends before the next co_await, after which
        // the coroutine may resume on another thread.
        std::lock_guard lock(mutex);
        recorded.push_back(req);
      }

      FixtureResponse res = find(req)(req);
      co_await pause(res.delay);
      if (res.drop) {
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      if (res.raw) {
        co_await send(socket, *res.raw, res.piece_size, res.piece_delay);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }

      bool head = req.method == "HEAD";
      bool keep_alive = msg.keep_alive() && !res.close;
      std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason_for(res.status));
      bool has_length = false;
      for (const auto& [k, v] : res.headers) {
        // A length set by the response suppresses the computed one, which lets a test announce a
        // size that differs from the body.
        if (iequals(k, "Content-Length")) has_length = true;
        out += fmt::format("{}: {}\r\n", k, v);
      }
      if (res.chunked)
        out += "Transfer-Encoding: chunked\r\n";
      else if (!has_length && res.status != 204 && res.status != 304)
        out += fmt::format("Content-Length: {}\r\n", res.body.size());
      if (!keep_alive) out += "Connection: close\r\n";
      out += "\r\n";
      if (!co_await send(socket, out)) co_return;
      if (!head) {
        if (res.chunked) {
          std::string_view body = res.body;
          std::size_t piece = res.piece_size ? res.piece_size : std::max<std::size_t>(body.size(), 1);
          while (!body.empty()) {
            co_await pause(res.piece_delay);
            auto part = body.substr(0, piece);
            // Chunk sizes are hexadecimal, so 16 bytes are announced as 10. An empty body skips
            // the loop and sends just the closing zero chunk.
            std::string chunk = fmt::format("{:x}\r\n", part.size());
            chunk.append(part);
            chunk += "\r\n";
            if (!co_await send(socket, chunk)) co_return;
            body.remove_prefix(part.size());
          }
          if (!co_await send(socket, "0\r\n\r\n")) co_return;
        } else if (!co_await send(socket, res.body, res.piece_size, res.piece_delay)) {
          co_return;
        }
      }
      if (!keep_alive) {
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }
};

FixtureServer::FixtureServer() : FixtureServer("127.0.0.1") {}

FixtureServer::FixtureServer(const std::string& address, std::uint16_t port, unsigned threads)
    : impl_(std::make_shared<Impl>()) {
  auto addr = asio::ip::make_address(address);
  tcp::endpoint ep(addr, port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(128);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  // Spawned before the threads start: run() returns at once when the io_context has no work, and
  // the pending accept then keeps it going.
  asio::co_spawn(impl_->accept_strand, impl_->accept_loop(), asio::detached);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
}

FixtureServer::~FixtureServer() {
  // The close is posted because the acceptor must not be touched from two threads at once, and its
  // strand is where the accept loop runs. stop() abandons unfinished answers and pauses rather
  // than waiting for them.
  asio::post(impl_->accept_strand, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->io.stop();
  });
  // The threads hold a bare pointer to Impl, so they must end before impl_ is released.
  for (auto& t : impl_->threads) t.join();
}

// Port and host are set before the threads start and not changed later, so they are read without
// the lock.
std::uint16_t FixtureServer::port() const { return impl_->port; }
std::string FixtureServer::host() const { return impl_->host; }
std::string FixtureServer::base_url() const { return fmt::format("http://{}:{}", impl_->host, impl_->port); }

void FixtureServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FixtureServer::on(std::string method, std::string path, FixtureResponse response) {
  on(std::move(method), std::move(path), [response = std::move(response)](const FixtureRequest&) { return response; });
}

void FixtureServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<FixtureRequest> FixtureServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Paths are compared without the query, so "/a?x=1" counts for "/a".
std::vector<FixtureRequest> FixtureServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<FixtureRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FixtureServer::count(std::string_view path) const { return requests_to(path).size(); }

// Routes and the connection count stay as they are.
void FixtureServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

std::size_t FixtureServer::connections() const { return impl_->accepted.load(); }

}  // namespace korvel_test
