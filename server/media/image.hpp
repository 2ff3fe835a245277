// The image proxy's memory: posters and thumbnails the page shows again and again (every list,
// every title page) are fetched once and answered from here while they are fresh.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel_server::image {

// The largest image the proxy relays.
inline constexpr std::size_t max_image_bytes = 8 * 1024 * 1024;

struct CachedImage {
  std::string content_type;
  std::shared_ptr<const std::string> bytes;
};

// Least recently used images, bounded by their total size and their number; an entry older than
// the lifetime is a miss and goes. Thread-safe.
class ImageCache {
 public:
  struct Limits {
    std::size_t max_bytes = 64 * 1024 * 1024;
    std::size_t max_entries = 1024;
    std::chrono::seconds lifetime{std::chrono::hours(1)};
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ImageCache();
  explicit ImageCache(Limits limits, Clock clock = {});
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  std::optional<CachedImage> get(std::string_view key);
  // Replaces an entry of the same key; evicts the least recently used until the limits hold.
  // An image larger than the whole byte budget is not kept.
  void put(std::string key, CachedImage image);

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The one cache of the process.
ImageCache& shared_cache();

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/avif", "image/bmp", "image/x-icon"
// or "image/svg+xml" by the first bytes; empty when none fits.
std::string_view sniff_image_type(std::string_view bytes);

// What the answer says the image is: the upstream type when it is an image type (lower case,
// parameters kept), else what the bytes show, else "application/octet-stream".
std::string image_content_type(std::optional<std::string_view> upstream, std::string_view bytes);

// True for the catalogue's stand-in pictures of titles without a poster.
bool is_placeholder_image(std::string_view url);

}  // namespace korvel_server::image
