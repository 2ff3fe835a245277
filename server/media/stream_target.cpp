#include "server/media/stream_target.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvel_server::stream {
namespace {

bool public_v4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)         // 0.0.0.0/8: "this network", 0.0.0.0 itself included
           || in(0x0A000000, 8)      // 10.0.0.0/8
           || in(0x64400000, 10)     // 100.64.0.0/10, carrier-grade NAT
           || in(0x7F000000, 8)      // 127.0.0.0/8
           || in(0xA9FE0000, 16)     // 169.254.0.0/16
           || in(0xAC100000, 12)     // 172.16.0.0/12
           || in(0xC0A80000, 16));   // 192.168.0.0/16
}

bool public_v6(const std::array<unsigned char, 16>& b) {
  bool first_ten_zero = true;
  for (int i = 0; i < 10; ++i) first_ten_zero = first_ten_zero && b[i] == 0;
  auto v4 = [&b] {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  };
  if (first_ten_zero && b[10] == 0xFF && b[11] == 0xFF) return public_v4(v4());  // ::ffff:a.b.c.d
  if (first_ten_zero && b[10] == 0 && b[11] == 0) {
    // ::, ::1 and the old IPv4-compatible form ::a.b.c.d
    std::uint32_t low = v4();
    if (low <= 1) return false;
    return public_v4(low);
  }
  if ((b[0] & 0xFE) == 0xFC) return false;                     // fc00::/7, unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;     // fe80::/10, link local
  return true;
}

bool domain_is_local(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // "localhost." is the same name
  return host == "localhost" || host.ends_with(".local");
}

}  // namespace

bool is_public_address(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (address.empty() || address.size() > 63) return false;
  std::string text(address);
  if (text.find(':') != std::string::npos) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return false;
    return public_v6(bytes);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  return public_v4(ntohl(v4.s_addr));
}

bool is_public_target(const korvel_parser::url::WebUrl& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!url.host || url.host->empty()) return false;
  std::string_view host = *url.host;
  if (host.front() == '[') return is_public_address(host);
  // The parser writes every IPv4 form (hex, octal, a single number) in dotted decimal, so a host
  // made of digits and dots is an address, anything else a domain.
  bool numeric = host.find_first_not_of("0123456789.") == std::string_view::npos;
  if (numeric) return is_public_address(host);
  return !domain_is_local(host);
}

}  // namespace korvel_server::stream
