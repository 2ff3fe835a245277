/*
 * Reads and raises the process's soft limit on open descriptors; the hard limit is never changed.
 */
#include "platform/limits.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace korvel_platform {

korvel_core::Result<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return korvel_core::fail("descriptor limit", korvel_core::Error(std::strerror(errno), korvel_core::ErrorKind::io));
  // With a soft limit of 1024 and a hard one of 4096, the soft one becomes 4096; when both are
  // equal, nothing is set and the current value is returned.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
      return korvel_core::fail(fmt::format("descriptor limit: raise {} to {}", limit.rlim_cur, limit.rlim_max),
                               korvel_core::Error(std::strerror(errno), korvel_core::ErrorKind::io));
    limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  // This function has no way to report an error, so a failed query gives a modest fixed number.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace korvel_platform
