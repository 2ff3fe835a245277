// Which addresses the media proxies may reach: by the URL before fetching, by the numeric
// address when connecting.
#include <gtest/gtest.h>

#include "server/media/stream_target.hpp"

namespace korvel_server::stream {
namespace {

namespace url = korvel_parser::url;

// Checks the two gates that keep media fetching away from private hosts: one works on a parsed
// URL, the other on the textual address of a connection. Both tests walk a table of inputs paired
// with the expected verdict, where true means the target may be reached. The pairs at the edges of
// a range pin its exact limits, so a change to a mask in the implementation shows up as one named
// row.
TEST(StreamTarget, UrlsByTheirSchemeAndHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://cdn.example.com/v.m3u8", true},
      {"http://203.0.113.10:8080/a.ts", true},  // documentation ranges are not refused
      {"http://192.0.2.1/", true},
      {"http://198.51.100.7/", true},
      {"http://8.8.8.8/", true},
      {"http://[2001:db8::1]/", true},
      {"ftp://cdn.example.com/a", false},
      {"file:///etc/passwd", false},
      {"data:video/mp4;base64,AAAA", false},
      {"http://localhost:10300/api/health", false},
      {"http://LOCALHOST/", false},
      {"http://localhost./", false},
      {"http://printer.local/", false},
      {"http://127.0.0.1/", false},
      {"http://127.1.2.3/", false},
      {"http://2130706433/", false},  // 127.0.0.1 as one number
      {"http://0x7f.1/", false},
      {"http://10.0.0.1/", false},
      {"http://172.16.0.1/", false},
      {"http://172.31.255.255/", false},
      {"http://172.32.0.1/", true},
      {"http://192.168.1.1/", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://0.0.0.0/", false},
      {"http://0.1.2.3/", false},
      {"http://100.64.0.1/", false},
      {"http://100.127.255.255/", false},
      {"http://100.128.0.1/", true},
      {"http://[::]/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::ffff:10.1.1.1]/", false},
      {"http://[::ffff:8.8.8.8]/", true},
      {"http://[::127.0.0.1]/", false},
      {"http://[fc00::1]/", false},
      {"http://[fd12:3456::1]/", false},
      {"http://[fe80::1]/", false},
      {"http://[febf::1]/", false},
      {"http://[fec0::1]/", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // The refused rows must parse too: the verdict has to come from is_public_target, not from a
    // parse failure.
    auto parsed = url::parse_web_url(text);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(is_public_target(*parsed), expected);
  }
}

TEST(StreamTarget, ConnectedAddressesAsTheSocketLayerWritesThem) {
  // IPv4-mapped IPv6 text is judged by the IPv4 address inside it, and brackets around IPv6 are
  // accepted. Anything that is not a complete numeric address, such as a host name, 1.2.3 or empty
  // text, is refused.
  const std::pair<const char*, bool> cases[] = {
      {"203.0.113.10", true},
      {"93.184.216.34", true},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"10.255.255.255", false},
      {"100.64.1.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.1", false},
      {"::ffff:203.0.113.10", true},
      {"::1", false},
      {"::", false},
      {"fe80::1%2", false},  // not something inet_ntop writes: refused as unreadable
      {"fe80::abcd", false},
      {"fd00::1", false},
      {"2001:db8::10", true},
      {"[::1]", false},
      {"[2001:db8::10]", true},
      {"", false},
      {"example.com", false},
      {"1.2.3", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_public_address(text), expected);
  }
}

}  // namespace
}  // namespace korvel_server::stream
