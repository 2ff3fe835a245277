// Browser-compatible URL parsing: host normalisation, serialisation, failures and references.
#include <gtest/gtest.h>

#include "parser/net/whatwg_url.hpp"

namespace korvel_parser::url {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: the parse fails
  const char* host;  // nullptr: no host
};

TEST(WhatwgUrl, ParsesAndSerialisesAsBrowsersDo) {
  const Case cases[] = {
      {"HTTP://Example.ORG", "http://example.org/", "example.org"},
      {"http://EXAMPLE.com:80/a", "http://example.com/a", "example.com"},
      {"https://ex.com:443/", "https://ex.com/", "ex.com"},
      {"https://ex.com:08443", "https://ex.com:8443/", "ex.com"},
      {"http://example.com:/", "http://example.com/", "example.com"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/", "host"},
      {"http://a@b@host/", "http://a%40b@host/", "host"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.01/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://1.2.3.4./", "http://1.2.3.4/", "1.2.3.4"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/", "[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
      {"http://räksmörgås.se/", "http://xn--rksmrgs-5wao1o.se/", "xn--rksmrgs-5wao1o.se"},
      {"http://Bücher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://ex%41mple.com/", "http://example.com/", "example.com"},
      {"http:///example.com/", "http://example.com/", "example.com"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c", "example.com"},
      {"http://example.com/%2e%2E/x", "http://example.com/x", "example.com"},
      {"http://example.com/a/..", "http://example.com/", "example.com"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f", "example.com"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27", "example.com"},
      {"http://example.com/п", "http://example.com/%D0%BF", "example.com"},
      {" \t http://exa\nmple.com/\n ", "http://example.com/", "example.com"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", nullptr},
      {"data:text/plain,hi there", "data:text/plain,hi there", nullptr},
      {"ftp://files.example.org/", "ftp://files.example.org/", "files.example.org"},
      {"non-special://Host/P", "non-special://Host/P", "Host"},
      {"file:///C:/x", "file:///C:/x", ""},
      {"file://localhost/etc", "file:///etc", ""},
      {"//example.com/x", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"example.com", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"http://user@/", nullptr, nullptr},
      {"http://host:99999/", nullptr, nullptr},
      {"http://host:8a/", nullptr, nullptr},
      {"http://a b/", nullptr, nullptr},
      {"http://a<b/", nullptr, nullptr},
      {"http://a%25b/", nullptr, nullptr},
      {"http://192.168.0.257/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[::1::]/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_web_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url) << url.error().full();
    EXPECT_EQ(url->href(), c.href);
    if (c.host) {
      ASSERT_TRUE(url->host);
      EXPECT_EQ(*url->host, c.host);
    } else {
      EXPECT_FALSE(url->host);
    }
  }
}

TEST(WhatwgUrl, FailuresSayWhatDidNotParse) {
  EXPECT_EQ(parse_web_url("/x").error().message(), "relative URL without a base");
  EXPECT_EQ(parse_web_url("http://").error().message(), "empty host");
  EXPECT_EQ(parse_web_url("http://a:70000/").error().message(), "invalid port number");
  EXPECT_EQ(parse_web_url("http://a^b/").error().message(), "invalid domain character");
  EXPECT_EQ(parse_web_url("http://300.1.1.1/").error().message(), "invalid IPv4 address");
  EXPECT_EQ(parse_web_url("http://[1::2::3]/").error().message(), "invalid IPv6 address");
}

TEST(WhatwgUrl, ResolvesReferencesAgainstABase) {
  auto base = parse_web_url("http://example.com/a/b/c.m3u8?token=1#t");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"seg1.ts", "http://example.com/a/b/seg1.ts"},
      {"../x.ts", "http://example.com/a/x.ts"},
      {"/root.ts", "http://example.com/root.ts"},
      {"//cdn.example.net/y.ts", "http://cdn.example.net/y.ts"},
      {"https://other/z", "https://other/z"},
      {"?q=1", "http://example.com/a/b/c.m3u8?q=1"},
      {"#f", "http://example.com/a/b/c.m3u8?token=1#f"},
      {"", "http://example.com/a/b/c.m3u8?token=1"},
      {"seg 2.ts", "http://example.com/a/b/seg%202.ts"},
      {"http:seg3.ts", "http://example.com/a/b/seg3.ts"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto url = parse_web_url(reference, &*base);
    ASSERT_TRUE(url) << url.error().full();
    EXPECT_EQ(url->href(), expected);
  }
}

TEST(WhatwgUrl, HostOfUrlIsTheSerialisedNonEmptyHost) {
  EXPECT_EQ(host_of_url("HTTPS://CDN.Example.COM:8443/v.m3u8"), "cdn.example.com");
  EXPECT_EQ(host_of_url("http://[::FFFF:1.2.3.4]/"), "[::ffff:102:304]");
  EXPECT_EQ(host_of_url("data:video/mp4;base64,AAAA"), std::nullopt);
  EXPECT_EQ(host_of_url("file:///tmp/x"), std::nullopt);
  EXPECT_EQ(host_of_url("not a url"), std::nullopt);
}

}  // namespace
}  // namespace korvel_parser::url
