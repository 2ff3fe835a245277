/*
 * Turns the service's JSON, in its GraphQL and REST spellings, into catalogue records.
 * parse_catalog_item reads the fields shared by every title, and both the details and the related
 * readers build on it; a title without a readable id is refused there and so by them too. Other
 * missing or mistyped fields become empty, zero or absent instead of failing the record. Nothing
 * here keeps state, but relative addresses are completed with the client's remembered mirror, so
 * the same JSON can give different addresses after that mirror changes.
 */
#include "parser/shikimori/shikimori_parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "parser/extractors/common.hpp"
#include "parser/text/regex.hpp"
#include "parser/shikimori/shikimori.hpp"

namespace korvel_parser::shikimori {

namespace {

using korvel_core::json::Kind;
using korvel_core::json::Value;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Markup of the service's descriptions: spoiler blocks with their content, then single tags.
const regex::Pattern spoiler_block{R"((?s)\[spoiler[^\]]*\].*?\[/spoiler\])"};
// Matches "[b]", "[/b]" and "[anime=1]", but not "[1]" or "[Note]", since a name must be
// lower-case letters or underscores.
const regex::Pattern markup_tag{R"(\[/?[a-z_]+(?:[= ][^\]]*)?\])"};

// A member that exists and is not null.
const Value* present(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member && !member->is_null() ? member : nullptr;
}

// A member that is missing, null or not a text gives the same empty result. The view points into
// the JSON value, so copy it before that value goes away.
std::string_view non_empty_text(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  if (!member) return {};
  auto text = member->as_string();
  return text ? *text : std::string_view();
}

// Unlike the function above, this keeps an empty text apart from a missing one: "" comes back as a
// present, empty string.
std::optional<std::string> optional_text(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  if (!member) return std::nullopt;
  auto text = member->as_string();
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The id may be a number or its decimal text, so 21 and "21" name the same title.
std::optional<std::uint64_t> item_id(const Value& value) {
  const Value* id = value.find("id");
  if (!id) return std::nullopt;
  if (auto n = id->as_u64()) return n;
  if (auto text = id->as_string()) {
    auto parsed = extractors::parse_u64(*text);
    if (parsed) return *parsed;
  }
  return std::nullopt;
}

// Wraps instead of clamping: 4294967301 gives 5. A negative number that was cast to unsigned comes
// back unchanged, so -5 stays -5.
std::int32_t low_32_bits(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Prefers the year inside airedOn. When that object is missing or holds no usable integer, it goes
// on to the aired_on date text.
std::optional<std::int32_t> item_year(const Value& value) {
  if (const Value* aired = value.find("airedOn"); aired && aired->is_object()) {
    if (const Value* year = aired->find("year")) {
      if (year->kind() == Kind::i64) return low_32_bits(static_cast<std::uint64_t>(*year->as_i64()));
      // A year beyond the signed 64-bit range is not cut down but passed over in favour of
      // aired_on.
      if (year->kind() == Kind::u64 && *year->as_u64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return low_32_bits(*year->as_u64());
    }
  }
  const Value* aired_on = value.find("aired_on");
  if (!aired_on) return std::nullopt;
  auto text = aired_on->as_string();
  if (!text || text->size() < 4) return std::nullopt;
  // The cut must not fall inside a character.
  if (text->size() > 4 && (static_cast<unsigned char>((*text)[4]) & 0xC0) == 0x80) return std::nullopt;
  // "1998-04-03" gives 1998. A sign uses up one of the four characters, so "-044-03-15" gives -44.
  std::string_view digits = text->substr(0, 4);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return std::nullopt;
  std::int32_t year = 0;
  // At most four digits reach this loop, so the sum cannot overflow.
  for (char c : digits) year = year * 10 + (c - '0');
  return negative ? -year : year;
}

// A decimal text ("7.25", "+8", ".5", "1e1") as single precision.
std::optional<float> float_from_text(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed by hand. The second test is
  // needed because "+-5" would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up, so "8/10" gives nothing rather than 8. A number out of range,
  // such as "1e99", fails through the error code.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Only a finite score above zero: the service sends 0 for titles nobody has rated yet, and a
// score out of single precision's range would reach the page as infinity.
std::optional<float> item_score(const Value& value) {
  const Value* member = value.find("score");
  if (!member) return std::nullopt;
  std::optional<float> score;
  if (auto text = member->as_string()) {
    score = float_from_text(*text);
  } else if (auto number = member->as_f64()) {
    // The range is tested before narrowing, because converting a double that float cannot hold is
    // undefined. NaN fails the comparison and is left out as well.
    if (std::abs(*number) <= std::numeric_limits<float>::max()) score = static_cast<float>(*number);
  }
  // The finite test still matters for texts, since std::from_chars also reads "inf" and "nan".
  if (!score || !std::isfinite(*score) || !(*score > 0)) return std::nullopt;
  return score;
}

// A poster object wins over an image object. The poster's addresses are kept as given, while the
// image's are paths that need the mirror in front. With neither present both fields stay empty.
void read_posters(const ShikimoriClient& client, const Value& value, CatalogItem& item) {
  if (const Value* poster = present(value, "poster")) {
    std::string main(non_empty_text(*poster, "mainUrl"));
    if (main.empty()) main = non_empty_text(*poster, "previewUrl");
    if (main.empty()) main = non_empty_text(*poster, "originalUrl");
    std::string full(non_empty_text(*poster, "originalUrl"));
    // Must come before main is moved from below.
    if (full.empty()) full = main;
    item.poster = drop_placeholder_image(std::move(main));
    item.poster_full = drop_placeholder_image(std::move(full));
  } else if (const Value* image = present(value, "image")) {
    item.poster = drop_placeholder_image(absolute_url(client, non_empty_text(*image, "preview")));
    item.poster_full = drop_placeholder_image(absolute_url(client, non_empty_text(*image, "original")));
  }
}

// The steps both dialects of details share; `rest` picks the REST forms.
std::optional<CatalogDetails> read_details(const ShikimoriClient& client, const Value& value, bool rest) {
  // This is the one step that can refuse the whole record; everything after it only fills in what
  // it finds.
  auto summary = parse_catalog_item(client, value);
  if (!summary) return std::nullopt;
  CatalogDetails details;
  details.summary = std::move(*summary);
  if (const Value* genres = value.find("genres"); genres && genres->is_array()) {
    for (const Value& genre : *genres->as_array()) {
      auto read = rest ? genre_from_rest(genre) : genre_from_graphql(genre);
      // A genre that cannot be read is skipped, and the rest keep their order.
      if (read) details.genres.push_back(std::move(*read));
    }
  }
  if (const Value* studios = value.find("studios"); studios && studios->is_array())
    details.studios = studio_names(*studios);
  details.description = clean_description(json_str_field(value, "description"));
  details.english = json_str_list_field(value, "english");
  details.japanese = json_str_list_field(value, "japanese");
  details.synonyms = json_str_list_field(value, "synonyms");
  if (const Value* duration = value.find("duration")) {
    // Zero minutes is treated as unknown and leaves the duration unset.
    if (auto minutes = duration->as_u64(); minutes && static_cast<std::uint32_t>(*minutes) != 0)
      details.duration = static_cast<std::uint32_t>(*minutes);
  }
  details.rating = optional_text(value, "rating");
  // The presence of the key decides, not its value: a null nextEpisodeAt means no next episode,
  // and the other spelling is not tried.
  if (!rest && value.find("nextEpisodeAt")) {
    details.next_episode_at = optional_text(value, "nextEpisodeAt");
  } else {
    details.next_episode_at = optional_text(value, "next_episode_at");
  }
  if (rest) {
    // The title's page on the mirror in use, even when the answer names none.
    details.url = client.current_base() + json_str_field(value, "url");
  } else {
    // Here an empty address stays empty and a full one is kept, unlike in the REST form above.
    details.url = absolute_url(client, json_str_field(value, "url"));
  }
  return details;
}

}  // namespace

// Serves both dialects by trying both spellings where they differ. Only a value that is not an
// object, or one without a readable id, gives nothing.
std::optional<CatalogItem> parse_catalog_item(const ShikimoriClient& client, const Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = item_id(value);
  if (!id) return std::nullopt;
  CatalogItem item;
  item.id = *id;
  item.name = json_str_field(value, "name");
  item.russian = non_empty_text(value, "russian");
  // The Russian name is preferred for display; without one the title repeats name, which may
  // itself be empty.
  item.title = item.russian.empty() ? item.name : item.russian;
  item.year = item_year(value);
  item.score = item_score(value);
  read_posters(client, value, item);
  item.episodes = json_u32_field(value, "episodes");
  item.episodes_aired = json_u32_field(value, value.find("episodesAired") ? "episodesAired" : "episodes_aired");
  item.kind = optional_text(value, "kind");
  item.status = optional_text(value, "status");
  return item;
}

std::optional<CatalogDetails> parse_details(const ShikimoriClient& client, const Value& value) {
  return read_details(client, value, false);
}

std::optional<CatalogDetails> parse_rest_details(const ShikimoriClient& client, const Value& value) {
  return read_details(client, value, true);
}

// Gives nothing when the entry names neither an anime nor a manga, or when the chosen one has no
// readable id.
std::optional<RelatedItem> parse_related_entry(const ShikimoriClient& client, const Value& value, Dialect dialect) {
  if (!value.is_object()) return std::nullopt;
  const bool graphql = dialect == Dialect::graphql;
  RelatedItem related;
  related.relation = non_empty_text(value, graphql ? "relationKind" : "relation");
  std::string_view label = non_empty_text(value, graphql ? "relationText" : "relation_russian");
  // A missing Russian label is looked up from the relation: "Prequel" gives "Предыстория". A
  // relation the table does not know is shown as it was sent.
  if (label.empty()) label = relation_label(related.relation).value_or(related.relation);
  related.relation_russian = label;
  // A null member counts as missing, so an entry with "anime": null goes on to its manga.
  const Value* entry = present(value, "anime");
  related.entry_type = "anime";
  if (!entry) {
    entry = present(value, "manga");
    related.entry_type = "manga";
  }
  if (!entry) return std::nullopt;
  auto item = parse_catalog_item(client, *entry);
  if (!item) return std::nullopt;
  related.item = std::move(*item);
  related.url = absolute_url(client, json_str_field(*entry, "url"));
  return related;
}

// Reads 12 and "12" alike. A number above 32 bits keeps its low 32 bits, so 4294967297 gives 1,
// whereas a text that does not parse gives 0.
std::uint32_t json_u32_field(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  if (!member) return 0;
  if (auto text = member->as_string()) return extractors::parse_u32(*text).value_or(0);
  if (auto number = member->as_u64()) return static_cast<std::uint32_t>(*number);
  return 0;
}

// Returns a copy, so the result may outlive the JSON value.
std::string json_str_field(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  if (!member) return {};
  auto text = member->as_string();
  return text ? std::string(*text) : std::string();
}

// Accepts a list or a single text, which becomes a list of one. Empty texts and elements of other
// types are dropped; order and duplicates are kept.
std::vector<std::string> json_str_list_field(const Value& value, std::string_view key) {
  std::vector<std::string> out;
  const Value* member = value.find(key);
  if (!member) return out;
  if (const auto* items = member->as_array()) {
    for (const Value& item : *items)
      if (auto text = item.as_string(); text && !text->empty()) out.emplace_back(*text);
  } else if (auto text = member->as_string(); text && !text->empty()) {
    out.emplace_back(*text);
  }
  return out;
}

// The marker may stand anywhere in the address. An empty result tells the page that there is no
// picture.
std::string drop_placeholder_image(std::string address) {
  if (address.find("missing_") != std::string::npos) return {};
  return address;
}

std::string clean_description(std::string_view text) {
  // Spoiler blocks go first: if single tags were stripped before them, the block's borders would
  // be lost and its hidden text would stay.
  std::string out = markup_tag.replace_all(spoiler_block.replace_all(text, ""), "");
  // Removes the double brackets but keeps what they enclose, so "[[Lain]]" becomes "Lain".
  for (std::string_view brackets : {std::string_view("[["), std::string_view("]]")}) {
    std::string kept;
    kept.reserve(out.size());
    std::size_t from = 0;
    for (std::size_t at; (at = out.find(brackets, from)) != std::string::npos; from = at + brackets.size())
      kept.append(out, from, at - from);
    // The text after the last bracket pair, or the whole text when there was none.
    kept.append(out, from);
    out = std::move(kept);
  }
  // Trimming comes last because removed markup can leave white space at either end.
  return std::string(regex::trim_white_space(out));
}

// Compares the exact text, case included. The returned view points to a string literal, so it
// stays valid for the whole run.
std::optional<std::string_view> relation_label(std::string_view relation) {
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"Adaptation", "Адаптация"},
      {"Alternative setting", "Альтернативное дополнение"},
      {"Alternative version", "Альтернативная версия"},
      {"Character", "Характерный персонаж"},
      {"Full story", "Полная история"},
      {"Other", "Прочее"},
      {"Parent Story", "Основная история"},
      {"Prequel", "Предыстория"},
      {"Sequel", "Продолжение"},
      {"Side Story", "Спин-офф"},
      {"Spin-off", "Спин-офф"},
      {"Summary", "Обобщение"},
  };
  for (const auto& [text, label] : labels)
    if (text == relation) return label;
  return std::nullopt;
}

}  // namespace korvel_parser::shikimori
