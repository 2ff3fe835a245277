/*
 * Sends HTTP requests as coroutines over the transfer engine and turns each outcome into a Result
 * holding a response, decoded text or parsed JSON. The public methods copy their arguments and
 * hand over to a coroutine: do_get sends once, do_fetch_text loops up to three times, and POSTs go
 * through send_with_retry. build_request prepares the headers for all of them. Copies of a client
 * share one Core with the settings, default headers and optional clock and sleep hooks, and
 * transfers are handed that Core too. A client has to come from create, which checks the options
 * and fills the Core before anything shares it.
 */
#include "parser/net/http_client.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/log.hpp"
#include "parser/net/charset.hpp"
#include "parser/net/http_engine.hpp"
#include "parser/text/regex.hpp"
#include "parser/net/url.hpp"

namespace korvel_parser::http_client {

using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::fail;
namespace json = korvel_core::json;

namespace {

// Folds ASCII letters only and ignores the locale, so bytes outside A-Z compare exactly as they
// are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Sets name to value, replacing an earlier entry of the same name wherever it stood.
void set_header(HeaderMap& map, std::string_view name, std::string_view value) {
  for (auto& [k, v] : map)
    if (iequals(k, name)) {
      // Only the value changes: the entry keeps its place and the spelling of its first name, so
      // setting "user-agent" over "User-Agent" leaves "User-Agent".
      v = std::string(value);
      return;
    }
  map.emplace_back(std::string(name), std::string(value));
}

asio::awaitable<void> timer_sleep(std::chrono::nanoseconds d) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, d);
  // as_tuple delivers the wait's error code as a value, which is dropped here, so an aborted timer
  // ends the wait instead of throwing from it.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Timing goes through the Core's clock when one is set. A start time and the end compared with it
// must both come from here, or the difference would mix two clocks.
std::chrono::steady_clock::time_point now(const HttpClient::Core& core) {
  return core.clock ? core.clock() : std::chrono::steady_clock::now();
}

asio::awaitable<void> pause(const HttpClient::Core& core, std::chrono::nanoseconds d) {
  if (core.sleep) {
    co_await core.sleep(d);
  } else {
    co_await timer_sleep(d);
  }
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(s));
}

// --- request events --------------------------------------------------------------------------

void log_request(const HttpClient& client, std::string_view method, std::string_view url) {
  if (const auto& log = client.debug()) log->push("http.request", fmt::format("{} {}", method, url));
}

void log_response(const HttpClient& client, std::string_view method, std::string_view url, std::uint16_t status,
                  std::chrono::steady_clock::time_point start) {
  const auto& log = client.debug();
  if (!log) return;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now(*client.core()) - start).count();
  // A replaced clock may run backwards between the two readings, so a negative duration is shown
  // as 0 ms.
  log->push("http.response", fmt::format("{} {} \u2192 {} ({} ms)", method, url, status, std::max<long long>(elapsed, 0)));
}

// "{prefix}: {description}", the description (the cause with its own causes) written into the
// message, as callers that keep only the outermost message must still see why; the kind of the
// cause stays, so a time-out is still told apart from a refused connection.
Error described(std::string_view prefix, const Error& cause) {
  ErrorKind kind = ErrorKind::other;
  // Stops at the first kind that is not `other`. A cause of kind `other` that wraps a timeout
  // therefore yields a timeout, which send_with_retry needs in order to recognise a retryable
  // failure.
  for (const Error* e = &cause; e && kind == ErrorKind::other; e = e->cause()) kind = e->kind();
  return Error(fmt::format("{}: {}", prefix, cause.full()), kind);
}

// An attempt the caller abandoned says nothing of what the request met: it is left out.
void note_failure(const HttpClient& client, const Error& error) {
  if (error.is(ErrorKind::cancelled)) return;
  if (const auto& note = client.retry_note()) note->write(error);
}

void log_error(const HttpClient& client, std::string_view method, std::string_view url, const Error& error) {
  if (const auto& log = client.debug()) log->push("http.error", fmt::format("{} {}: {}", method, url, error.full()));
}

const std::shared_ptr<spdlog::logger>& warnings() {
  // Built on the first call rather than at program start, then shared by all later callers.
  static const auto logger = korvel_core::log::logger("korvel_parser::http_client");
  return logger;
}

// --- one attempt -----------------------------------------------------------------------------

RequestSpec build_request(const HttpClient::Core& core, std::string_view method, std::string url,
                          const HeaderMap& extra, std::optional<std::string> body, std::string_view content_type) {
  // An empty but present body is still a body, so such a request takes the long path below and
  // gets its Content-Type.
  if (extra.empty() && !body) {
    // The client's defaults alone: the engine keeps their lines ready for every such request.
    RequestSpec spec;
    spec.method = std::string(method);
    spec.url = std::move(url);
    // No header lines are filled in on this path; the flag is what tells the engine to use the
    // client's own.
    spec.plain = true;
    return spec;
  }
  HeaderMap request;
  for (const auto& [name, value] : extra)
    if (is_valid_header_name(name) && is_valid_header_value(value)) set_header(request, name, value);
  if (body && !find_header(request, "Content-Type")) request.emplace_back("Content-Type", std::string(content_type));
  for (const auto& [name, value] : core.default_headers)
    if (!find_header(request, name)) request.emplace_back(name, value);

  RequestSpec spec;
  spec.method = std::string(method);
  spec.url = std::move(url);
  spec.body = std::move(body);
  spec.header_lines = header_lines(request);
  return spec;
}

// A response read whole: its head, and its body or the failure that cut it short.
struct Fetched {
  Response::Head head;
  // A separate Result, so that status and headers stay available when the body breaks off.
  // do_fetch_text relies on this to tell a failed send from a failed read.
  Result<std::string> body;
};

// Sends one request and waits for the whole response: one wake-up of the caller, not two.
// `on_head` runs on the client's context as the head arrives. Fails only when no response came.
asio::awaitable<Result<Fetched>> send_whole(std::shared_ptr<const HttpClient::Core> core, RequestSpec spec,
                                            std::function<void(std::uint16_t)> on_head) {
  auto t = std::make_shared<Transfer>();
  t->spec = std::move(spec);
  t->client = std::move(core);
  t->on_head = std::move(on_head);
  // Asks for the entire body to be gathered in the transfer, from where it is moved out below.
  // send_once does not set this, as its Response reads the body later.
  t->collect_all = true;
  co_await engine::wait_for(t, Want::finish, true);
  // The transfer is shared with the engine, so its head, body and failure are read under its mutex
  // even after the wait has ended.
  std::lock_guard lock(t->mutex);
  // head_ready, not failure, decides whether a response came: a failure after the head belongs to
  // the body and is passed on inside Fetched.
  if (!t->head_ready) {
    Error error = t->failure.value_or(Error("no response", ErrorKind::other));
    co_return std::unexpected(std::move(error));
  }
  Fetched fetched{std::move(t->head), std::string()};
  if (t->failure)
    fetched.body = std::unexpected(*t->failure);
  else
    fetched.body = std::move(t->body);
  co_return fetched;
}

// Sends one request and waits for the response head.
asio::awaitable<Result<Response>> send_once(std::shared_ptr<const HttpClient::Core> core, RequestSpec spec) {
  auto t = std::make_shared<Transfer>();
  t->spec = std::move(spec);
  t->client = std::move(core);
  co_await engine::wait_for(t, Want::head, true);
  std::unique_lock lock(t->mutex);
  if (!t->head_ready) {
    Error error = t->failure.value_or(Error("no response", ErrorKind::other));
    co_return std::unexpected(std::move(error));
  }
  // The head is copied, not moved, because the transfer lives on inside the Response. The lock is
  // released before the transfer is handed over, since the mutex is part of it.
  Response::Head head = t->head;
  lock.unlock();
  co_return Response(std::move(t), std::move(head));
}

// --- the GET family --------------------------------------------------------------------------

asio::awaitable<Result<Response>> do_get(HttpClient client, std::string url, HeaderMap headers) {
  RequestSpec spec = build_request(*client.core(), "GET", url, headers, std::nullopt, {});
  log_request(client, "GET", url);
  auto start = now(*client.core());
  auto response = co_await send_once(client.core(), std::move(spec));
  if (!response) co_return std::unexpected(described("GET request failed", response.error()));
  log_response(client, "GET", url, response->status(), start);
  co_return response;
}

// One GET of fetch_text's loop: `get` with the body read at once.
asio::awaitable<Result<Fetched>> get_whole(HttpClient client, std::string url, const HeaderMap& headers) {
  RequestSpec spec = build_request(*client.core(), "GET", url, headers, std::nullopt, {});
  log_request(client, "GET", url);
  auto start = now(*client.core());
  // The response is logged when its head arrives, as `get` logs it, not after the body.
  std::function<void(std::uint16_t)> on_head;
  // Without a debug log the callback stays empty and nothing is captured. With one, it owns copies
  // of the client and URL, because it runs from the engine's side and not within this coroutine's
  // flow.
  if (client.debug())
    on_head = [client, url, start](std::uint16_t status) { log_response(client, "GET", url, status, start); };
  auto fetched = co_await send_whole(client.core(), std::move(spec), std::move(on_head));
  if (!fetched) co_return std::unexpected(described("GET request failed", fetched.error()));
  co_return fetched;
}

// Makes at most three attempts. A failed send, a body cut short, and a status of 429 or 500 to 599
// each lead to another one. Other statuses, 404 included, are returned as text with their status
// for the caller to judge.
asio::awaitable<Result<TextResponse>> do_fetch_text(HttpClient client, std::string url, HeaderMap headers) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Waits 400 ms before the second attempt and 800 ms before the third, so the pauses add at
    // most 1.2 s.
    if (attempt > 0) co_await pause(*client.core(), std::chrono::milliseconds(400 * attempt));
    auto fetched = co_await get_whole(client, url, headers);
    if (!fetched) {
      last = std::move(fetched).error();
      note_failure(client, *last);
      continue;
    }
    const HeaderMap& head = fetched->head.headers;
    std::string server(header_text(head, "Server").value_or(""));
    std::string set_cookie(header_text(head, "Set-Cookie").value_or(""));
    // Checked before the status, so a broken body is retried even when the head said 200 or 404.
    if (!fetched->body) {
      last = described(fmt::format("GET {}: reading body failed", url), fetched->body.error());
      note_failure(client, *last);
      continue;
    }
    // Only the body is moved out of `fetched`; the headers that `head` refers to are untouched, so
    // Content-Type can still be read here.
    std::string text = charset::decode_body_owned(std::move(*fetched->body), header_text(head, "Content-Type"));
    std::uint16_t status = fetched->head.status;
    // On the last attempt (attempt == 2) this test fails on purpose of its bound: a 503 then falls
    // through and is returned as a normal TextResponse with its body, not as an error.
    if ((status == 429 || (status >= 500 && status <= 599)) && attempt < 2) {
      last = Error(fmt::format("GET {}: HTTP {}", url, status_with_reason(status)));
      note_failure(client, *last);
      continue;
    }
    // Comes after the retry test, so a challenge sent with a 5xx or 429 status is recognised on
    // the third attempt, and one sent with 200 on the first. It ends the loop, as repeating the
    // request would meet the same page.
    if (is_anubis_challenge(status, server, set_cookie, text)) {
      Error error(fmt::format("GET {}: HTTP {} - Anubis browser challenge (cannot be passed over plain HTTP)", url,
                              status_with_reason(status)));
      log_error(client, "GET", url, error);
      co_return std::unexpected(std::move(error));
    }
    co_return TextResponse{status, std::move(text)};
  }
  // Reached only when the third attempt ended in `continue`, and every `continue` sets `last`
  // first, so the dereference has a value.
  co_return std::unexpected(std::move(*last));
}

asio::awaitable<Result<std::string>> do_get_text(HttpClient client, std::string url, HeaderMap headers) {
  auto response = co_await do_fetch_text(client, url, std::move(headers));
  if (!response) co_return std::unexpected(std::move(response).error());
  // Turns what do_fetch_text lets through into an error: anything outside 200 to 299, including a
  // 5xx that outlasted its retries.
  if (response->status < 200 || response->status > 299)
    co_return fail(fmt::format("GET {}: HTTP {}", url, status_with_reason(response->status)));
  co_return std::move(response->text);
}

asio::awaitable<Result<json::Value>> do_get_json(HttpClient client, std::string url, HeaderMap headers) {
  auto text = co_await do_get_text(client, url, std::move(headers));
  if (!text) co_return std::unexpected(std::move(text).error());
  // Parses the text after its charset has been decoded to UTF-8, whereas do_response_json parses
  // the raw bytes.
  auto value = json::parse(*text);
  if (!value) co_return std::unexpected(detail::invalid_json(url, *text, value.error()));
  co_return std::move(*value);
}

// --- the POST family -------------------------------------------------------------------------

// "Retry-After" as a decimal number of seconds: digits with an optional fraction and exponent.
std::optional<double> retry_after_seconds(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" do not.
  if (digits == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != v.size()) return std::nullopt;
  // from_chars does not take a leading plus sign, though it does take a minus. front() is valid
  // here because at least one digit was found.
  std::string_view number = v.front() == '+' ? v.substr(1) : v;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  // from_chars leaves `value` unchanged when the number is out of range, so an oversized "1e999"
  // is turned into infinity here, which send_with_retry then cuts to 30 s.
  if (ec == std::errc::result_out_of_range) value = number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  else if (ec != std::errc()) return std::nullopt;
  return value;
}

// Repeats a request on two separate budgets: nine retries for timeouts and refused connections,
// three for certain 5xx answers. Both share one backoff that starts at 1.2 s and grows by 0.3 s
// per retry of either kind. Neither counter is reset by progress, so the loop always ends.
asio::awaitable<Result<Response>> send_with_retry(HttpClient client, std::string method, std::string url,
                                                  RequestSpec recipe) {
  const auto& core = *client.core();
  log_request(client, method, url);
  // Taken once before the loop, so the logged time covers all attempts and the pauses between
  // them.
  auto start = now(core);
  double backoff = 1.2;
  std::uint32_t status_retries = 0;
  std::uint32_t transport_failures = 0;
  constexpr std::uint32_t max_status_retries = 3;
  for (;;) {
    // send_once consumes its spec, body included, so each attempt gets a fresh copy and the recipe
    // stays whole.
    RequestSpec spec = recipe;
    auto response = co_await send_once(client.core(), std::move(spec));
    if (!response) {
      Error cause = std::move(response).error();
      // Only these two kinds are worth another try; any other failure, such as a cancellation,
      // ends the request at once.
      if (cause.is(ErrorKind::timeout) || cause.is(ErrorKind::connect)) {
        ++transport_failures;
        // The tenth failure gives up, and its message says 10 attempts when no 5xx answer came
        // between. With transport failures alone the nine pauses run from 1.2 s to 3.6 s, 21.6 s
        // in total.
        if (transport_failures > 9) {
          Error error = described(fmt::format("request failed after {} transport attempts", transport_failures), cause);
          log_error(client, method, url, error);
          co_return std::unexpected(std::move(error));
        }
        std::string description = cause.full();
        note_failure(client, described("request failed", cause));
        warnings()->warn("[{}] transport error: {}; retrying in {:.1f}s", transport_failures, description, backoff);
        if (const auto& log = client.debug())
          log->push("http.retry", fmt::format("{} {} transport error: {}", method, url, description));
        co_await pause(core, seconds(backoff));
        backoff += 0.3;
        continue;
      }
      Error error = described("request failed", cause);
      log_error(client, method, url, error);
      co_return std::unexpected(std::move(error));
    }
    std::uint16_t status = response->status();
    auto server = response->header_text("Server");
    // Tested before the 5xx branch, so a wall that answers with 503 fails at once instead of using
    // up the status retries.
    if (is_ddos_wall(status, server, response->header_text("Connection"))) {
      Error error(fmt::format("DDoS protection detected (Server: {}): HTTP {}", *server, status));
      log_error(client, method, url, error);
      co_return std::unexpected(std::move(error));
    }
    // Other statuses, 429 and 501 among them, are returned immediately. Once three retries are
    // spent, a fourth 503 is also returned as a successful Result, so callers must check the
    // status.
    if ((status == 500 || status == 502 || status == 503 || status == 504) && status_retries < max_status_retries) {
      ++status_retries;
      double delay = backoff;
      // A usable Retry-After replaces the backoff for this pause only: "5" waits 5 s, "120" is cut
      // to 30 s by the next line, and "-1" is ignored. The backoff itself still grows afterwards.
      if (auto after = retry_after_seconds(response->header_text("Retry-After")); after && *after >= 0) delay = *after;
      delay = std::min(delay, 30.0);
      note_failure(client, Error(fmt::format("status {}", status_with_reason(status))));
      warnings()->warn("HTTP {}, retry {}/{} in {:.1f}s", status, status_retries, max_status_retries, delay);
      if (const auto& log = client.debug())
        log->push("http.retry",
                  fmt::format("{} {} \u2192 {}; retry {} in {:.1f}s", method, url, status, status_retries, delay));
      co_await pause(core, seconds(delay));
      backoff += 0.3;
      continue;  // the response held during the wait goes with this iteration
    }
    log_response(client, method, url, status, start);
    co_return response;
  }
}

// The headers and body are prepared once and reused for all attempts. The prefix goes in front of
// the final error, giving for example "POST form request failed: request failed after 10 transport
// attempts: ...".
asio::awaitable<Result<Response>> do_post(HttpClient client, std::string url, std::string body,
                                          std::string content_type, HeaderMap headers, std::string failure_prefix) {
  RequestSpec recipe = build_request(*client.core(), "POST", url, headers, std::move(body), content_type);
  auto response = co_await send_with_retry(client, "POST", url, std::move(recipe));
  if (!response) co_return std::unexpected(described(failure_prefix, response.error()));
  co_return response;
}

// Owns the Response for the whole read, so its headers are still there for the charset lookup
// after the body has arrived.
asio::awaitable<Result<std::string>> do_read_text(Response response) {
  auto bytes = co_await response.read_all();
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  co_return charset::decode_body_owned(std::move(*bytes), response.header_text("Content-Type"));
}

asio::awaitable<Result<json::Value>> do_response_json(Response response) {
  auto bytes = co_await response.read_all();
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  auto value = json::parse(*bytes);
  if (!value) co_return std::unexpected(detail::undecodable_body(value.error()));
  co_return std::move(*value);
}

bool is_valid_user_agent(std::string_view ua) { return is_valid_header_value(ua); }

}  // namespace

namespace detail {

// The parse kind lets a caller tell a body that is not JSON from a failed transfer. The message
// includes an excerpt of the text to show what came instead.
Error invalid_json(std::string_view url, std::string_view text, const json::ReadError& error) {
  return Error(fmt::format("GET {}: invalid JSON ({}): {}", url, error.text(), regex::take_chars(text, 80)),
               ErrorKind::parse);
}

Error undecodable_body(const json::ReadError& error) { return Error("error decoding response body", error.to_error(), ErrorKind::parse); }

}  // namespace detail

std::vector<std::string> header_lines(const HeaderMap& request) {
  std::vector<std::string> lines;
  lines.reserve(request.size() + 1);
  // An empty value is written as "Name;" to keep it apart from the bare "Name:" form, which the
  // line below uses to suppress a header. The reserved extra slot is for that line.
  for (const auto& [name, value] : request) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  lines.emplace_back("Expect:");  // no "100-continue" round trip before a body
  return lines;
}

// --- construction ----------------------------------------------------------------------------

void RetryNote::write(Error error) {
  std::lock_guard lock(mutex_);
  last_ = std::move(error);
}

// Returns a copy made under the lock; a reference would let the caller read while another thread's
// write replaces the error.
std::optional<Error> RetryNote::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// The copy shares the Core with this client, so headers, settings and engine state are common to
// both. Only the copy reports to the note; this client keeps whatever note it had.
HttpClient HttpClient::noting_retries(std::shared_ptr<RetryNote> note) const {
  HttpClient copy = *this;
  copy.retry_note_ = std::move(note);
  return copy;
}

HttpClient::Core::Core() = default;

// Runs when the last holder lets go, be it a client or a transfer. The members are still alive
// during this call, so the engine can use the Core's id and share to clean up.
HttpClient::Core::~Core() { engine::release_client(*this); }

HttpOptions HttpOptions::defaults() {
  HttpOptions options;
  options.user_agent = std::string(default_user_agent);
  // The agent also appears in `user_agent`, and create applies that field last. Changing only the
  // header entry therefore has no effect while the field holds a valid value.
  options.headers = {
      {"User-Agent", std::string(default_user_agent)},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Sec-Ch-Ua", R"("Not.A/Brand";v="8", "Chromium";v="114")"},
      {"Sec-Ch-Ua-Mobile", "?1"},
      {"Sec-Ch-Ua-Platform", R"("Android")"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "same-origin"},
  };
  return options;
}

Result<HttpClient> HttpClient::create(const HttpOptions& options) {
  auto core = std::make_shared<Core>();
  // The proxy is read first, so that its fault is the one reported when both are wrong.
  std::optional<std::string> build_error;
  // Held back until the options have been processed; an invalid agent is skipped when the headers
  // are built and reported afterwards.
  if (!is_valid_user_agent(options.user_agent)) build_error = "invalid User-Agent header value";
  if (options.proxy) {
    auto proxy = url::proxy_url(*options.proxy);
    if (!proxy) return fail(fmt::format("invalid proxy URL `{}`: {}", *options.proxy, proxy.error().message()));
    core->proxy = std::move(*proxy);
  }
  if (!options.proxy && !options.direct) {
    const char* lower = std::getenv("http_proxy");
    const char* upper = std::getenv("HTTP_PROXY");
    // HTTP_PROXY is recorded only when http_proxy is unset or empty, so the lowercase variable
    // takes precedence. An explicit proxy or `direct` skips both.
    if ((!lower || !*lower) && upper && *upper) core->env_http_proxy = upper;
  }
  core->timeout = options.timeout;
  core->connect_timeout = options.connect_timeout;
  core->max_redirects = options.max_redirects;
  core->target_check = options.target_check;
  core->low_speed_bytes = options.low_speed_bytes;
  core->low_speed_time = options.low_speed_time;
  core->direct = options.direct;
  core->beside_caller = options.beside_caller;
  core->clock = options.clock;
  core->sleep = options.sleep;

  // Collected in a map of their own first, so duplicates collapse to the last value given. They
  // are then laid over the built-in Accept, which stays in first place and is overwritten if the
  // options name it.
  HeaderMap from_options;
  for (const auto& [name, value] : options.headers)
    if (is_valid_header_name(name) && is_valid_header_value(value)) set_header(from_options, name, value);
  if (is_valid_user_agent(options.user_agent)) set_header(from_options, "User-Agent", options.user_agent);
  core->default_headers = {{"Accept", "*/*"}};
  for (const auto& [name, value] : from_options) set_header(core->default_headers, name, value);

  if (build_error) return std::unexpected(described("HTTP client cannot be built", Error(*build_error)));
  static std::atomic<std::uint64_t> next_id{1};
  // Ids start at 1 and are not reused within the process. Relaxed order is enough, as only
  // uniqueness matters and no other data is published through the counter.
  core->id = next_id.fetch_add(1, std::memory_order_relaxed);
  core->share = std::make_shared<Share>();
  if (!core->share->handle) return std::unexpected(described("HTTP client cannot be built", Error("out of memory")));

  HttpClient client;
  client.user_agent_ = options.user_agent;
  client.core_ = std::move(core);
  client.debug_ = options.debug;
  return client;
}

Result<HttpClient> HttpClient::with_defaults() { return create(HttpOptions::defaults()); }

const HeaderMap& HttpClient::default_headers() const noexcept { return core_->default_headers; }

// --- requests --------------------------------------------------------------------------------

asio::awaitable<Result<Response>> HttpClient::get(std::string_view url) const {
  return do_get(*this, std::string(url), HeaderMap{});
}

asio::awaitable<Result<Response>> HttpClient::get(std::string_view url, const HeaderMap& headers) const {
  return do_get(*this, std::string(url), headers);
}

asio::awaitable<Result<TextResponse>> HttpClient::fetch_text(std::string_view url) const {
  return do_fetch_text(*this, std::string(url), HeaderMap{});
}

asio::awaitable<Result<TextResponse>> HttpClient::fetch_text(std::string_view url, const HeaderMap& headers) const {
  return do_fetch_text(*this, std::string(url), headers);
}

asio::awaitable<Result<std::string>> HttpClient::get_text(std::string_view url) const {
  return do_get_text(*this, std::string(url), HeaderMap{});
}

asio::awaitable<Result<std::string>> HttpClient::get_text(std::string_view url, const HeaderMap& headers) const {
  return do_get_text(*this, std::string(url), headers);
}

asio::awaitable<Result<json::Value>> HttpClient::get_json(std::string_view url) const {
  return do_get_json(*this, std::string(url), HeaderMap{});
}

asio::awaitable<Result<json::Value>> HttpClient::get_json(std::string_view url, const HeaderMap& headers) const {
  return do_get_json(*this, std::string(url), headers);
}

asio::awaitable<Result<Response>> HttpClient::post_form(std::string_view url, const FormFields& form) const {
  return do_post(*this, std::string(url), url::form_urlencoded(form), "application/x-www-form-urlencoded", HeaderMap{},
                 "POST form request failed");
}

asio::awaitable<Result<Response>> HttpClient::post_form(std::string_view url, const FormFields& form,
                                                        const HeaderMap& headers) const {
  return do_post(*this, std::string(url), url::form_urlencoded(form), "application/x-www-form-urlencoded", headers,
                 "POST form request failed");
}

asio::awaitable<Result<Response>> HttpClient::post_json_text(std::string_view url, std::string_view json) const {
  return do_post(*this, std::string(url), std::string(json), "application/json", HeaderMap{},
                 "POST json request failed");
}

asio::awaitable<Result<Response>> HttpClient::post_json_text(std::string_view url, std::string_view json,
                                                             const HeaderMap& headers) const {
  return do_post(*this, std::string(url), std::string(json), "application/json", headers, "POST json request failed");
}

// The value is serialised during the call, so later changes to `body` do not affect the request,
// even if the awaitable is awaited much later.
asio::awaitable<Result<Response>> HttpClient::post_json(std::string_view url, const json::Value& body) const {
  return do_post(*this, std::string(url), json::to_json(body), "application/json", HeaderMap{},
                 "POST json request failed");
}

asio::awaitable<Result<Response>> HttpClient::post_json(std::string_view url, const json::Value& body,
                                                        const HeaderMap& headers) const {
  return do_post(*this, std::string(url), json::to_json(body), "application/json", headers, "POST json request failed");
}

// Takes the response over although the parameter is a plain reference: it is moved from during the
// call, before the result is awaited, so the caller must not use it again. read_text does the
// same.
asio::awaitable<Result<json::Value>> HttpClient::response_json(Response& response) {
  return do_response_json(std::move(response));
}

asio::awaitable<Result<std::string>> HttpClient::read_text(Response& response) {
  return do_read_text(std::move(response));
}

}  // namespace korvel_parser::http_client
