/*
 * Reads the notification inbox or changes it. Reading takes a snapshot directly in the coroutine,
 * while marking read and clearing share `change`, which runs the given store operation on the
 * blocking pool and resumes when it is done.
 */
#include "server/routes/notify.hpp"

#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "core/json.hpp"
#include "server/http/readers.hpp"
#include "server/library/library_async.hpp"
#include "server/routes/answers.hpp"
#include "server/library/notify.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::notify {
namespace {

namespace json = korvel_core::json;
namespace inbox = korvel_server::notify;

http::Response ok() { return http::json_answer(json::Value::object().set("ok", true)); }

// A change of the inbox, saved to its file on the pool.
asio::awaitable<void> change(asio::thread_pool& blocking, std::shared_ptr<inbox::NotifyStore> store,
                             void (*operation)(inbox::NotifyStore&)) {
  // The work holds its own share of the store, which therefore lives as long as the work does. The
  // operation returns nothing, so there is no result to pass on.
  std::function<void()> work = [store, operation] { operation(*store); };
  co_await library::on_blocking_pool(&blocking, work);
}

}  // namespace

asio::awaitable<http::Response> list(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  // The variable may share its name with the namespace alias, since a name before `::` is not
  // looked up among variables.
  auto inbox = inbox::snapshot(*state->notifications);
  if (!inbox) co_return state_failure(inbox.error());
  co_return http::json_answer(*inbox);
}

asio::awaitable<http::Response> read(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<state::AppState>();
  auto changing = change(blocking, state->notifications, inbox::mark_read);
  co_await std::move(changing);
  // Sent only after the change has finished on the pool.
  co_return ok();
}

asio::awaitable<http::Response> clear(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<state::AppState>();
  auto changing = change(blocking, state->notifications, inbox::clear_inbox);
  co_await std::move(changing);
  co_return ok();
}

}  // namespace korvel_server::routes::notify
