// The request log of the API: answers to "/api/..." paths become debug events (error answers
// always, every answer while debug mode is on), and answers outside the API get
// "cache-control: no-cache". It never changes a request, a status or a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "parser/debug/debug.hpp"
#include "server/http/service.hpp"

namespace korvel_server::http {

// The event type for an answer, or nullopt when none is recorded: none outside "/api/", under
// "/api/debug" and "/api/img", or for paths ending in "/p"; "http.error" from status 400 on;
// "http.request" below it, only in debug mode.
std::optional<std::string_view> request_event_type(std::string_view path, std::uint16_t status, bool debug_mode);

// "GET /api/search → 200 (35 ms)", the milliseconds truncated.
std::string request_event_payload(std::string_view method, std::string_view path, std::uint16_t status,
                                  std::chrono::nanoseconds elapsed);

// `debug_mode` is read once per request, when its answer is ready.
Middleware request_log_layer(korvel_parser::debug::DebugLog log, std::function<bool()> debug_mode);

}  // namespace korvel_server::http
