/*
 * Answers the library requests by reading the path id or body, handing the work to the database or
 * the synchronisation code, and turning its Result into JSON. Database handlers copy what they
 * need into a `work` function, await it on the blocking pool and resume to build the answer, so
 * the coroutine's own thread is not held up by the database. The two shikimori handlers need
 * credentials first and then await a synchronisation built from the shared state. Failures of the
 * work itself go through library_failure_response, while an unreadable id or body is answered with
 * the reader's own refusal.
 */
#include "server/routes/library.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/library/library.hpp"
#include "server/library/library_async.hpp"
#include "server/state/state.hpp"
#include "server/library/sync.hpp"

namespace korvel_server::routes::library {
namespace {

namespace json = korvel_core::json;
namespace db = korvel_server::library;
using korvel_core::Result;
using state::AppState;

// A JSON value answer: compact, every object's keys in ascending byte order.
http::Response value_answer(json::Value value) { return http::json_answer(value); }

// The path's id, or the framework's own refusal.
http::Read<std::uint64_t> path_id(const http::RouteContext& ctx) { return http::read_path<std::uint64_t>(ctx, "id"); }

// The list as its answer's text, written row by row as the rows are read, on the blocking pool:
// {"entries":[...]}, each entry with its keys in ascending byte order, as its Value writes it.
Result<std::string> list_text(const db::LibraryDb& library) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("entries", true);
  w.begin_array();
  // Tells the writer whether an element has already been written, which decides the separators.
  // With no rows it is still true at end_array, and the answer is an empty list.
  bool first = true;
  // A failed read returns its error from here, so text that is only half written never reaches the
  // caller.
  KORVEL_TRY(db::for_each_entry(library, [&](db::Entry entry) {
    w.element(first);
    first = false;
    json::write_sorted(w, entry);
  }));
  w.end_array(first);
  w.end_object(false);
  return out;
}

// The parts are given the pool's address, not a pool of their own, so the pool must outlive them
// and whatever synchronisation uses them.
sync::SyncParts sync_parts(const AppState& state, asio::thread_pool& blocking) {
  return sync::SyncParts::with_real_time(state.shikimori, state.library, state.debug, &blocking);
}

}  // namespace

// The error text is built once and used for both the event and the answer, so the two can be
// matched. With operation "save" and text "disk full", the event reads "save: disk full" and the
// answer's error "library save failed".
http::Response library_failure_response(const korvel_parser::debug::DebugLog& debug, std::uint16_t status,
                                        std::string_view operation, const korvel_core::Error& error) {
  const std::string detail = error.full();
  debug.push("library.error", fmt::format("{}: {}", operation, detail));
  return ErrorBody::answer(status, fmt::format("library {} failed", operation), detail);
}

http::Response lookup_error_response(std::uint16_t status, std::string_view detail) {
  return ErrorBody::answer(status, "anime lookup failed", detail);
}

// The status is fixed at 400 and the body is not an ErrorBody: its reader looks at `ok` and finds
// the reason in `error`.
http::Response not_ok_response(std::string_view error) {
  return http::json_answer(json::Value::object().set("error", error).set("ok", false), 400);
}

// The finished text is sent as it stands, with no value tree built from the rows. The work
// captures its own copy of the library object, so the pool thread does not reach into this
// coroutine's variables for it.
asio::awaitable<http::Response> list(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  db::LibraryDb library = state->library;
  std::function<Result<std::string>()> work = [library] { return list_text(library); };
  auto text = co_await db::on_blocking_pool(&blocking, work);
  if (!text) co_return library_failure_response(state->debug, 500, "list", text.error());
  co_return http::Response::json(200, std::move(*text));
}

// g++ 12 takes the frame allocator of this coroutine for a mismatched one once it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<http::Response> save(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto id = path_id(ctx);
  // The id is checked before the body is read, so a bad path is refused whatever the body holds.
  if (!id) co_return std::move(id.error());
  auto body = co_await http::read_json_body<db::Entry>(req);
  if (!body) co_return std::move(body.error());
  db::Entry entry = std::move(*body);
  entry.id = *id;  // the path names the title; an id in the body has no say
  db::LibraryDb library = state->library;
  std::function<Result<std::optional<db::Entry>>()> work = [library, entry] { return db::upsert_entry(library, entry); };
  auto saved = co_await db::on_blocking_pool(&blocking, work);
  // A failed save answers 400, where the other database handlers here answer 500.
  if (!saved) co_return library_failure_response(state->debug, 400, "save", saved.error());
  // A save that succeeds without giving an entry back is not a failure: it answers with a null
  // entry.
  json::Value value = *saved ? json::to_value(**saved) : json::Value();
  co_return value_answer(json::Value::object().set("entry", std::move(value)));
}
#pragma GCC diagnostic pop

// Removing an id that delete_entry reports as not removed is still a normal answer with `removed`
// false; only a database error becomes a 500.
asio::awaitable<http::Response> remove(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto id = path_id(ctx);
  if (!id) co_return std::move(id.error());
  db::LibraryDb library = state->library;
  // Captures the plain number, not the Read wrapper, so the work holds just the library and the
  // id.
  std::function<Result<bool>()> work = [library, id = *id] { return db::delete_entry(library, id); };
  auto removed = co_await db::on_blocking_pool(&blocking, work);
  if (!removed) co_return library_failure_response(state->debug, 500, "delete", removed.error());
  co_return value_answer(json::Value::object().set("removed", *removed));
}

asio::awaitable<http::Response> export_file(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  // Taken before the work is queued, so the export's time is that of the request and does not
  // shift with the wait for a pool thread.
  const std::int64_t now = db::unix_now();
  db::LibraryDb library = state->library;
  // Written on the blocking pool too: a large library would hold up the worker's other requests.
  std::function<Result<std::string>()> work = [library, now]() -> Result<std::string> {
    auto entries = KORVEL_TRY(db::list_entries(library));
    return json::to_json(api::Export{1, now, std::move(entries)});
  };
  auto text = co_await db::on_blocking_pool(&blocking, work);
  if (!text) co_return library_failure_response(state->debug, 500, "export", text.error());
  // The "attachment" header makes a browser save the answer as a file instead of showing it.
  co_return http::Response::json(200, std::move(*text)).with_header("Content-Disposition", export_disposition);
}

asio::awaitable<http::Response> import_file(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::ImportBody>(req);
  if (!body) co_return std::move(body.error());
  const bool replace = body->mode == api::ImportMode::replace;
  db::LibraryDb library = state->library;
  // The entries are moved out of the body into the work, so body->file.entries must not be used
  // after this line; the mode was reduced to a bool above for the same work.
  std::function<Result<api::ImportResult>()> work = [library, entries = std::move(body->file.entries), replace] {
    return db::import_entries(library, entries, replace);
  };
  auto result = co_await db::on_blocking_pool(&blocking, work);
  if (!result) co_return library_failure_response(state->debug, 500, "import", result.error());
  co_return http::json_answer(*result);
}

// Pulls the user's remote list into the library in the requested mode. The body is read before the
// credentials are asked for, so a malformed body gets the reader's refusal even when no
// credentials are stored. Missing credentials and a failed pull both answer 502 under the same
// operation name.
asio::awaitable<http::Response> shikimori_import(http::Request& req, http::RouteContext& ctx,
                                                 asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::ShikimoriImportBody>(req);
  if (!body) co_return std::move(body.error());
  auto credentials = sync::require_credentials(*state);
  if (!credentials) co_return library_failure_response(state->debug, 502, "shikimori import", credentials.error());
  const sync::SyncParts parts = sync_parts(*state, blocking);
  const api::ImportMode mode = body->mode;
  // An awaitable runs only once awaited, and parts, credentials and mode are locals that live
  // until the co_await below has finished, so the import may refer to them throughout.
  auto importing = sync::import_list(parts, *credentials, mode);
  auto pulled = co_await std::move(importing);
  if (!pulled) co_return library_failure_response(state->debug, 502, "shikimori import", pulled.error());
  co_return value_answer(json::Value::object()
                             .set("ok", true)
                             .set("remote", pulled->remote)
                             .set("report", json::to_value(pulled->report)));
}

// Pushes the library the other way, and ignores any request body. As with the import, missing
// credentials end the request before the synchronisation is set up.
asio::awaitable<http::Response> shikimori_export(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto credentials = sync::require_credentials(*state);
  if (!credentials) co_return library_failure_response(state->debug, 502, "shikimori export", credentials.error());
  const sync::SyncParts parts = sync_parts(*state, blocking);
  auto exporting = sync::export_list(parts, *credentials);
  auto pushed = co_await std::move(exporting);
  if (!pushed) co_return library_failure_response(state->debug, 502, "shikimori export", pushed.error());
  co_return value_answer(json::Value::object().set("ok", true).set("report", json::to_value(*pushed)));
}

}  // namespace korvel_server::routes::library
