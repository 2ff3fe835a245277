/*
 * Checks how a media playlist and its base address become a download plan: lists of segments, keys
 * and init sections to fetch, paired with local file names, and a playlist rewritten to use those
 * names. The tests compare complete lists and complete texts, so a change in naming, order or line
 * endings fails here. A playlist with nothing to fetch, or with an address that does not end up as
 * http or https, has to give an error with an exact message instead of a plan. A separate table
 * covers the choice of the segment suffix.
 */
#include "server/downloads/download_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel_server::download {
namespace {

const std::string base = "https://cdn.example/ep1/720.m3u8?t=1";

TEST(DownloadPlan, SegmentsKeysAndMapsBecomeLocalFiles) {
  const std::string playlist =
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:7\r\n"
      "#EXT-X-TARGETDURATION:4\r\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"800@0\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k1\",IV=0x01\r\n"
      "#EXTINF:4.0,\r\n"
      "  a/one.m4s  \r\n"
      "#EXTINF:4.0,\r\n"
      "/abs/two.M4S?sig=9\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.bin\"\r\n"
      "#EXT-X-BYTERANGE:1000@0\r\n"
      "#EXTINF:4.0,\r\n"
      "//other.example/whole.mp4\r\n"
      "#EXT-X-BYTERANGE:1000@1000\r\n"
      "#EXTINF:4.0,\r\n"
      "//other.example/whole.mp4\r\n"
      "#EXT-X-KEY:METHOD=NONE\r\n"
      "#EXTINF:4.0,\r\n"
      "three.jpg\r\n"
      "#EXT-X-ENDLIST\r\n";
  auto plan = plan_media_playlist(playlist, base);
  ASSERT_TRUE(plan) << plan.error().full();
  // Numbers count distinct addresses, not entries. Five entries give four files: the two ranges of
  // `whole.mp4` resolve to one address and share `seg00002.mp4`, so `three.jpg` takes 00003 and
  // not 00004.
  EXPECT_EQ(plan->segments, (std::vector<FetchItem>{
                                {"https://cdn.example/ep1/a/one.m4s", "seg00000.m4s"},
                                {"https://cdn.example/abs/two.M4S?sig=9", "seg00001.m4s"},
                                {"https://other.example/whole.mp4", "seg00002.mp4"},  // byte ranges share it
                                {"https://cdn.example/ep1/three.jpg", "seg00003.m4s"},  // fragmented: .m4s
                            }));
  // The first key has no number in its name and the second starts at 2. `METHOD=NONE` names no
  // address, so it adds nothing here although its line stays in the playlist.
  EXPECT_EQ(plan->keys, (std::vector<FetchItem>{{"https://keys.example/k1", "key.bin"},
                                                {"https://cdn.example/ep1/k2.bin", "key-2.bin"}}));
  EXPECT_EQ(plan->maps, (std::vector<FetchItem>{{"https://cdn.example/ep1/init.mp4", "map.bin"}}));
  // Segment lines and `URI` values are replaced, while `IV`, `BYTERANGE` and the remaining tags
  // pass through as written. Line ends become a bare newline, and the spaces around `a/one.m4s`
  // are gone.
  EXPECT_EQ(plan->local_playlist,
            "#EXTM3U\n"
            "#EXT-X-VERSION:7\n"
            "#EXT-X-TARGETDURATION:4\n"
            "#EXT-X-MAP:URI=\"map.bin\",BYTERANGE=\"800@0\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x01\n"
            "#EXTINF:4.0,\n"
            "seg00000.m4s\n"
            "#EXTINF:4.0,\n"
            "seg00001.m4s\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"key-2.bin\"\n"
            "#EXT-X-BYTERANGE:1000@0\n"
            "#EXTINF:4.0,\n"
            "seg00002.mp4\n"
            "#EXT-X-BYTERANGE:1000@1000\n"
            "#EXTINF:4.0,\n"
            "seg00002.mp4\n"
            "#EXT-X-KEY:METHOD=NONE\n"
            "#EXTINF:4.0,\n"
            "seg00003.m4s\n"
            "#EXT-X-ENDLIST\n");
}

// The address `k.bin` stands before two segments but yields one fetch. A `data:` address carries
// its content in itself, so it is neither listed as a key nor renamed in the playlist.
TEST(DownloadPlan, ARepeatedKeyIsFetchedOnceAndInlineDataStays) {
  const std::string playlist =
      "#EXTM3U\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:2,\ns0.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:2,\ns1.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg==\"\n#EXTINF:2,\ns2.ts\n";
  auto plan = plan_media_playlist(playlist, base);
  ASSERT_TRUE(plan) << plan.error().full();
  EXPECT_EQ(plan->keys, (std::vector<FetchItem>{{"https://cdn.example/ep1/k.bin", "key.bin"}}));
  EXPECT_NE(plan->local_playlist.find("URI=\"data:text/plain;base64,MDEyMzQ1Njc4OWFiY2RlZg==\""), std::string::npos);
  EXPECT_EQ(plan->segments.size(), 3u);
}

// The three bytes in front are a UTF-8 byte order mark. Left in place, it would keep the first
// line from starting with `#`. Both inputs must therefore end in the same text, with one header
// and no mark.
TEST(DownloadPlan, APlaylistWithoutItsHeaderGetsOne) {
  auto plan = plan_media_playlist("\xEF\xBB\xBF#EXTINF:2,\nx.ts\n", base);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->local_playlist, "#EXTM3U\n#EXTINF:2,\nseg00000.ts\n");
  auto with_bom = plan_media_playlist("\xEF\xBB\xBF#EXTM3U\n#EXTINF:2,\nx.ts\n", base);
  ASSERT_TRUE(with_bom);
  EXPECT_EQ(with_bom->local_playlist, "#EXTM3U\n#EXTINF:2,\nseg00000.ts\n");
}

// One bad address refuses the whole plan, even when the segment beside it is fine, as in the key
// and init section cases. The message says which kind of address failed. With the base `not a url`
// nothing can be resolved, so `s.ts` stays without a scheme and is refused for that.
TEST(DownloadPlan, RefusesWhatCannotBeFetched) {
  struct Case {
    std::string playlist;
    std::string base;
    std::string error;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-ENDLIST\n", base, "media playlist has no segments"},
      {"", base, "media playlist has no segments"},
      {"#EXTM3U\n#EXTINF:2,\nftp://host/s.ts\n", base, "segment address `ftp://host/s.ts` is not http or https"},
      {"#EXTM3U\n#EXTINF:2,\nfile:///etc/passwd\n", base, "segment address `file:///etc/passwd` is not http or https"},
      {"#EXTM3U\n#EXTINF:2,\ns.ts\n", "not a url", "segment address `s.ts` is not http or https"},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"skd://fairplay\"\n#EXTINF:2,\ns.ts\n", base,
       "key address `skd://fairplay` is not http or https"},
      {"#EXTM3U\n#EXT-X-MAP:URI=\"file:///init\"\n#EXTINF:2,\ns.ts\n", base,
       "init section address `file:///init` is not http or https"},
  };
  for (const Case& c : cases) {
    auto plan = plan_media_playlist(c.playlist, c.base);
    // Stops the test here on an unexpected plan, because the next line reads an error that would
    // not exist.
    ASSERT_FALSE(plan) << c.playlist;
    EXPECT_EQ(plan.error().message(), c.error);
  }
}

// Just the end of the last path component counts, after the query is cut: `a.ts/` ends in an empty
// component and `seg.ts.php` ends in `.php`, so both fall back. The fallback is `.m4s` for a
// fragmented playlist and `.ts` otherwise.
TEST(DownloadSegmentExtension, KnownMediaNamesOnly) {
  struct Case {
    std::string url;
    bool fragmented;
    std::string ext;
  } cases[] = {
      {"https://h/a/seg.ts?x=1", false, ".ts"},
      {"https://h/a/SEG.TS", false, ".ts"},
      {"https://h/a/seg.aac", false, ".aac"},
      {"https://h/a/seg.m4s", true, ".m4s"},
      {"https://h/a/seg.png", false, ".ts"},   // a disguised segment is named for what it carries
      {"https://h/a/seg.html", true, ".m4s"},
      {"https://h/a/seg", false, ".ts"},
      {"https://h/a.ts/", false, ".ts"},
      {"https://h/a/seg.ts.php", false, ".ts"},
      {"https://h/a/seg.m3u8", false, ".ts"},  // never a playlist in disguise
  };
  for (const Case& c : cases) EXPECT_EQ(segment_extension(c.url, c.fragmented), c.ext) << c.url;
}

}  // namespace
}  // namespace korvel_server::download
