// Giving the memory of large answers back to the system. glibc keeps freed memory in the arena of
// the thread that freed it, one arena per thread: without these, a few large answers made and
// sent on a few threads would keep their peak in the process for good.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace korvel_server::http {

// Blocks of 4 MiB and more are mapped on their own, so that each goes back to the system when it
// is freed. glibc would otherwise raise that bound after every large free (up to 32 MiB), and the
// arenas of threads other than the main one never give back the free space at their top below
// 64 MiB. Process-wide; the runtime sets it when it starts.
void map_large_blocks_apart();

// Texts over this size give their memory back when freed.
inline constexpr std::size_t give_back_bytes = std::size_t{8} << 20;

// The text, shared; when the last holder lets go, it is freed and the free pages of every arena
// are returned to the system: the text's, and whatever was freed while it was being made, on
// whichever threads that was.
std::shared_ptr<const std::string> given_back_when_freed(std::string text);

}  // namespace korvel_server::http
