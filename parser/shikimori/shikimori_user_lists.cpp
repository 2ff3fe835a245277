// The user's own list, read and written with the user's token. These requests are sent once per
// mirror, without the retries and protection-page checks of the client's own operations.
#include <fmt/format.h>

#include "core/json/write.hpp"
#include "parser/net/http_engine.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "parser/shikimori/shikimori_parse.hpp"
#include "parser/shikimori/shikimori_walk.hpp"
#include "parser/net/url.hpp"

namespace korvel_parser::shikimori {

using korvel_core::Error;
using korvel_core::fail;
using http_client::HeaderMap;
using http_client::RequestSpec;
using http_client::Response;
using http_client::Transfer;
using http_client::Want;

namespace {

// Together these bound a pull to 20 pages of 100, so 2000 list elements.
constexpr std::size_t page_limit = 100;
constexpr int max_pages = 20;
constexpr std::size_t error_text_limit = 160;

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
  }
  // Reached only by a value outside the enumerators, where the function would otherwise run off
  // its end.
  return "GET";
}

// The request as it goes to every mirror but for the URL, or why it cannot be sent at all.
struct Recipe {
  RequestSpec spec;
  // When this is set, `spec` has not been filled in and must not be sent.
  std::optional<std::string> unsendable;
};

// A refused token is not reported from here: the reason travels in the recipe, and auth_attempt
// turns it into the failure of the attempt.
Recipe recipe(const HttpClient& http, Method method, const std::string& token, const Form& form) {
  Recipe out;
  std::string authorization = "Bearer " + token;
  // A token that cannot stand in a header is never sent without it, nor cut short.
  if (!http_client::is_valid_header_value(authorization)) {
    out.unsendable = "request cannot be built: the token is not a valid header value";
    return out;
  }
  HeaderMap headers = {{"Authorization", std::move(authorization)}, {"Accept", "application/json"}};
  // Without a form there is neither a body nor a Content-Type, as for the reads below.
  if (!form.empty()) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    out.spec.body = url::form_urlencoded(form);
  }
  // The client's defaults come last and only under names not yet present, so they cannot replace
  // the token or the Accept header set above.
  for (const auto& [name, value] : http.default_headers())
    if (!http_client::find_header(headers, name)) headers.emplace_back(name, value);
  out.spec.method = std::string(method_name(method));
  // An empty value is written as "Name;" because a bare "Name:" means something else to the
  // engine: the line after this loop uses it to suppress a header.
  for (const auto& [name, value] : headers)
    out.spec.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  out.spec.header_lines.emplace_back("Expect:");  // no "100-continue" round trip before a body
  return out;
}

// Sends one request and waits for the answer's head.
asio::awaitable<Result<Response>> send_head(HttpClient http, RequestSpec spec) {
  // The transfer is shared with the engine, which works on it while this coroutine waits; hence
  // the shared pointer, and the mutex around the reads below.
  auto transfer = std::make_shared<Transfer>();
  transfer->spec = std::move(spec);
  transfer->client = http.core();
  auto waiting = http_client::engine::wait_for(transfer, Want::head, true);
  co_await std::move(waiting);
  std::unique_lock lock(transfer->mutex);
  // The wait can also end without a head. The recorded failure is then the error, or "no response"
  // when none was recorded.
  if (!transfer->head_ready) {
    Error error = transfer->failure.value_or(Error("no response"));
    co_return std::unexpected(std::move(error));
  }
  // The head is copied under the lock, and the lock is released before the transfer passes to the
  // Response, since the mutex lives inside the transfer.
  Response::Head head = transfer->head;
  lock.unlock();
  co_return Response(std::move(transfer), std::move(head));
}

// At most `limit` bytes, cut where a character begins.
std::string_view cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // UTF-8 continuation bytes have the form 10xxxxxx. If a two-byte letter starts at 159 and the
  // limit is 160, the byte at 160 is its second half, so the cut moves back to 159. Reading
  // text[limit] is in range because the text is longer than that.
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at);
}

// The limit covers the request up to the answer's head; the body is read after it.
asio::awaitable<Result<Value>> auth_attempt(HttpClient http, RequestSpec spec, std::optional<std::string> unsendable,
                                            std::chrono::milliseconds limit) {
  if (unsendable) co_return fail(std::move(*unsendable));
  auto sending = send_head(std::move(http), std::move(spec));
  auto limited = detail::within(limit, std::move(sending));
  std::optional<Result<Response>> outcome = co_await std::move(limited);
  // An empty outcome means that the time ran out; a failed request is an outcome holding an error.
  if (!outcome) co_return std::unexpected(detail::timeout_error());
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
  Response response = std::move(**outcome);
  const std::uint16_t status = response.status();
  const std::string status_text = http_client::status_with_reason(status);

  // The body is parsed before the status is judged, because a refusal explains itself in JSON too.
  // A body that cannot be parsed fails the attempt even with status 200.
  auto reading = HttpClient::response_json(response);
  Result<Value> parsed = co_await std::move(reading);
  if (!parsed) co_return fail(fmt::format("{} json: {}", status_text, parsed.error().full()));
  if (status >= 200 && status <= 299) co_return std::move(*parsed);
  // Only the "errors" member is quoted when there is one, else the whole answer. The text needs a
  // variable of its own, as cut_text returns a view into it.
  const Value* errors = parsed->is_object() ? parsed->find("errors") : nullptr;
  std::string text = korvel_core::json::to_json(errors ? *errors : *parsed);
  co_return fail(fmt::format("{} {}", status_text, cut_text(text, error_text_limit)));
}

// An id or score that is missing or unusable becomes 0, and such a status becomes empty, so the
// entry is kept in any case.
UserListEntry entry_of(CatalogItem anime, const Value& element) {
  UserListEntry entry;
  entry.anime = std::move(anime);
  if (const Value* id = element.find("id")) entry.id = id->as_u64().value_or(0);
  entry.status = json_str_field(element, "status");
  entry.score = json_u32_field(element, "score");
  return entry;
}

}  // namespace

// Builds the request once and lets the walk send it to one mirror after another until one
// succeeds. The client is held by reference throughout and must outlive the operation.
asio::awaitable<Result<Value>> auth_request(const ShikimoriClient& client, Method method, std::string path,
                                            std::string token, Form form) {
  Recipe base_recipe = recipe(client.http(), method, token, form);
  // Each mirror gets its own copy of the spec, in which only the URL differs.
  detail::Attempt attempt = [&client, base_recipe, path](const std::string& base) {
    RequestSpec spec = base_recipe.spec;
    spec.url = base + path;
    return auth_attempt(client.http(), std::move(spec), base_recipe.unsendable, client.attempt_limit());
  };
  // A POST or PUT that timed out may still have reached the service, and sending it to the next
  // mirror could apply it twice. A GET can be repeated.
  detail::WalkRules rules{.failure = "shikimori auth request failed", .stop_after_timeout = method != Method::get};
  auto walking = detail::walk(client, std::move(attempt), rules);
  co_return co_await std::move(walking);
}

// The nick is encoded as a single path segment; the original is kept for the message at the end.
asio::awaitable<Result<std::uint64_t>> user_id(const ShikimoriClient& client, std::string nick, std::string token) {
  auto asking = auth_request(client, Method::get, "/api/v1/users/" + url_encode(nick), std::move(token), Form{});
  Result<Value> answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if (const Value* id = answer->find("id"))
    if (auto number = id->as_u64()) co_return *number;
  co_return fail(fmt::format("user `{}`: no id in response", nick));
}

asio::awaitable<Result<std::vector<UserListEntry>>> pull_user_lists(const ShikimoriClient& client, std::string user,
                                                                    std::string token) {
  std::vector<UserListEntry> entries;
  const std::string user_path = "/api/v1/users/" + url_encode(user) + "/userlists";
  for (int page = 1; page <= max_pages; ++page) {
    // The token is copied for each page, as the next one needs it again.
    auto asking = auth_request(client, Method::get, fmt::format("{}?lim={}&page={}", user_path, page_limit, page),
                               token, Form{});
    Result<Value> answer = co_await std::move(asking);
    // A failure on a later page discards the entries read so far: the caller gets the whole result
    // or an error, not a part.
    if (!answer) co_return std::unexpected(std::move(answer).error());
    const auto* elements = answer->as_array();
    // An answer that is no list ends the pull like an empty page, without an error.
    if (!elements || elements->empty()) break;
    for (const Value& element : *elements) {
      const Value* anime = element.find("anime");
      // Elements without an anime are passed over; there is no title to build an entry from.
      if (!anime || anime->is_null()) continue;
      if (auto item = parse_catalog_item(client, *anime)) entries.push_back(entry_of(std::move(*item), element));
    }
    // A short page is the last; skipped elements count, as the service sent them.
    if (elements->size() < page_limit) break;
  }
  co_return entries;
}

asio::awaitable<Status> create_user_list_entry(const ShikimoriClient& client, std::string token,
                                               std::uint64_t user_id, std::uint64_t title_id, std::string status) {
  // Form values are texts, so both ids are written out in decimal.
  Form form = {
      {"user_list[target_id]", fmt::format("{}", user_id)},
      {"user_list[target_type]", "User"},
      {"user_list[anime_id]", fmt::format("{}", title_id)},
      {"user_list[status]", std::move(status)},
  };
  auto asking = auth_request(client, Method::post, "/api/v1/userlists", std::move(token), std::move(form));
  Result<Value> answer = co_await std::move(asking);
  // Only success or failure matters to the caller; the returned entry is dropped.
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return Status();
}

// `entry_id` is the id of the list entry, which entry_of reads into UserListEntry::id, not that of
// the title. The form carries the status alone.
asio::awaitable<Status> update_user_list_entry(const ShikimoriClient& client, std::string token,
                                               std::uint64_t entry_id, std::string status) {
  Form form = {{"user_list[status]", std::move(status)}};
  std::string path = fmt::format("/api/v1/userlists/{}", entry_id);
  auto asking = auth_request(client, Method::put, std::move(path), std::move(token), std::move(form));
  Result<Value> answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return Status();
}

}  // namespace korvel_parser::shikimori
