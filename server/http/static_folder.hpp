// The static-folder file service, the fallback when the front end is served from a folder on
// disk: the file at the request's path inside the folder (a folder's "index.html" for a folder),
// never a file outside it (symbolic links included); 404 with an empty body where there is no
// file; GET and HEAD only, other methods 405 with Allow "GET,HEAD". Contents go out in pieces of
// 65,536 bytes, read on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

#include "server/http/router.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::http {

inline constexpr std::size_t static_piece_size = 65536;

// The file a request path names inside `root`, or nullopt when it names none there. The path is
// percent-decoded; ".." segments and NUL bytes name nothing.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view uri_path);

Handler static_folder(std::filesystem::path root, boost::asio::thread_pool& pool);

}  // namespace korvel_server::http
