/*
 * Keeps recently used images in memory within limits on entries, total bytes and age, and works
 * out the content type of image bytes. The cache pairs a list in order of use with an index into
 * it; one mutex guards both and the byte count. An expired image is dropped when asked for, the
 * least recently used when room is needed.
 */
#include "server/media/image.hpp"

#include <list>
#include <mutex>
#include <unordered_map>

namespace korvel_server::image {

struct ImageCache::Impl {
  struct Entry {
    std::string key;
    CachedImage image;
    std::chrono::steady_clock::time_point stored;
  };
  Limits limits;
  Clock clock;
  mutable std::mutex mutex;
  std::list<Entry> order;  // most recently used first
  // The keys are views of the strings inside the list nodes, which do not move when the list is
  // reordered.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  std::size_t bytes = 0;

  std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

  void erase(std::list<Entry>::iterator it) {
    bytes -= it->image.bytes ? it->image.bytes->size() : 0;
    // The index entry goes first: its key views the string that order.erase destroys.
    index.erase(it->key);
    order.erase(it);
  }
};

ImageCache::ImageCache() : ImageCache(Limits{}) {}

ImageCache::ImageCache(Limits limits, Clock clock) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->clock = std::move(clock);
}

ImageCache::~ImageCache() = default;

std::optional<CachedImage> ImageCache::get(std::string_view key) {
  auto& d = *impl_;
  std::lock_guard lock(d.mutex);
  auto found = d.index.find(key);
  if (found == d.index.end()) return std::nullopt;
  auto it = found->second;
  if (d.now() - it->stored >= d.limits.lifetime) {
    d.erase(it);
    return std::nullopt;
  }
  // A hit moves the entry to the front but leaves `stored` alone, so use does not extend its
  // lifetime.
  d.order.splice(d.order.begin(), d.order, it);
  return it->image;
}

void ImageCache::put(std::string key, CachedImage image) {
  auto& d = *impl_;
  std::size_t size = image.bytes ? image.bytes->size() : 0;
  std::lock_guard lock(d.mutex);
  if (auto found = d.index.find(key); found != d.index.end()) d.erase(found->second);
  // The old image under this key is already gone, so a new one too large to keep leaves the key
  // absent rather than stale.
  if (size > d.limits.max_bytes || d.limits.max_entries == 0) return;
  // With a limit of 100 bytes, 60 and 30 held and 50 coming, 140 is over, so the older 60 goes and
  // the resulting 80 fits.
  while (!d.order.empty() && (d.bytes + size > d.limits.max_bytes || d.order.size() >= d.limits.max_entries))
    d.erase(std::prev(d.order.end()));
  d.order.push_front(Impl::Entry{std::move(key), std::move(image), d.now()});
  d.index.emplace(d.order.front().key, d.order.begin());
  d.bytes += size;
}

std::size_t ImageCache::size() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->order.size();
}

std::size_t ImageCache::bytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bytes;
}

ImageCache& shared_cache() {
  static ImageCache* cache = new ImageCache();  // never destroyed: requests may run at exit
  return *cache;
}

std::string_view sniff_image_type(std::string_view b) {
  auto starts = [&b](std::string_view magic, std::size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("ftypavif", 4) || starts("ftypavis", 4)) return "image/avif";
  if (starts("BM")) return "image/bmp";
  // The length is given because a plain literal would end at its first zero byte, and an empty
  // view matches any input.
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  std::string_view head = b.substr(0, 512);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head.remove_prefix(1);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  // An XML header alone is not enough: "<svg" must also occur within these first 512 bytes.
  if ((head.starts_with("<svg") || head.starts_with("<?xml")) && head.find("<svg") != std::string_view::npos)
    return "image/svg+xml";
  return {};
}

std::string image_content_type(std::optional<std::string_view> upstream, std::string_view bytes) {
  if (upstream) {
    // A declared " Image/PNG" gives "image/png" whatever the bytes hold; a declared type outside
    // "image/" falls through to the bytes.
    std::string type(*upstream);
    for (char& c : type)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto start = type.find_first_not_of(" \t");
    if (start != std::string::npos && type.compare(start, 6, "image/") == 0) return type.substr(start);
  }
  if (auto sniffed = sniff_image_type(bytes); !sniffed.empty()) return std::string(sniffed);
  return "application/octet-stream";
}

bool is_placeholder_image(std::string_view url) { return url.find("missing_") != std::string_view::npos; }

}  // namespace korvel_server::image
