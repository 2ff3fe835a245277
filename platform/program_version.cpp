#include "platform/program_version.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel_platform {
namespace {

// The executable's marker. Read at run time from the program's data, never folded into the
// code, so that the version a file is said to hold and the one it reports are the same bytes.
[[gnu::used]] const char own_marker[] = KORVEL_VERSION_MARKER;

bool version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

}  // namespace

std::string_view program_version() {
  return std::string_view(own_marker + version_marker_prefix.size());
}

korvel_core::Result<std::string> file_version(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return korvel_core::fail(std::strerror(errno), korvel_core::ErrorKind::io);
  // Read in blocks that overlap by a marker's length, so that one split across two is found.
  constexpr std::size_t block = 1 << 20, overlap = 64;
  std::string window;
  std::string found;
  for (;;) {
    std::size_t kept = window.size();
    window.resize(kept + block);
    ssize_t n = ::read(fd, window.data() + kept, block);
    if (n < 0 && errno == EINTR) {
      window.resize(kept);
      continue;
    }
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return korvel_core::fail(std::strerror(code), korvel_core::ErrorKind::io);
    }
    window.resize(kept + static_cast<std::size_t>(n));
    const bool end = n == 0;
    // The code that looks for markers holds the prefix alone; a marker is followed by a digit.
    for (auto at = window.find(version_marker_prefix); at != std::string::npos;
         at = window.find(version_marker_prefix, at + 1)) {
      std::size_t from = at + version_marker_prefix.size(), to = from;
      while (to < window.size() && version_char(window[to])) ++to;
      if (to == window.size() && !end) break;  // it may go on in the next block
      if (to > from && window[from] >= '0' && window[from] <= '9') {
        found = window.substr(from, to - from);
        break;
      }
    }
    if (!found.empty() || end) break;
    if (window.size() > overlap) window.erase(0, window.size() - overlap);
  }
  ::close(fd);
  if (found.empty()) return korvel_core::fail("no version in the file");
  return found;
}

}  // namespace korvel_platform
