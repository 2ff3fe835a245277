// A cheap guard in front of the HTML parser. Its tree builder scans the stack of open elements
// for many tokens, so its time grows with the nesting depth times the page's length: twenty
// thousand unclosed divs take seconds. A page that nests absurdly deep is therefore cut before
// the tag that would take it past the limit.
//
// The depth is estimated by one pass over the tags that follows the tokenizer's rules for tags,
// attributes, comments and raw text, and keeps a stack of the elements it believes open. It errs
// on the deep side: it closes elements only where the parser certainly does, keeps counting
// formatting elements that the parser could reopen, and keeps elements wherever it cannot tell.
// Table parts and options, which the parser adds or closes by itself, are not counted: there are
// at most a few of them per counted element.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel_parser::extractors::animego {

// Browsers stop nesting at about this depth too; real pages stay far below it.
inline constexpr std::size_t max_nesting = 512;

// The length of the longest prefix of `html` whose estimated depth stays within `limit`: the
// whole text for an ordinary page, else the offset of the start tag that would go past it.
std::size_t nesting_cut(std::string_view html, std::size_t limit = max_nesting);

}  // namespace korvel_parser::extractors::animego
