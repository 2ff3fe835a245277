/*
 * Orders download records and wraps ids or records into the JSON objects the download routes
 * answer with.
 */
#include "server/api/downloads.hpp"

#include <algorithm>
#include <tuple>

#include "core/json/write.hpp"

namespace korvel_server::api {

using korvel_core::json::Value;

void sort_for_listing(std::vector<DownloadRecord>& records) {
  std::ranges::sort(records, [](const DownloadRecord& a, const DownloadRecord& b) {
    // The sort is not stable, so the id settles equal times: records 7 and 3, both created at 100,
    // are listed as 3, then 7.
    return std::tie(a.created_at, a.id) < std::tie(b.created_at, b.id);
  });
}

Value start_answer(std::span<const std::uint64_t> ids) {
  Value list = Value::array();
  for (std::uint64_t id : ids) list.push(id);
  Value answer = Value::object();
  answer.set("ids", std::move(list));
  answer.set("ok", true);
  return answer;
}

Value download_list_answer(std::span<const DownloadRecord> records) {
  Value jobs = Value::array();
  for (const DownloadRecord& record : records) jobs.push(korvel_core::json::to_value(record));
  Value answer = Value::object();
  answer.set("jobs", std::move(jobs));
  return answer;
}

}  // namespace korvel_server::api
