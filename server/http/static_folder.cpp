/*
 * Answers GET and HEAD with a file from a folder. The handler runs path resolution, open and stat
 * as one job on the blocking pool, then wraps the descriptor in a FileStream, which reads the
 * contents with further jobs on the same pool. The size is taken once, at the start, and fixes how
 * much is sent. The pool is held by reference, so it must outlive the handler and its streams.
 */
#include "server/http/static_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <boost/asio/thread_pool.hpp>

#include "server/http/assets.hpp"
#include "server/http/runtime.hpp"

namespace korvel_server::http {
namespace fs = std::filesystem;

namespace {

// Owns the descriptor and closes it when destroyed. The view next() returns points into buffer_
// and holds until the following call overwrites it.
class FileStream final : public BodyStream {
 public:
  FileStream(int fd, std::uint64_t size, boost::asio::thread_pool& pool) : fd_(fd), size_(size), pool_(pool) {}
  ~FileStream() override { ::close(fd_); }

  std::optional<std::uint64_t> length() const override { return size_; }

  boost::asio::awaitable<korvel_core::Result<std::optional<std::string_view>>> next() override {
    if (offset_ >= size_) co_return std::optional<std::string_view>();
    // The last piece is what remains: 70,000 bytes go out as 65,536 and then 4,464.
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_piece_size, size_ - offset_)));
    ssize_t got = -1;
    int err = 0;
    std::function<void()> work = [&] {
      got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
      // errno belongs to the thread, so it is saved on the pool's thread before the coroutine
      // resumes on another.
      err = errno;
    };
    co_await offload(pool_, work);
    if (got < 0) co_return korvel_core::failf("read failed: {}", std::strerror(err));
    // length() has already given size_, so an early end of file is an error and not the end of the
    // body.
    if (got == 0) co_return korvel_core::fail("file shrank while it was sent");
    offset_ += static_cast<std::uint64_t>(got);
    co_return std::optional<std::string_view>(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  boost::asio::thread_pool& pool_;
  std::string buffer_;
};

}  // namespace

std::optional<fs::path> resolve_static_path(const fs::path& root, std::string_view uri_path) {
  // Decoding comes before the split, so an encoded dot or slash is judged like a plain one:
  // "a/%2e%2e/b" is refused.
  std::string decoded = percent_decode(uri_path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  fs::path rel;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Dropping empty segments keeps the path relative: "//etc/x" becomes "etc/x" under the base.
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find('\\') != std::string_view::npos) return std::nullopt;
    rel /= fs::path(std::string(seg));
  }
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path candidate = base / rel;
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  fs::path real = fs::canonical(candidate, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Inside the folder, even through symbolic links.
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  // Compared by path component, so base "/srv/web" does not match "/srv/web2/x", as a plain text
  // prefix would.
  if (b != base.end()) return std::nullopt;
  return real;
}

Handler static_folder(fs::path root, boost::asio::thread_pool& pool) {
  // The coroutine reads `root` and `pool` through the closure, so the handler must stay alive
  // until it ends.
  return [root = std::move(root), &pool](Request& req, RouteContext&) -> boost::asio::awaitable<Response> {
    if (req.method() != Method::get && req.method() != Method::head) {
      Response r = Response::empty(405);
      r.headers.add("allow", "GET,HEAD");
      co_return r;
    }
    std::optional<fs::path> file;
    int fd = -1;
    std::uint64_t size = 0;
    std::string uri_path(req.path());
    std::function<void()> work = [&] {
      file = resolve_static_path(root, uri_path);
      if (!file) return;
      fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    };
    co_await offload(pool, work);
    if (fd < 0) co_return Response::empty(404);
    Response r = Response::stream(200, std::make_unique<FileStream>(fd, size, pool));
    r.headers.add("content-type", assets::content_type_for(file->string()));
    co_return r;
  };
}

}  // namespace korvel_server::http
