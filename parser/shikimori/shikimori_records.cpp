/*
 * Turns JSON answers of the catalogue into genre records and plain lists of names and messages,
 * skipping what does not fit. Both genre readers share one routine and differ only in whether an
 * id may be text. The list readers get their elements through a helper that gives an empty array
 * for anything but a list, so a wrong type simply yields an empty result.
 */
#include "parser/shikimori/shikimori_records.hpp"

#include <charconv>

namespace korvel_parser::shikimori {

namespace {

using korvel_core::json::Kind;
using korvel_core::json::Value;

std::string text_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (!member) return {};
  auto text = member->as_string();
  return text ? std::string(*text) : std::string();
}

// Decimal digits with an optional leading "+", within 64 bits unsigned.
std::optional<std::uint64_t> id_from_text(std::string_view text) {
  // std::from_chars accepts no leading "+", so one is removed: "+42" gives 42, while "+" and
  // "++42" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // After the digit check only overflow can fail: 18446744073709551615 is read, one more is
  // refused.
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::optional<Genre> genre_from(const Value& value, bool id_as_text) {
  if (!value.is_object()) return std::nullopt;
  const Value* id = value.find("id");
  if (!id) return std::nullopt;
  Genre genre;
  // The id alone decides whether there is a genre; missing texts just stay empty.
  if (id->kind() == Kind::u64) {
    genre.id = *id->as_u64();
  } else if (id_as_text && id->is_string()) {
    auto parsed = id_from_text(*id->as_string());
    if (!parsed) return std::nullopt;
    genre.id = *parsed;
  } else {
    return std::nullopt;
  }
  genre.name = text_member(value, "name");
  genre.russian = text_member(value, "russian");
  genre.kind = text_member(value, "kind");
  return genre;
}

// The static array keeps the returned reference valid when there is no list. Otherwise it leads
// into `list`, which must outlive the loop.
const korvel_core::json::Array& elements(const Value& list) {
  static const korvel_core::json::Array none;
  const auto* array = list.as_array();
  return array ? *array : none;
}

}  // namespace

std::optional<Genre> genre_from_graphql(const Value& value) { return genre_from(value, true); }

std::optional<Genre> genre_from_rest(const Value& value) { return genre_from(value, false); }

std::vector<Genre> anime_genres_from_rest(const Value& list) {
  std::vector<Genre> genres;
  for (const Value& entry : elements(list)) {
    if (!entry.is_object()) continue;
    const Value* type = entry.find("entry_type");
    // A type that is not a text compares unequal too, and so does "anime" in lower case.
    if (!type || type->as_string() != std::optional<std::string_view>("Anime")) continue;
    if (auto genre = genre_from_rest(entry)) genres.push_back(std::move(*genre));
  }
  return genres;
}

std::vector<std::string> studio_names(const Value& list) {
  std::vector<std::string> names;
  for (const Value& studio : elements(list)) {
    const Value* name = studio.find("name");
    if (!name) continue;
    auto text = name->as_string();
    if (text && !text->empty()) names.emplace_back(*text);
  }
  return names;
}

std::vector<std::string> graphql_error_messages(const Value& list) {
  std::vector<std::string> messages;
  for (const Value& error : elements(list)) {
    const Value* message = error.find("message");
    if (!message) continue;
    if (auto text = message->as_string()) messages.emplace_back(*text);
  }
  return messages;
}

}  // namespace korvel_parser::shikimori
