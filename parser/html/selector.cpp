/*
 * Compiles CSS selector text into lists of compounds and matches them against gumbo nodes. Parser
 * reads the text once from left to right with a single cursor, going from the list to complex
 * selectors, to compounds, to identifiers and strings; the first error ends the parse. Matching
 * goes the other way: a node is tested against the rightmost compound, and the parents are then
 * searched for the compounds to its left. The compiled form is immutable and shared by copies of a
 * Selector.
 */
#include "parser/html/selector.hpp"

#include <optional>
#include <vector>

#include "core/utf8.hpp"
#include "parser/html/document.hpp"
#include "parser/html/node.hpp"

namespace korvel_parser::html {
namespace {

using detail::ascii_lower;

// Attributes whose values HTML compares without regard to ASCII case in selectors.
constexpr std::string_view kCaseInsensitiveValues[] = {
    "accept", "accept-charset", "align", "alink", "axis", "bgcolor", "charset", "checked", "clear",
    "codetype", "color", "compact", "declare", "defer", "dir", "direction", "disabled", "enctype",
    "face", "frame", "hreflang", "http-equiv", "lang", "language", "link", "media", "method",
    "multiple", "nohref", "noresize", "noshade", "nowrap", "readonly", "rel", "rev", "rules",
    "scope", "scrolling", "selected", "shape", "target", "text", "type", "valign", "valuetype",
    "vlink"};

struct AttributeTest {
  std::string name;                  // lower case
  std::optional<std::string> value;  // absent: presence only
  bool ignore_case = false;
};

// One run of simple selectors such as "a.b[href]"; a node must satisfy all of its parts. any_tag
// stays true both for "*" and when no type is written.
struct Compound {
  bool any_tag = true;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string tag_name;  // for tags gumbo has no number for
  std::vector<std::string> classes;
  std::optional<std::string> id;
  std::vector<AttributeTest> attributes;
};

enum class Combinator { descendant, child };

// A parsed value has at least one compound and exactly one combinator fewer than compounds;
// matches_from indexes both by that rule.
struct Complex {
  std::vector<Compound> compounds;         // left to right
  std::vector<Combinator> combinators;     // combinators[i] joins compounds[i] and compounds[i + 1]
};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up are parts of UTF-8 sequences, so names outside ASCII pass through byte by
  // byte.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         u >= 0x80;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex has accepted.
char32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<char32_t>(c - '0');
  return static_cast<char32_t>(ascii_lower(c) - 'a' + 10);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Each comma requires another selector after it, so "a," fails at the end of the text, and so
  // does an empty text.
  korvel_core::Result<std::vector<Complex>> list() {
    std::vector<Complex> out;
    while (true) {
      skip_spaces();
      auto complex = parse_complex();
      if (!complex) return std::unexpected(complex.error());
      out.push_back(std::move(*complex));
      skip_spaces();
      if (at_end()) return out;
      if (s_[i_] != ',') return unexpected();
      ++i_;
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }

  void skip_spaces() {
    while (!at_end() && is_ascii_space(s_[i_])) ++i_;
  }

  std::unexpected<korvel_core::Error> unexpected() const {
    if (at_end()) return korvel_core::failf("unexpected end of selector at {}", i_);
    return korvel_core::failf("unexpected `{}` at {}", s_[i_], i_);
  }

  korvel_core::Result<Complex> parse_complex() {
    Complex c;
    auto first = parse_compound();
    if (!first) return std::unexpected(first.error());
    c.compounds.push_back(std::move(*first));
    while (true) {
      std::size_t before = i_;
      skip_spaces();
      // A blank means "descendant" only if another compound follows it: before a comma, the end or
      // ">" it is mere spacing. Hence "div > a" has a single child combinator.
      bool spaced = i_ > before;
      if (at_end() || s_[i_] == ',') return c;
      Combinator comb = Combinator::descendant;
      if (s_[i_] == '>') {
        comb = Combinator::child;
        ++i_;
        skip_spaces();
      } else if (!spaced) {
        // Something directly after a compound that cannot continue it, such as the ":" in "a:b",
        // is refused here.
        return unexpected();
      }
      auto next = parse_compound();
      if (!next) return std::unexpected(next.error());
      c.combinators.push_back(comb);
      c.compounds.push_back(std::move(*next));
    }
  }

  korvel_core::Result<Compound> parse_compound() {
    Compound c;
    bool any_part = false;
    if (!at_end() && s_[i_] == '*') {
      ++i_;
      any_part = true;
    } else if (starts_ident()) {
      auto name = ident();
      if (!name) return std::unexpected(name.error());
      for (char& ch : *name) ch = ascii_lower(ch);
      c.any_tag = false;
      // Gumbo answers GUMBO_TAG_UNKNOWN for names it has no number for; the lowered name kept
      // below then decides the match.
      c.tag = gumbo_tag_enum(name->c_str());
      c.tag_name = std::move(*name);
      any_part = true;
    }
    while (!at_end()) {
      char ch = s_[i_];
      if (ch == '.') {
        ++i_;
        auto name = ident();
        if (!name) return std::unexpected(name.error());
        c.classes.push_back(std::move(*name));
      } else if (ch == '#') {
        ++i_;
        // After "#" a digit may come first, so "#1a" is accepted where ".1a" is not.
        auto name = ident(true);
        if (!name) return std::unexpected(name.error());
        c.id = std::move(*name);
      } else if (ch == '[') {
        ++i_;
        auto test = attribute();
        if (!test) return std::unexpected(test.error());
        c.attributes.push_back(std::move(*test));
      } else {
        break;
      }
      any_part = true;
    }
    // Catches a missing compound, as in "a > > b", where the second ">" is reported at position 4.
    if (!any_part) return unexpected();
    return c;
  }

  korvel_core::Result<AttributeTest> attribute() {
    AttributeTest t;
    skip_spaces();
    auto name = ident();
    if (!name) return std::unexpected(name.error());
    for (char& ch : *name) ch = ascii_lower(ch);
    t.name = std::move(*name);
    skip_spaces();
    if (at_end()) return unexpected();
    // Without "=" the value stays unset and the test asks for presence only. Other operators, such
    // as "~=", fail at the check for "]" below.
    if (s_[i_] == '=') {
      ++i_;
      skip_spaces();
      if (at_end()) return unexpected();
      if (s_[i_] == '"' || s_[i_] == '\'') {
        auto value = quoted();
        if (!value) return std::unexpected(value.error());
        t.value = std::move(*value);
      } else {
        // An unquoted value has to be an identifier, so [a=x1] works but [a=1] needs quotes.
        auto value = ident();
        if (!value) return std::unexpected(value.error());
        t.value = std::move(*value);
      }
      skip_spaces();
      // The name was lowered above, so it can be compared directly with the lower-case table.
      for (auto n : kCaseInsensitiveValues)
        if (n == t.name) t.ignore_case = true;
    }
    if (at_end() || s_[i_] != ']') return unexpected();
    ++i_;
    return t;
  }

  // Follows the CSS rule for the start of an identifier: "-a" and "--a" qualify, while "1a", "-1"
  // and a lone "-" do not.
  bool starts_ident() const {
    if (at_end()) return false;
    char c = s_[i_];
    if (c == '\\') return true;
    if (c == '-') {
      if (i_ + 1 >= s_.size()) return false;
      char n = s_[i_ + 1];
      return n == '-' || n == '\\' || (is_name_char(n) && !(n >= '0' && n <= '9'));
    }
    return is_name_char(c) && !(c >= '0' && c <= '9');
  }

  // An identifier with CSS escapes; `hash` allows a leading digit (an id after "#").
  korvel_core::Result<std::string> ident(bool hash = false) {
    if (!(hash ? (!at_end() && (is_name_char(s_[i_]) || s_[i_] == '\\')) : starts_ident())) return unexpected();
    std::string out;
    while (!at_end()) {
      char c = s_[i_];
      if (c == '\\') {
        // escape reads the character after the backslash without checking for the end, so its
        // callers check first.
        if (i_ + 1 >= s_.size()) return korvel_core::failf("unfinished escape at {}", i_);
        ++i_;
        escape(out);
      } else if (is_name_char(c)) {
        out += c;
        ++i_;
      } else {
        break;
      }
    }
    return out;
  }

  // After a backslash: up to six hex digits and one optional blank, or any other character.
  void escape(std::string& out) {
    if (is_hex(s_[i_])) {
      char32_t code = 0;
      // Six digits at most keep the value far below the limit of char32_t. The blank consumed
      // afterwards separates the escape from following digits: "\31 23" gives "123".
      for (int k = 0; k < 6 && !at_end() && is_hex(s_[i_]); ++k, ++i_)
        code = code * 16 + hex_value(s_[i_]);
      if (!at_end() && is_ascii_space(s_[i_])) ++i_;
      // Zero, surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD
      // takes their place.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      korvel_core::utf8::append(out, code);
      return;
    }
    out += s_[i_++];
  }

  korvel_core::Result<std::string> quoted() {
    // Steps over the opening quote; only the same kind of quote closes the string, so the other
    // kind may appear inside.
    char quote = s_[i_++];
    std::string out;
    while (!at_end()) {
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        return out;
      }
      if (c == '\\') {
        ++i_;
        if (at_end()) break;
        if (s_[i_] == '\n') {  // an escaped line break continues the string
          ++i_;
          continue;
        }
        escape(out);
        continue;
      }
      out += c;
      ++i_;
    }
    return korvel_core::failf("unterminated string at {}", i_);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Compares whole words of the attribute, so "btn" is found in "big btn" but not in "btn-big".
bool has_class(std::string_view value, std::string_view name) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_ascii_space(value[i])) ++i;
    std::size_t start = i;
    while (i < value.size() && !is_ascii_space(value[i])) ++i;
    // Trailing white space leaves an empty run at the end, which must not count as a word.
    if (i > start && value.substr(start, i - start) == name) return true;
  }
  return false;
}

bool matches_compound(const Compound& c, const GumboNode* n) {
  const GumboElement& e = n->v.element;
  if (!c.any_tag) {
    // Known tags compare by number. Names are compared only when gumbo knows neither the
    // selector's tag nor the node's.
    if (c.tag != GUMBO_TAG_UNKNOWN) {
      if (e.tag != c.tag) return false;
    } else if (e.tag != GUMBO_TAG_UNKNOWN || detail::tag_name(n) != c.tag_name) {
      return false;
    }
  }
  if (c.id) {
    auto id = detail::attribute(n, "id");
    if (!id || *id != *c.id) return false;
  }
  if (!c.classes.empty()) {
    auto cls = detail::attribute(n, "class");
    if (!cls) return false;
    for (const auto& name : c.classes)
      if (!has_class(*cls, name)) return false;
  }
  for (const auto& t : c.attributes) {
    auto value = detail::attribute(n, t.name);
    if (!value) return false;
    if (!t.value) continue;
    // Case is ignored only on HTML elements: [type=RADIO] matches an input of type "radio", but on
    // an SVG element the values must be equal.
    bool fold = t.ignore_case && e.tag_namespace == GUMBO_NAMESPACE_HTML;
    if (fold ? !detail::equals_ignoring_ascii_case(*value, *t.value) : *value != *t.value) return false;
  }
  return true;
}

// Whether compounds[0..=k] match with compounds[k] on `n`, walking up from right to left.
bool matches_from(const Complex& c, std::size_t k, const GumboNode* n) {
  if (!matches_compound(c.compounds[k], n)) return false;
  if (k == 0) return true;
  const GumboNode* up = detail::parent_element(n);
  // A child combinator has one candidate, the direct parent, and fails at the root, where there is
  // none.
  if (c.combinators[k - 1] == Combinator::child) return up && matches_from(c, k - 1, up);
  // Each ancestor is tried, not just the nearest match: for "a > b c" the closest b may have the
  // wrong parent while a b further up fits.
  for (; up; up = detail::parent_element(up))
    if (matches_from(c, k - 1, up)) return true;
  return false;
}

}  // namespace

struct Selector::Compiled {
  std::string text;
  std::vector<Complex> list;
};

korvel_core::Result<Selector> Selector::compile(std::string_view text) {
  auto list = Parser(text).list();
  if (!list) return std::unexpected(list.error());
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(text);
  compiled->list = std::move(*list);
  return Selector(std::move(compiled));
}

const std::string& Selector::text() const noexcept { return compiled_->text; }

bool Selector::matches(const Element& element) const { return matches(element.node()); }

bool Selector::matches(const GumboNode* n) const {
  if (!detail::is_element(n)) return false;
  // One matching selector of the list is enough. Matching starts at the last compound because that
  // is the one describing the node itself.
  for (const auto& complex : compiled_->list)
    if (matches_from(complex, complex.compounds.size() - 1, n)) return true;
  return false;
}

}  // namespace korvel_parser::html
