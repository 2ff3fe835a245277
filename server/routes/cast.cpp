/*
 * Answers the HTTP routes that discover cast receivers, connect to one and send it commands. A
 * shared slot holds the current connection: connect opens the socket first, then stores it under
 * the slot's lock and greets it with "status", while the later commands go through
 * core::round_trip. A failed connect or status empties the slot, a failed play or control only
 * reports the error, and disconnect empties it whatever the receiver did. Trouble with the
 * receiver becomes a 502 with a JSON error, except in disconnect, which answers ok.
 */
#include "server/routes/cast.hpp"

#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/write.hpp"
#include "core/log.hpp"
#include "platform/cloexec_socket.hpp"
#include "server/api/cast.hpp"
#include "server/cast/connection.hpp"
#include "server/cast/discovery.hpp"
#include "server/cast/network.hpp"
#include "server/http/readers.hpp"

namespace korvel_server::routes::cast {
namespace {

namespace asio = boost::asio;
namespace core = korvel_server::cast;
using asio::ip::tcp;
using korvel_core::json::Value;

Value ok_object() { return Value::object().set("ok", true); }

http::Response value_answer(const Value& value) { return http::Response::json(200, korvel_core::json::to_json(value)); }

// "addr:port" read as an IPv4 address and port, or a bracketed IPv6 address and port; no lookups.
std::optional<tcp::endpoint> socket_address(std::string_view text) {
  // The last colon is the separator, so "[::1]:8009" splits into "[::1]" and "8009".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number that fits 16 bits: "80x" stops early and "70000" is out of
  // range, so both are refused.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  boost::system::error_code bad;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), bad);
    if (bad) return std::nullopt;
    return tcp::endpoint(v6, port);
  }
  // IPv6 without brackets is refused, because in "::1:8009" the port cannot be told from the
  // address.
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  auto v4 = asio::ip::make_address_v4(std::string(host), bad);
  if (bad) return std::nullopt;
  return tcp::endpoint(v4, port);
}

// Takes the slot's lock itself, so callers await it without holding a SlotLock of their own.
asio::awaitable<void> clear_slot() {
  core::SlotLock lock = co_await core::lock_slot();
  lock.clear();
}

// Stores the new connection and reads its answer to "status", all under the slot's lock. A
// blank first line counts as {"ok":true}.
asio::awaitable<std::expected<Value, std::string>> store_and_greet(std::unique_ptr<core::CastConnection> connection) {
  // The lock is held until the reply has been read, so another holder's exchange cannot mix with
  // the greeting.
  core::SlotLock lock = co_await core::lock_slot();
  // The connection has not been stored yet at this point; it is closed along with the parameter
  // that owns it.
  if (!lock) co_return std::unexpected(std::string("cancelled"));
  lock.store(std::move(connection));
  // The slot now owns the connection, so this reference is good only while the lock is held and
  // the slot is not cleared.
  core::CastConnection& c = *lock.connection();
  auto status = Value::object().set("type", "status");
  // One deadline covers both the write and the read: time spent writing is taken from the wait for
  // the reply.
  const auto deadline = std::chrono::steady_clock::now() + core::reply_limit;
  auto written = co_await core::write_command(c, status, deadline);
  if (!written) co_return std::unexpected(std::move(written).error());
  core::Line line = co_await core::read_line(c, deadline);
  switch (line.kind) {
    case core::Line::Kind::end:
      co_return std::unexpected(std::string("receiver closed connection"));
    case core::Line::Kind::error:
      co_return std::unexpected("read: " + line.text);
    case core::Line::Kind::timeout:
      co_return std::unexpected(std::string("receiver did not reply"));
    case core::Line::Kind::line:
      break;
  }
  if (core::trim_white_space(line.text).empty()) co_return ok_object();
  co_return core::parse_reply(line.text);
}

}  // namespace

http::Response error_reply(std::uint16_t status, const std::string& text) {
  // The status is repeated in the body, so a client reading only the JSON still sees it.
  return http::Response::json(status, korvel_core::json::to_json(Value::object().set("error", text).set("status", status)));
}

asio::awaitable<http::Response> devices(http::Request&, http::RouteContext&) {
  Value answer = co_await core::discover();
  co_return value_answer(answer);
}

asio::awaitable<http::Response> connect(http::Request& req, http::RouteContext&) {
  auto body = co_await http::read_json_body<api::ConnectBody>(req);
  if (!body) co_return std::move(body.error());
  const std::uint16_t port = body->port.value_or(api::default_cast_port);
  // A host name such as "tv.local" ends in the 400 below, since socket_address does no lookups. An
  // IPv6 address must arrive already in brackets.
  auto address = socket_address(fmt::format("{}:{}", body->addr, port));
  if (!address) co_return error_reply(400, "bad addr: invalid socket address syntax");

  // The connection is opened before the slot is taken, so a slow receiver holds no one up.
  tcp::socket socket(core::connection_executor());
  auto ec = korvel_platform::open_cloexec(socket, address->protocol());
  // as_tuple hands a connect failure back as an error code instead of throwing, so opening and
  // connecting share the check below.
  if (!ec) std::tie(ec) = co_await socket.async_connect(*address, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    std::string text = "connect: " + ec.message();
    // The slot is emptied even though the new socket never reached it, so a failed connect also
    // ends the connection to an earlier receiver.
    co_await clear_slot();
    co_return error_reply(502, text);
  }
  boost::system::error_code ignored;
  // Without this option small command lines could be held back to be sent together. Failing to set
  // it costs only delay, so the error is ignored.
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection =
      std::make_unique<core::CastConnection>(std::move(socket), body->name.value_or("TV"), *address);
  auto greeting = store_and_greet(std::move(connection));
  auto greeted = co_await std::move(greeting);
  if (!greeted) {
    std::string text = std::move(greeted).error();
    // store_and_greet leaves the new connection in the slot when the greeting fails, so it has to
    // be removed here.
    co_await clear_slot();
    co_return error_reply(502, text);
  }
  co_return value_answer(Value::object().set("ok", true).set("status", std::move(*greeted)));
}

asio::awaitable<http::Response> status(http::Request&, http::RouteContext&) {
  auto command = Value::object().set("type", "status");
  auto exchange = core::round_trip(std::move(command), true);
  auto reply = co_await std::move(exchange);
  if (!reply) {
    std::string text = std::move(reply).error();
    // A receiver that fails its status check loses its place in the slot; a new connect is then
    // needed.
    co_await clear_slot();
    co_return error_reply(502, text);
  }
  co_return value_answer(*reply);
}

asio::awaitable<http::Response> play(http::Request& req, http::RouteContext&) {
  auto body = co_await http::read_json_body<api::cast::PlayBody>(req);
  if (!body) co_return std::move(body.error());
  const std::string title = body->title.empty() ? std::string("Korvel") : body->title;
  Value subs = Value::array();
  // A loopback address would make the receiver look on itself for the media, so the subtitle links
  // are rewritten just like the main URL.
  for (const auto& url : body->subs) subs.push(core::rewrite_loopback_url(url));
  // Keys in ascending order, as every command line carries them.
  auto command = Value::object()
                     .set("hls", body->hls)
                     .set("position", body->position)
                     .set("subs", std::move(subs))
                     .set("title", title)
                     .set("type", "play")
                     .set("url", core::rewrite_loopback_url(body->url));
  korvel_core::log::logger("korvel::cast")->info("cast.play → {}", title);
  auto exchange = core::round_trip(std::move(command), true);
  auto reply = co_await std::move(exchange);
  // Unlike status, a failed play does not clear the slot here.
  if (!reply) co_return error_reply(502, reply.error());
  co_return value_answer(*reply);
}

asio::awaitable<http::Response> control(http::Request& req, http::RouteContext&) {
  auto body = co_await http::read_json_body<api::cast::ControlBody>(req);
  if (!body) co_return std::move(body.error());
  Value command;
  const std::string& action = body->action;
  // The three plain actions become the command's type unchanged. A seek without a position goes to
  // 0.0, and any other action is answered with 400 before anything is sent.
  if (action == "pause" || action == "resume" || action == "stop")
    command = Value::object().set("type", action);
  else if (action == "seek")
    command = Value::object().set("position", body->position.value_or(0.0)).set("type", "seek");
  else
    co_return error_reply(400, "unknown action: " + action);
  // Only success or failure matters here: the answer is {"ok":true} whatever value the exchange
  // returned.
  auto exchange = core::round_trip(std::move(command), false);
  auto sent = co_await std::move(exchange);
  if (!sent) co_return error_reply(502, sent.error());
  co_return value_answer(ok_object());
}

asio::awaitable<http::Response> disconnect(http::Request&, http::RouteContext&) {
  auto stop = Value::object().set("type", "stop");
  // Whether the receiver heard the stop does not matter: the connection goes either way.
  auto exchange = core::round_trip(std::move(stop), false);
  auto ignored = co_await std::move(exchange);
  (void)ignored;
  // Clearing waits until the stop exchange is over, so the receiver gets its chance to hear it
  // before the connection goes.
  co_await clear_slot();
  co_return value_answer(ok_object());
}

}  // namespace korvel_server::routes::cast
