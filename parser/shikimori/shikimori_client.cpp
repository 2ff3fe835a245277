// The client value and the two catalogue walks, REST and GraphQL.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "parser/shikimori/shikimori.hpp"
#include "parser/shikimori/shikimori_walk.hpp"

namespace korvel_parser {

namespace {

// Never returns an empty list: when nothing usable is given, the built-in mirrors take its place.
// The client relies on this, since it takes indexes modulo the list's size.
std::vector<std::string> usable_mirrors(std::vector<std::string> given) {
  std::vector<std::string> mirrors;
  // Paths begin with a slash, so "host//" is kept as "host". An entry made of slashes alone
  // shrinks to nothing and is left out.
  for (std::string& base : given) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) mirrors.push_back(std::move(base));
  }
  if (mirrors.empty())
    for (std::string_view base : shikimori::MIRRORS) mirrors.emplace_back(base);
  return mirrors;
}

}  // namespace

ShikimoriClient::ShikimoriClient(HttpClient http, std::vector<std::string> mirrors,
                                 std::chrono::milliseconds attempt_limit)
    : http_(std::move(http)), mirrors_(usable_mirrors(std::move(mirrors))), attempt_limit_(attempt_limit) {}

namespace shikimori {

using korvel_core::Error;
using korvel_core::ErrorKind;
using korvel_core::fail;
using http_client::Response;

namespace detail {

Error timeout_error() { return Error("timeout", ErrorKind::timeout); }

Error timeout_error(const http_client::RetryNote& note) {
  // With no retry on record the plain text is used. Both forms carry the timeout kind, which the
  // walk tests before it moves on.
  std::optional<Error> last = note.last();
  if (!last) return timeout_error();
  // The retries were still going when the time ran out: what they kept meeting is the cause.
  return Error(fmt::format("{} (still retrying when the time limit passed)", last->message()), ErrorKind::timeout);
}

// Tries each mirror at most once and returns the first success. With five mirrors and a start of 3
// the order is 3, 4, 0, 1, 2. The attempt is taken by value so that it lives in the coroutine's
// frame; the client is borrowed.
asio::awaitable<Result<Value>> walk(const ShikimoriClient& client, Attempt attempt, WalkRules rules) {
  const std::vector<std::string>& mirrors = client.mirrors();
  const std::size_t count = mirrors.size();
  // Read once: concurrent walks that move it meanwhile do not change this walk's order.
  const std::size_t start = client.mirror();
  std::vector<std::string> records;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = (start + k) % count;
    const std::string& base = mirrors[index];
    auto op = attempt(base);
    Result<Value> result = co_await std::move(op);
    if (result) {
      // Later walks start from here, and relative addresses resolve against this mirror from now
      // on.
      client.remember(index);
      co_return result;
    }
    records.push_back(fmt::format("{}: {}", base, result.error().message()));
    // Without this stop, a write that timed out could be applied twice. The record is added first,
    // so the message names this mirror too.
    if (rules.stop_after_timeout && result.error().is(ErrorKind::timeout)) {
      records.back() += " (not sent to another mirror: the service may have applied it)";
      co_return fail(fmt::format("{} ({})", rules.failure, fmt::join(records, "; ")), ErrorKind::timeout);
    }
  }
  co_return fail(fmt::format("{} ({})", rules.failure, fmt::join(records, "; ")));
}

}  // namespace detail

namespace {

// The limit covers the whole GET with its own retries and the JSON reading.
asio::awaitable<Result<Value>> rest_attempt(HttpClient http, std::string url, std::chrono::milliseconds limit) {
  // Held here as well, so the errors the retries met can still be read once the time limit has
  // ended the request.
  auto note = std::make_shared<http_client::RetryNote>();
  auto op = http.noting_retries(note).get_json(url);
  auto limited = detail::within(limit, std::move(op));
  std::optional<Result<Value>> outcome = co_await std::move(limited);
  if (!outcome) co_return std::unexpected(detail::timeout_error(*note));
  co_return std::move(*outcome);
}

// The limit covers the POST with its own retries, up to the final answer's head; the body is read
// after it.
asio::awaitable<Result<Value>> graphql_attempt(HttpClient http, std::string url, Value body,
                                               std::chrono::milliseconds limit) {
  auto note = std::make_shared<http_client::RetryNote>();
  auto post = http.noting_retries(note).post_json(url, body);
  auto limited = detail::within(limit, std::move(post));
  std::optional<Result<Response>> outcome = co_await std::move(limited);
  // Two layers: an empty outcome means the time ran out, while an error inside it is the request's
  // own failure.
  if (!outcome) co_return std::unexpected(detail::timeout_error(*note));
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
  Response response = std::move(**outcome);
  const std::uint16_t status = response.status();
  // Tested before the body is read, so an HTML error page is reported by its status and not as a
  // JSON failure.
  if (status < 200 || status > 299) co_return fail(fmt::format("status {}", http_client::status_with_reason(status)));

  auto reading = HttpClient::response_json(response);
  Result<Value> parsed = co_await std::move(reading);
  if (!parsed) co_return fail(fmt::format("json parse: {}", parsed.error().full()), ErrorKind::parse);
  Value& answer = *parsed;
  if (answer.is_object()) {
    // Errors are looked at before data, so an answer carrying both counts as failed and the walk
    // goes on. An empty errors list does not count, and {"data": null} succeeds with null.
    if (const Value* errors = answer.find("errors"); errors && errors->is_array() && errors->size() > 0)
      co_return fail(fmt::format("graphql error: {}", fmt::join(graphql_error_messages(*errors), ", ")));
    // Only "data" is kept; extensions and warnings are dropped.
    if (Value* data = answer.find("data")) co_return std::move(*data);
  }
  co_return fail("missing data in graphql response");
}

}  // namespace

asio::awaitable<Result<Value>> rest_get(const ShikimoriClient& client, std::string path) {
  detail::Attempt attempt = [&client, path](const std::string& base) {
    return rest_attempt(client.http(), base + path, client.attempt_limit());
  };
  auto walking = detail::walk(client, std::move(attempt), {.failure = "shikimori unreachable"});
  co_return co_await std::move(walking);
}

asio::awaitable<Result<Value>> graphql(const ShikimoriClient& client, std::string query, Value variables) {
  Value request = Value::object();
  request.set("query", std::move(query));
  request.set("variables", std::move(variables));
  // The walk may call this once per mirror, so the request is captured by value and copied into
  // each attempt, never moved out.
  detail::Attempt attempt = [&client, request](const std::string& base) {
    return graphql_attempt(client.http(), base + "/api/graphql", request, client.attempt_limit());
  };
  auto walking = detail::walk(client, std::move(attempt), {.failure = "shikimori unreachable"});
  co_return co_await std::move(walking);
}

// With "host" as the remembered base, "/animes/1" becomes "host/animes/1". The two parts are
// joined as they are, so a relative path needs its own leading slash.
std::string absolute_url(const ShikimoriClient& client, std::string_view path) {
  if (path.empty()) return {};
  if (path.starts_with("http")) return std::string(path);
  return client.current_base() + std::string(path);
}

}  // namespace shikimori

}  // namespace korvel_parser
