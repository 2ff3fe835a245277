// Inside the catalogue client: the mirror walk that the catalogue reads and the user-list
// requests share, and the time limit raced against one attempt.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "parser/shikimori/shikimori.hpp"

namespace korvel_parser::shikimori::detail {

namespace asio = boost::asio;

// Runs `op` until it completes or `limit` passes, whichever comes first; nothing when the limit
// came first, in which case `op` has been abandoned.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto race = std::move(op) || std::move(expiry);
  std::variant<T, std::monostate> winner = co_await std::move(race);
  if (winner.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(winner));
}

// The failure of an attempt that ran out of time: "timeout", or, when the request's retries had
// met failures by then, the last of them.
korvel_core::Error timeout_error();
korvel_core::Error timeout_error(const http_client::RetryNote& note);

// One attempt on the mirror with this base URL; its error's message is the record's reason.
using Attempt = std::function<asio::awaitable<korvel_core::Result<korvel_core::json::Value>>(const std::string& base)>;

struct WalkRules {
  std::string_view failure;       // "shikimori unreachable"
  bool stop_after_timeout = false;  // for requests that change something on the service
};

// Tries each mirror once, from the remembered one on. On success the mirror is remembered;
// otherwise fails with "{failure} ({base}: {reason}; ...)".
asio::awaitable<korvel_core::Result<korvel_core::json::Value>> walk(const ShikimoriClient& client, Attempt attempt,
                                                                    WalkRules rules);

}  // namespace korvel_parser::shikimori::detail
