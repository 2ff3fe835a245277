// Text helpers for the sites that serve server-rendered HTML: find an element by id or class word
// and read an attribute, cut a page into the blocks that begin at each element of a class, pull a
// capture out of a page, turn a fragment into plain text, make a link absolute, percent-encode a
// query value. No document tree is built; each helper runs one regular expression over the text.
//
// A pattern given as text is compiled on each call and a pattern that does not compile finds
// nothing. The overloads that take a `regex::Pattern` use a literal compiled once; extractors
// should declare their literals that way so that every one of them is compiled in the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::ssr {

// The value of an attribute of the first opening tag whose id is `id` (an attribute whose name
// ends in "id" after a word boundary, so "data-id" counts too). Values come raw: no entity
// decoding, no trimming.
std::optional<std::string> attr_of_id(std::string_view page, std::string_view id, std::string_view name);
// The same for the first opening tag whose class list holds the word `class_word`.
std::optional<std::string> attr_of_class(std::string_view page, std::string_view class_word,
                                         std::string_view name);
// The first value of attribute `name` in a tag's text.
std::optional<std::string> attr(std::string_view tag, std::string_view name);

// The page cut at each opening tag whose class list holds the word: each block runs from that
// tag's "<" to the next such tag's "<", the last one to the end of the page.
std::vector<std::string> find_all_by_class(std::string_view page, std::string_view class_word);
// The same for tags whose class value begins with the word, followed by the closing quote or by
// white space.
std::vector<std::string> find_all_by_class_prefix(std::string_view page, std::string_view class_word);

// Group 1 of the first match when the pattern has one and it took part, else the whole match.
std::optional<std::string> first_capture(std::string_view pattern, std::string_view text);
std::optional<std::string> first_capture(const regex::Pattern& pattern, std::string_view text);
// Group 1 of the first match, and nothing when it did not take part (the video-host players'
// form of `first_capture`, which has no fall-back to the whole match).
std::optional<std::string> first_group(std::string_view pattern, std::string_view text);
std::optional<std::string> first_group(const regex::Pattern& pattern, std::string_view text);
// Groups 1 and 2 of the first match, when both took part in it.
std::optional<std::pair<std::string, std::string>> first_two_captures(std::string_view pattern,
                                                                      std::string_view text);
std::optional<std::pair<std::string, std::string>> first_two_captures(const regex::Pattern& pattern,
                                                                      std::string_view text);
// The name the extractors use for `first_two_captures`.
inline std::optional<std::pair<std::string, std::string>> all_captures(std::string_view pattern,
                                                                       std::string_view text) {
  return first_two_captures(pattern, text);
}
inline std::optional<std::pair<std::string, std::string>> all_captures(const regex::Pattern& pattern,
                                                                       std::string_view text) {
  return first_two_captures(pattern, text);
}
// Whether the pattern matches anywhere in the text; a pattern that does not compile never does.
bool regex_is_match(std::string_view pattern, std::string_view text);
bool regex_is_match(const regex::Pattern& pattern, std::string_view text);

// The src of the first image whose double-quoted class attribute contains `class_text`: an image
// with its class before its src is preferred over one with the src first.
std::optional<std::string> img_src_by_class(std::string_view page, std::string_view class_text);

// Tags become blanks, "&nbsp;" a blank, then runs of white space collapse to one blank and the
// ends are trimmed. No other character reference is decoded.
std::string strip_tags(std::string_view fragment);

// The link itself when it begins with "http://" or "https://"; the base when the link is empty;
// else the base and the link, with a "/" between them unless the link begins with one.
std::string absolute_url(std::string_view base, std::string_view href);

// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%XX" (upper-case hex).
std::string url_encode(std::string_view text);
// Every ASCII space as "%20"; everything else unchanged.
std::string escape_spaces(std::string_view text);

}  // namespace korvel_parser::extractors::ssr
