/*
 * Checks the text helpers for playlists, each on its own and with plain strings. One splits a
 * playlist into variants or hands it back as a media playlist, one picks a variant for a wanted
 * height, one resolves references against a base address, and one reads a quoted attribute. Most
 * of the cases are malformed or borderline input, where the helpers answer with a fallback value
 * or an empty optional rather than an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/downloads/download.hpp"

namespace korvel_server::download {
namespace {

// A media playlist gives an empty list, so a wrong kind shows up as an ordinary mismatch in the
// comparison instead of an exception from `std::get`.
std::vector<PlaylistVariant> variants_of(const PlaylistKind& kind) {
  if (const auto* master = std::get_if<MasterPlaylist>(&kind)) return master->variants;
  return {};
}

// A tag lends its bandwidth to the next line that is neither blank nor a comment, and that line is
// trimmed. The second tag must give 1400000 and not the 900000 of the longer name, and the comma
// inside its quoted codecs must not upset the search. The third has a space before the name.
TEST(DownloadMasterPlaylist, VariantsInOrder) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
      "360/index.m3u8\n"
      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900000,BANDWIDTH=1400000,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
      "# a comment between the tag and its line\n"
      "\n"
      "  720/index.m3u8  \n"
      "#EXT-X-STREAM-INF:RESOLUTION=1920x1080, BANDWIDTH=2800000\n"
      "https://cdn.example/1080.m3u8\n";
  const std::vector<PlaylistVariant> expected = {
      {800000, "360/index.m3u8"}, {1400000, "720/index.m3u8"}, {2800000, "https://cdn.example/1080.m3u8"}};
  EXPECT_EQ(variants_of(parse_master_playlist(master)), expected);

  // The same text with CRLF line ends must give equal variants; a carriage return left over would
  // become part of the address.
  std::string crlf;
  for (char c : master) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(variants_of(parse_master_playlist(crlf)), expected);
}

// The attribute name must match in full and in case, and the value must be plain digits from 1 to
// 4294967295, the largest value of 32 bits. One more, a sign, or a trailing letter makes the tag
// useless, and the reference under it is dropped.
TEST(DownloadMasterPlaylist, BandwidthMustBeAPositiveNumber) {
  struct Case {
    std::string attributes;
    std::optional<std::uint32_t> bandwidth;  // none: the reference line is skipped
  } cases[] = {
      {"BANDWIDTH=5000000", 5000000},
      {"RESOLUTION=1x1,BANDWIDTH=7", 7},
      {"AVERAGE-BANDWIDTH=5000000", std::nullopt},
      {"bandwidth=5000000", std::nullopt},
      {"BANDWIDTH=", std::nullopt},
      {"BANDWIDTH=-5", std::nullopt},
      {"BANDWIDTH=+5", std::nullopt},
      {"BANDWIDTH=5k", std::nullopt},
      {"BANDWIDTH=0", std::nullopt},
      {"BANDWIDTH=4294967295", 4294967295u},
      {"BANDWIDTH=4294967296", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // A good variant after it shows that the skipped line did not lend its bandwidth onward.
    std::string text = "#EXTM3U\n#EXT-X-STREAM-INF:" + c.attributes + "\nfirst.m3u8\nsecond.m3u8\n" +
                       "#EXT-X-STREAM-INF:BANDWIDTH=1\nthird.m3u8\n";
    // `second.m3u8` has no tag of its own, so it is expected in neither outcome. `third.m3u8`
    // proves that parsing goes on after a refused tag.
    std::vector<PlaylistVariant> expected;
    if (c.bandwidth) expected.push_back({*c.bandwidth, "first.m3u8"});
    expected.push_back({1, "third.m3u8"});
    EXPECT_EQ(variants_of(parse_master_playlist(text)), expected) << c.attributes;
  }
}

// The kind depends on the variants found, not on the tags present: a stream tag with bandwidth 0
// leaves no variant, so the text counts as media. The text comes back unchanged, including the
// empty one and the one with a CRLF end.
TEST(DownloadMasterPlaylist, AnythingWithoutVariantsIsAMediaPlaylist) {
  const std::string media =
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\nseg1.ts\n#EXT-X-ENDLIST\n";
  const std::string texts[] = {media, "", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=0\nv.m3u8\n", "garbage\r\n"};
  for (const std::string& text : texts) {
    auto kind = parse_master_playlist(text);
    ASSERT_TRUE(std::holds_alternative<MediaPlaylist>(kind)) << text;
    EXPECT_EQ(std::get<MediaPlaylist>(kind).text, text);
  }
}

// A variant's height is estimated as its bandwidth divided by 12000, rounded down. List order
// decides among those that reach the wanted height, so 12 000 000 (1000) wins over the closer 9
// 000 000 (750) when it stands first. For 1080 nothing reaches, and 1000 falls short by 80, the
// least. A tie goes to the earlier entry. Zero needs a rule of its own, since the first entry
// would already reach it.
TEST(DownloadPickVariant, FirstToReachTheWantedHeightElseTheBest) {
  const std::vector<PlaylistVariant> rising = {{2'000'000, "a"}, {5'000'000, "b"}, {9'000'000, "c"}, {12'000'000, "d"}};
  const std::vector<PlaylistVariant> big_first = {{12'000'000, "d"}, {9'000'000, "c"}};
  const std::vector<PlaylistVariant> equal = {{6'000'000, "x"}, {6'000'000, "y"}};
  struct Case {
    const std::vector<PlaylistVariant>* list;
    std::uint32_t wanted;
    std::string uri;
  } cases[] = {
      {&rising, 720, "c"},   // 9 000 000 estimates 750, the first to reach 720
      {&rising, 1080, "d"},  // none reaches it: the smallest shortfall
      {&rising, 0, "d"},     // 0 is the best there is
      {&rising, 1, "a"},
      {&rising, 166, "a"},   // 2 000 000 / 12000 = 166
      {&rising, 167, "b"},
      {&big_first, 720, "d"},
      {&equal, 1080, "x"},
  };
  for (const Case& c : cases) {
    auto picked = pick_variant(*c.list, c.wanted);
    ASSERT_TRUE(picked) << c.wanted;
    EXPECT_EQ(picked->uri, c.uri) << c.wanted;
  }
  // An empty list has nothing to fall back on, so the result is empty too.
  EXPECT_FALSE(pick_variant({}, 720));
}

TEST(DownloadResolveUrl, AsABrowserResolvesReferences) {
  const std::string base = "https://cdn.example/hls/ep1/index.m3u8?token=a#frag";
  struct Case {
    std::string base;
    std::string reference;
    std::string resolved;
  } cases[] = {
      {base, "seg-1.ts", "https://cdn.example/hls/ep1/seg-1.ts"},
      {base, "../ep2/x.ts?b=1", "https://cdn.example/hls/ep2/x.ts?b=1"},
      {base, "/root.ts", "https://cdn.example/root.ts"},
      {base, "//other.example/a.ts", "https://other.example/a.ts"},
      {base, "", "https://cdn.example/hls/ep1/index.m3u8?token=a"},
      {base, "HTTPS://Other.Example:443/A/./b/../c.ts", "https://other.example/A/c.ts"},  // parsed, not kept
      {base, "http://kept as it is/../x", "http://kept as it is/../x"},                     // begins with http://
      {base, " seg.ts", "https://cdn.example/hls/ep1/seg.ts"},  // the parser drops the leading space itself
      {"not a url", "seg.ts", "seg.ts"},
      {base, "http://[bad", "http://[bad"},
      {base, "HTTP://[bad", "HTTP://[bad"},  // fails to resolve: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_url(c.base, c.reference), c.resolved) << c.reference;
}

// The search is for `URI="` exactly, up to the next quote, with no splitting into attributes. A
// space before the equals sign or another case therefore finds nothing, and so does a value
// without its closing quote. An empty value is a result and differs from none.
TEST(DownloadQuotedAttribute, PlainSearchForNameEqualsQuote) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {R"(METHOD=AES-128,URI="k.bin",IV=0x1)", "k.bin"},
      {"METHOD=NONE", std::nullopt},
      {R"(METHOD=AES-128,URI="k.bin)", std::nullopt},
      {R"(METHOD=AES-128,KEYURI="other",URI="k.bin")", "other"},  // matches inside a longer name
      {R"(URI="")", ""},
      {R"(URI = "spaced")", std::nullopt},
      {R"(uri="lower")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_attribute(c.text, "URI"), c.value) << c.text;
}

}  // namespace
}  // namespace korvel_server::download
