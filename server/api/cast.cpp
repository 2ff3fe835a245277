/*
 * Builds the JSON answers for cast devices and rewrites local stream addresses so that another
 * device on the network can reach them.
 */
#include "server/api/cast.hpp"

namespace korvel_server::api {

using korvel_core::json::Value;

Value cast_device(std::string_view addr, std::string_view name, std::uint64_t port) {
  return Value::object().set("addr", addr).set("name", name).set("port", port);
}

Value device_list_answer(std::vector<Value> devices) {
  return Value::object().set("devices", Value(std::move(devices)));
}

std::string rewrite_loopback(std::string_view url, const std::optional<std::string>& lan_addr) {
  if (!lan_addr) return std::string(url);
  static constexpr std::string_view loopback = "127.0.0.1";
  std::string out;
  // Only a first guess at the size; the string grows if the LAN address is longer than the
  // loopback text.
  out.reserve(url.size());
  for (std::size_t at = 0;;) {
    const std::size_t hit = url.find(loopback, at);
    if (hit == std::string_view::npos) {
      out.append(url.substr(at));
      return out;
    }
    out.append(url.substr(at, hit - at));
    out.append(*lan_addr);
    // Continues behind the match in the source text, so inserted text is never searched again: a
    // hit at 7 resumes at 16.
    at = hit + loopback.size();
  }
}

std::vector<std::string> cast_lan_url(std::span<const std::string> subs, const std::optional<std::string>& lan_addr) {
  std::vector<std::string> out;
  out.reserve(subs.size());
  for (const std::string& url : subs) out.push_back(rewrite_loopback(url, lan_addr));
  return out;
}

}  // namespace korvel_server::api
