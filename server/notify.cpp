// The inbox store and its file.
#include "server/notify.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"

namespace korvel_server::notify {
namespace {

auto logger() { return korvel_core::log::logger("korvel_server::notify"); }

std::string os_text(int code) {
  return fmt::format("{} (os error {})", std::error_code(code, std::generic_category()).message(), code);
}

// The whole file; none when it does not exist; the system's text for any other failure.
std::expected<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_text(errno));
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return std::unexpected(os_text(code));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The bytes whole at `path`: a temporary file beside it, flushed, then renamed over it, so a
// failure at any step leaves the old file as it was.
std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // The process id and the counter give each call its own name, so two writers never share a
  // temporary file. It lies in the same directory because rename replaces a file atomically only
  // within one file system.
  temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_text(errno));
  // Takes the code by value, so errno is read before close and unlink can change it.
  auto give_up = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_text(code));
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so the name can't come to stand for contents that aren't on the
  // disk yet.
  if (::fsync(fd) != 0) return give_up(errno);
  // give_up isn't used from here on, since the descriptor must not be closed twice.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_text(code));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_text(code));
  }
  return {};
}

}  // namespace

// Replaces the held events only when the file is read and parsed; otherwise they stay as they
// were. The lock is held throughout, the disk read included.
void load_inbox(NotifyStore& store, const std::filesystem::path& path) {
  std::lock_guard lock(store.mutex);
  std::size_t restored = 0;
  auto bytes = read_whole(path);
  if (!bytes) {
    logger()->warn("notify: read {}: {}", path.string(), bytes.error());
  } else if (*bytes) {
    auto inbox = korvel_core::json::from_json<Inbox>(**bytes);
    if (!inbox) {
      logger()->warn("notify: unreadable {}: {}", path.string(), inbox.error().text());
    } else {
      auto& events = inbox->events;
      // The cut falls on the oldest events, as push_event adds new ones at the front.
      if (events.size() > inbox_capacity) events.resize(inbox_capacity);
      store.events.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
      // A count above the number of events can't be true: 7 unread with 3 events becomes 3.
      store.unread = std::min<std::uint32_t>(inbox->unread, static_cast<std::uint32_t>(store.events.size()));
      restored = store.events.size();
    }
  }
  // Set whatever the read gave; until a path is set, save_inbox does nothing.
  store.file = path;
  if (restored > 0) logger()->info("notify: restored {} events from {}", restored, path.string());
}

void save_inbox(NotifyStore& store) {
  // Held until the file is written, so two saves never interleave and the later state wins.
  std::lock_guard lock(store.mutex);
  if (!store.file) return;
  Inbox inbox{{store.events.begin(), store.events.end()}, store.unread};
  std::string text = korvel_core::json::to_json(inbox);
  if (auto written = write_whole(*store.file, text); !written)
    logger()->warn("notify: write {}: {}", store.file->string(), written.error());
}

// The inner block ends the lock before save_inbox takes it again. The save writes the state it
// finds then, which may already hold another thread's change.
void push_event(NotifyStore& store, EpisodeEvent event) {
  {
    std::lock_guard lock(store.mutex);
    while (store.events.size() >= inbox_capacity) store.events.pop_back();
    store.events.push_front(std::move(event));
    if (store.unread < UINT32_MAX) ++store.unread;
  }
  save_inbox(store);
}

void clear_inbox(NotifyStore& store) {
  {
    std::lock_guard lock(store.mutex);
    store.events.clear();
    store.unread = 0;
  }
  save_inbox(store);
}

void mark_read(NotifyStore& store) {
  {
    std::lock_guard lock(store.mutex);
    store.unread = 0;
  }
  save_inbox(store);
}

Inbox snapshot(NotifyStore& store) {
  std::lock_guard lock(store.mutex);
  return Inbox{{store.events.begin(), store.events.end()}, store.unread};
}

// Hands out successive slices of `ids`, one per call, coming round again through the modulo. With
// a batch size of 2 and 5 ids, cursors 0, 2 and 4 give positions 0-1, 2-3 and 4; the next cursor,
// 6, starts at 6 % 5 = 1. A slice stops at the end of the list, so it may be short.
std::vector<std::uint64_t> next_batch(NotifyStore& store, std::span<const std::uint64_t> ids) {
  // Also keeps the modulo below from dividing by zero; the cursor doesn't move.
  if (ids.empty()) return {};
  std::uint64_t cursor;
  {
    std::lock_guard lock(store.mutex);
    cursor = store.cursor;
    store.cursor = cursor + batch_size;
  }
  std::size_t start = static_cast<std::size_t>(cursor % ids.size());
  std::size_t end = std::min(start + batch_size, ids.size());
  return {ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace korvel_server::notify
