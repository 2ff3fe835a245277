// The stream proxy's routes through the real route table: refusals, the allowed hosts of each
// video, playlists rewritten on the way, ranges and media relayed, subtitle tracks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "server/http/connection_limits.hpp"
#include "tests/server/media/stream_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_server.hpp"

namespace korvel_test::stream {
namespace {

using korvel_parser::StreamKind;
using korvel_parser::Subtitle;

// Writes the keys in the order the routes do: detail, error, status. The texts go in unescaped, so
// pass only texts that need no JSON escaping. `error_json(404, "video not found", "7")` gives
// `{"detail":"7","error":"video not found","status":404}`.
std::string error_json(int status, std::string_view error, std::string_view detail) {
  return fmt::format(R"({{"detail":"{}","error":"{}","status":{}}})", detail, error, status);
}

// --- refusals that need no upstream ----------------------------------------------------------

TEST(StreamRoutes, UnknownVideosAndMalformedIds) {
  ProxyServer proxy;
  proxy.add(video_at("https://media.example/v/master.m3u8"));  // id 0
  struct Case {
    std::string target;
    int status;
    std::string body;  // empty: only the status is checked
  };
  // Ids are unsigned 32-bit numbers. 4294967295 is the largest and is merely unknown, so 404;
  // 4294967296 does not fit and is malformed, so 400, like letters and a minus sign.
  const Case cases[] = {
      {"/api/stream/7", 404, error_json(404, "video not found", "7")},
      {"/api/stream/4294967295", 404, error_json(404, "video not found", "4294967295")},
      // The lookup comes before the query is looked at.
      {"/api/stream/7/p", 404, error_json(404, "video not found", "7")},
      {"/api/stream/7/p?u=http%3A%2F%2F127.0.0.1%2F", 404, error_json(404, "video not found", "7")},
      {"/api/stream/7/subs/0", 404, error_json(404, "video not found", "7")},
      {"/api/stream/4294967296", 400, ""},
      {"/api/stream/abc", 400, ""},
      {"/api/stream/-1/p", 400, ""},
      {"/api/stream/0/subs/-1", 400, ""},
      {"/api/stream/0/subs/x", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = proxy.get(c.target);
    EXPECT_EQ(res.status, c.status);
    // The two protective headers have to be on refusals as well, including those where the id
    // could not be parsed.
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(res.header("content-security-policy"), "sandbox");
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.header("content-type"), "application/json");
    }
  }
}

// The order is: `u` present, `u` well formed, address public, host allowed for this video. The
// first two give 400 and leave no event; the last two give 403 and record one.
TEST(StreamRoutes, PartAddressesAreCheckedInOrder) {
  ProxyServer proxy;
  auto id = proxy.add(video_at("https://media.example/v/master.m3u8"));
  // The targets below have id 0 written into them, so a different id would make the rows
  // meaningless.
  ASSERT_EQ(id, 0u);
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string event;  // the "stream.blocked" payload, or empty for none
  };
  const Case cases[] = {
      {"/api/stream/0/p", 400, error_json(400, "missing `u`", ""), ""},
      {"/api/stream/0/p?x=1", 400, error_json(400, "missing `u`", ""), ""},
      {"/api/stream/0/p?u=HTTPS%3A%2F%2Fmedia.example%2Fa.ts", 400,
       error_json(400, "bad `u`", "HTTPS://media.example/a.ts"), ""},
      {"/api/stream/0/p?u=ftp%3A%2F%2Fmedia.example%2Fa.ts", 400, error_json(400, "bad `u`", "ftp://media.example/a.ts"),
       ""},
      {"/api/stream/0/p?u=http%3A%2F%2Fa+b%2F", 400, error_json(400, "bad `u`", "http://a b/"), ""},
      {"/api/stream/0/p?u=http%3A%2F%2F127.0.0.1%3A10300%2Fapi%2Fhealth", 403,
       error_json(403, "target not allowed", "http://127.0.0.1:10300/api/health"),
       "disallowed target http://127.0.0.1:10300/api/health"},
      {"/api/stream/0/p?u=http%3A%2F%2F10.0.0.1%2Fa.ts", 403, error_json(403, "target not allowed", "http://10.0.0.1/a.ts"),
       "disallowed target http://10.0.0.1/a.ts"},
      {"/api/stream/0/p?u=http%3A%2F%2Flocalhost%2Fa.ts", 403,
       error_json(403, "target not allowed", "http://localhost/a.ts"), "disallowed target http://localhost/a.ts"},
      {"/api/stream/0/p?u=http%3A%2F%2F%5B%3A%3Affff%3A127.0.0.1%5D%2F", 403,
       error_json(403, "target not allowed", "http://[::ffff:127.0.0.1]/"), "disallowed target http://[::ffff:127.0.0.1]/"},
      {"/api/stream/0/p?u=https%3A%2F%2FCDN.example%2Fa.ts", 403,
       error_json(403, "host not allowed for this video", "cdn.example"),
       "foreign host `cdn.example` for video 0: https://CDN.example/a.ts"},
      // The last of repeated parameters counts.
      {"/api/stream/0/p?u=https%3A%2F%2Fmedia.example%2Fa.ts&u=http%3A%2F%2F10.0.0.2%2F", 403,
       error_json(403, "target not allowed", "http://10.0.0.2/"), "disallowed target http://10.0.0.2/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // One proxy serves all rows and its events pile up, so the row is judged by the change in
    // their number.
    auto before = proxy.events("stream.blocked").size();
    auto res = proxy.get(c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    auto events = proxy.events("stream.blocked");
    if (c.event.empty()) {
      EXPECT_EQ(events.size(), before);
    } else {
      // Stops the test if no event was added, since `back()` on an empty list is undefined.
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back(), c.event);
    }
  }
}

TEST(StreamRoutes, SubtitleIndexBeyondTheTracks) {
  ProxyServer proxy;
  auto video = video_at("https://media.example/v/master.m3u8");
  video.subtitles = {Subtitle{"https://media.example/ru.vtt", "Русские", "ru"},
                     Subtitle{"https://media.example/en.ass", "English", "en"}};
  auto id = proxy.add(video);
  // The video has tracks 0 and 1, so 2 is the first index past the end.
  auto res = proxy.get(fmt::format("/api/stream/{}/subs/2", id));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, error_json(404, "subtitle track not found", "2"));
  // This is 2^64 - 1, which still parses as an index, so the answer is 404 and not 400. Arithmetic
  // such as `index + 1` would wrap to 0, so the bound has to be tested on the index itself.
  res = proxy.get(fmt::format("/api/stream/{}/subs/18446744073709551615", id));
  EXPECT_EQ(res.body, error_json(404, "subtitle track not found", "18446744073709551615"));
}

TEST(StreamRoutes, ALoopbackUpstreamIsRefusedWhenConnecting) {
  // The video's own address is never tested by its text, but the connection is: nothing on the
  // machine itself is reached.
  FixtureServer upstream;
  upstream.on("GET", "/v.mp4", FixtureResponse::text("secret", "video/mp4"));
  ProxyServer proxy;
  auto id = proxy.add(video_at(upstream.base_url() + "/v.mp4", StreamKind::Direct));
  // The status is 502, not the 403 given for a `u` that names a loopback address: this refusal
  // happens while fetching.
  auto res = proxy.get(fmt::format("/api/stream/{}", id));
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.body.find(R"("error":"stream fetch failed")"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("not a public address"), std::string::npos) << res.body;
  // The file was never requested, so the refusal came before any HTTP was sent.
  EXPECT_EQ(upstream.count("/v.mp4"), 0u);
  auto errors = proxy.events("stream.error");
  ASSERT_EQ(errors.size(), 1u);
  // The event begins with the upstream URL, so a log reader can tell which address failed.
  EXPECT_TRUE(errors[0].starts_with(upstream.base_url() + "/v.mp4: ")) << errors[0];
}

// --- with public-looking upstreams -------------------------------------------------------------

TEST(StreamRoutesNetns, PlaylistsAreRewrittenAndTheirHostsAllowedPerVideo) {
  // Comes before the fixture servers, whose addresses must look public: as the loopback test
  // shows, the proxy will not connect to the machine's own address.
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  FixtureServer cdn(upstream_b);
  FixtureServer stranger(upstream_c);
  // The playlist mixes the two forms that need rewriting, a relative line and an absolute URI
  // inside a tag, and uses CRLF line ends. The second URI is on another server, which is how the
  // CDN becomes known to the video.
  std::string master = fmt::format(
      "#EXTM3U\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000\r\n"
      "720/index.m3u8\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"{}/audio.m3u8\"\r\n",
      cdn.base_url());
  origin.on("GET", "/v/master.m3u8", FixtureResponse::text(master, "application/vnd.apple.mpegurl"));
  origin.on("GET", "/v/720/index.m3u8",
            FixtureResponse::text("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:4,\nseg0.ts\n", "text/plain"));
  // The type has capitals on purpose; the relayed answer is expected in lower case.
  origin.on("GET", "/v/720/seg0.ts", FixtureResponse::text("segment-bytes", "Video/MP2T"));
  cdn.on("GET", "/audio.m3u8", FixtureResponse::text("#EXTM3U\n#EXTINF:4,\na0.aac\n", "audio/mpegurl"));
  cdn.on("GET", "/a0.aac", FixtureResponse::text("aac", ""));
  stranger.on("GET", "/x.ts", FixtureResponse::text("x", "video/mp2t"));

  ProxyServer proxy;
  auto id = proxy.add(video_at(origin.base_url() + "/v/master.m3u8"));
  // It has the same address as the first video, but its playlist is not fetched in this test. That
  // separates hosts allowed per video from hosts allowed per address.
  auto other = proxy.add(video_at(origin.base_url() + "/v/master.m3u8"));
  std::string cdn_audio = cdn.base_url() + "/audio.m3u8";

  // Before any playlist named it, the CDN is foreign to the video.
  EXPECT_EQ(proxy.get(part_target(id, cdn_audio)).status, 403);

  auto res = proxy.get(fmt::format("/api/stream/{}", id));
  ASSERT_EQ(res.status, 200) << res.body;
  // The origin as it looks inside `u`: the colons and slashes are percent-encoded, so the address
  // stays one query value.
  std::string a = fmt::format("http%3A%2F%2F{}%3A{}", upstream_a, origin.port());
  std::string b = fmt::format("http%3A%2F%2F{}%3A{}", upstream_b, cdn.port());
  // Line ends come out as LF. `720/index.m3u8` is resolved against `/v/master.m3u8`, giving
  // `/v/720/index.m3u8`, and is then encoded into a proxy address carrying the video's own id.
  EXPECT_EQ(res.body, fmt::format("#EXTM3U\n"
                                  "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                                  "/api/stream/{0}/p?u={1}%2Fv%2F720%2Findex.m3u8\n"
                                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"/api/stream/{0}/p?u={2}%2Faudio.m3u8\"\n",
                                  id, a, b));
  EXPECT_EQ(res.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(res.header("cache-control"), "no-store");
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(res.header("content-security-policy"), "sandbox");
  // A rewritten playlist differs in length from the upstream's, so byte ranges of the one would
  // not fit the other and none are offered.
  EXPECT_FALSE(res.header("accept-ranges"));

  // Now the CDN is allowed for this video, not for the other one.
  res = proxy.get(part_target(id, cdn_audio));
  ASSERT_EQ(res.status, 200) << res.body;
  // Playlists fetched as parts are rewritten too, so the player stays on the proxy at every level.
  EXPECT_EQ(res.body, fmt::format("#EXTM3U\n#EXTINF:4,\n/api/stream/{}/p?u={}%2Fa0.aac\n", id, b));
  res = proxy.get(part_target(other, cdn_audio));
  EXPECT_EQ(res.status, 403);
  // The detail is the host alone, without the port.
  EXPECT_EQ(res.body, error_json(403, "host not allowed for this video", upstream_b));

  // The variant, read as a playlist by its path though its type is text/plain.
  res = proxy.get(part_target(id, origin.base_url() + "/v/720/index.m3u8"));
  ASSERT_EQ(res.status, 200) << res.body;
  // The key's address is rewritten like a segment's. The origin has no `key.bin`; only the text of
  // the address matters here.
  EXPECT_EQ(res.body, fmt::format("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/api/stream/{0}/p?u={1}%2Fv%2F720%2Fkey.bin\"\n"
                                  "#EXTINF:4,\n/api/stream/{0}/p?u={1}%2Fv%2F720%2Fseg0.ts\n",
                                  id, a));

  // A segment: relayed with its type in lower case; one without a type gets the video kind's.
  res = proxy.get(part_target(id, origin.base_url() + "/v/720/seg0.ts"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "segment-bytes");
  EXPECT_EQ(res.header("content-type"), "video/mp2t");
  EXPECT_EQ(res.header("accept-ranges"), "bytes");
  // The 13 bytes of `segment-bytes`: a relayed part keeps its length, unlike a rewritten playlist.
  EXPECT_EQ(res.header("content-length"), "13");
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(res.header("content-security-policy"), "sandbox");
  res = proxy.get(part_target(id, cdn.base_url() + "/a0.aac"));
  ASSERT_EQ(res.status, 200);
  // The upstream sent an empty type, so the answer takes the one used for hls videos, whatever the
  // file's extension.
  EXPECT_EQ(res.header("content-type"), "video/mp2t");

  // A public host no playlist of the video named.
  res = proxy.get(part_target(id, stranger.base_url() + "/x.ts"));
  EXPECT_EQ(res.status, 403);
  // The refusal was made without contacting the host.
  EXPECT_EQ(stranger.count("/x.ts"), 0u);
}

TEST(StreamRoutesNetns, RangesPassThroughAndOnlyTheVideosHeadersGoUpstream) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  // 3000 bytes are positions 1000 to 3999 of a 4000-byte file, matching the Content-Range below.
  std::string tail(3000, 'v');
  origin.on("GET", "/e1.mp4", [&](const FixtureRequest& req) {
    // Any other range, or none, gets a 416, so a 206 proves that the page's Range arrived
    // unchanged.
    if (req.header("Range") == "bytes=1000-") {
      auto r = FixtureResponse::text(tail, "video/mp4")
                   .header("Content-Range", "bytes 1000-3999/4000")
                   .header("ETag", "\"abc\"")
                   .header("Set-Cookie", "s=1");
      r.status = 206;
      return r;
    }
    return FixtureResponse::with_status(416, "").header("Content-Range", "bytes */4000");
  });
  ProxyServer proxy;
  auto video = video_at(origin.base_url() + "/e1.mp4", StreamKind::Direct);
  // The first two headers must go upstream. The third holds a line break that would start a new
  // header if it were written out as it is, and the fourth has a space in its name.
  video.headers = {{"Referer", "https://player.example/"},
                   {"User-Agent", "VideoHostAgent/1.0"},
                   {"X-Bad", "a\r\nInjected: yes"},
                   {"Bad Name", "x"}};
  auto id = proxy.add(video);

  // The page sends four headers. Range is passed on; the cookie and If-Range are not, and the
  // video's Referer replaces the page's.
  auto res = proxy.get(fmt::format("/api/stream/{}", id),
                       "Range: bytes=1000-\r\nCookie: page=1\r\nIf-Range: \"abc\"\r\nReferer: http://127.0.0.1:10300/\r\n");
  ASSERT_EQ(res.status, 206) << res.body;
  EXPECT_EQ(res.body, tail);
  EXPECT_EQ(res.header("content-range"), "bytes 1000-3999/4000");
  // The length of the part sent, not of the 4000-byte file.
  EXPECT_EQ(res.header("content-length"), "3000");
  EXPECT_EQ(res.header("content-type"), "video/mp4");
  EXPECT_EQ(res.header("accept-ranges"), "bytes");
  // Both were in the upstream's answer; they stop at the proxy.
  EXPECT_FALSE(res.header("etag"));
  EXPECT_FALSE(res.header("set-cookie"));

  auto sent = origin.requests_to("/e1.mp4");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(sent[0].header("Referer"), "https://player.example/");
  EXPECT_EQ(sent[0].header("User-Agent"), "VideoHostAgent/1.0");
  // Neither the page nor the video named an Accept header, so this value is the proxy's own.
  EXPECT_EQ(sent[0].header("Accept"), "*/*");
  EXPECT_FALSE(sent[0].header("Cookie"));
  EXPECT_FALSE(sent[0].header("If-Range"));
  // The header with the line break is dropped whole, not cut at the break.
  EXPECT_FALSE(sent[0].header("X-Bad"));
  EXPECT_FALSE(sent[0].header("Injected"));

  // An upstream refusal becomes a 502 of the proxy's own, with the upstream's status and the URL
  // in the detail.
  res = proxy.get(fmt::format("/api/stream/{}", id), "Range: bytes=9000-\r\n");
  EXPECT_EQ(res.status, 502);
  std::string url = origin.base_url() + "/e1.mp4";
  EXPECT_EQ(res.body, error_json(502, "upstream error", "416 Range Not Satisfiable for " + url));
  auto errors = proxy.events("stream.error");
  ASSERT_FALSE(errors.empty());
  // The event puts the URL first and the status after it, the reverse of the answer's detail.
  EXPECT_EQ(errors.back(), url + ": upstream 416 Range Not Satisfiable");
}

// A part is read as a playlist if its type says so or its path ends in `.m3u8` in lower case; the
// video's own address is one by the video's kind. What was read is then rewritten if its text
// proves to be a playlist.
TEST(StreamRoutesNetns, WhatCountsAsAPlaylist) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  // Blank lines and spaces before the first tag must not hide that this is a playlist.
  const std::string playlist = "\n\n  #EXTM3U\n#EXTINF:4,\ns.ts\n";
  // The type is matched without regard to case, and the answer carries the usual spelling
  // whichever one came in.
  origin.on("GET", "/caps", FixtureResponse::text(playlist, "application/x-mpegURL"));
  origin.on("GET", "/lower.m3u8", FixtureResponse::text(playlist, "text/plain"));
  // Capitals in the path do not count and the type is plain text, so this one is relayed
  // untouched.
  origin.on("GET", "/upper.M3U8", FixtureResponse::text(playlist, "text/plain"));
  origin.on("GET", "/error-page.m3u8", FixtureResponse::text("<html>Forbidden</html>", "text/html"));
  // Neither its path nor its type suggests a playlist; it is one through being the address of the
  // hls video.
  origin.on("GET", "/own", FixtureResponse::text(playlist, "application/octet-stream"));
  origin.on("GET", "/plain.mp4", [](const FixtureRequest&) {
    FixtureResponse r;
    r.body = "mp4";
    return r;  // no Content-Type at all
  });
  // The bytes F1 E5 E3 are three Cyrillic letters in windows-1251. Decoded by the charset they
  // become D1 81, D0 B5, D0 B3 in UTF-8, which the resolved URL writes as `%D1%81` and so on.
  // Encoding that URL into `u` turns each percent sign into `%25`, hence `%25D1%2581` in the
  // expected body.
  origin.on("GET", "/cp1251.m3u8",
            FixtureResponse::text("#EXTM3U\n#EXTINF:4,\n\xF1\xE5\xE3.ts\n", "application/vnd.apple.mpegurl; charset=windows-1251"));
  ProxyServer proxy;
  auto hls = proxy.add(video_at(origin.base_url() + "/own"));
  auto direct = proxy.add(video_at(origin.base_url() + "/plain.mp4", StreamKind::Direct));

  std::string a = fmt::format("http%3A%2F%2F{}%3A{}", upstream_a, origin.port());
  // Blank lines stay, while the spaces before the tag go. One text serves three rows because those
  // playlists all sit at the root, so `s.ts` resolves to `/s.ts` for each.
  std::string rewritten = fmt::format("\n\n#EXTM3U\n#EXTINF:4,\n/api/stream/{}/p?u={}%2Fs.ts\n", hls, a);
  struct Case {
    std::string target;
    std::string body;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {part_target(hls, origin.base_url() + "/caps"), rewritten, "application/vnd.apple.mpegurl"},
      {part_target(hls, origin.base_url() + "/lower.m3u8"), rewritten, "application/vnd.apple.mpegurl"},
      {part_target(hls, origin.base_url() + "/upper.M3U8"), playlist, "text/plain"},
      // An hls video's own address is a playlist whatever its type.
      {fmt::format("/api/stream/{}", hls), rewritten, "application/vnd.apple.mpegurl"},
      // Read as a playlist but not one: the text, with no type at all.
      {part_target(hls, origin.base_url() + "/error-page.m3u8"), "<html>Forbidden</html>", std::nullopt},
      {fmt::format("/api/stream/{}", direct), "mp4", "video/mp4"},
      {part_target(hls, origin.base_url() + "/cp1251.m3u8"),
       fmt::format("#EXTM3U\n#EXTINF:4,\n/api/stream/{}/p?u={}%2F%25D1%2581%25D0%25B5%25D0%25B3.ts\n", hls, a),
       "application/vnd.apple.mpegurl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = proxy.get(c.target);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, c.body);
    // Compares optionals, so the row with `nullopt` demands that the header be absent, not merely
    // empty.
    EXPECT_EQ(res.header("content-type"), c.content_type);
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  }
}

TEST(StreamRoutesNetns, RedirectsAreFollowedToPublicHostsOnly) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  FixtureServer edge(upstream_b);
  FixtureServer local;  // 127.0.0.1
  // Served only to be counted: the test requires that it is not requested.
  local.on("GET", "/secret", FixtureResponse::text("secret", "video/mp2t"));
  edge.on("GET", "/hls/index.m3u8", FixtureResponse::text("#EXTM3U\n#EXTINF:4,\nseg.ts\n", "application/vnd.apple.mpegurl"));
  edge.on("GET", "/hls/seg.ts", FixtureResponse::text("from-edge", "video/mp2t"));
  origin.on("GET", "/index.m3u8", FixtureResponse::redirect(302, edge.base_url() + "/hls/index.m3u8"));
  origin.on("GET", "/to-local.ts", FixtureResponse::redirect(302, local.base_url() + "/secret"));
  origin.on("GET", "/loop", FixtureResponse::redirect(302, origin.base_url() + "/loop"));
  ProxyServer proxy;
  auto id = proxy.add(video_at(origin.base_url() + "/index.m3u8"));

  // Relative names resolve against where the playlist finally came from, and that host becomes
  // allowed.
  auto res = proxy.get(fmt::format("/api/stream/{}", id));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string edge_seg = edge.base_url() + "/hls/seg.ts";
  // `seg.ts` lands under `/hls/` on the second server. Resolved against the address first asked
  // for, it would have pointed at the root of the origin.
  EXPECT_EQ(res.body, "#EXTM3U\n#EXTINF:4,\n" + part_target(id, edge_seg) + "\n");
  res = proxy.get(part_target(id, edge_seg));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "from-edge");

  // The address asked for is on the video's own host and passes the checks on `u`. The refusal
  // comes when the redirect leads to a loopback address, so it is a 502 and not a 403.
  res = proxy.get(part_target(id, origin.base_url() + "/to-local.ts"));
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.body.find(R"("error":"stream fetch failed")"), std::string::npos) << res.body;
  EXPECT_EQ(local.count("/secret"), 0u);

  // A redirect to itself would go on without end; a limit stops it and the page gets the same kind
  // of 502.
  res = proxy.get(part_target(id, origin.base_url() + "/loop"));
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.body.find(R"("error":"stream fetch failed")"), std::string::npos) << res.body;
  EXPECT_EQ(origin.count("/loop"), 11u);  // the first request and ten redirects
}

TEST(StreamRoutesNetns, OversizedPlaylistIsRefused) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  // The first line is 8 bytes, so the text is 16 MiB and 8 bytes, just past the limit.
  std::string big = "#EXTM3U\n" + std::string(16 * 1024 * 1024, '#');
  origin.on("GET", "/big.m3u8", FixtureResponse::text(big, "application/vnd.apple.mpegurl"));
  origin.on("GET", "/big-chunked.m3u8", [&](const FixtureRequest&) {
    auto r = FixtureResponse::text(big, "application/vnd.apple.mpegurl");
    r.chunked = true;  // no length to refuse it by: the reading stops at the limit
    // Pieces of 1 MiB: sixteen of them fill the limit exactly, and the last 8 bytes go over it.
    r.piece_size = 1 << 20;
    return r;
  });
  ProxyServer proxy;
  // The video's address makes the origin an allowed host, so both paths can be fetched as parts.
  auto id = proxy.add(video_at(origin.base_url() + "/big.m3u8"));
  for (const char* path : {"/big.m3u8", "/big-chunked.m3u8"}) {
    SCOPED_TRACE(path);
    auto res = proxy.get(part_target(id, origin.base_url() + path));
    EXPECT_EQ(res.status, 502);
    // Whether the length was announced or not, the page sees the same answer.
    EXPECT_EQ(res.body, error_json(502, "playlist read failed", "playlist larger than 16 MiB"));
  }
}

TEST(StreamRoutesNetns, SubtitleTracksArriveAsWebVtt) {
  KORVEL_IN_NETWORK_NAMESPACE();
  FixtureServer origin(upstream_a);
  // The text exercises the conversion: windows-1251 letters, bold switches in braces that must
  // vanish, and `\N`, which is a line break inside a cue.
  const std::string ass_cp1251 =
      "[Script Info]\nTitle: t\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\b1}\xCF\xF0\xE8\xE2\xE5\xF2{\\b0}\\N\xEC\xE8\xF0\n";
  // The extension is in capitals here, and the track must still be converted.
  origin.on("GET", "/subs/ru.ASS", FixtureResponse::text(ass_cp1251, "text/plain; charset=windows-1251"));
  origin.on("GET", "/subs/en.srt",
            FixtureResponse::text("1\r\n00:00:03,000 --> 00:00:04,000\r\n<i>Hi</i>\r\n\r\n", "application/x-subrip"));
  origin.on("GET", "/subs/de.vtt", FixtureResponse::text("WEBVTT\n\n00:01.000 --> 00:02.000\nHallo\n", "text/vtt"));
  // A readable script without a single Dialogue line, so the conversion yields no cues.
  origin.on("GET", "/subs/empty.ass", FixtureResponse::text("[Script Info]\nTitle: nothing\n", "text/plain"));
  origin.on("GET", "/subs/denied.ass", FixtureResponse::with_status(403, "no"));
  // Tracks that are converted are read whole first, up to a limit (WebVTT is relayed as it comes).
  origin.on("GET", "/subs/huge.ass", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("[Script Info]\n" + std::string(16 * 1024 * 1024, ';'), "text/plain");
    r.chunked = true;  // no length to refuse it by: the reading stops at the limit
    r.piece_size = 1 << 20;
    return r;
  });
  ProxyServer proxy;
  auto video = video_at(origin.base_url() + "/v.m3u8");
  video.headers = {{"Referer", "https://player.example/"}};
  // The order of the names fixes the track numbers used below: 0 is `ru.ASS`, 5 is `huge.ass`.
  for (const char* name : {"ru.ASS", "en.srt", "de.vtt", "empty.ass", "denied.ass", "huge.ass"})
    video.subtitles.push_back(Subtitle{origin.base_url() + "/subs/" + name, name, ""});
  auto id = proxy.add(video);

  // The page asks for a range, yet gets the whole track with status 200.
  auto res = proxy.get(fmt::format("/api/stream/{}/subs/0", id), "Range: bytes=10-\r\n");
  ASSERT_EQ(res.status, 200) << res.body;
  // Hundredths become thousandths and hours get two digits: `0:00:02.50` turns into
  // `00:00:02.500`. The letters arrive as UTF-8.
  EXPECT_EQ(res.body, "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nПривет\nмир\n\n");
  EXPECT_EQ(res.header("content-type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  auto sent = origin.requests_to("/subs/ru.ASS");
  ASSERT_EQ(sent.size(), 1u);
  // Tracks are fetched with the video's headers, as its media is.
  EXPECT_EQ(sent[0].header("Referer"), "https://player.example/");
  // Offsets in the converted text do not match the original's, and part of a script could not be
  // converted.
  EXPECT_FALSE(sent[0].header("Range"));

  res = proxy.get(fmt::format("/api/stream/{}/subs/1", id));
  ASSERT_EQ(res.status, 200) << res.body;
  // The cue number is gone, the comma before the milliseconds is a dot, CRLF is LF, and the italic
  // tags stay.
  EXPECT_EQ(res.body, "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\n<i>Hi</i>\n\n");
  EXPECT_EQ(res.header("content-type"), "text/vtt; charset=utf-8");

  // WebVTT passes through as the upstream sent it, without the page's Range.
  res = proxy.get(fmt::format("/api/stream/{}/subs/2", id), "Range: bytes=10-\r\n");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "WEBVTT\n\n00:01.000 --> 00:02.000\nHallo\n");
  // The upstream's own type, without the charset that converted tracks are given.
  EXPECT_EQ(res.header("content-type"), "text/vtt");
  EXPECT_FALSE(origin.requests_to("/subs/de.vtt").at(0).header("Range"));

  std::string empty_url = origin.base_url() + "/subs/empty.ass";
  res = proxy.get(fmt::format("/api/stream/{}/subs/3", id));
  EXPECT_EQ(res.status, 502);
  // A track without cues is reported as a failure, not sent as an empty WebVTT file, and an event
  // records its address.
  EXPECT_EQ(res.body, error_json(502, "subtitle track empty", empty_url));
  EXPECT_EQ(proxy.events("subs.empty"), std::vector<std::string>{"ass track had no cues: " + empty_url});

  res = proxy.get(fmt::format("/api/stream/{}/subs/4", id));
  EXPECT_EQ(res.status, 502);
  // The upstream's status moves into the detail; the page itself gets a 502.
  EXPECT_EQ(res.body, error_json(502, "subtitle fetch failed", "403 Forbidden"));

  res = proxy.get(fmt::format("/api/stream/{}/subs/5", id));
  EXPECT_EQ(res.status, 502);
  // Ends the test here if the answer is large, so the comparison below cannot print megabytes of
  // track on a mismatch.
  ASSERT_LT(res.body.size(), 1000u);
  EXPECT_EQ(res.body, error_json(502, "subtitle read failed", "subtitle track larger than 16 MiB"));
}

TEST(StreamRoutesNetns, ConvertedTracksCountAmongAPeersUpstreamSockets) {
  KORVEL_IN_NETWORK_NAMESPACE();
  // A track that trickles out a byte a second: each conversion holds its upstream socket while
  // it reads the track whole.
  FixtureServer origin(upstream_a);
  // With the 14 bytes of its first line the track has 4110 bytes; at one byte a second that is
  // over an hour, so no held connection ends during the test.
  auto trickle = FixtureResponse::text("[Script Info]\n" + std::string(4096, ';'), "text/plain");
  trickle.piece_size = 1;
  trickle.piece_delay = std::chrono::seconds(1);
  origin.on("GET", "/subs/ru.ass", trickle);
  // The proxy listens on a network address here, not on loopback, because the limit under test is
  // the one for peers on the network. Port 0 lets the system choose a free port.
  ProxyServer proxy(std::string(upstream_c) + ":0");
  auto video = video_at(origin.base_url() + "/v.m3u8");
  video.subtitles.push_back(Subtitle{origin.base_url() + "/subs/ru.ass", "ru", ""});
  auto id = proxy.add(video);
  // The Host header names the address and port the proxy really listens on.
  const std::string track = request("GET", fmt::format("/api/stream/{}/subs/0", id), proxy.port(),
                                    fmt::format("Host: {}:{}\r\n", upstream_c, proxy.port()));

  // A peer on the network holds as many as a peer may; the next is refused at once.
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t n = 0; n < korvel_server::http::relays_per_peer_limit; ++n) {
    // The clients are kept in `held` because destroying one would close its connection and free a
    // place. They are given the same addresses as `next`, so all of them count as one peer.
    held.push_back(std::make_unique<RawClient>(proxy.port(), upstream_c, upstream_b));
    held.back()->send(track);
  }
  // Waits until the upstream has seen each held request. Without this, the next client could
  // arrive before the last place was taken and be let in.
  ASSERT_TRUE(eventually([&] { return origin.count("/subs/ru.ass") == held.size(); }));
  RawClient next(proxy.port(), upstream_c, upstream_b);
  next.send(track);
  auto refused = next.read_response();
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.body, error_json(503, "too many streams", "no upstream connection is free"));
  // The count has not moved, so the extra request was turned away before anything was asked of the
  // upstream.
  EXPECT_EQ(origin.count("/subs/ru.ass"), held.size());
}

TEST(StreamRoutesNetns, TheMediaClientIgnoresProxySettings) {
  KORVEL_IN_NETWORK_NAMESPACE();
  // A proxy from the environment would be the address connected to, and would itself reach
  // whatever the address names: the media client never uses one.
  FixtureServer origin(upstream_a);
  FixtureServer fake_proxy(upstream_b);
  origin.on("GET", "/v.mp4", FixtureResponse::text("direct", "video/mp4"));
  // Answers any path, so a request sent through it would succeed and show itself by the body `via
  // proxy`.
  fake_proxy.fallback([](const FixtureRequest&) { return FixtureResponse::text("via proxy", "video/mp4"); });
  ::setenv("http_proxy", fake_proxy.base_url().c_str(), 1);
  ::setenv("HTTP_PROXY", fake_proxy.base_url().c_str(), 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  // Created after the environment is set, so a client that read these variables on creation would
  // pick them up.
  ProxyServer proxy;
  auto id = proxy.add(video_at(origin.base_url() + "/v.mp4", StreamKind::Direct));
  auto res = proxy.get(fmt::format("/api/stream/{}", id));
  EXPECT_EQ(res.body, "direct");
  // The matching body could not rule out a stray request to the other server; this count does.
  EXPECT_EQ(fake_proxy.requests().size(), 0u);
}

}  // namespace
}  // namespace korvel_test::stream
