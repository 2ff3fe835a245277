// Files we own, read and written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"

namespace korvel_platform {

// The file's bytes; nothing when it does not exist (nor a folder on its way). Other failures
// carry the system's text; a file of more than `max_bytes` fails with "larger than {} bytes",
// read no further than one byte past the limit.
korvel_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes = SIZE_MAX);

// A file's bytes mapped read-only, for reading a large file only as far as it is needed: pages
// that are never looked at are never read. Files we own are replaced by a rename, never
// rewritten in place, so the bytes stay as they were while mapped.
class MappedFile {
 public:
  // Nothing when the file does not exist (nor a folder on its way); other failures carry the
  // system's text. An empty file maps to no bytes.
  static korvel_core::Result<std::optional<MappedFile>> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const noexcept { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The last step of a whole-file write: putting the finished temporary file in the target's
// place. Tests replace it to see what a failure there leaves behind.
using RenameStep = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct WholeFileWrite {
  // The temporary file. Empty: a new one beside the target, "{target}.tmp-{pid}-{n}"; a named
  // one that is left over from an earlier run is emptied and used.
  std::filesystem::path temporary;
  // The new file's permissions, less the umask's...
  unsigned mode = 0644;
  // ...or exactly these, whatever the umask says (a file that holds secrets).
  bool exact_mode = false;
  // Empty: rename(2).
  RenameStep rename;
};

// Where a whole-file write stopped, and the system's error.
struct WriteFailure {
  enum class Step { write, rename };  // the temporary file; putting it in the target's place
  Step step;
  std::error_code error;
};

// Writes the bytes to `target` whole: to a temporary file beside it, flushed to the disk, then
// renamed over the target, and the rename made durable; a failure at any step leaves the old
// file as it was and removes the temporary one. The target's folder must exist.
std::expected<void, WriteFailure> write_file_whole(const std::filesystem::path& target, std::string_view bytes,
                                                   const WholeFileWrite& how = {});

// A descriptor, closed when this goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();
  int get() const noexcept { return fd_; }
  // Gives the descriptor up to the caller (who closes it, say to see close's own error).
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens `path` as open(2) does with `flags` (a new file gets `mode`), but never through a link
// and never waiting (a FIFO in its place cannot hold the caller), and keeps it only when it is a
// regular file of this user; the descriptor blocks as usual afterwards. Fails with "{path}: "
// and the system's text, or "{path} is not a file of ours".
korvel_core::Result<OwnedFd> open_own_file(const std::filesystem::path& path, int flags, unsigned mode = 0600);

// At most `limit` bytes from the start of a file opened as open_own_file opens it; nothing when
// it does not exist.
korvel_core::Result<std::optional<std::string>> read_own_file_start(const std::filesystem::path& path,
                                                                    std::size_t limit);

// Removes the temporary files that whole-file writes of processes no longer running left in
// `folder` ("{name}.tmp-{pid}-{n}": a write that died before its rename), and gives how many
// went. A running process's, this one's included, are left alone.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// Removes the temporary files beside each of `files` ("{file}.tmp-{pid}-{n}") that a process no
// longer running left, or an earlier program of this one (a restart keeps the process id): for
// files that this program has not begun to replace yet. Other names beside them are left alone.
// Gives how many went.
std::size_t remove_stale_temporaries_of(std::span<const std::filesystem::path> files);

// Creates `folder` (and what is missing above it) readable by the user alone, and takes the
// others' rights away from one that exists: it holds files with secrets.
korvel_core::Status make_private_folder(const std::filesystem::path& folder);

// Makes `file` readable and writable by the user alone: creates it empty when missing (so that
// a library that creates it later keeps that mode), else takes the others' rights away.
korvel_core::Status make_private_file(const std::filesystem::path& file);

// The same for a file that may or may not be there; a missing one stays missing.
korvel_core::Status restrict_file_if_present(const std::filesystem::path& file);

}  // namespace korvel_platform
