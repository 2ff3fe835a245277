// The four catalogue reads: GraphQL first, REST when that fails in any way.
#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/shikimori/shikimori.hpp"
#include "parser/shikimori/shikimori_parse.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::shikimori {

using korvel_core::Error;
using korvel_core::fail;

namespace {

// Titles per page of a listing, as the caller counts them. The requests ask for one more, so a
// full page of 50 is sent as a limit of 51.
constexpr std::uint32_t default_page_size = 24;
constexpr std::uint32_t max_page_size = 50;

// The static is made on the first call, and only once even when several threads get here together.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto logger = korvel_core::log::logger("korvel_parser::shikimori");
  return logger;
}

void warn_fallback(std::string_view what, const Error& error) {
  logger()->warn("shikimori {} graphql failed: {}, falling back to REST", what, error.full());
}

// An absent limit gives 24, 0 gives 1 and 200 gives 50. The lower bound matters to page_of: with a
// size of 0, one title would already count as a next page and then be cut away.
std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  return std::clamp<std::uint32_t>(limit.value_or(default_page_size), 1, max_page_size);
}

// Pages count from 1: an absent page and page 0 both mean the first.
std::uint32_t page_number(std::optional<std::uint32_t> page) { return std::max<std::uint32_t>(page.value_or(1), 1); }

// The text without surrounding white space, unless that leaves nothing.
std::optional<std::string> filled(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // This is a view into the caller's string; a copy is made only of a text that is kept.
  std::string_view trimmed = regex::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Only filters with some text become variables. `size` is the page as the caller sees it; the
// extra title is added here and taken off again by page_of.
Value list_variables(const ListQuery& query, std::uint32_t page, std::uint32_t size) {
  Value variables = Value::object();
  variables.set("page", page);
  variables.set("limit", size + 1);
  // The table holds pointers into `query`, so the filters are not copied before it is known which
  // of them are set.
  const std::pair<std::string_view, const std::optional<std::string>*> filters[] = {
      {"search", &query.q},     {"kind", &query.kind},   {"status", &query.status},
      {"season", &query.season}, {"genre", &query.genre},
  };
  for (const auto& [name, field] : filters)
    if (auto text = filled(*field)) variables.set(name, std::move(*text));
  // An order that is given but unknown does not fall back to popularity, since the second branch
  // is reached only without any order: such a query goes out with no order at all.
  if (auto order = filled(query.order)) {
    // An order the service does not take would fail the whole query: it is left out.
    if (std::ranges::find(graphql_orders, *order) != graphql_orders.end()) variables.set("order", std::move(*order));
  } else if (!variables.find("search")) {
    // A search is ranked by relevance unless an order is asked for.
    variables.set("order", "popularity");
  }
  return variables;
}

// The path opens with "?" and three parameters that are present in each request, which lets
// push_query_param start with "&". Page 2 at a size of 24 begins
// "/api/animes?limit=25&page=2&censored=true".
std::string rest_list_path(const ListQuery& query, std::uint32_t page, std::uint32_t size) {
  std::string path = fmt::format("/api/animes?limit={}&page={}&censored=true", size + 1, page);
  push_query_param(path, "search", query.q);
  push_query_param(path, "status", query.status);
  push_query_param(path, "kind", query.kind);
  push_query_param(path, "season", query.season);
  push_query_param(path, "genre", query.genre);
  // The default replaces only an absent order. One that is present but empty goes through as it
  // is, and push_query_param then leaves the parameter out.
  push_query_param(path, "order", query.order ? query.order : std::optional<std::string>("popularity"));
  return path;
}

// One title more than the page holds was asked for, so that the next page's existence is known.
CatalogPage page_of(const ShikimoriClient& client, const Value& list, std::uint32_t page, std::uint32_t size) {
  CatalogPage out;
  out.page = page;
  if (const auto* elements = list.as_array()) {
    for (const Value& element : *elements)
      if (auto item = parse_catalog_item(client, element)) out.items.push_back(std::move(*item));
  }
  // With a size of 24, 25 titles set has_next and the last one is cut off, while 24 or fewer stay
  // as they are. The comparison has to come before the cut, which would hide the surplus.
  out.has_next = out.items.size() > size;
  if (out.has_next) out.items.resize(size);
  return out;
}

// A missing member and one that is not a list both give null. The pointer leads into `data`, which
// must outlive its use.
const Value* animes_of(const Value& data) {
  const Value* animes = data.find("animes");
  return animes && animes->is_array() ? animes : nullptr;
}

// A missing list is a failure and sends the caller to REST, but an empty list is a good answer: a
// page without titles.
Result<CatalogPage> graphql_page(const ShikimoriClient& client, const Value& data, std::uint32_t page,
                                 std::uint32_t size) {
  const Value* animes = animes_of(data);
  if (!animes) return fail("missing animes array");
  return page_of(client, *animes, page, size);
}

// The id serves only the message, as the query has already picked the title. In details() each
// failure here leads on to REST, so even the not_found error goes no further than the warning.
Result<CatalogDetails> graphql_details(const ShikimoriClient& client, const Value& data, std::uint64_t id) {
  const Value* animes = animes_of(data);
  if (!animes) return fail("missing animes array");
  if (animes->size() == 0) return fail(fmt::format("title {} not found", id), korvel_core::ErrorKind::not_found);
  auto details = parse_details(client, (*animes)[0]);
  if (!details) return fail("shikimori: bad title payload");
  return std::move(*details);
}

Result<CatalogDetails> rest_details(const ShikimoriClient& client, const Value& answer) {
  auto details = parse_rest_details(client, answer);
  if (!details) return fail("shikimori: bad title payload");
  return std::move(*details);
}

// The order is that of the bytes, not of a dictionary: genres without a Russian name come first,
// and those with equal names keep the order of the answer.
std::vector<Genre> sorted(std::vector<Genre> genres) {
  std::ranges::stable_sort(genres, {}, &Genre::russian);
  return genres;
}

// Genres that cannot be read are skipped one by one; only a missing or malformed list counts as a
// failure and brings in REST.
Result<std::vector<Genre>> graphql_genres(const Value& data) {
  const Value* list = data.find("genres");
  if (!list || !list->is_array()) return fail("missing genres");
  std::vector<Genre> genres;
  for (const Value& element : *list->as_array())
    if (auto genre = genre_from_graphql(element)) genres.push_back(std::move(*genre));
  return sorted(std::move(genres));
}

// `list` must be an array, because as_array() is dereferenced unchecked. Both callers test this
// first.
std::vector<RelatedItem> related_of(const ShikimoriClient& client, const Value& list, Dialect dialect) {
  std::vector<RelatedItem> out;
  for (const Value& element : *list.as_array())
    if (auto item = parse_related_entry(client, element, dialect)) out.push_back(std::move(*item));
  return out;
}

Result<std::vector<RelatedItem>> graphql_related(const ShikimoriClient& client, const Value& data, std::uint64_t id) {
  const Value* animes = animes_of(data);
  if (!animes) return fail("missing animes array");
  if (animes->size() == 0) return fail(fmt::format("title {} not found", id), korvel_core::ErrorKind::not_found);
  const Value* list = (*animes)[0].find("related");
  if (!list || !list->is_array()) return fail("missing related array");
  return related_of(client, *list, Dialect::graphql);
}

// The id travels as decimal text, 42 as "42", not as a JSON number.
Value id_variables(std::uint64_t id) {
  Value variables = Value::object();
  variables.set("id", fmt::format("{}", id));
  return variables;
}

}  // namespace

// The query is taken by value, so the coroutine's frame keeps it for the REST path after the first
// wait. The client is only referenced and must outlive the whole operation.
asio::awaitable<Result<CatalogPage>> list(const ShikimoriClient& client, ListQuery query) {
  const std::uint32_t size = page_size(query.limit);
  const std::uint32_t page = page_number(query.page);
  auto asking = graphql(client, std::string(list_document), list_variables(query, page, size));
  Result<Value> data = co_await std::move(asking);
  // A failed request and an answer of the wrong shape end in the same `read`, so either one leads
  // to the REST attempt below.
  Result<CatalogPage> read = data ? graphql_page(client, *data, page, size) : std::unexpected(data.error());
  if (read) co_return read;
  warn_fallback("list", read.error());

  auto fetching = rest_get(client, rest_list_path(query, page, size));
  Result<Value> answer = co_await std::move(fetching);
  // The caller gets the REST error under this context; the GraphQL one has gone only to the log.
  if (!answer) co_return fail("shikimori list", std::move(answer).error());
  // Anything but a list is an empty page.
  co_return page_of(client, *answer, page, size);
}

// g++ 12 takes the frame allocator of this coroutine for a mismatched one once it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<CatalogDetails>> details(const ShikimoriClient& client, std::uint64_t id) {
  auto asking = graphql(client, std::string(details_document), id_variables(id));
  Result<Value> data = co_await std::move(asking);
  Result<CatalogDetails> read = data ? graphql_details(client, *data, id) : std::unexpected(data.error());
  if (read) co_return read;
  warn_fallback(fmt::format("details {}", id), read.error());

  auto fetching = rest_get(client, fmt::format("/api/animes/{}", id));
  Result<Value> answer = co_await std::move(fetching);
  if (!answer) co_return fail("shikimori details", std::move(answer).error());
  // No source is left after REST, so a title that cannot be read here is the caller's error.
  co_return rest_details(client, *answer);
}
#pragma GCC diagnostic pop

asio::awaitable<Result<std::vector<Genre>>> genres(const ShikimoriClient& client) {
  // This query has no variables, so a default-constructed value takes their place.
  auto asking = graphql(client, std::string(genres_document), Value());
  Result<Value> data = co_await std::move(asking);
  Result<std::vector<Genre>> read = data ? graphql_genres(*data) : std::unexpected(data.error());
  if (read) co_return read;
  warn_fallback("genres", read.error());

  // The REST list needs filtering by entry type, which anime_genres_from_rest does. Sorting both
  // answers alike keeps the order independent of which source replied.
  auto fetching = rest_get(client, "/api/genres");
  Result<Value> answer = co_await std::move(fetching);
  if (!answer) co_return fail("shikimori genres", std::move(answer).error());
  // Anything but a list is no genres.
  co_return sorted(anime_genres_from_rest(*answer));
}

asio::awaitable<Result<std::vector<RelatedItem>>> related(const ShikimoriClient& client, std::uint64_t id) {
  auto asking = graphql(client, std::string(related_document), id_variables(id));
  Result<Value> data = co_await std::move(asking);
  Result<std::vector<RelatedItem>> read = data ? graphql_related(client, *data, id) : std::unexpected(data.error());
  if (read) co_return read;
  warn_fallback(fmt::format("related {}", id), read.error());

  auto fetching = rest_get(client, fmt::format("/api/animes/{}/related", id));
  Result<Value> answer = co_await std::move(fetching);
  if (!answer) co_return fail("shikimori related", std::move(answer).error());
  // Unlike in list() and genres(), an answer that is no list is an error here, and related_of
  // relies on this check.
  if (!answer->is_array()) co_return fail("shikimori related: expected array");
  co_return related_of(client, *answer, Dialect::rest);
}

// Works byte by byte: a space becomes "%20", and a two-byte UTF-8 letter D1 8F becomes "%D1%8F". A
// comma stays, so "1,2" passes unchanged, while "/" becomes "%2F" and cannot split a path segment.
std::string url_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // outside `hex`.
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ',' ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

// The path must already hold its "?" and a first parameter. The key is added unencoded, so it has
// to be plain text; only the value is encoded. Absent and empty values add nothing.
void push_query_param(std::string& path, std::string_view key, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  path += '&';
  path += key;
  path += '=';
  path += url_encode(*value);
}

}  // namespace korvel_parser::shikimori
