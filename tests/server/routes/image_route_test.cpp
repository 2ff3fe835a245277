// GET /api/img: the image proxy's answers, and its cache in front of the upstream.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/server/media/stream_harness.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test::stream {
namespace {

// Sends picture addresses through the image proxy, first ones it refuses and then ones it fetches
// from fixture servers. The helper reuses the stream harness's encoding: it keeps what follows the
// first "u=" of a target built by part_target, so both kinds of target escape an address alike.
// The second test sets up the origin's answers before it starts the proxy, and the servers' own
// request counts then show what came from the cache and what was not fetched at all.
std::string img_target(std::string_view address) {
  std::string target = part_target(0, address);
  return "/api/img?u=" + target.substr(target.find("u=") + 2);
}

TEST(ImageRoute, RefusedAddresses) {
  ProxyServer proxy;
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // An empty `u` answers exactly like an absent one. The statuses tell the refusals apart: 400 for
  // an address that cannot be used, 404 for a known placeholder picture, 403 for a private network
  // target.
  const Case cases[] = {
      {"/api/img", 400, R"({"detail":"","error":"missing `u`","status":400})"},
      {"/api/img?u=", 400, R"({"detail":"","error":"missing `u`","status":400})"},
      {img_target("/assets/poster.jpg"), 400, R"({"detail":"/assets/poster.jpg","error":"bad `u`","status":400})"},
      {img_target("https://exa mple.com/p.jpg"), 400, R"({"detail":"https://exa mple.com/p.jpg","error":"bad `u`","status":400})"},
      {img_target("https://shikimori.example/assets/globals/missing_original.jpg"), 404,
       R"({"detail":"https://shikimori.example/assets/globals/missing_original.jpg","error":"placeholder image","status":404})"},
      {img_target("http://192.168.1.1/router.png"), 403,
       R"({"detail":"http://192.168.1.1/router.png","error":"target not allowed","status":403})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = proxy.get(c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // Refusals carry the header too, not just relayed pictures.
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  }
  // The debug log is not the image proxy's business.
  EXPECT_EQ(proxy.state()->debug.len(), 0u);
}

TEST(ImageRouteNetns, ImagesAreRelayedAndCached) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  // Has an address of its own, apart from the origin's, and serves as the target of the redirect
  // below.
  FixtureServer local;
  // The 8 signature bytes and 5000 more make a body of 5008, the content-length expected later.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p');
  origin.on("GET", "/poster.png", [&](const FixtureRequest&) {
    FixtureResponse r;
    r.body = png;  // no Content-Type: told by the bytes
    return r;
  });
  // The mixed-case type comes back as "image/jpeg".
  origin.on("GET", "/poster.jpg", FixtureResponse::text("\xFF\xD8\xFF\xE0 jpeg", "image/JPEG"));
  origin.on("GET", "/gone.jpg", FixtureResponse::with_status(404, "gone"));
  origin.on("GET", "/page.jpg", FixtureResponse::text("<html>login</html>", "text/html"));
  // 8 * 1024 * 1024 + 1 is 8388609 bytes, one more than 8 MiB.
  origin.on("GET", "/huge.jpg", FixtureResponse::text(std::string(8 * 1024 * 1024 + 1, 'j'), "image/jpeg"));
  // A chunked answer announces no total length, so the size shows only while the nine pieces of 1
  // MiB are being read.
  origin.on("GET", "/huge-chunked.jpg", [](const FixtureRequest&) {
    auto r = FixtureResponse::text(std::string(9 * 1024 * 1024, 'j'), "image/jpeg");
    r.chunked = true;
    r.piece_size = 1 << 20;
    return r;
  });
  origin.on("GET", "/to-local.jpg", FixtureResponse::redirect(302, local.base_url() + "/x.jpg"));
  ProxyServer proxy;

  std::string poster = origin.base_url() + "/poster.png";
  // Both rounds make the same checks, so a cached answer has to keep the type and the headers as
  // well as the bytes.
  for (int i = 0; i < 2; ++i) {
    auto res = proxy.get(img_target(poster));
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, png);
    EXPECT_EQ(res.header("content-type"), "image/png");
    EXPECT_EQ(res.header("content-length"), std::to_string(png.size()));
    EXPECT_EQ(res.header("cache-control"), "public, max-age=86400");
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(res.header("content-security-policy"), "sandbox");
  }
  EXPECT_EQ(origin.count("/poster.png"), 1u) << "the second answer should come from the cache";

  auto res = proxy.get(img_target(origin.base_url() + "/poster.jpg"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "image/jpeg");

  struct Case {
    std::string path;
    std::string error;
  };
  const Case failures[] = {
      {"/gone.jpg", "upstream error"},       {"/page.jpg", "not an image"},
      {"/huge.jpg", "image too large"},      {"/huge-chunked.jpg", "image too large"},
      {"/to-local.jpg", "image fetch failed"},
  };
  // Every upstream failure becomes a 502, even where the origin itself said 404 or sent a 200 with
  // a web page; the error text tells them apart.
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    res = proxy.get(img_target(origin.base_url() + c.path));
    EXPECT_EQ(res.status, 502);
    EXPECT_NE(res.body.find(fmt::format(R"("error":"{}")", c.error)), std::string::npos) << res.body;
  }
  // The redirect was refused before its target was contacted, not after the answer came in.
  EXPECT_EQ(local.requests().size(), 0u);
  res = proxy.get(img_target(origin.base_url() + "/gone.jpg"));
  EXPECT_EQ(res.body, fmt::format(R"({{"detail":"404 Not Found for {}/gone.jpg","error":"upstream error","status":502}})",
                                  origin.base_url()));
  // Failures are not cached.
  EXPECT_EQ(origin.count("/gone.jpg"), 2u);

  // Nobody listening.
  std::string closed;
  {
    // The inner block ends this server before the request is made; its address has to be copied
    // out first.
    FixtureServer gone(upstream_b);
    closed = gone.base_url() + "/p.png";
  }
  res = proxy.get(img_target(closed));
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.body.find(R"("error":"image fetch failed")"), std::string::npos) << res.body;
}

}  // namespace
}  // namespace korvel_test::stream
