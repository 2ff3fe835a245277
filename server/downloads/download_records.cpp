/*
 * Keeps the parts of the queue in step: a record stays in the map, while its id sits in the
 * waiting list only until take_next moves it into the running count. Each successful take_next
 * needs one finish later, or its slot stays occupied. Nothing here takes a lock.
 */
#include "server/downloads/download_records.hpp"

namespace korvel_server::download {

std::vector<std::uint64_t> enqueue(DownloadQueue& queue, const api::StartDownload& request, std::int64_t now) {
  std::vector<std::uint64_t> ids;
  ids.reserve(request.episodes.size());
  for (const api::EpisodeSpec& episode : request.episodes) {
    // Raised before use, so a fresh queue gives three episodes the ids 1, 2 and 3.
    std::uint64_t id = ++queue.next_id;
    api::DownloadRecord record;
    record.id = id;
    record.source = request.source;
    record.title_id = request.title_id;
    record.title = request.title;
    record.episode_id = episode.id;
    record.episode_num = episode.num;
    record.dub = episode.dub;
    record.quality = episode.quality;
    record.state = api::DownloadState::queued;
    record.created_at = now;
    queue.records.insert_or_assign(id, std::move(record));
    queue.waiting.push_back(id);
    ids.push_back(id);
  }
  return ids;
}

std::optional<std::uint64_t> take_next(DownloadQueue& queue, std::uint32_t limit) {
  if (queue.running >= limit || queue.waiting.empty()) return std::nullopt;
  std::uint64_t id = queue.waiting.front();
  queue.waiting.pop_front();
  // Only the count changes here; the record keeps its state until someone calls update.
  ++queue.running;
  return id;
}

void finish(DownloadQueue& queue) {
  // The count is unsigned: going below zero would wrap to a huge number, and take_next would start
  // nothing more.
  if (queue.running > 0) --queue.running;
}

std::vector<api::DownloadRecord> listing(const DownloadQueue& queue) {
  std::vector<api::DownloadRecord> records;
  records.reserve(queue.records.size());
  for (const auto& [id, record] : queue.records) records.push_back(record);
  api::sort_for_listing(records);
  return records;
}

bool update(DownloadQueue& queue, std::uint64_t id, const std::function<void(api::DownloadRecord&)>& change) {
  auto found = queue.records.find(id);
  if (found == queue.records.end()) return false;
  change(found->second);
  return true;
}

}  // namespace korvel_server::download
