// The library routes under "/api/library": list, save and remove one entry, the export file
// `korvel-library.json` and its import, and the synchronisation with the user's list on the
// catalogue service. The database work runs on the blocking pool. A failure answers with an
// ErrorBody "library {operation} failed" and leaves a "library.error" debug event.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/debug/debug.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace boost::asio {
class thread_pool;
}

namespace korvel_server::routes::library {

namespace asio = boost::asio;

// The value of the export's Content-Disposition header.
inline constexpr std::string_view export_disposition = "attachment; filename=\"korvel-library.json\"";

// Records "library.error" with "{operation}: {error and causes}", then answers `status` with
// {"detail": the same error text, "error": "library {operation} failed", "status": status}.
http::Response library_failure_response(const korvel_parser::debug::DebugLog& debug, std::uint16_t status,
                                        std::string_view operation, const korvel_core::Error& error);
// `status` with {"detail": detail, "error": "anime lookup failed", "status": status}; no event.
http::Response lookup_error_response(std::uint16_t status, std::string_view detail);
// 400 with {"error": error, "ok": false}.
http::Response not_ok_response(std::string_view error);

// GET "/api/library": {"entries": [...]}, most recently updated first.
asio::awaitable<http::Response> list(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// PUT "/api/library/{id}": the body's entry saved under the path's id; {"entry": saved or null}.
asio::awaitable<http::Response> save(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// DELETE "/api/library/{id}": {"removed": true or false}.
asio::awaitable<http::Response> remove(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// GET "/api/library/export": the export file, offered as korvel-library.json.
asio::awaitable<http::Response> export_file(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/library/import": an export file with an optional "mode"; the import's counts.
asio::awaitable<http::Response> import_file(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/library/shikimori/import": {"mode"} optional; {"ok", "remote", "report"}.
asio::awaitable<http::Response> shikimori_import(http::Request& req, http::RouteContext& ctx,
                                                 asio::thread_pool& blocking);
// POST "/api/library/shikimori/export": no body; {"ok", "report"}.
asio::awaitable<http::Response> shikimori_export(http::Request& req, http::RouteContext& ctx,
                                                 asio::thread_pool& blocking);

}  // namespace korvel_server::routes::library
