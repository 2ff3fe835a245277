// Finding receivers on the local network: one UDP datagram by broadcast and to every other
// host of the LAN address's /24, then two seconds of listening for their replies.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"

namespace korvel_server::cast {

inline constexpr std::string_view discovery_datagram = "KORVEL_DISCOVER";
inline constexpr std::size_t max_reply_datagram = 2048;

// The device a reply datagram announces, {"addr","name","port"}; none for a reply without a
// text "name" or one that is not a JSON object.
std::optional<korvel_core::json::Value> device_of_reply(std::string_view sender, std::string_view datagram);

// {"devices":[...]}, one device per sender address; never fails.
boost::asio::awaitable<korvel_core::json::Value> discover();

}  // namespace korvel_server::cast
