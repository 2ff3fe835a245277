/*
 * Fetches HTTP bodies under a stall limit and with a bounded number of attempts, either into
 * memory or straight to disk. An attempt goes through open for the checked response head, then
 * through next_piece until an empty piece marks the end; with_retries starts it over from the
 * beginning while the returned Failure allows it. fetch_all runs several fetch_worker coroutines
 * that draw items from one shared Run and take no new ones after the first failure. File writes go
 * through write_on to the blocking pool, so the coroutines' thread does not wait on the disk. The
 * client and the pool are borrowed and must outlive the call.
 */
#include "server/downloads/download_fetch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "parser/net/http_status.hpp"
#include "server/http/runtime.hpp"

namespace korvel_server::download {
namespace {

namespace asio = boost::asio;
using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::Result;
using korvel_core::Status;
using korvel_parser::HttpClient;
using korvel_parser::http_client::Response;

// Why an attempt failed, and whether another one may do better.
struct Failure {
  Error error;
  // Stays true for transport errors and stalls; open sets it from the status, and fetch_to_file
  // clears it for failed disk writes, which would only download the same data again.
  bool retry = true;
};
template <class T>
using Attempt = std::expected<T, Failure>;

// Asked only about statuses outside 200 to 299. A 503 may pass with time, while a 404 or a 403 is
// final at once.
bool worth_retrying(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }

// Dividing by 1000.0 keeps fractions, so a limit of 1500 ms reads "no data for 1.5 s".
Failure stalled(std::chrono::milliseconds limit) {
  return Failure{Error(fmt::format("no data for {} s", limit.count() / 1000.0), ErrorKind::timeout), true};
}

// The response head within the stall limit, its status checked.
asio::awaitable<Attempt<Response>> open(const HttpClient& client, const std::string& url,
                                        std::chrono::milliseconds stall) {
  using namespace asio::experimental::awaitable_operators;
  // The timer starts before the request, so the limit covers everything up to the response head.
  asio::steady_timer timer(co_await asio::this_coro::executor, stall);
  auto request = client.get(url);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The first operand to complete wins and the other is cancelled. A request that fails returns
  // its error as a value, so it ends the race too and is told apart from a stall by the index: 0
  // for the request, 1 for the timer.
  auto race = std::move(request) || std::move(wait);
  auto winner = co_await std::move(race);
  if (winner.index() == 1) co_return std::unexpected(stalled(stall));
  auto response = std::get<0>(std::move(winner));
  if (!response) co_return std::unexpected(Failure{std::move(response).error(), true});
  std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    Error error(fmt::format("HTTP {}", korvel_parser::http_client::status_with_reason(status)));
    co_return std::unexpected(Failure{std::move(error), worth_retrying(status)});
  }
  co_return std::move(*response);
}

// The next piece of the body within the stall limit; empty at its end.
asio::awaitable<Attempt<std::string>> next_piece(Response& response, std::chrono::milliseconds stall) {
  using namespace asio::experimental::awaitable_operators;
  // A new timer for each piece makes this a limit on silence, not on the whole body: a slow
  // transfer of an hour passes as long as no single gap reaches the limit.
  asio::steady_timer timer(co_await asio::this_coro::executor, stall);
  auto read = response.read_chunk();
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(read) || std::move(wait);
  auto winner = co_await std::move(race);
  if (winner.index() == 1) co_return std::unexpected(stalled(stall));
  auto piece = std::get<0>(std::move(winner));
  if (!piece) co_return std::unexpected(Failure{std::move(piece).error(), true});
  co_return std::move(*piece);
}

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Status write_bytes(const std::filesystem::path& path, const std::string& bytes, bool append) {
  // "e": close-on-exec, as every descriptor of the program.
  std::FILE* file = std::fopen(path.c_str(), append ? "abe" : "wbe");
  if (!file) return korvel_core::fail(fmt::format("write {}: {}", path.string(), std::strerror(errno)), ErrorKind::io);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose can overwrite it. fclose is called even after a short write, to release
  // the handle, and its result counts because buffered bytes may reach the disk only then.
  int saved = errno;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) return korvel_core::fail(fmt::format("write {}: {}", path.string(), std::strerror(saved ? saved : errno)), ErrorKind::io);
  return {};
}

// Writes (or appends) on the blocking pool.
asio::awaitable<Status> write_on(asio::thread_pool& pool, std::filesystem::path path, std::string bytes, bool append) {
  Status result;
  // The path, the bytes and the result live in this coroutine's frame and are captured by
  // reference, so offload must not resume it before the work has finished.
  std::function<void()> work = [&] { result = write_bytes(path, bytes, append); };
  co_await http::offload(pool, work);
  co_return result;
}

// Runs attempts until one succeeds, one fails for good, or none are left.
template <class T, class Try>
asio::awaitable<Result<T>> with_retries(const FetchOptions& options, Try attempt_once) {
  // With 3 attempts and a wait of 1000 ms: try, 1 s, try, 2 s, try, then the last error is
  // returned without another pause. A setting of 0 attempts still makes one. The callable is held
  // in this frame, which keeps a coroutine lambda's captures alive while its attempt is suspended.
  std::chrono::milliseconds wait = options.retry_wait;
  for (unsigned attempt = 1;; ++attempt) {
    Attempt<T> outcome = co_await attempt_once();
    if (outcome) co_return std::move(*outcome);
    if (!outcome.error().retry || attempt >= std::max(options.attempts, 1u))
      co_return std::unexpected(std::move(outcome.error().error));
    co_await pause(wait);
    wait *= 2;
  }
}

asio::awaitable<Attempt<std::string>> bytes_once(const HttpClient& client, const std::string& url,
                                                 std::chrono::milliseconds stall) {
  auto response = co_await open(client, url, stall);
  if (!response) co_return std::unexpected(std::move(response).error());
  // Local to the attempt, so a body that breaks off halfway is dropped and never joined with the
  // next attempt's bytes.
  std::string body;
  for (;;) {
    auto piece = co_await next_piece(*response, stall);
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (piece->empty()) co_return body;
    body += *piece;
  }
}

// What the fetching side of fetch_all shares between its workers. All of them run on the one
// thread of the awaiting coroutine's context, so the fields need no lock.
struct Run {
  const HttpClient* client = nullptr;
  std::vector<FetchItem> items;
  std::filesystem::path folder;
  asio::thread_pool* blocking = nullptr;
  FetchOptions options;
  Progress done;
  // Index of the next item nobody has taken; it only grows.
  std::size_t next = 0;
  // The first failure in time, not in item order; later ones are dropped.
  std::optional<Error> failure;
};

asio::awaitable<void> fetch_worker(std::shared_ptr<Run> run) {
  while (!run->failure && run->next < run->items.size()) {
    // There is no suspension between the loop's test and this increment, so two workers cannot
    // take the same item. The reference stays valid because the vector is not changed once the
    // workers run.
    const FetchItem& item = run->items[run->next++];
    std::string url = item.url;
    auto bytes = co_await fetch_bytes(*run->client, url, run->options);
    if (!bytes) {
      if (!run->failure) run->failure = std::move(bytes).error().context(fmt::format("fetch {}", url));
      co_return;
    }
    // Read before the bytes are moved into the write below.
    std::uint64_t size = bytes->size();
    std::filesystem::path path = run->folder / item.file;
    auto written = co_await write_on(*run->blocking, path, std::move(*bytes), false);
    if (!written) {
      if (!run->failure) run->failure = std::move(written).error();
      co_return;
    }
    // Reached only after the file is written, so the count given to the callback never includes a
    // part that failed.
    if (run->done) run->done(size);
  }
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_bytes(const HttpClient& client, std::string url, FetchOptions options) {
  co_return co_await with_retries<std::string>(options, [&] { return bytes_once(client, url, options.stall_limit); });
}

asio::awaitable<Status> fetch_all(const HttpClient& client, std::vector<FetchItem> items, std::filesystem::path folder,
                                  asio::thread_pool& blocking, FetchOptions options, Progress done) {
  // Guarantees at least one worker for the group below.
  if (items.empty()) co_return Status{};
  auto run = std::make_shared<Run>();
  run->client = &client;
  run->items = std::move(items);
  run->folder = std::move(folder);
  run->blocking = &blocking;
  run->options = options;
  run->done = std::move(done);

  auto executor = co_await asio::this_coro::executor;
  // 3 items with 4 in flight give 3 workers, and 0 in flight still gives 1.
  const std::size_t workers = std::min(run->items.size(), std::max<std::size_t>(options.in_flight, 1));
  using Op = decltype(asio::co_spawn(executor, fetch_worker(run), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) ops.push_back(asio::co_spawn(executor, fetch_worker(run), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // Waiting for all workers, even after a failure, lets items already in flight finish and keeps
  // the borrowed client and pool valid for as long as a worker uses them.
  auto [order, errors] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // These are exceptions thrown out of a worker; ordinary fetch and write errors arrive in
  // run->failure.
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  if (run->failure) co_return std::unexpected(std::move(*run->failure));
  co_return Status{};
}

asio::awaitable<Status> fetch_to_file(const HttpClient& client, std::string url, std::filesystem::path file,
                                      asio::thread_pool& blocking, FetchOptions options, Progress progress) {
  constexpr std::size_t flush_at = 1 << 20;
  auto once = [&]() -> asio::awaitable<Attempt<std::monostate>> {
    auto response = co_await open(client, url, options.stall_limit);
    if (!response) co_return std::unexpected(std::move(response).error());
    // Counts from 0 in each attempt, so the reported progress can drop after a retry; a receiver
    // has to store the value, not add it up.
    std::uint64_t total = 0;
    std::string pending;
    bool started = false;  // the first write of an attempt empties the file
    for (;;) {
      auto piece = co_await next_piece(*response, options.stall_limit);
      if (!piece) co_return std::unexpected(std::move(piece).error());
      bool end = piece->empty();
      total += piece->size();
      pending += *piece;
      // Pieces of 400,000 bytes are written at the third one, when 1,200,000 passes 1,048,576. The
      // end forces a write even with nothing pending, so an empty body still creates or empties
      // the file.
      if (pending.size() >= flush_at || end) {
        std::string bytes = std::move(pending);
        // A moved-from string has an unspecified value; clearing it makes it empty for the next
        // pieces.
        pending.clear();
        auto written = co_await write_on(blocking, file, std::move(bytes), started);
        if (!written) co_return std::unexpected(Failure{std::move(written).error(), false});
        started = true;
        if (progress) progress(total);
      }
      if (end) co_return std::monostate{};
    }
  };
  auto done = co_await with_retries<std::monostate>(options, once);
  if (!done) co_return std::unexpected(std::move(done).error().context(fmt::format("fetch {}", url)));
  co_return Status{};
}

}  // namespace korvel_server::download
