// Where casting looks for receivers and how it learns the machine's own address on the local
// network. All of it sits behind one setting, so that tests turn the global broadcast off, name
// the address the LAN probe uses and the discovery port their fake receivers listen on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel_server::cast {

struct Network {
  // The datagram to 255.255.255.255.
  bool global_broadcast = true;
  // The datagrams to the /24 broadcast and to every other host of the LAN address's /24.
  bool sweep = true;
  std::uint16_t discovery_port = 50656;
  // The address a UDP socket is "connected" to so that the system picks the route and the local
  // address; nothing is sent to it. Any routable address outside the local network serves.
  std::string probe_address = "1.1.1.1";
  // How long discovery listens for replies once the datagrams are out.
  std::chrono::milliseconds listen{2000};
};

// The setting in force: the one set last, else the one read from the environment at first use
// (KORVEL_CAST_BROADCAST=off, KORVEL_CAST_SWEEP=off, KORVEL_CAST_PROBE, KORVEL_CAST_DISCOVERY_PORT).
Network network();
void set_network(Network network);
Network network_from_environment();

// The IPv4 address this machine uses towards the probe address, as dotted text; none without a route.
std::optional<std::string> local_lan_ip();

// Every "127.0.0.1" in `url` replaced by the LAN address; the URL unchanged when there is none.
std::string rewrite_loopback_url(std::string_view url);

}  // namespace korvel_server::cast
