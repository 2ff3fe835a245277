// Inside the catalogue client: text helpers its files share.
#pragma once

#include <string_view>

namespace korvel_parser::shikimori::detail {

// Without the characters of Unicode's White_Space property at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace korvel_parser::shikimori::detail
