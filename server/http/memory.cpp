/*
 * Adjusts glibc's allocator for large blocks and ties a heap trim to the release of a shared text.
 */
#include "server/http/memory.hpp"

#include <malloc.h>

namespace korvel_server::http {

void map_large_blocks_apart() { ::mallopt(M_MMAP_THRESHOLD, 4 << 20); }

std::shared_ptr<const std::string> given_back_when_freed(std::string text) {
  return std::shared_ptr<const std::string>(new const std::string(std::move(text)), [](const std::string* freed) {
    // The delete comes first, so that the trim can return this text's pages too.
    delete freed;
    ::malloc_trim(0);
  });
}

}  // namespace korvel_server::http
