/*
 * Sends one discovery datagram to the targets the network setting allows and gathers the answers
 * into a device list. discover() copies the setting once, sends from a single UDP socket, then
 * listens on that same socket until a fixed moment. Each reply from an address not yet listed goes
 * through device_of_reply, and a map keyed by sender address holds what it accepts. Failed sends
 * and unusable replies cost only themselves, so the caller still gets a list, possibly an empty
 * one.
 */
#include "server/cast/discovery.hpp"

#include <array>
#include <map>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/read.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/cloexec_socket.hpp"
#include "server/api/cast.hpp"
#include "server/cast/network.hpp"

namespace korvel_server::cast {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using korvel_core::json::Value;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() { return korvel_core::log::logger("korvel::cast"); }

// Failure comes back in `ec` instead of as an exception, so one unreachable host does not end the
// sweep.
void send_to(udp::socket& socket, const asio::ip::address_v4& to, std::uint16_t port, bool log_failure) {
  boost::system::error_code ec;
  socket.send_to(asio::buffer(discovery_datagram.data(), discovery_datagram.size()), udp::endpoint(to, port), 0, ec);
  if (ec && log_failure) log()->info("send to {} failed: {}", to.to_string(), ec.message());
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// The device address is the datagram's sender, never a field of the reply. A reply holding only
// the name "TV" gives that sender, "TV" and the default port.
std::optional<Value> device_of_reply(std::string_view sender, std::string_view datagram) {
  if (datagram.size() > max_reply_datagram) return std::nullopt;
  // Bad bytes are replaced before parsing, so a badly encoded name need not cost the whole reply.
  auto parsed = korvel_core::json::parse(korvel_core::utf8::replace_invalid(datagram));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Value* name = parsed->find("name");
  if (!name || !name->is_string()) return std::nullopt;
  std::uint64_t port = api::default_cast_port;
  // Any integer of at least 0 is taken as it is, also past the port range.
  if (const Value* p = parsed->find("port"))
    if (auto value = p->as_u64()) port = *value;
  return api::cast_device(sender, *name->as_string(), port);
}

asio::awaitable<Value> discover() {
  using namespace asio::experimental::awaitable_operators;
  const Network net = network();
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  ec = korvel_platform::open_cloexec(socket, udp::v4());
  if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) co_return api::device_list_answer({});
  socket.set_option(asio::socket_base::broadcast(true), ec);

  if (net.global_broadcast) send_to(socket, asio::ip::address_v4::broadcast(), net.discovery_port, false);
  if (net.sweep) {
    auto lan = local_lan_ip();
    if (lan) {
      auto bytes = asio::ip::make_address_v4(*lan).to_bytes();
      bytes[3] = 255;
      send_to(socket, asio::ip::address_v4(bytes), net.discovery_port, false);
    }
    lan = local_lan_ip();
    if (lan) {
      auto bytes = asio::ip::make_address_v4(*lan).to_bytes();
      const unsigned own = bytes[3];
      for (unsigned n = 1; n <= 254; ++n) {
        if (n == own) continue;
        bytes[3] = static_cast<unsigned char>(n);
        send_to(socket, asio::ip::address_v4(bytes), net.discovery_port, true);
        // Spreads the burst and lets other work on the executor run: at most seven pauses, after
        // hosts 32, 64 and so on up to 224.
        if (n % 32 == 0) co_await pause(std::chrono::milliseconds(30));
      }
    }
  }

  // Listening: replies that came while the datagrams went out wait in the socket.
  std::map<std::string, Value> devices;
  // Fixed once, after the sends, so incoming replies never extend the listening time; every
  // round's timer below ends at this same moment.
  const auto end = Clock::now() + net.listen;
  // One byte over the limit: a longer datagram fills all 2049 bytes and device_of_reply rejects
  // it, instead of taking a cut-off text for a complete one.
  std::array<char, max_reply_datagram + 1> buffer{};
  while (Clock::now() < end) {
    udp::endpoint sender;
    asio::steady_timer timer(executor, end);
    auto receive = socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(receive) || std::move(wait);
    auto winner = co_await std::move(race);
    if (winner.index() == 1) break;
    auto [error, n] = std::get<0>(winner);
    if (error) {
      if (error != asio::error::would_block && error != asio::error::timed_out && error != asio::error::connection_refused)
        log()->info("discover recv err: {}", error.message());
      continue;
    }
    std::string key = sender.address().to_string();
    // The first usable reply from an address wins. A rejected one leaves no entry, so a later good
    // reply from the same sender still counts.
    if (devices.contains(key)) continue;
    if (auto device = device_of_reply(key, std::string_view(buffer.data(), n))) devices.emplace(std::move(key), std::move(*device));
  }
  std::vector<Value> list;
  list.reserve(devices.size());
  for (auto& [addr, device] : devices) list.push_back(std::move(device));
  co_return api::device_list_answer(std::move(list));
}

}  // namespace korvel_server::cast
