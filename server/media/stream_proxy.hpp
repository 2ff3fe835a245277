// The stream proxy's fetch: one upstream resource of a registered video, fetched with the
// video's headers and answered either as a relayed body (streamed piece by piece, ranges passed
// through) or, for an HLS playlist, as the rewritten playlist. Also the error answers the
// stream routes share.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/net/http_fwd.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/http/connection_limits.hpp"
#include "server/http/headers.hpp"
#include "server/http/response.hpp"

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::stream {

// The most a playlist or a subtitle track may hold; both are read whole.
inline constexpr std::size_t max_text_bytes = 16 * 1024 * 1024;

// Fetches `url` for the video and answers with what came back. Of the page's request only its
// first Range header goes upstream. Failures are answers (502 "stream fetch failed", 502
// "upstream error", 502 "playlist read failed"), with the debug events "stream.error".
// Every answer that relays upstream content carries the proxy headers (nosniff, sandbox).
// The upstream socket takes a place beside the request's connection (`admission`, when it
// counts): with none left the answer is 503 "too many streams", and a relay keeps its place
// until its body is done with.
boost::asio::awaitable<http::Response> proxy_upstream(std::string url, std::shared_ptr<state::AppState> state,
                                                      korvel_parser::Video video, http::Headers request_headers,
                                                      std::uint32_t video_id,
                                                      const http::ConnectionLimits::Ticket* admission);

// The place of an upstream socket beside the request's connection (`admission`; none when the
// request counts nowhere), or the 503 "too many streams" answer when no place is left.
std::expected<std::optional<http::ConnectionLimits::Ticket>, http::Response> upstream_place(
    const http::ConnectionLimits::Ticket* admission, state::AppState& state, std::string_view url);

// The video's headers that may go upstream: a valid name, and a value with no control character
// but the tab (so no CR or LF), in the map's order.
korvel_parser::http_client::HeaderMap upstream_headers(const korvel_parser::Video& video);

// The whole body as text by its charset, at most `limit` bytes; a longer body fails with
// "{what} larger than {limit} MiB" before more than that is held. Other failures are the
// transfer's own.
boost::asio::awaitable<korvel_core::Result<std::string>> read_text_limited(korvel_parser::http_client::Response& response,
                                                                         std::size_t limit, std::string_view what);

// {detail, error, status} answers.
http::Response api_error_with_detail(std::uint16_t status, std::string_view error, std::string_view detail);
// 502 with the failure's display text (its message and causes) as detail.
http::Response api_error_json_display(std::string_view error, const korvel_core::Error& failure);
// 404 "video not found" with the id.
http::Response api_error_404_video(std::uint32_t video_id);

}  // namespace korvel_server::stream
