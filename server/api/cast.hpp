// Bodies and answers of the casting routes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace korvel_server::api {

// Connect to one receiver.
struct ConnectBody {
  std::string addr;
  std::optional<std::string> name;   // "TV" when absent
  std::optional<std::uint16_t> port;  // 50655 when absent

  bool operator==(const ConnectBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConnectBody, (), (addr, name, port))

namespace cast {

// Make the connected receiver play one stream.
struct PlayBody {
  std::string url;  // on the local server
  std::string title;
  std::vector<std::string> subs;  // subtitle tracks on the local server
  double position = 0;  // seconds
  bool hls = false;     // `url` is an HLS playlist

  bool operator==(const PlayBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlayBody, (), (url, title, subs, position, hls))
constexpr korvel_core::json::RecordOptions json_options(const PlayBody*) {
  return {.defaults = "title subs position hls"};
}

// One command to the connected receiver: "pause", "resume", "seek" or "stop".
struct ControlBody {
  std::string action;
  std::optional<double> position;  // target of "seek"

  bool operator==(const ControlBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ControlBody, (), (action, position))
constexpr korvel_core::json::RecordOptions json_options(const ControlBody*) { return {.defaults = "position"}; }

}  // namespace cast

inline constexpr std::uint16_t default_cast_port = 50655;

// One receiver found by discovery: {"addr","name","port"}.
korvel_core::json::Value cast_device(std::string_view addr, std::string_view name, std::uint64_t port);

// {"devices":[...]}
korvel_core::json::Value device_list_answer(std::vector<korvel_core::json::Value> devices);

// Every "127.0.0.1" in `url` replaced by the LAN address; unchanged when there is none.
std::string rewrite_loopback(std::string_view url, const std::optional<std::string>& lan_addr);

// The subtitle addresses of a cast request made reachable from the receiver, same order.
std::vector<std::string> cast_lan_url(std::span<const std::string> subs, const std::optional<std::string>& lan_addr);

}  // namespace korvel_server::api
