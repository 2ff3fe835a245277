/*
 * Puts episodes into the shared download queue and lists what it holds. start reads the body,
 * enqueues under the queue's write access and then wakes the worker; list copies out the records
 * under read access and builds the JSON afterwards.
 */
#include "server/routes/downloads.hpp"

#include "core/log.hpp"
#include "server/api/downloads.hpp"
#include "server/downloads/download.hpp"
#include "server/downloads/download_records.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::downloads {
namespace {

auto logger() { return korvel_core::log::logger("korvel_server::routes::downloads"); }

}  // namespace

boost::asio::awaitable<http::Response> start(http::Request& req, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto body = co_await http::read_json_body<api::StartDownload>(req);
  if (!body) co_return std::move(body.error());
  // Checked before the queue is touched, so an empty request neither adds records nor wakes the
  // worker.
  if (body->episodes.empty()) co_return ErrorBody::answer(500, "queue failed", "no episodes to download");

  // Read once, so the whole request is queued with a single time.
  const std::int64_t now = download::now_unix_ms();
  auto ids = state->downloads.write([&](download::DownloadQueue& queue) { return download::enqueue(queue, *body, now); });
  if (!ids) {
    logger()->error("queue failed: {}", ids.error().message());
    co_return ErrorBody::answer(500, "queue failed", ids.error().message());
  }
  // Comes after the write has finished, so the woken worker can already find the new records.
  state->download_wake.notify();
  logger()->info("queued {} download(s) of {} from {}", ids->size(), body->title, body->source);
  co_return http::json_answer(api::start_answer(*ids));
}

boost::asio::awaitable<http::Response> list(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto records = state->downloads.read([](const download::DownloadQueue& queue) { return download::listing(queue); });
  if (!records) co_return state_failure(records.error());
  co_return http::json_answer(api::download_list_answer(*records));
}

}  // namespace korvel_server::routes::downloads
