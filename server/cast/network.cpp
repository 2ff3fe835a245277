/*
 * Holds the process-wide casting setting and works out the machine's own LAN address from it. The
 * setting is filled from the environment on first use unless set_network came first, and a mutex
 * guards it. local_lan_ip asks the system for a route on each call, so a changed network shows at
 * once.
 */
#include "server/cast/network.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/cloexec_socket.hpp"
#include "server/api/cast.hpp"

namespace korvel_server::cast {
namespace {

namespace asio = boost::asio;

std::mutex network_mutex;
// Empty until the first network() or set_network() call; touch it only under network_mutex.
std::optional<Network> current;

// The match is exact: "off" and "0" switch off, while "OFF", an empty value or an unset variable
// leave the feature on.
bool switched_off(const char* name) {
  const char* value = std::getenv(name);
  return value && (std::string_view(value) == "off" || std::string_view(value) == "0");
}

}  // namespace

Network network_from_environment() {
  Network n;
  n.global_broadcast = !switched_off("KORVEL_CAST_BROADCAST");
  n.sweep = !switched_off("KORVEL_CAST_SWEEP");
  if (const char* probe = std::getenv("KORVEL_CAST_PROBE"); probe && *probe) n.probe_address = probe;
  if (const char* port = std::getenv("KORVEL_CAST_DISCOVERY_PORT"); port && *port) {
    std::uint16_t value = 0;
    std::string_view text(port);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number from 1 to 65535; "0", "70000" and "5000x" all keep the
    // default port.
    if (ec == std::errc() && end == text.data() + text.size() && value != 0) n.discovery_port = value;
  }
  return n;
}

Network network() {
  std::lock_guard lock(network_mutex);
  if (!current) current = network_from_environment();
  // Handing out a copy lets a running discovery keep its values while set_network replaces them.
  return *current;
}

void set_network(Network n) {
  std::lock_guard lock(network_mutex);
  current = std::move(n);
}

std::optional<std::string> local_lan_ip() {
  const std::string probe = network().probe_address;
  boost::system::error_code ec;
  auto target = asio::ip::make_address_v4(probe, ec);
  if (ec) return std::nullopt;
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  ec = korvel_platform::open_cloexec(socket, asio::ip::udp::v4());
  if (ec) return std::nullopt;
  socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) return std::nullopt;
  // Connecting a UDP socket sends nothing: it only makes the system choose the route.
  socket.connect({target, 80}, ec);
  if (ec) return std::nullopt;
  auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  return local.address().to_v4().to_string();
}

std::string rewrite_loopback_url(std::string_view url) { return api::rewrite_loopback(url, local_lan_ip()); }

}  // namespace korvel_server::cast
