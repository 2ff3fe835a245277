// Fetching a download's parts: whole files with bounded retries, several at a time, each written
// to the working folder only once it has arrived whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/net/http_client.hpp"
#include "server/downloads/download_plan.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::download {

struct FetchOptions {
  std::size_t in_flight = 4;                        // segments fetched at the same time
  unsigned attempts = 3;                            // per file, the first included
  std::chrono::milliseconds retry_wait{1000};       // before the second attempt, doubled after
  std::chrono::milliseconds stall_limit{60'000};    // silence that counts as a failed attempt
};

// Bytes arrived, for the record's progress.
using Progress = std::function<void(std::uint64_t bytes)>;

// The whole body of a GET. A status other than 2xx fails with "HTTP {status reason}";
// transport failures, a body cut short, a stall, 408, 429 and 5xx answers are tried again, up to
// `attempts` in all, and the last failure is returned.
boost::asio::awaitable<korvel_core::Result<std::string>> fetch_bytes(const korvel_parser::HttpClient& client,
                                                                     std::string url, FetchOptions options);

// Fetches every item into `folder`, at most `in_flight` at a time; each file is written on the
// blocking pool once whole, then `done(its size)` is called. The first failure stops further
// fetches and is returned with the context "fetch {url}".
boost::asio::awaitable<korvel_core::Status> fetch_all(const korvel_parser::HttpClient& client,
                                                      std::vector<FetchItem> items, std::filesystem::path folder,
                                                      boost::asio::thread_pool& blocking, FetchOptions options,
                                                      Progress done);

// A single file streamed into `file` as it arrives, `progress(bytes so far)` along the way; an
// attempt that fails starts the file again. Same retries as fetch_bytes; errors have the context
// "fetch {url}".
boost::asio::awaitable<korvel_core::Status> fetch_to_file(const korvel_parser::HttpClient& client, std::string url,
                                                          std::filesystem::path file,
                                                          boost::asio::thread_pool& blocking, FetchOptions options,
                                                          Progress progress);

}  // namespace korvel_server::download
