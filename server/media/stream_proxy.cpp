/*
 * Fetches an upstream resource and chooses between two ways of answering. proxy_upstream parses
 * the address, takes a place for the socket, sends the request and then looks at the status, type
 * and final address. Media goes to relay_answer, which hands the open response and the place to an
 * UpstreamBody that is read while the answer is being sent. A playlist is read whole under a
 * limit, its hosts are registered for the video, and the rewritten text is sent. The checks run
 * before any body byte is passed on, so a failure up to there can still become an error answer.
 */
#include "server/media/stream_proxy.hpp"

// g++ 12 sees Asio's coroutine-frame allocator (aligned_alloc) and its matching deallocator
// inlined into the same ramp function and wrongly reports them as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include <fmt/format.h>

#include "parser/net/charset.hpp"
#include "parser/net/http_client.hpp"
#include "parser/net/whatwg_url.hpp"
#include "server/http/error_body.hpp"
#include "server/http/proxy_headers.hpp"
#include "server/media/playlist.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"
#include "server/media/stream_clients.hpp"

namespace korvel_server::stream {
namespace {

namespace asio = boost::asio;
namespace http_client = korvel_parser::http_client;
using korvel_core::Error;
using korvel_core::Result;
using korvel_parser::StreamKind;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Hls default is the type of a segment, since playlists are answered elsewhere and do not get
// here.
std::string_view default_media_type(StreamKind kind) {
  switch (kind) {
    case StreamKind::Hls: return "video/mp2t";
    case StreamKind::Direct: return "video/mp4";
    case StreamKind::Dash:
    case StreamKind::Mpd: return "application/dash+xml";
  }
  return "application/octet-stream";
}

// Accepts a number only when it fills the whole text: "12" gives 12, while "12 ", "-1" and a value
// above 64 bits give nothing, which callers treat as an undeclared length.
std::optional<std::uint64_t> parse_length(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The query and fragment are cut first, so "/x.m3u8?t=1" matches and "/x?f=a.m3u8" does not. With
// neither present, cut is npos and substr keeps the whole address.
bool path_ends_with_m3u8(std::string_view address) {
  auto cut = address.find_first_of("?#");
  return address.substr(0, cut).ends_with(".m3u8");
}

bool begins_with_extm3u(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  return start != std::string_view::npos && text.substr(start).starts_with("#EXTM3U");
}

// The upstream body, passed on as it arrives. The connection asks for the next piece only when
// the last one is written, and the client pauses the transfer while unread data piles up, so a
// slow reader slows the upstream. Dropping this (the page went away) ends the transfer.
class UpstreamBody final : public http::BodyStream {
 public:
  UpstreamBody(http_client::Response response, std::optional<std::uint64_t> length,
               std::optional<http::ConnectionLimits::Ticket> place)
      : response_(std::move(response)), length_(length), place_(std::move(place)) {}

  std::optional<std::uint64_t> length() const override { return length_; }

  // The piece handed out last is written by now: its storage takes the next one.
  asio::awaitable<Result<std::optional<std::string_view>>> next() override {
    // Three outcomes: an error, an empty optional at the end of the body, or a view into current_
    // that holds only until the next call overwrites it.
    auto more = co_await response_.read_chunk_into(current_);
    if (!more) co_return std::unexpected(std::move(more).error());
    if (!*more) co_return std::optional<std::string_view>();
    co_return std::optional<std::string_view>(current_);
  }

 private:
  http_client::Response response_;
  std::optional<std::uint64_t> length_;
  std::string current_;
  std::optional<http::ConnectionLimits::Ticket> place_;  // the upstream socket's
};

// A media answer: the upstream status, its type (or the video kind's), the range headers, and
// the body relayed piece by piece.
http::Response relay_answer(http_client::Response response, std::string_view content_type, StreamKind kind,
                            std::optional<http::ConnectionLimits::Ticket> place) {
  http::Headers out;
  out.set("Content-Type", content_type.empty() ? default_media_type(kind) : content_type);
  out.set("Accept-Ranges", "bytes");
  if (auto range = response.header_text("Content-Range")) out.set("Content-Range", *range);
  // The length, the range header and the status are taken out before the response is moved into
  // the body; after the move there is nothing to read them from.
  auto length = parse_length(response.header_text("Content-Length"));
  std::uint16_t status = response.status();
  http::Response answer = http::Response::stream(status, std::make_unique<UpstreamBody>(std::move(response), length, std::move(place)));
  answer.headers = std::move(out);
  return http::with_proxy_headers(std::move(answer));
}

}  // namespace

http_client::HeaderMap upstream_headers(const korvel_parser::Video& video) {
  http_client::HeaderMap headers;
  for (const auto& [name, value] : video.headers)
    if (http_client::is_valid_header_name(name) && http_client::is_valid_header_value(value))
      headers.emplace_back(name, value);
  return headers;
}

// The limit counts the bytes received, before the charset is decoded. A declared length above it
// fails without reading the body; a missing or too small declaration is caught by the running
// total. A body of exactly the limit passes.
asio::awaitable<Result<std::string>> read_text_limited(http_client::Response& response, std::size_t limit,
                                                       std::string_view what) {
  auto too_large = [limit, what] { return Error(fmt::format("{} larger than {} MiB", what, limit >> 20)); };
  if (auto declared = parse_length(response.header_text("Content-Length")); declared && *declared > limit)
    co_return std::unexpected(too_large());
  std::string bytes;
  for (;;) {
    auto piece = co_await response.read_chunk();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    if (bytes.size() + piece->size() > limit) co_return std::unexpected(too_large());
    bytes += *piece;
  }
  co_return korvel_parser::charset::decode_body(bytes, response.header_text("Content-Type"));
}

http::Response api_error_with_detail(std::uint16_t status, std::string_view error, std::string_view detail) {
  return ErrorBody::answer(status, error, detail);
}

http::Response api_error_json_display(std::string_view error, const Error& failure) {
  std::string detail = failure.full();
  return ErrorBody::answer(502, error, detail);
}

http::Response api_error_404_video(std::uint32_t video_id) {
  std::string detail = std::to_string(video_id);
  return ErrorBody::answer(404, "video not found", detail);
}

std::expected<std::optional<http::ConnectionLimits::Ticket>, http::Response> upstream_place(
    const http::ConnectionLimits::Ticket* admission, state::AppState& state, std::string_view url) {
  // An empty optional here is success with nothing to count, unlike the empty one from
  // admission->upstream() below, which means that no place is free.
  if (!admission) return std::optional<http::ConnectionLimits::Ticket>();
  auto place = admission->upstream();
  if (!place) {
    state.debug.push("stream.error", fmt::format("{}: no upstream connection is free", url));
    return std::unexpected(api_error_with_detail(503, "too many streams", "no upstream connection is free"));
  }
  return place;
}

// The parameters are held by value because the coroutine is suspended during the transfer.
// `admission` is a bare pointer, but it is used only before the first co_await in this body.
asio::awaitable<http::Response> proxy_upstream(std::string url, std::shared_ptr<state::AppState> state,
                                               korvel_parser::Video video, http::Headers request_headers,
                                               std::uint32_t video_id, const http::ConnectionLimits::Ticket* admission) {
  // What goes out is the address as parsed here, so that no other reading of the text (the
  // transfer library's) can reach a host the checks did not see.
  auto parsed = korvel_parser::url::parse_web_url(url);
  if (!parsed) {
    std::string reason = fmt::format("invalid URL: {}", parsed.error().message());
    state->debug.push("stream.error", fmt::format("{}: {}", url, reason));
    co_return api_error_with_detail(502, "stream fetch failed", reason);
  }
  std::string target = parsed->href();

  http_client::HeaderMap headers = upstream_headers(video);
  if (auto range = request_headers.get("range")) headers.emplace_back("Range", std::string(*range));

  // Taken before the connection is opened, so a full server answers 503 without contacting the
  // upstream. On the paths that do not relay, the place is given back when the coroutine ends.
  auto taken = upstream_place(admission, *state, url);
  if (!taken) co_return std::move(taken).error();
  std::optional<http::ConnectionLimits::Ticket> place = std::move(*taken);
  const korvel_parser::HttpClient& client = upstream_client();
  auto response = co_await client.get(target, headers);
  if (!response) {
    std::string reason = response.error().full();
    state->debug.push("stream.error", fmt::format("{}: {}", url, reason));
    co_return api_error_with_detail(502, "stream fetch failed", reason);
  }
  std::uint16_t status = response->status();
  // Any 2xx passes, so a 206 for a range request is relayed as such; a 304 or 416 becomes a 502.
  if (status < 200 || status > 299) {
    std::string code = http_client::status_with_reason(status);
    state->debug.push("stream.error", fmt::format("{}: upstream {}", url, code));
    co_return api_error_with_detail(502, "upstream error", fmt::format("{} for {}", code, url));
  }

  std::string content_type = lower_ascii(response->header_text("Content-Type").value_or(""));
  std::string final_url = response->url();
  // Any one sign is enough: the type, the address after redirects, or being the video's own
  // address when that video is HLS. The last covers servers that send a playlist with a generic
  // type and no telling suffix.
  bool playlist = content_type.find("mpegurl") != std::string::npos || path_ends_with_m3u8(final_url) ||
                  (url == video.url && video.type == StreamKind::Hls);

  if (!playlist) co_return relay_answer(std::move(*response), content_type, video.type, std::move(place));

  auto text = co_await read_text_limited(*response, max_text_bytes, "playlist");
  if (!text) co_return api_error_json_display("playlist read failed", text.error());

  // Relative references count from where the playlist finally came from, not from the address
  // first asked for; that one serves only when the final address does not parse.
  auto base = korvel_parser::url::parse_web_url(final_url);
  if (!base) base = std::move(parsed);
  // What looked like a playlist but lacks the tag is sent as the decoded text, with no address
  // rewritten and no host registered.
  if (!begins_with_extm3u(*text)) {
    http::Response answer{200, {}, http::Body(std::move(*text))};
    co_return http::with_proxy_headers(std::move(answer));
  }
  // Registered before the answer leaves, because the player may ask for the parts as soon as it
  // has the playlist. If this fails, no playlist is sent.
  auto allowed = state->allow_stream_host(video_id, collect_playlist_hosts(*text, *base));
  if (!allowed) co_return routes::state_failure(allowed.error());
  std::string rewritten = rewrite_playlist(*text, *base, video_id);
  http::Response answer = http::Response::text(200, std::move(rewritten), "application/vnd.apple.mpegurl");
  // A live playlist changes between requests, so a stored copy would leave the player with an
  // outdated list of segments.
  answer.headers.set("Cache-Control", "no-store");
  co_return http::with_proxy_headers(std::move(answer));
}

}  // namespace korvel_server::stream
