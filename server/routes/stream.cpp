/*
 * Relays a registered video to the browser: its main stream, a part named by the `u` parameter, or
 * a subtitle track. Each public handler awaits an inner coroutine that looks up the video and
 * picks the upstream URL, then adds the proxy headers to whatever came back. Streams, parts and
 * most subtitle formats end in proxy_upstream, which takes over the URL, the state and the video.
 * ASS and SRT tracks are fetched whole and converted to WebVTT here. The request's admission
 * ticket goes along on both ways.
 */
#include "server/routes/stream.hpp"

// g++ 12 sees Asio's coroutine-frame allocator (aligned_alloc) and its matching deallocator
// inlined into the same ramp function and wrongly reports them as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "parser/net/http_client.hpp"
#include "parser/net/whatwg_url.hpp"
#include "server/http/proxy_headers.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"
#include "server/media/stream_clients.hpp"
#include "server/media/stream_proxy.hpp"
#include "server/media/stream_subtitle_format.hpp"
#include "server/media/stream_target.hpp"
#include "server/media/subs.hpp"

namespace korvel_server::routes::stream {
namespace {

namespace asio = boost::asio;
namespace http_client = korvel_parser::http_client;
namespace proxy = korvel_server::stream;
using state::AppState;

// The converted tracks: fetched whole with the video's headers (no Range), then turned into
// WebVTT by `convert`; `kind` names the format in the event of a track without cues.
asio::awaitable<http::Response> converted_track(std::shared_ptr<AppState> state, korvel_parser::Video video,
                                                std::string track_url, proxy::SubtitleFormat format,
                                                const http::ConnectionLimits::Ticket* admission) {
  // The state, video and URL are taken by value, so this coroutine owns them across its
  // suspensions. `admission` is a plain pointer obtained from the request, so the caller must keep
  // the request alive while it awaits.
  auto parsed = korvel_parser::url::parse_web_url(track_url);
  if (!parsed) {
    korvel_core::Error error(fmt::format("invalid URL: {}", parsed.error().message()));
    co_return proxy::api_error_json_display("subtitle fetch failed", error);
  }
  std::string target = parsed->href();
  http_client::HeaderMap headers = proxy::upstream_headers(video);
  // The upstream socket counts as a relay's does, for as long as the track is read.
  auto place = proxy::upstream_place(admission, *state, track_url);
  // Without a place the ready refusal is returned and nothing is fetched. `place` must stay a
  // named local: it is what holds the slot until this function ends.
  if (!place) co_return std::move(place).error();
  const korvel_parser::HttpClient& client = proxy::upstream_client();
  auto response = co_await client.get(target, headers);
  if (!response) co_return proxy::api_error_json_display("subtitle fetch failed", response.error());
  std::uint16_t status = response->status();
  // The browser sees 502 and finds the upstream's own status in the detail, so a 404 from there is
  // not mistaken for an unknown video here.
  if (status < 200 || status > 299)
    co_return proxy::api_error_with_detail(502, "subtitle fetch failed", http_client::status_with_reason(status));
  // The converters need the whole text in memory, so the read is bounded by max_text_bytes and a
  // longer track is answered as a failed read.
  auto text = co_await proxy::read_text_limited(*response, proxy::max_text_bytes, "subtitle track");
  if (!text) co_return proxy::api_error_json_display("subtitle read failed", text.error());

  bool ass = format == proxy::SubtitleFormat::Ass;
  std::string vtt = ass ? subs::ass_to_webvtt(*text) : subs::srt_to_webvtt(*text);
  // A track without cues would otherwise be a 200 that shows nothing on screen; the 502 and the
  // event make the cause visible.
  if (subs::is_empty_webvtt(vtt)) {
    state->debug.push("subs.empty", fmt::format("{} track had no cues: {}", ass ? "ass" : "srt", track_url));
    co_return proxy::api_error_with_detail(502, "subtitle track empty", track_url);
  }
  co_return http::with_proxy_headers(http::Response::text(200, std::move(vtt), "text/vtt; charset=utf-8"));
}

asio::awaitable<http::Response> stream_answer(http::Request& req, http::RouteContext& ctx) {
  auto id = http::read_path<std::uint32_t>(ctx, "video_id");
  if (!id) co_return std::move(id.error());
  auto state = ctx.state<AppState>();
  auto entry = state->video(*id);
  if (!entry) co_return state_failure(entry.error());
  if (!*entry) co_return proxy::api_error_404_video(*id);
  korvel_parser::Video video = std::move(**entry);
  // Copied out first, because the call below also moves `video`, and the order in which arguments
  // are evaluated is not fixed.
  std::string url = video.url;
  http::Headers headers = req.headers();
  co_return co_await proxy::proxy_upstream(std::move(url), std::move(state), std::move(video), std::move(headers), *id,
                                           req.admission());
}

asio::awaitable<http::Response> part_answer(http::Request& req, http::RouteContext& ctx) {
  auto id = http::read_path<std::uint32_t>(ctx, "video_id");
  if (!id) co_return std::move(id.error());
  auto query = http::read_query_map(req);
  auto state = ctx.state<AppState>();
  auto entry = state->video(*id);
  if (!entry) co_return state_failure(entry.error());
  if (!*entry) co_return proxy::api_error_404_video(*id);

  auto u = query.find("u");
  if (u == query.end()) co_return proxy::api_error_with_detail(400, "missing `u`", "");
  // Refers into `query`, which therefore has to stay alive and unchanged for the rest of this
  // function.
  const std::string& target = u->second;
  if (!target.starts_with("http://") && !target.starts_with("https://"))
    co_return proxy::api_error_with_detail(400, "bad `u`", target);
  auto parsed = korvel_parser::url::parse_web_url(target);
  if (!parsed) co_return proxy::api_error_with_detail(400, "bad `u`", target);
  // The first gate does not depend on the video. Without it, a caller could have this server fetch
  // addresses that only its own network can reach.
  if (!proxy::is_public_target(*parsed)) {
    state->debug.push("stream.blocked", fmt::format("disallowed target {}", target));
    co_return proxy::api_error_with_detail(403, "target not allowed", target);
  }
  std::string host = parsed->host.value_or("");
  // The second gate is per video: a host accepted for one id is not thereby accepted for another.
  // A failed lookup is reported as a state failure, not as a refused host.
  auto allowed = state->is_stream_host_allowed(*id, host);
  if (!allowed) co_return state_failure(allowed.error());
  if (!*allowed) {
    state->debug.push("stream.blocked", fmt::format("foreign host `{}` for video {}: {}", host, *id, target));
    co_return proxy::api_error_with_detail(403, "host not allowed for this video", host);
  }
  korvel_parser::Video video = std::move(**entry);
  std::string url = target;
  http::Headers headers = req.headers();
  co_return co_await proxy::proxy_upstream(std::move(url), std::move(state), std::move(video), std::move(headers), *id,
                                           req.admission());
}

asio::awaitable<http::Response> subtitle_answer(http::Request& req, http::RouteContext& ctx) {
  auto ids = http::read_path_pair<std::uint32_t, std::uint64_t>(ctx, "video_id", "index");
  if (!ids) co_return std::move(ids.error());
  auto [id, index] = *ids;
  auto state = ctx.state<AppState>();
  auto entry = state->video(id);
  if (!entry) co_return state_failure(entry.error());
  if (!*entry) co_return proxy::api_error_404_video(id);
  korvel_parser::Video video = std::move(**entry);
  // The index counts from zero and is unsigned, so one comparison covers the range: with two
  // tracks, 0 and 1 pass and 2 is a 404.
  if (index >= video.subtitles.size())
    co_return proxy::api_error_with_detail(404, "subtitle track not found", std::to_string(index));
  // A copy, not a reference, because `video` is moved away in both calls below.
  std::string track_url = video.subtitles[index].url;
  // The format is judged from the URL alone. ASS and SRT are converted because browsers' text
  // tracks take WebVTT; another format is relayed unconverted.
  auto format = proxy::subtitle_format(track_url);
  if (format == proxy::SubtitleFormat::Ass || format == proxy::SubtitleFormat::Srt)
    co_return co_await converted_track(std::move(state), std::move(video), std::move(track_url), format,
                                       req.admission());
  // The browser's headers are left out here, unlike for streams and parts, so its Range does not
  // reach the relay of a track.
  http::Headers none;
  co_return co_await proxy::proxy_upstream(std::move(track_url), std::move(state), std::move(video), std::move(none), id,
                                           req.admission());
}

}  // namespace

// Every answer of these routes, refusals included, carries the proxy headers: whatever the
// browser gets from here must never be sniffed into a page or act as this server's origin.

asio::awaitable<http::Response> get_stream(http::Request& req, http::RouteContext& ctx) {
  // The inner coroutine returns early in several places; wrapping its awaited result covers them
  // all, and a refusal added there later needs no headers of its own.
  http::Response answer = co_await stream_answer(req, ctx);
  co_return http::with_proxy_headers(std::move(answer));
}

asio::awaitable<http::Response> get_part(http::Request& req, http::RouteContext& ctx) {
  // The 400 and 403 answers repeat text from the caller's `u` in their detail, so the headers
  // matter for them as much as for media.
  http::Response answer = co_await part_answer(req, ctx);
  co_return http::with_proxy_headers(std::move(answer));
}

asio::awaitable<http::Response> get_subtitle(http::Request& req, http::RouteContext& ctx) {
  // A converted track already carries these headers; relayed tracks and refusals are covered by
  // this call.
  http::Response answer = co_await subtitle_answer(req, ctx);
  co_return http::with_proxy_headers(std::move(answer));
}

}  // namespace korvel_server::routes::stream
