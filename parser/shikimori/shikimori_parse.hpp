// Readers of the catalogue's answers in both of its dialects: GraphQL (camel case, "poster" with
// "mainUrl") and REST (snake case, "image" with "preview"), ids and numbers as JSON numbers or as
// decimal text. They never fail: a reader yields nothing only without an object or a usable id,
// and every other irregularity gives the empty or absent value of that field.
//
// Genres are read by genre_from_graphql and genre_from_rest (parser/shikimori/shikimori_records.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "parser/shikimori/shikimori_records.hpp"

namespace korvel_parser {

class ShikimoriClient;

namespace shikimori {

enum class Dialect { graphql, rest };

// One title. The client turns REST's relative image paths into addresses on its remembered mirror.
std::optional<CatalogItem> parse_catalog_item(const ShikimoriClient& client, const korvel_core::json::Value& value);
// One element of a GraphQL "animes" list, with its details.
std::optional<CatalogDetails> parse_details(const ShikimoriClient& client, const korvel_core::json::Value& value);
// A REST title answer.
std::optional<CatalogDetails> parse_rest_details(const ShikimoriClient& client,
                                                 const korvel_core::json::Value& value);
// One element of a related-titles list: an "anime" or, failing that, a "manga" entry.
std::optional<RelatedItem> parse_related_entry(const ShikimoriClient& client, const korvel_core::json::Value& value,
                                               Dialect dialect);

// 0 unless the member is an unsigned decimal text that fits 32 bits ("+" allowed in front), or a
// whole number, of which the low 32 bits are taken.
std::uint32_t json_u32_field(const korvel_core::json::Value& value, std::string_view key);
// The member when it is a text, else empty.
std::string json_str_field(const korvel_core::json::Value& value, std::string_view key);
// The non-empty texts of an array member, or a non-empty text member as a list of one.
std::vector<std::string> json_str_list_field(const korvel_core::json::Value& value, std::string_view key);

// The service's substitute pictures for titles without a poster have "missing_" in their
// addresses: those become empty.
std::string drop_placeholder_image(std::string address);
// Without spoiler blocks, markup tags and wiki brackets, trimmed.
std::string clean_description(std::string_view text);
// The Russian label of a relation kind as REST names it ("Sequel"), or nothing.
std::optional<std::string_view> relation_label(std::string_view relation);

}  // namespace shikimori

}  // namespace korvel_parser
