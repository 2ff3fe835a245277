// Running a route's outside requests side by side: each under a time limit of its own, all
// awaited together, results in the order the tasks were given.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel_server::routes {

// The task's result, or nothing when `limit` passed first; the task is then abandoned.
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                                boost::asio::awaitable<T> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, limit);
  auto expiry = timer.async_wait(boost::asio::use_awaitable);
  auto race = std::move(task) || std::move(expiry);
  std::variant<T, std::monostate> winner = co_await std::move(race);
  if (winner.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(winner));
}

// Starts every task at once on the awaiting coroutine's executor and gives their results in the
// tasks' order once all have completed. A task that throws leaves its slot value-initialised.
template <class T>
boost::asio::awaitable<std::vector<T>> gather(std::vector<boost::asio::awaitable<T>> tasks) {
  if (tasks.empty()) co_return std::vector<T>{};
  auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<T>>(),
                                            boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(boost::asio::co_spawn(executor, std::move(task), boost::asio::deferred));
  auto group = boost::asio::experimental::make_parallel_group(std::move(ops));
  auto waiting = group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  auto [order, errors, values] = co_await std::move(waiting);
  (void)order;
  (void)errors;
  co_return std::move(values);
}

}  // namespace korvel_server::routes
