// Lists written as text with a separator ("драма, комедия ,,романтика").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel_parser {

// The text cut at every occurrence of the separator, each piece with Unicode white space
// removed from both ends, empty pieces left out, the others in their order.
std::vector<std::string> collect_trimmed_parts(std::string_view text, char32_t separator);

}  // namespace korvel_parser
