// HTTP status codes written the way messages and events quote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel_parser::http_client {

// The phrase registered for the code ("Not Found" for 404); nullopt for a code without one.
std::optional<std::string_view> reason_phrase(std::uint16_t status) noexcept;

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_with_reason(std::uint16_t status);

}  // namespace korvel_parser::http_client
