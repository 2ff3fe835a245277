// Playlist rewriting: every address a playlist names comes out as a proxied address, byte for
// byte, and its host is collected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/request.hpp"
#include "server/media/playlist.hpp"

namespace korvel_server::stream {
namespace {

namespace url = korvel_parser::url;

// Checks that an address which resolves leaves a playlist as /api/stream/<id>/p?u=<encoded
// address>, and that the hosts are listed in the order they are met. One table of lines feeds two
// tests, first line by line and then joined into one playlist, so a new row is covered both ways.
// The other tests take what the table cannot show: line endings and blank lines, a base with its
// own query, and the encoding, including a round trip that decodes the proxied query and compares
// it with the resolved address.
url::WebUrl base_url(std::string_view text = "https://media.example/v/master.m3u8") {
  auto parsed = url::parse_web_url(text);
  EXPECT_TRUE(parsed);
  return *parsed;
}

// The hosts are listed in the order the line names them, without ports, and the list is empty when
// nothing in the line yields a host.
struct LineCase {
  const char* input;  // the line as the upstream wrote it, without its line feed
  const char* output;
  std::vector<std::string> hosts;
};

// Two encodings apply in turn: resolving makes the address canonical, then the whole of it is
// encoded as a query value. The space in "t=a b" first becomes %20, and its percent sign then
// becomes %25, giving %2520. Resolving also lower-cases the host, drops the default port 443 but
// keeps 8080, and folds "/../a.ts" to "/a.ts". All outputs assume stream id 7 and the default
// base_url().
const LineCase line_cases[] = {
    {"#EXTM3U", "#EXTM3U", {}},
    {"720p/index.m3u8", "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2F720p%2Findex.m3u8", {"media.example"}},
    {"//cdn.example/seg-1.ts?t=a b", "/api/stream/7/p?u=https%3A%2F%2Fcdn.example%2Fseg-1.ts%3Ft%3Da%2520b",
     {"cdn.example"}},
    {"/key.bin", "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fkey.bin", {"media.example"}},
    {"#EXTINF:10.0,", "#EXTINF:10.0,", {}},
    {R"(#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0")",
     R"(#EXT-X-MAP:URI="/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Finit.mp4",BYTERANGE="720@0")",
     {"media.example"}},
    {"HTTPS://Other.EXAMPLE:443/x/Seg.ts", "/api/stream/7/p?u=https%3A%2F%2Fother.example%2Fx%2FSeg.ts",
     {"other.example"}},
    {"http://edge.example:8080/../a.ts", "/api/stream/7/p?u=http%3A%2F%2Fedge.example%3A8080%2Fa.ts", {"edge.example"}},
    {R"(#EXT-X-KEY:METHOD=AES-128,URI="https://keys.example/k?id=1&t=2",IV=0x1)",
     R"(#EXT-X-KEY:METHOD=AES-128,URI="/api/stream/7/p?u=https%3A%2F%2Fkeys.example%2Fk%3Fid%3D1%26t%3D2",IV=0x1)",
     {"keys.example"}},
    {R"(#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="ru",URI="audio/ru.m3u8")",
     R"(#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="ru",URI="/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Faudio%2Fru.m3u8")",
     {"media.example"}},
    {R"(#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=" iframes.m3u8 ",X-ALT-URI="//alt.example/i.m3u8")",
     R"(#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI="/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fiframes.m3u8",X-ALT-URI="/api/stream/7/p?u=https%3A%2F%2Falt.example%2Fi.m3u8")",
     {"media.example", "alt.example"}},
    {"#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720", "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=1280x720",
     {}},
    // An attribute without its closing quote stays as it is from its value on.
    {R"(#EXT-X-KEY:METHOD=AES-128,URI="a.key",KEYFORMAT="x",URI="key.bin)",
     R"(#EXT-X-KEY:METHOD=AES-128,URI="/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fa.key",KEYFORMAT="x",URI="key.bin)",
     {"media.example"}},
    // An empty value is the playlist's own address.
    {R"(#EXT-X-MAP:URI="")", R"(#EXT-X-MAP:URI="/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fmaster.m3u8")",
     {"media.example"}},
    // Only the exact upper-case, double-quoted marker counts.
    {R"(#EXT-X-MAP:uri="x.mp4",URI='y.mp4')", R"(#EXT-X-MAP:uri="x.mp4",URI='y.mp4')", {}},
    {"# a comment naming URI=\"c.ts\"", "# a comment naming URI=\"/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fc.ts\"",
     {"media.example"}},
    // What does not resolve stays exactly as it was.
    {"http://a b/x.ts", "http://a b/x.ts", {}},
    {"#X:URI=\"http://[::1/\"", "#X:URI=\"http://[::1/\"", {}},
    // Addresses without a host add none.
    {"data:video/mp2t;base64,AAAA", "/api/stream/7/p?u=data%3Avideo%2Fmp2t%3Bbase64%2CAAAA", {}},
    {"seg+1%2F&x=y.ts", "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fseg%2B1%252F%26x%3Dy.ts", {"media.example"}},
    {"сегмент 1.ts",
     "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2F%25D1%2581%25D0%25B5%25D0%25B3%25D0%25BC%25D0%25B5%25D0%25BD%25D1%2582%25201.ts",
     {"media.example"}},
};

TEST(PlaylistRewrite, EachLineByteForByte) {
  auto base = base_url();
  for (const auto& c : line_cases) {
    SCOPED_TRACE(c.input);
    // The input has no line feed, but the rewriter ends each line it writes with one, so it is
    // added to the expected text here.
    EXPECT_EQ(rewrite_playlist(c.input, base, 7), std::string(c.output) + "\n");
    EXPECT_EQ(collect_playlist_hosts(c.input, base), c.hosts);
  }
}

TEST(PlaylistRewrite, WholePlaylistKeepsItsLinesAndOrder) {
  auto base = base_url();
  std::string input, output;
  std::vector<std::string> hosts;
  for (const auto& c : line_cases) {
    input += c.input;
    input += "\n";
    output += c.output;
    output += "\n";
    // Appended without removing duplicates: media.example is expected once for each address that
    // names it, not once per playlist.
    hosts.insert(hosts.end(), c.hosts.begin(), c.hosts.end());
  }
  EXPECT_EQ(rewrite_playlist(input, base, 7), output);
  EXPECT_EQ(collect_playlist_hosts(input, base), hosts);
}

TEST(PlaylistRewrite, LineEndingsBlankLinesAndIndentation) {
  auto base = base_url("https://media.example/v/index.m3u8");
  // Trimming takes the carriage return together with the spaces and tabs around a line, so CRLF
  // input comes out with plain line feeds. Blank lines are kept as empty lines.
  std::string input =
      "#EXTM3U\r\n"
      "  #EXT-X-TARGETDURATION:4 \t\r\n"
      "\r\n"
      "\n"
      "#EXTINF:4.0,\r\n"
      "\xC2\xA0  a.ts\xE3\x80\x80\r\n"  // no-break space and ideographic space around it
      "#EXTINF:4.0,\n"
      "b.ts";  // no final line feed
  std::string expected =
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:4\n"
      "\n"
      "\n"
      "#EXTINF:4.0,\n"
      "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fa.ts\n"
      "#EXTINF:4.0,\n"
      "/api/stream/7/p?u=https%3A%2F%2Fmedia.example%2Fv%2Fb.ts\n";
  EXPECT_EQ(rewrite_playlist(input, base, 7), expected);
  // A line feed ends a line rather than separating two: no input gives no lines, while a lone line
  // feed is one empty line and must not turn into two.
  EXPECT_EQ(rewrite_playlist("", base, 7), "");
  EXPECT_EQ(rewrite_playlist("\n", base, 7), "\n");
  EXPECT_EQ(rewrite_playlist("#EXTM3U\n\n", base, 7), "#EXTM3U\n\n");
}

TEST(PlaylistRewrite, ReferencesResolveAgainstTheFinalAddressWithItsQuery) {
  // A playlist reached through a redirect (or signed with a query) resolves against that address;
  // the base's query is not carried over to relative names.
  auto base = base_url("https://edge2.example/hls/v1/index.m3u8?sig=abc");
  // The largest 32-bit id must print unsigned and whole. The reference climbs from /hls/v1/ to
  // /hls/v2/, and sig=abc is gone.
  EXPECT_EQ(proxied_part_url(base, 4294967295u, "../v2/seg.ts?n=1"),
            "/api/stream/4294967295/p?u=https%3A%2F%2Fedge2.example%2Fhls%2Fv2%2Fseg.ts%3Fn%3D1");
  // A reference that is only a query keeps the base's path, index.m3u8 included, and replaces its
  // query.
  EXPECT_EQ(proxied_part_url(base, 0, "?other=1"), "/api/stream/0/p?u=https%3A%2F%2Fedge2.example%2Fhls%2Fv1%2Findex.m3u8%3Fother%3D1");
  // Unresolvable: the reference comes back untrimmed.
  EXPECT_EQ(proxied_part_url(base, 1, " http://a b/ "), " http://a b/ ");
  // The list starts with an entry to show that hosts are appended and earlier ones stay. The IPv6
  // host keeps its brackets and is lower-cased, ports are left out, and the data: address and the
  // unresolvable one add nothing.
  std::vector<std::string> hosts{"first.example"};
  resolve_uri_host(base, "https://[2001:DB8::1]:8443/x", hosts);
  resolve_uri_host(base, "http://192.0.2.1:81/y", hosts);
  resolve_uri_host(base, "data:text/plain,x", hosts);
  resolve_uri_host(base, "http://a b/", hosts);
  EXPECT_EQ(hosts, (std::vector<std::string>{"first.example", "[2001:db8::1]", "192.0.2.1"}));
}

TEST(PlaylistRewrite, TheProxiedQueryDecodesBackToTheResolvedAddress) {
  auto base = base_url();
  // These references hold characters that a query value can confuse: a raw plus would read as a
  // space, a raw & would end the value early, and an existing %2B must come back as %2B, not as a
  // plus.
  const char* references[] = {"a+b.ts", "a%2Bb.ts?x=%26&y=+", "https://h.example/p?q=1&u=2#frag", "x y/z~!*'().ts"};
  for (const char* reference : references) {
    SCOPED_TRACE(reference);
    // The expected address comes from the URL parser itself, so this test checks only that
    // encoding and decoding cancel out, not how a reference resolves.
    auto resolved = url::parse_web_url(reference, &base);
    ASSERT_TRUE(resolved);
    std::string proxied = proxied_part_url(base, 7, reference);
    ASSERT_TRUE(proxied.starts_with("/api/stream/7/p?u="));
    auto query = korvel_core::json::query_map(proxied);
    EXPECT_EQ(query["u"], resolved->href());
  }
}

TEST(PlaylistRewrite, FormEncoding) {
  EXPECT_EQ(form_encode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_encode(" "), "+");
  // Form encoding is stricter than usual URI escaping: the tilde, exclamation mark, apostrophe and
  // parentheses are escaped too, while the asterisk above is not.
  EXPECT_EQ(form_encode("+%&=/?#~!'()"), "%2B%25%26%3D%2F%3F%23%7E%21%27%28%29");
  // Encoding works byte by byte, so a two-byte UTF-8 letter gives two escapes. The explicit length
  // keeps the NUL and the byte after it in the input.
  EXPECT_EQ(form_encode(std::string_view("\xD0\xBF\x00\x7F", 4)), "%D0%BF%00%7F");
}

}  // namespace
}  // namespace korvel_server::stream
