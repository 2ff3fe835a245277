// What the download routes and the worker do to the download queue, each a short step made
// while the caller holds the queue's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "server/api/downloads.hpp"
#include "server/downloads/download_queue.hpp"

namespace korvel_server::download {

// At most this many downloads run at a time.
inline constexpr std::uint32_t max_running = 2;

// One queued record per episode, in the request's order, each under the next id, all created at
// `now`; their ids wait to run in that order. The request's season is not kept.
std::vector<std::uint64_t> enqueue(DownloadQueue& queue, const api::StartDownload& request, std::int64_t now);

// The oldest waiting id, counted as running, while fewer than `limit` run; none otherwise.
std::optional<std::uint64_t> take_next(DownloadQueue& queue, std::uint32_t limit = max_running);

// A running download has ended.
void finish(DownloadQueue& queue);

// Copies of every record, by `created_at`, then by `id`.
std::vector<api::DownloadRecord> listing(const DownloadQueue& queue);

// Applies `change` to the record of the id; false when there is none.
bool update(DownloadQueue& queue, std::uint64_t id, const std::function<void(api::DownloadRecord&)>& change);

}  // namespace korvel_server::download
