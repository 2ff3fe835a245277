#include "server/http/connection.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <exception>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "server/http/request_parser.hpp"

namespace korvel_server::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto no_deadline = Clock::time_point::max();
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::uint64_t linger_bytes = 16 * 1024 * 1024;
constexpr std::size_t read_chunk = 64 * 1024;

auto server_log() {
  static auto logger = korvel_core::log::logger(korvel_core::log::http_server_target);
  return logger;
}

bool is_framing_header(std::string_view name) {
  if (name.empty()) return false;
  switch (name.front() | 0x20) {
    case 'c': return iequals(name, "content-length") || iequals(name, "connection");
    case 't': return iequals(name, "transfer-encoding");
    case 'k': return iequals(name, "keep-alive");
    default: return false;
  }
}

bool has_line_break(std::string_view s) {
  // memchr scans many bytes at a time; a plain loop costs more than the rest of the head.
  return !s.empty() && (std::memchr(s.data(), '\n', s.size()) != nullptr || std::memchr(s.data(), '\r', s.size()) != nullptr);
}

std::string_view reason(std::uint16_t status) {
  auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (r == "<unknown-status>") return "Unknown";
  return r;
}

// "HTTP/1.1 200 OK\r\n" and the like.
void append_status_line(std::string& out, std::uint16_t status) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  out.append("HTTP/1.1 ");
  out.append(digits, end);
  out.push_back(' ');
  out.append(reason(status));
  out.append("\r\n");
}

class Connection final : public BodySource, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, std::shared_ptr<const Service> service, const ServeOptions& options,
             std::shared_ptr<asio::cancellation_signal> cancel, std::optional<ConnectionLimits::Ticket> ticket)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), service_(std::move(service)), options_(options),
        cancel_(std::move(cancel)), ticket_(std::move(ticket)) {
    beast::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) peer_ = Peer::from_address(ep.address().to_string(), ep.port());
    else peer_ = Peer{"", 0, false};
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
  }

  static asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    try {
      co_await self->loop();
    } catch (const std::exception& e) {
      if (!self->peer_gone_) server_log()->debug("connection from {} ended: {}", self->peer_.address, e.what());
    }
    self->close();
  }

  asio::awaitable<std::expected<std::string, BodyError>> read_all(std::uint64_t limit) override {
    if (!body_pending_) co_return std::string();
    if (expect_continue_ && !continue_sent_) {
      continue_sent_ = true;
      static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(cont), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        broken_ = true;
        co_return std::unexpected(BodyError{BodyErrorKind::read, ec.message()});
      }
    }
    parser_->body_limit(limit);
    while (!parser_->is_done()) {
      set_deadline(options_.idle_timeout);
      auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, asio::as_tuple(asio::use_awaitable));
      clear_deadline();
      if (ec == bhttp::error::body_limit) co_return std::unexpected(BodyError{BodyErrorKind::length_limit, "length limit exceeded"});
      if (ec) {
        broken_ = true;
        co_return std::unexpected(BodyError{BodyErrorKind::read, ec.message()});
      }
    }
    body_pending_ = false;
    want_watch();
    co_return std::move(parser_->body);
  }

 private:
  asio::awaitable<void> loop() {
    for (;;) {
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(options_.header_limit));
      parser_->body_limit(boost::none);
      if (buffer_.size() == 0) {
        // The idle time runs until the next request's first byte...
        set_deadline(options_.idle_timeout);
        auto space = buffer_.prepare(beast::read_size(buffer_, read_chunk));
        auto [ec, n] = co_await socket_.async_read_some(space, asio::as_tuple(asio::use_awaitable));
        clear_deadline();
        if (ec) {
          co_await refuse_unreadable(ec);
          co_return;
        }
        buffer_.commit(n);
      }
      // ...and the rest of its head has a shorter deadline of its own, whatever its pace.
      set_deadline(options_.header_timeout);
      auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, asio::as_tuple(asio::use_awaitable));
      clear_deadline();
      if (ec) {
        co_await refuse_unreadable(ec);
        co_return;
      }

      RequestHead& head = parser_->head;
      head.peer = peer_;
      head.admission = ticket_ ? &*ticket_ : nullptr;
      bool keep_alive = parser_->keep_alive();
      bool has_body = !parser_->is_done();
      auto expect = head.headers.get("expect");
      expect_continue_ = has_body && head.version >= 11 && expect && iequals(*expect, "100-continue");
      continue_sent_ = false;
      body_pending_ = has_body;

      Request req(std::move(head), *this, has_body);
      req.cap_body(options_.body_cap);
      if (!has_body) want_watch();

      Response res;
      try {
        res = co_await (*service_)(req);
      } catch (const std::exception& e) {
        if (peer_gone_) co_return;
        server_log()->error("{} {} failed: {}", req.method_text(), req.path(), e.what());
        res = Response::text(500, "internal error");
      }
      watch_wanted_ = false;
      if (peer_gone_) co_return;

      bool drain = false;
      if (broken_) keep_alive = false;
      // A peer off the loopback that was refused gets nothing more: its body is not read.
      if (!peer_.loopback && res.status == 403) keep_alive = false;
      if (body_pending_ && keep_alive) {
        auto remaining = parser_->content_length_remaining();
        if (expect_continue_ && !continue_sent_) keep_alive = false;  // the client may never send it
        else if (remaining && *remaining <= options_.drain_limit) drain = true;
        else keep_alive = false;
      }

      bool ok;
      Framing framing = write_head(req, res, keep_alive);
      if (BodyStream* stream = res.body.stream(); stream && framing != Framing::none) {
        ok = co_await write_stream(*stream, framing);
      } else {
        // Most answers leave in this one call, with no coroutine of their own.
        std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::const_buffer()};
        if (framing != Framing::none) bufs[1] = asio::buffer(res.body.bytes());
        std::span<asio::const_buffer> rest(bufs.data(), bufs.size());
        ok = try_send(rest);
        if (ok && !rest.empty()) ok = co_await send_rest(rest);
      }
      disarm_watch();
      if (!ok) co_return;
      if (drain && !co_await drain_body()) co_return;
      if (!keep_alive) {
        co_await linger_close();
        co_return;
      }
    }
  }

  // A request that could not be read: answered when it makes sense, then the connection ends.
  asio::awaitable<void> refuse_unreadable(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor || timed_out_)
      co_return;
    server_log()->debug("unreadable request from {}: {}", peer_.address, ec.message());
    std::string_view answer = ec == bhttp::error::header_limit
                                  ? "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"
                                  : "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    auto [wec, n] = co_await asio::async_write(socket_, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    if (!wec) co_await linger_close();
  }

  // Status line and headers into head_; returns how the body is framed.
  enum class Framing { none, length, chunked, until_close };

  Framing write_head(const Request& req, const Response& res, bool& keep_alive) {
    head_.clear();
    bool head_method = req.method() == Method::head;
    bool no_body = res.status < 200 || res.status == 204 || res.status == 304;
    auto size = res.body.size();
    Framing framing = Framing::none;
    bool send_length = false;
    std::uint64_t length = 0;
    if (!no_body) {
      if (size) {
        send_length = true;
        length = *size;
        framing = Framing::length;
      } else if (head_method) {
        framing = Framing::none;
      } else if (req.version() >= 11) {
        framing = Framing::chunked;
      } else {
        framing = Framing::until_close;
        keep_alive = false;
      }
    }
    bool keep_handler_length = head_method && !res.body.is_stream() && res.body.bytes().empty();
    if (keep_handler_length && res.headers.contains("content-length")) send_length = false;

    append_status_line(head_, res.status);
    for (const auto& [name, value] : res.headers) {
      if (is_framing_header(name) && !(keep_handler_length && iequals(name, "content-length"))) continue;
      if (has_line_break(name) || has_line_break(value) || name.empty()) {
        server_log()->error("header `{}` of an answer to {} dropped: it holds a line break", name, req.path());
        continue;
      }
      head_.append(name).append(": ", 2).append(value).append("\r\n", 2);
    }
    if (send_length) {
      head_.append("content-length: ");
      korvel_core::json::append_u64(head_, length);
      head_.append("\r\n");
    }
    if (framing == Framing::chunked) head_.append("transfer-encoding: chunked\r\n");
    if (!keep_alive) head_.append("connection: close\r\n");
    else if (req.version() < 11) head_.append("connection: keep-alive\r\n");
    head_.append("\r\n");
    if (head_method || no_body) return Framing::none;
    return framing;
  }

  // Pulls the pieces one at a time, each written before the next is asked for.
  asio::awaitable<bool> write_stream(BodyStream& stream, Framing framing) {
    auto length = stream.length();
    std::uint64_t sent = 0;
    bool head_pending = true;  // the head goes out with the first piece
    char size_line[24];
    for (;;) {
      want_watch();
      auto piece = co_await stream.next();
      watch_wanted_ = false;
      if (!piece) {
        server_log()->debug("streamed body ended with an error: {}", piece.error());
        co_return false;
      }
      if (!*piece) break;
      std::string_view bytes = **piece;
      if (bytes.empty()) continue;
      if (length && bytes.size() > *length - sent) {
        server_log()->error("streamed body longer than its length {}", *length);
        co_return false;
      }
      std::array<asio::const_buffer, 4> bufs{};
      std::size_t count = 0;
      if (head_pending) bufs[count++] = asio::buffer(head_);
      if (framing == Framing::chunked) {
        auto end = fmt::format_to(size_line, "{:x}\r\n", bytes.size());
        bufs[count++] = asio::buffer(size_line, static_cast<std::size_t>(end - size_line));
      }
      bufs[count++] = asio::buffer(bytes);
      if (framing == Framing::chunked) bufs[count++] = asio::buffer("\r\n", 2);
      if (!co_await send(std::span(bufs.data(), count))) co_return false;
      head_pending = false;
      sent += bytes.size();
    }
    if (length && sent != *length) {
      server_log()->error("streamed body ended after {} of {} bytes", sent, *length);
      co_return false;
    }
    std::array<asio::const_buffer, 2> bufs{};
    std::size_t count = 0;
    if (head_pending) bufs[count++] = asio::buffer(head_);
    if (framing == Framing::chunked) bufs[count++] = asio::buffer("0\r\n\r\n", 5);
    if (count == 0) co_return true;
    co_return co_await send(std::span(bufs.data(), count));
  }

  // Writes what the socket takes at once, without waiting and with no completion to schedule;
  // `bufs` is left holding what is still to go. False on a failed connection.
  bool try_send(std::span<asio::const_buffer>& bufs) {
    beast::error_code ec;
    std::size_t n = socket_.write_some(bufs, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return false;
    consume(bufs, n);
    return true;
  }

  // Drops the first `n` bytes written from `bufs`.
  static void consume(std::span<asio::const_buffer>& bufs, std::size_t n) {
    while (!bufs.empty() && n >= bufs.front().size()) {
      n -= bufs.front().size();
      bufs = bufs.subspan(1);
    }
    if (!bufs.empty()) bufs.front() += n;
  }

  // Each wait for the client to take more has the stall deadline; a client that takes a little
  // now and then keeps its connection.
  asio::awaitable<bool> send_rest(std::span<asio::const_buffer> bufs) {
    while (!bufs.empty()) {
      set_write_deadline();
      auto [ec, n] = co_await socket_.async_write_some(bufs, asio::as_tuple(asio::use_awaitable));
      clear_deadline();
      if (ec) co_return false;
      consume(bufs, n);
    }
    co_return true;
  }

  asio::awaitable<bool> send(std::span<asio::const_buffer> bufs) {
    if (!try_send(bufs)) co_return false;
    if (bufs.empty()) co_return true;
    co_return co_await send_rest(bufs);
  }

  asio::awaitable<bool> drain_body() {
    parser_->body_limit(options_.drain_limit);
    parser_->discard = true;
    // One deadline for the whole drain: a body sent a byte at a time must not hold the
    // connection for as long as it likes.
    set_deadline(options_.drain_timeout);
    while (!parser_->is_done()) {
      auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        clear_deadline();
        co_return false;
      }
    }
    clear_deadline();
    body_pending_ = false;
    co_return true;
  }

  // Stops sending, then reads and drops what the client still sends for a short while, so that
  // closing does not reset the connection before the client has read the answer.
  asio::awaitable<void> linger_close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(linger_time);
    std::uint64_t dropped = 0;
    std::array<char, 16 * 1024> sink;
    while (dropped < linger_bytes) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      dropped += n;
    }
    clear_deadline();
  }

  // --- watching for the client going away while its answer is made ---

  // A one-byte peek that completes when the client sends more (a pipelined request: nothing more
  // to learn here) or goes away (end of stream or reset). A read operation, unlike a readiness
  // wait, costs no system call when nothing has arrived yet.
  void arm_watch() {
    if (peer_gone_ || watching_ || !socket_.is_open()) return;
    watching_ = true;
    auto gen = ++watch_gen_;
    socket_.async_receive(asio::buffer(&peek_byte_, 1), tcp::socket::message_peek,
                          [self = shared_from_this(), gen](beast::error_code ec, std::size_t n) {
                            if (gen != self->watch_gen_ || !self->watching_) return;
                            self->watching_ = false;
                            if (ec == asio::error::operation_aborted) return;
                            if (ec || n == 0) self->on_peer_gone();
                          });
  }

  // Arms the watch once the coroutine next waits: an answer made without waiting needs none, and
  // skips the system call of arming it.
  void want_watch() {
    watch_wanted_ = true;
    if (arm_posted_ || watching_) return;
    arm_posted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->arm_posted_ = false;
      if (self->watch_wanted_) self->arm_watch();
    });
  }

  void disarm_watch() {
    watch_wanted_ = false;
    if (!watching_) return;
    watching_ = false;
    ++watch_gen_;
    beast::error_code ignored;
    socket_.cancel(ignored);
  }

  void on_peer_gone() {
    if (peer_gone_) return;
    peer_gone_ = true;
    cancel_->emit(asio::cancellation_type::terminal);
  }

  // --- deadlines: one timer that wakes rarely and checks the current deadline ---

  void set_deadline(Clock::duration d) {
    deadline_ = Clock::now() + d;
    if (!timer_armed_ || timer_at_ > deadline_) arm_timer(deadline_);
  }

  void clear_deadline() {
    deadline_ = no_deadline;
    write_wait_ = false;
  }

  // The wait of a write: the system wakes a writer only once much of its buffer is free, so a
  // client that takes a little at a time may leave it waiting long; what counts is whether the
  // bytes queued for the client went down.
  void set_write_deadline() {
    set_deadline(options_.write_stall_timeout);
    write_wait_ = true;
    queued_ = queued_bytes();
  }

  std::optional<int> queued_bytes() {
    int n = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &n) != 0) return std::nullopt;
    return n;
  }

  // At a write's deadline: the client took some since, so the wait goes on.
  bool client_took_some() {
    if (!write_wait_) return false;
    auto now = queued_bytes();
    bool took = now && queued_ && *now < *queued_;
    queued_ = now;
    return took;
  }

  void arm_timer(Clock::time_point at) {
    timer_armed_ = true;
    timer_at_ = at;
    auto gen = ++timer_gen_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
      if (gen != self->timer_gen_) return;
      self->timer_armed_ = false;
      if (ec || self->closed_) return;
      auto now = Clock::now();
      if (self->deadline_ <= now && self->client_took_some()) self->deadline_ = now + self->options_.write_stall_timeout;
      if (self->deadline_ <= now) return self->on_timeout();
      self->arm_timer(self->deadline_ == no_deadline ? now + self->options_.idle_timeout : self->deadline_);
    });
  }

  void on_timeout() {
    timed_out_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void close() {
    closed_ = true;
    ++timer_gen_;
    ++watch_gen_;
    watching_ = false;
    beast::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Socket socket_;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type> timer_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<const Service> service_;
  ServeOptions options_;
  std::shared_ptr<asio::cancellation_signal> cancel_;
  std::optional<ConnectionLimits::Ticket> ticket_;
  Peer peer_;
  std::string head_;

  bool body_pending_ = false;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool broken_ = false;

  bool watching_ = false;
  bool watch_wanted_ = false;
  bool arm_posted_ = false;
  char peek_byte_ = 0;
  bool peer_gone_ = false;
  std::uint64_t watch_gen_ = 0;

  Clock::time_point deadline_ = no_deadline;
  bool write_wait_ = false;            // the deadline is a write's
  std::optional<int> queued_;          // bytes queued for the client when last looked at
  Clock::time_point timer_at_{};
  bool timer_armed_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
  std::uint64_t timer_gen_ = 0;
};

}  // namespace

void start_connection(Socket socket, std::shared_ptr<const Service> service, const ServeOptions& options,
                      std::optional<ConnectionLimits::Ticket> ticket) {
  auto executor = socket.get_executor();
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto conn = std::make_shared<Connection>(std::move(socket), std::move(service), options, cancel, std::move(ticket));
  asio::co_spawn(executor, Connection::run(std::move(conn)),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
}

}  // namespace korvel_server::http::detail
