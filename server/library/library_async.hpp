// Library calls from coroutines: the work runs on the blocking pool, off the runtime's worker
// threads, so a large import or a slow disk never holds up the requests sharing a worker; the
// caller resumes on its own executor. A null pool runs the work in place (tests, tools).
//
//   std::function<Result<std::vector<Entry>>()> work = [db] { return library::list_entries(db); };
//   auto entries = co_await library::on_blocking_pool(pool, work);
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "server/http/runtime.hpp"

namespace korvel_server::library {

template <class T>
boost::asio::awaitable<T> on_blocking_pool(boost::asio::thread_pool* pool, std::function<T()> work) {
  if (!pool) co_return work();
  std::optional<T> out;
  std::function<void()> job = [&out, &work] { out.emplace(work()); };
  co_await http::offload(*pool, job);
  co_return std::move(*out);
}

inline boost::asio::awaitable<void> on_blocking_pool(boost::asio::thread_pool* pool, std::function<void()> work) {
  if (!pool) {
    work();
    co_return;
  }
  co_await http::offload(*pool, work);
}

}  // namespace korvel_server::library
