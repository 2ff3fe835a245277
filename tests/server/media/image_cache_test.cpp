// The image proxy's cache and the type its answers carry.
#include <gtest/gtest.h>

#include "server/media/image.hpp"

namespace korvel_server::image {
namespace {

using namespace std::chrono_literals;

// Exercises the image cache with small made-up bodies and a clock that the tests move by hand, so
// expiry is checked without sleeping. The cache tests put entries of known size and read the
// limits back through get(), size() and bytes(); since get() also refreshes recency, the order of
// the calls decides which entry goes next. The last two tests need no cache: they check how the
// upstream type and the leading bytes settle an answer's content type, and which addresses count
// as placeholders.
CachedImage image_of(std::size_t size, char fill = 'x') {
  return {"image/png", std::make_shared<const std::string>(size, fill)};
}

// fn() captures this, so the clock must outlive the cache and stay where it is; the tests declare
// it first for that reason.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ImageCache::Clock fn() {
    return [this] { return now; };
  }
};

TEST(ImageCache, KeepsRecentlyUsedWithinItsByteBudget) {
  FakeClock clock;
  ImageCache cache({.max_bytes = 100, .max_entries = 10, .lifetime = 60s}, clock.fn());
  cache.put("a", image_of(40, 'a'));
  cache.put("b", image_of(40, 'b'));
  ASSERT_TRUE(cache.get("a"));  // a is now the most recent
  cache.put("c", image_of(40, 'c'));  // 120 bytes: b, the least recent, goes
  EXPECT_TRUE(cache.get("a"));
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.get("c")->bytes->front(), 'c');
  EXPECT_EQ(cache.bytes(), 80u);
  // Replacing a key does not count its old bytes twice.
  cache.put("c", image_of(50, 'C'));
  // 40 for a plus 50 for the new c. Counting the old c as well would give 130, over the budget of
  // 100, and push a out.
  EXPECT_EQ(cache.bytes(), 90u);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("c")->bytes->size(), 50u);
  // Larger than the whole budget: not kept, and nothing else is pushed out for it.
  cache.put("huge", image_of(101));
  EXPECT_FALSE(cache.get("huge"));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ImageCache, BoundedByCountAndLifetime) {
  FakeClock clock;
  ImageCache cache({.max_bytes = 1000, .max_entries = 2, .lifetime = 60s}, clock.fn());
  cache.put("a", image_of(1));
  cache.put("b", image_of(1));
  cache.put("c", image_of(1));
  // Three bytes are far below the byte budget, so it is the limit of two entries that drops a, the
  // oldest.
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.size(), 2u);
  clock.now += 59s;
  EXPECT_TRUE(cache.get("b"));
  // Exactly 60s after the put: the lifetime ends at its bound, not just past it.
  clock.now += 1s;
  EXPECT_FALSE(cache.get("b"));  // a hit does not renew the lifetime
  EXPECT_FALSE(cache.get("c"));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(ImageCache, ContentTypeOfTheAnswer) {
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  const std::string jpeg("\xFF\xD8\xFF\xE0..", 6);
  const std::string webp = std::string("RIFF") + std::string(4, '\0') + "WEBPVP8 ";
  // The literal is split because a hex escape takes every hex digit after it: the f of ftyp would
  // join \x1c.
  const std::string avif = std::string("\0\0\0\x1c", 4) + "ftypavif";
  const std::string ico("\0\0\1\0\1\0", 6);
  struct Case {
    std::optional<std::string_view> upstream;
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"image/webp", png, "image/webp"},  // an image type from upstream stands
      {"Image/JPEG", png, "image/jpeg"},
      {" image/svg+xml; charset=utf-8", "<svg/>", "image/svg+xml; charset=utf-8"},
      {"application/octet-stream", png, "image/png"},
      {"text/html", jpeg, "image/jpeg"},
      {std::nullopt, "GIF89a....", "image/gif"},
      {std::nullopt, webp, "image/webp"},
      {std::nullopt, avif, "image/avif"},
      {std::nullopt, ico, "image/x-icon"},
      {std::nullopt, "BM....", "image/bmp"},
      {std::nullopt, "\n <?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {std::nullopt, "<html>not an image</html>", "application/octet-stream"},
      {std::nullopt, "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(image_content_type(c.upstream, c.bytes), c.expected);
  }
}

TEST(ImageCache, PlaceholderAddresses) {
  EXPECT_TRUE(is_placeholder_image("https://shikimori.example/assets/globals/missing_original.jpg"));
  EXPECT_TRUE(is_placeholder_image("/assets/globals/missing_preview.jpg"));
  EXPECT_FALSE(is_placeholder_image("https://shikimori.example/system/animes/original/1.jpg"));
  EXPECT_FALSE(is_placeholder_image("https://x.example/missing.jpg"));
}

}  // namespace
}  // namespace korvel_server::image
