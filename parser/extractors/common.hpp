// What the site extractors share: how a site file plugs into the registry, the JSON requests
// and readers they make their records with, and the strict number readers of their ids.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_fwd.hpp"

namespace korvel_parser::extractors {

namespace json = korvel_core::json;
using korvel_core::Result;

// Every site file defines `extractors::{name}::make` of this type; the registry lists it.
using Factory = std::unique_ptr<Extractor> (*)(http_client::HttpClient client, const EndpointOverrides& endpoints);

namespace animego { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace anilibria { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace animevost { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace sameband { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace yummy_anime { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace anilib_me { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }
namespace hdrezka { std::unique_ptr<Extractor> make(http_client::HttpClient, const EndpointOverrides&); }

// The first address of a service: the override when it has one, else the built-in address
// (empty for a name endpoints.toml does not know).
std::string endpoint(const EndpointOverrides& endpoints, std::string_view service);
// The list of a service's addresses, chosen the same way.
std::vector<std::string> endpoint_list(const EndpointOverrides& endpoints, std::string_view service);
// The host of an address ("https://api.example.org:8443/x" gives "api.example.org").
std::string host_of(std::string_view address);

// --- requests ------------------------------------------------------------------------------------


// True when `url` is an address below the site's `base` (the base itself, then "/").
bool on_site(std::string_view base, std::string_view url);
// A listing's link as an address on the site: made absolute against `base`; a link that names
// the site's own host in another form ("//host/x", another scheme, other letter case) is put on
// `base`; nothing for a link that leads off the site, so that every hit offered can be opened.
std::optional<std::string> site_link(std::string_view base, std::string_view link);

// --- JSON readers --------------------------------------------------------------------------------

// The value an RFC 6901 pointer ("/poster/medium", "" for the whole value) names; null when the
// path does not exist.
const json::Value* pointer(const json::Value& value, std::string_view path);
// The string at a member of an object; nullopt when absent or not a string.
std::optional<std::string_view> string_member(const json::Value& value, std::string_view key);
std::optional<std::string_view> string_at(const json::Value& value, std::string_view path);

// A number as the JSON writer writes it ("123", "-4", "2023.0", "1.5"), a string as it is, and
// the empty text for anything else or for null (a missing member).
std::string json_value_to_string(const json::Value* value);
// The string "title" (or "name") of every element that is an object holding one, in order.
std::vector<std::string> collect_json_titles(const json::Array& items);
std::vector<std::string> collect_json_names(const json::Array& items);

// The text cut at every `separator`, each piece trimmed of white space, empty pieces left out.
std::vector<std::string> collect_trimmed_parts(std::string_view text, char separator);

// --- number readers ------------------------------------------------------------------------------

// Decimal integers: an optional sign ("+" only, for the unsigned ones), then one digit or more
// and nothing else, within range. Failures: "cannot parse integer from empty string", "invalid
// digit found in string", "number too large to fit in target type", "number too small to fit
// in target type".
Result<std::int32_t> parse_i32(std::string_view text);
Result<std::uint32_t> parse_u32(std::string_view text);
Result<std::uint64_t> parse_u64(std::string_view text);
// A decimal float: an optional sign, then digits with an optional fraction and exponent ("7",
// "7.", ".5", "7e0"), or "inf", "infinity", "nan" in any letter case. No white space. Failures:
// "cannot parse float from empty string", "invalid float literal".
Result<double> parse_f64(std::string_view text);
// The value cut toward zero into 0..4294967295; NaN gives 0.
std::uint32_t saturate_u32(double value) noexcept;
// The shortest decimal that reads back as the value, never with an exponent: "7", "7.5",
// "100000000000000000000", "inf", "NaN".
std::string plain_decimal(double value);

}  // namespace korvel_parser::extractors
