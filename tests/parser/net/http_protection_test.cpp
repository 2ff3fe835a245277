/*
 * Checks the rules that tell a protection page from a real answer, and the text made from a status
 * code, by calling the functions directly with no server or client. The two page rules are driven
 * by tables: a row holds the inputs and the expected verdict, and a loop runs the rows. A failed
 * row prints its inputs and does not stop the rows after it. Page bodies are built to an exact
 * byte count, so the size limit can be tested on both sides.
 */
#include "parser/net/http_protection.hpp"
#include "parser/net/http_status.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvel_parser::http_client;

// The fixed markup takes 27 bytes and blanks fill the rest. A size smaller than markup plus marker
// would cut the marker off; at size 100 there is room for 73 bytes of it.
std::string script_page(std::size_t size, std::string_view marker = "") {
  std::string page = "<html><script>go()</script>";
  page += marker;
  page.resize(size, ' ');
  return page;
}

TEST(AnubisChallenge, NeedsStatusMarkerScriptAndSmallPage) {
  struct Case {
    std::uint16_t status;
    std::string server, set_cookie, body;
    bool challenge;
  };
  // Rows with "nginx" leave the cookie or the body as the sole source of a marker. The last row
  // shows that the closing script tag must be in lower case, though the server name may be in any
  // case.
  const Case cases[] = {
      {200, "Anubis", "", script_page(2000), true},
      {200, "ANUBIS", "", script_page(2000), true},
      {401, "anubis", "", script_page(100), true},
      {403, "anubis", "", script_page(100), true},
      {412, "anubis", "", script_page(100), true},
      {503, "anubis", "", script_page(100), false},
      {404, "anubis", "", script_page(100), false},
      {200, "anubis/1.0", "", script_page(100), false},  // the whole value must be the name
      {200, " anubis", "", script_page(100), false},
      {200, "nginx", "techaro.lol-anubis-auth=x; Domain=within.website", script_page(100), true},
      {200, "nginx", "session=1", script_page(100, "<img src=\"/.within.website/x/cmd/anubis/pensive.webp\">"), true},
      {200, "nginx", "", script_page(100, "within.website-x-cmd-anubis-auth"), true},
      {200, "nginx", "", script_page(100, "within.website"), false},  // the bare domain counts only in cookies
      {200, "nginx", "", script_page(100, "/.WITHIN.WEBSITE/"), false},
      {200, "nginx", "", script_page(2000), false},
      {200, "anubis", "", std::string(100, 'x'), false},          // no script
      {200, "anubis", "", script_page(16383), true},
      {200, "anubis", "", script_page(16384), false},             // 16384 bytes is a real page
      {200, "anubis", "", "<script></SCRIPT>", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_anubis_challenge(c.status, c.server, c.set_cookie, c.body), c.challenge)
        << c.status << " [" << c.server << "] [" << c.set_cookie << "] " << c.body.substr(0, 80) << " ("
        << c.body.size() << " bytes)";
}

TEST(DdosWall, CloudflareOrDdosGuardWith403OrClose) {
  struct Case {
    std::uint16_t status;
    // An empty optional stands for a header that was not sent.
    std::optional<std::string_view> server, connection;
    bool wall;
  };
  // The server must match a name in full, ignoring case, and then either a 403 or "close" is
  // enough. So 503 with "CLOSE" is a wall, and 200 with "keep-alive" is not.
  const Case cases[] = {
      {403, "cloudflare", std::nullopt, true},
      {403, "Cloudflare", std::nullopt, true},
      {403, "DDoS-Guard", std::nullopt, true},
      {200, "ddos-guard", "close", true},
      {200, "ddos-guard", "Close", true},
      {503, "cloudflare", "CLOSE", true},
      {200, "cloudflare", "keep-alive", false},
      {200, "cloudflare", std::nullopt, false},
      {403, "cloudflare-nginx", std::nullopt, false},
      {403, " cloudflare", std::nullopt, false},
      {403, "nginx", std::nullopt, false},
      {403, std::nullopt, "close", false},
      {200, "cloudflare", " close", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_ddos_wall(c.status, c.server, c.connection), c.wall)
        << c.status << " " << c.server.value_or("-") << " " << c.connection.value_or("-");
}

TEST(StatusText, CodeAndRegisteredPhrase) {
  EXPECT_EQ(status_with_reason(200), "200 OK");
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  // A code without a registered phrase still yields a text, so callers can put it in a message
  // unchecked.
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
  EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

}  // namespace
