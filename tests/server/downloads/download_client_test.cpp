/*
 * Checks the HTTP client that upstream_client builds for a download out of a video's own headers.
 * The first test builds clients and reads their defaults back without sending a request. The
 * second sends a real request to a fixture server on the loopback and expects the client itself to
 * refuse it, with the fixture as witness that nothing arrived.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "parser/net/http_client.hpp"
#include "server/downloads/download.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_server::download {
namespace {

namespace http_client = korvel_parser::http_client;

TEST(DownloadClient, TheVideosValidHeadersBecomeItsDefaults) {
  const std::map<std::string, std::string> headers = {
      {"Referer", "https://site.example/watch/1"},
      {"User-Agent", "SiteAgent/1.0"},
      {"X-Bytes", "caf\xc3\xa9\tok"},            // bytes from 128 and tabs pass
      {"X-Split", "a\r\nInjected: yes"},         // a line break would start a header of its own
      {"X-Delete", "a\x7f"},
      {"Bad Name", "v"},
      {"", "v"},
  };
  auto client = upstream_client(headers);
  ASSERT_TRUE(client) << client.error().full();
  EXPECT_EQ(client->user_agent(), "SiteAgent/1.0");
  const auto& defaults = client->default_headers();
  EXPECT_EQ(http_client::find_header(defaults, "accept"), "*/*");
  EXPECT_EQ(http_client::find_header(defaults, "referer"), "https://site.example/watch/1");
  EXPECT_EQ(http_client::find_header(defaults, "user-agent"), "SiteAgent/1.0");
  EXPECT_EQ(http_client::find_header(defaults, "x-bytes"), "caf\xc3\xa9\tok");
  // "injected" is looked up beside "x-split" because a value with a line break must be dropped
  // whole, not cut into two headers.
  for (std::string_view dropped : {"x-split", "injected", "x-delete", "bad name", ""})
    EXPECT_FALSE(http_client::find_header(defaults, dropped).has_value()) << dropped;
  // The browser-like extras of the shared client are not sent to media hosts.
  EXPECT_FALSE(http_client::find_header(defaults, "sec-fetch-mode").has_value());

  // Without a User-Agent among the headers, the shared default takes its place.
  auto plain = upstream_client({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->user_agent(), http_client::default_user_agent);
}

TEST(DownloadClient, RefusesTheLoopback) {
  korvel_test::FixtureServer local;
  local.on("GET", "/seg.ts", korvel_test::FixtureResponse::text("x", "video/mp2t"));
  auto client = upstream_client({});
  ASSERT_TRUE(client);
  auto got = http_client::block_on(client->get(local.base_url() + "/seg.ts"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().full().find("connection to 127.0.0.1 not allowed: not a public address"), std::string::npos)
      << got.error().full();
  // The error alone would not show whether the request had gone out; the fixture's empty list
  // does.
  EXPECT_EQ(local.requests().size(), 0u);
}

}  // namespace
}  // namespace korvel_server::download
