// The client of the Shikimori catalogue: every request walks the service's mirrors in a ring,
// starting with the one that answered last, each attempt under a time limit of its own, until one
// gives a usable answer. Catalogue reads ask GraphQL first and fall back to REST; the user's own
// list is read and written with the user's token.
//
// The operations borrow the client until they complete: it is the one catalogue client of the
// process and lives as long as the state that holds it. g++ 12: bind texts to named objects
// before passing them into a co_await expression.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "parser/net/http_client.hpp"
#include "parser/shikimori/shikimori_records.hpp"

namespace korvel_parser {

namespace shikimori {

// The built-in base URLs of the service's mirrors, in walk order: scheme and host only, so that a
// path beginning with "/" is appended directly. Settings may replace them.
inline constexpr std::array<std::string_view, 5> MIRRORS = {
    "https://shikimori.one", "https://shikimori.me", "https://shiki.one",
    "https://shikimori.io",  "https://shikimori.org",
};

// How long one mirror gets before the walk moves on to the next.
inline constexpr std::chrono::milliseconds attempt_time_limit{12'000};

}  // namespace shikimori

class ShikimoriClient {
 public:
  // `mirrors`: base URLs in walk order (trailing slashes are dropped); empty means the built-in
  // list. The remembered mirror starts at the first.
  explicit ShikimoriClient(HttpClient http, std::vector<std::string> mirrors = {},
                           std::chrono::milliseconds attempt_limit = shikimori::attempt_time_limit);
  ShikimoriClient(const ShikimoriClient&) = delete;
  ShikimoriClient& operator=(const ShikimoriClient&) = delete;

  const HttpClient& http() const noexcept { return http_; }
  const std::vector<std::string>& mirrors() const noexcept { return mirrors_; }
  std::chrono::milliseconds attempt_limit() const noexcept { return attempt_limit_; }

  // The index of the mirror that answered the last successful request.
  std::size_t mirror() const noexcept { return mirror_.load(std::memory_order_relaxed); }
  // The base URL of that mirror.
  const std::string& current_base() const noexcept { return mirrors_[mirror() % mirrors_.size()]; }
  // Called by a walk that succeeded on mirror `index`. Nothing else is published through it.
  void remember(std::size_t index) const noexcept {
    mirror_.store(index % mirrors_.size(), std::memory_order_relaxed);
  }

 private:
  HttpClient http_;
  std::vector<std::string> mirrors_;
  std::chrono::milliseconds attempt_limit_;
  mutable std::atomic<std::size_t> mirror_{0};
};

namespace shikimori {

namespace asio = boost::asio;
using korvel_core::Result;
using korvel_core::Status;
using korvel_core::json::Value;

// --- the walks -------------------------------------------------------------------------------

// GET base + path (query included) on each mirror in turn; the first answer that is JSON of any
// kind wins. Fails with "shikimori unreachable ({base}: {reason}; ...)".
asio::awaitable<Result<Value>> rest_get(const ShikimoriClient& client, std::string path);

// POSTs {"query": query, "variables": variables} to base + "/api/graphql" on each mirror in turn;
// the result is the answer's "data" member (null included). A status outside 2xx, a body that is
// not JSON, a non-empty "errors" list or a missing "data" moves on to the next mirror.
asio::awaitable<Result<Value>> graphql(const ShikimoriClient& client, std::string query, Value variables);

// A path the service gave relative, as an address on the remembered mirror; an empty path stays
// empty and an address beginning with "http" is kept as it is.
std::string absolute_url(const ShikimoriClient& client, std::string_view path);

// --- catalogue queries -----------------------------------------------------------------------

// The listing's filters, as the page sent them: neither trimmed nor checked.
struct ListQuery {
  std::optional<std::string> q = {};  // search text
  std::optional<std::string> status = {};
  std::optional<std::string> kind = {};
  std::optional<std::string> order = {};
  std::optional<std::string> season = {};
  std::optional<std::string> genre = {};
  std::optional<std::uint32_t> page = {};   // from 1; absent or 0: 1
  std::optional<std::uint32_t> limit = {};  // absent: 24; 0: 1; above 50: 50

  bool operator==(const ListQuery&) const = default;
};

// The order values the GraphQL listing accepts.
inline constexpr std::array<std::string_view, 14> graphql_orders = {
    "id",         "kind",       "name",       "ranked",          "status",         "random",   "id_desc",
    "aired_on",   "episodes",   "popularity", "created_at",      "updated_at",     "created_at_desc",
    "updated_at_desc",
};

// Each of the four asks GraphQL first; on any failure of that step it writes a warning under
// korvel_parser::shikimori and asks REST, whose outcome is the result. A failed REST walk fails
// with "shikimori list" (or details, genres, related) over the walk's error.
asio::awaitable<Result<CatalogPage>> list(const ShikimoriClient& client, ListQuery query);
asio::awaitable<Result<CatalogDetails>> details(const ShikimoriClient& client, std::uint64_t id);
// Sorted by the Russian name, byte-wise; equal names keep the service's order.
asio::awaitable<Result<std::vector<Genre>>> genres(const ShikimoriClient& client);
asio::awaitable<Result<std::vector<RelatedItem>>> related(const ShikimoriClient& client, std::uint64_t id);

// ASCII letters, digits and ",-._~" stay; every other byte becomes "%XX" (upper-case hex). The
// comma stays so that a list of genre ids reaches the service as it is.
std::string url_encode(std::string_view value);
// Appends "&{key}={url_encode(value)}" unless the value is absent or empty.
void push_query_param(std::string& path, std::string_view key, const std::optional<std::string>& value);

// The GraphQL documents, sent byte for byte.
extern const std::string_view list_document;
extern const std::string_view details_document;
extern const std::string_view genres_document;
extern const std::string_view related_document;

// --- the user's list -------------------------------------------------------------------------

// One entry of the user's list as pulled.
struct UserListEntry {
  CatalogItem anime;
  std::uint64_t id = 0;  // the entry's own id, which update_user_list_entry takes; 0 when not given
  std::string status;    // as sent ("watching"); empty when not a text
  std::uint32_t score = 0;

  bool operator==(const UserListEntry&) const = default;
};

enum class Method { get, post, put };
// Pairs sent in order as an application/x-www-form-urlencoded body; empty: no body.
using Form = http_client::FormFields;

// One request with "Authorization: Bearer {token}" on each mirror in turn, without retries of its
// own; the first 2xx answer whose body is JSON wins and becomes the remembered mirror. A POST or
// PUT that times out is not sent to another mirror, since the service may have applied it; the
// call then fails with the records so far (kind timeout). Fails with
// "shikimori auth request failed ({base}: {reason}; ...)". The token appears in no message.
asio::awaitable<Result<Value>> auth_request(const ShikimoriClient& client, Method method, std::string path,
                                            std::string token, Form form);

// The numeric id of the user with this nick.
asio::awaitable<Result<std::uint64_t>> user_id(const ShikimoriClient& client, std::string nick, std::string token);
// The user's whole list in the order received: pages of 100, at most 20 of them. Elements without
// a usable title are skipped; a failed page fails the pull.
asio::awaitable<Result<std::vector<UserListEntry>>> pull_user_lists(const ShikimoriClient& client, std::string user,
                                                                    std::string token);
// Puts a title on the list of user `user_id` with the given status.
asio::awaitable<Status> create_user_list_entry(const ShikimoriClient& client, std::string token,
                                               std::uint64_t user_id, std::uint64_t title_id, std::string status);
// Changes the status of the list entry `entry_id`.
asio::awaitable<Status> update_user_list_entry(const ShikimoriClient& client, std::string token,
                                               std::uint64_t entry_id, std::string status);

}  // namespace shikimori

}  // namespace korvel_parser
