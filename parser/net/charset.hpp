// Decoding of text bodies: the encoding labels browsers accept (the WHATWG Encoding Standard's
// table) mapped to decoders, byte order marks, and malformed input replaced rather than refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel_parser::charset {

// The canonical name of the encoding a label stands for ("CP1251 " gives "windows-1251");
// letter case and surrounding ASCII whitespace are ignored. nullopt when the text is no label.
std::optional<std::string_view> encoding_for_label(std::string_view label) noexcept;

// The "charset" parameter of a Content-Type value, when the value parses as a media type and
// carries one (quoted values unquoted); nullopt otherwise.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `bytes` to UTF-8. `encoding` is a canonical name from `encoding_for_label`; anything
// else means UTF-8. A byte order mark (UTF-8, UTF-16LE, UTF-16BE) at the start decides the
// encoding instead and is dropped. Malformed sequences become U+FFFD; decoding never fails.
std::string decode(std::string_view bytes, std::string_view encoding);
// The same for a string the caller gives up: well-formed UTF-8 comes back as that very string.
std::string decode_owned(std::string&& bytes, std::string_view encoding);

// Decodes a response body by the charset its Content-Type names (`content_type` absent, not a
// media type, without a charset or with an unknown label: UTF-8).
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);
std::string decode_body_owned(std::string&& bytes, std::optional<std::string_view> content_type);

}  // namespace korvel_parser::charset
