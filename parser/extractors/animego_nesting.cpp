#include "parser/extractors/animego_nesting.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel_parser::extractors::animego {
namespace {

// Where an element lives. Unsure: the estimate cannot tell whether the parser put it into HTML
// or into foreign (SVG, MathML) content, so the rules that differ between them are taken on the
// deep side for its children.
enum class Space : unsigned char { html, svg, math, unsure };

enum Kind : unsigned {
  void_element = 1u << 0,
  not_counted = 1u << 1,    // table parts and options, which the parser adds and closes by itself
  formatting = 1u << 2,     // on the list of elements the parser reopens
  special = 1u << 3,
  scope_marker = 1u << 4,   // stops the search for an open element to close
  heading = 1u << 5,
  breaks_out = 1u << 6,     // ends foreign content: the parser puts it into HTML
  closes_p = 1u << 7,       // closes an open paragraph first
};

unsigned kind_of(std::string_view name) {
  static const std::unordered_map<std::string_view, unsigned> kinds = [] {
    std::unordered_map<std::string_view, unsigned> k;
    auto mark = [&](unsigned kind, std::initializer_list<std::string_view> names) {
      for (auto n : names) k[n] |= kind;
    };
    mark(void_element, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                        "input", "keygen", "link", "menuitem", "meta", "param", "source", "track", "wbr"});
    mark(not_counted, {"option", "td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup", "html", "head",
                         "body"});
    mark(closes_p, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
                    "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
                    "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "li", "dd",
                    "dt", "plaintext", "hr", "xmp"});
    mark(formatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    mark(special, {"address", "applet",  "area",     "article",  "aside",    "base",     "basefont", "bgsound",
                   "blockquote", "body", "br",       "button",   "caption",  "center",   "col",      "colgroup",
                   "dd",      "details", "dir",      "div",      "dl",       "dt",       "embed",    "fieldset",
                   "figcaption", "figure", "footer", "form",     "frame",    "frameset", "h1",       "h2",
                   "h3",      "h4",      "h5",       "h6",       "head",     "header",   "hgroup",   "hr",
                   "html",    "iframe",  "img",      "input",    "keygen",   "li",       "link",     "listing",
                   "marquee", "menu",     "meta",     "nav",      "noembed",  "noframes", "noscript",
                   "object",  "ol",      "p",        "param",    "plaintext", "pre",     "script",   "section",
                   "select",  "source",  "style",    "summary",  "table",    "tbody",    "td",       "template",
                   "textarea", "tfoot",  "th",       "thead",    "title",    "tr",       "track",    "ul",
                   "wbr",     "xmp"});
    mark(scope_marker, {"applet", "marquee", "object", "table", "template", "select"});
    mark(heading, {"h1", "h2", "h3", "h4", "h5", "h6"});
    mark(breaks_out, {"b",  "big", "blockquote", "body", "br",  "center", "code",  "dd",   "div",   "dl",   "dt",
                      "em", "embed", "h1",     "h2",   "h3",  "h4",     "h5",    "h6",   "head",  "hr",   "i",
                      "img", "li",  "listing", "menu", "meta", "nobr",  "ol",    "p",    "pre",   "ruby", "s",
                      "small", "span", "strong", "strike", "sub", "sup", "table", "tt",  "u",     "ul",   "var"});
    return k;
  }();
  auto it = kinds.find(name);
  return it == kinds.end() ? 0 : it->second;
}

struct Entry {
  std::string name;  // lower case
  Space space;
  unsigned kind;  // of the name as an HTML element
  std::uint64_t epoch;
  bool tainted;  // the parser may have dropped it
  bool is(unsigned k) const { return (kind & k) != 0; }
};

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// One tag as the tokenizer reads it.
struct Tag {
  bool end = false;
  bool complete = false;  // the text ended inside the tag: the tokenizer drops it
  bool self_closing = false;
  bool font_attributes = false;  // color, face or size: a font that ends foreign content
  bool html_encoding = false;    // encoding text/html or application/xhtml+xml
  std::string name;
  std::size_t next = 0;  // just past the tag
};

// Reads a tag whose name starts at `pos`, through its attributes, with the tokenizer's states:
// a quote opens a value only right after "=", and the tag ends at the first ">" outside one.
Tag read_tag(std::string_view s, std::size_t pos, bool end) {
  Tag tag;
  tag.end = end;
  const std::size_t n = s.size();
  while (pos < n && !is_space(s[pos]) && s[pos] != '/' && s[pos] != '>') tag.name += lower(s[pos++]);

  enum class State { before_name, name, after_name, before_value, double_quoted, single_quoted, unquoted,
                     after_quoted, self_closing };
  State state = State::before_name;
  std::size_t name_start = 0, name_end = 0, value_start = 0;
  auto note_attribute = [&](std::size_t value_end) {
    std::string_view attr = s.substr(name_start, name_end - name_start);
    if (iequals(attr, "color") || iequals(attr, "face") || iequals(attr, "size")) tag.font_attributes = true;
    if (iequals(attr, "encoding")) {
      std::string_view value = s.substr(value_start, value_end - value_start);
      if (iequals(value, "text/html") || iequals(value, "application/xhtml+xml")) tag.html_encoding = true;
    }
  };
  auto note_without_value = [&] {
    std::string_view attr = s.substr(name_start, name_end - name_start);
    if (iequals(attr, "color") || iequals(attr, "face") || iequals(attr, "size")) tag.font_attributes = true;
  };

  for (; pos < n; ++pos) {
    const char c = s[pos];
    switch (state) {
      case State::before_name:
        if (is_space(c)) break;
        if (c == '/') { state = State::self_closing; break; }
        if (c == '>') { tag.complete = true; tag.next = pos + 1; return tag; }
        state = State::name;
        name_start = pos;
        name_end = pos + 1;
        break;
      case State::name:
        if (is_space(c)) { state = State::after_name; break; }
        if (c == '/' || c == '>' || c == '=') {
          if (c != '=') note_without_value();
          if (c == '/') { state = State::self_closing; break; }
          if (c == '>') { tag.complete = true; tag.next = pos + 1; return tag; }
          state = State::before_value;
          break;
        }
        name_end = pos + 1;
        break;
      case State::after_name:
        if (is_space(c)) break;
        if (c == '=') { state = State::before_value; break; }
        note_without_value();
        if (c == '/') { state = State::self_closing; break; }
        if (c == '>') { tag.complete = true; tag.next = pos + 1; return tag; }
        state = State::name;
        name_start = pos;
        name_end = pos + 1;
        break;
      case State::before_value:
        if (is_space(c)) break;
        if (c == '"') { state = State::double_quoted; value_start = pos + 1; break; }
        if (c == '\'') { state = State::single_quoted; value_start = pos + 1; break; }
        if (c == '>') { note_attribute(pos); tag.complete = true; tag.next = pos + 1; return tag; }
        state = State::unquoted;
        value_start = pos;
        break;
      case State::double_quoted:
      case State::single_quoted:
        if (c == (state == State::double_quoted ? '"' : '\'')) {
          note_attribute(pos);
          state = State::after_quoted;
        }
        break;
      case State::unquoted:
        if (is_space(c)) { note_attribute(pos); state = State::before_name; break; }
        if (c == '>') { note_attribute(pos); tag.complete = true; tag.next = pos + 1; return tag; }
        break;
      case State::after_quoted:
        if (is_space(c)) { state = State::before_name; break; }
        if (c == '/') { state = State::self_closing; break; }
        if (c == '>') { tag.complete = true; tag.next = pos + 1; return tag; }
        state = State::before_name;
        --pos;  // read again as the start of a name
        break;
      case State::self_closing:
        if (c == '>') { tag.self_closing = true; tag.complete = true; tag.next = pos + 1; return tag; }
        state = State::before_name;
        --pos;
        break;
    }
  }
  tag.next = n;
  return tag;
}

// Past the end of a comment that begins at `pos` ("<!--"), as the tokenizer ends one: at "-->",
// "--!>", or at once for "<!-->" and "<!--->".
std::size_t skip_comment(std::string_view s, std::size_t pos) {
  enum class State { start, start_dash, body, end_dash, end, end_bang };
  State state = State::start;
  for (pos += 4; pos < s.size(); ++pos) {
    const char c = s[pos];
    switch (state) {
      case State::start:
        state = c == '-' ? State::start_dash : State::body;
        if (c == '>') return pos + 1;
        break;
      case State::start_dash:
        if (c == '>') return pos + 1;
        state = c == '-' ? State::end : State::body;
        break;
      case State::body:
        if (c == '-') state = State::end_dash;
        break;
      case State::end_dash:
        state = c == '-' ? State::end : State::body;
        break;
      case State::end:
        if (c == '>') return pos + 1;
        if (c == '!') state = State::end_bang;
        else if (c != '-') state = State::body;
        break;
      case State::end_bang:
        if (c == '>') return pos + 1;
        state = c == '-' ? State::end_dash : State::body;
        break;
    }
  }
  return s.size();
}

// The start of the end tag that closes a raw-text element ("</name" followed by white space,
// "/" or ">"), or the end of the text.
std::size_t find_raw_end(std::string_view s, std::size_t pos, std::string_view name) {
  for (;;) {
    std::size_t lt = s.find("</", pos);
    if (lt == std::string_view::npos) return s.size();
    std::size_t after = lt + 2 + name.size();
    if (after < s.size() && iequals(s.substr(lt + 2, name.size()), name) &&
        (is_space(s[after]) || s[after] == '/' || s[after] == '>'))
      return lt;
    pos = lt + 2;
  }
}

// The elements believed open. Each one carries the epoch in which it was pushed; every event
// after which the parser may have closed an element that the estimate still holds (an implicit
// close it does not follow, an end tag it cannot place) starts a new epoch. An element of an
// older epoch, or one the parser may have dropped (tainted), is never used to close others: it
// may be stale, and closing from it could close elements the parser keeps. Where the estimate is
// unsure it keeps elements, so it only ever errs on the deep side.
class Estimate {
 public:
  explicit Estimate(std::size_t limit) : limit_(limit) {}

  std::size_t depth() const { return stack_.size() + reopenable_; }

  // False when the tag would take the estimate past the limit. `raw` is set to the name of an
  // element whose content the tokenizer reads as text; `rest_is_text` when everything after is.
  bool start(const Tag& tag, std::string& raw, bool& rest_is_text) {
    raw.clear();
    rest_is_text = false;
    const std::string& n = tag.name;
    const unsigned kind = kind_of(n);
    if (frozen_) return (kind & void_element) || push(n, Space::unsure, kind, true);
    const bool out = n == "font" ? tag.font_attributes : (kind & breaks_out) != 0;
    switch (rules_for(n)) {
      case Rules::html: return start_html(tag, kind, raw, rest_is_text);
      case Rules::foreign:
        if (out) {
          bump();  // the parser closes the foreign elements first
          return start_html(tag, kind, raw, rest_is_text);
        }
        return tag.self_closing || push(n, current_space(), kind, false);
      case Rules::unsure:
        bump();
        if (out) return start_html(tag, kind, raw, rest_is_text);
        return push(n, Space::unsure, kind, false);
    }
    return true;
  }

  void end(std::string_view name) {
    if (name == "option" || name == "html" || name == "body" || name == "head" || name == "br") return;
    if (stack_.empty()) return;
    const Entry& top = stack_.back();
    if (top.name == name) {
      const bool sure = certain(top) && !frozen_;
      if (name == "form") forms_pending_ = 0;
      pop_to(stack_.size() - 1);
      if (!sure) bump();
      return;
    }
    if (frozen_ || selects_ > 0) return bump();
    if (name == "form") {
      // The parser takes out the form it points to and leaves its content open.
      forms_pending_ = 0;
      return bump();
    }
    const unsigned kind = kind_of(name);
    const bool heading = (kind & animego::heading) != 0;
    if (heading ? headings_open() == 0 : open(name) == 0) {
      // Nothing of the name is open here, so nothing is in the parser either; but the end tag of
      // a table part closes what the cell or row holds.
      if (kind & not_counted) bump();
      return;
    }
    std::optional<std::size_t> found;
    const std::size_t lowest = stack_.size() > max_search ? stack_.size() - max_search : 0;
    for (std::size_t k = stack_.size(); k-- > lowest;) {
      const Entry& e = stack_[k];
      if (heading ? (e.space == Space::html && e.is(animego::heading)) : e.name == name) {
        found = k;
        break;
      }
    }
    if (!found) return bump();
    const std::size_t k = *found;
    const Entry& target = stack_[k];
    if (!certain(target)) return bump();

    if (target.space == Space::svg || target.space == Space::math) {
      for (std::size_t i = k + 1; i < stack_.size(); ++i)
        if (stack_[i].space != Space::svg && stack_[i].space != Space::math) return bump();
      return pop_to(k);
    }
    if (target.space != Space::html || target.is(formatting)) return bump();

    const bool target_special = target.is(special);
    for (std::size_t i = k + 1; i < stack_.size(); ++i) {
      const Entry& e = stack_[i];
      if (e.space != Space::html) return bump();
      bool blocks;
      if (!target_special) blocks = e.is(special);
      else if (name == "li") blocks = e.is(scope_marker) || e.name == "ol" || e.name == "ul";
      else if (name == "p") blocks = e.is(scope_marker) || e.name == "button";
      else if (name == "select") blocks = e.name == "template";
      else blocks = e.is(scope_marker);
      if (blocks) {
        // The parser ignores the end tag too, unless the element in the way is not really there.
        if (e.tainted) bump();
        return;
      }
    }
    pop_to(k);
  }

 private:
  enum class Rules { html, foreign, unsure };
  static constexpr std::size_t max_search = 128;

  bool certain(const Entry& e) const { return !e.tainted && e.epoch == epoch_; }
  void bump() { ++epoch_; }

  std::size_t open(std::string_view name) const {
    auto it = open_.find(name);
    return it == open_.end() ? 0 : it->second;
  }
  std::size_t headings_open() const {
    return open("h1") + open("h2") + open("h3") + open("h4") + open("h5") + open("h6");
  }

  Space current_space() const { return stack_.empty() ? Space::html : stack_.back().space; }

  Rules rules_for(std::string_view n) const {
    if (stack_.empty()) return Rules::html;
    const Entry& top = stack_.back();
    switch (top.space) {
      case Space::html: return Rules::html;
      case Space::svg:
        return in(top.name, {"foreignobject", "desc", "title"}) ? Rules::html : Rules::foreign;
      case Space::math:
        if (in(top.name, {"mi", "mo", "mn", "ms", "mtext"}) && n != "mglyph" && n != "malignmark") return Rules::html;
        if (top.name == "annotation-xml") return n == "svg" ? Rules::html : Rules::unsure;
        return Rules::foreign;
      case Space::unsure: return Rules::unsure;
    }
    return Rules::unsure;
  }

  bool start_html(const Tag& tag, unsigned kind, std::string& raw, bool& rest_is_text) {
    const std::string& n = tag.name;
    if (n == "frameset") {
      // Frame sets are read by rules not followed here: from now on nothing is closed.
      frozen_ = true;
      bump();
      return push(n, Space::html, kind, true);
    }
    if (selects_ > 0) {
      // Inside a select the parser drops most tags, and some close the select.
      bump();
      if (kind & (void_element | not_counted)) return true;
      if ((n == "script" || n == "textarea") && open("template") == 0) {
        raw = n;
        return true;
      }
      return push(n, n == "svg" ? Space::svg : n == "math" ? Space::math : Space::html, kind, true);
    }

    if (n == "li") close_list_item([](const Entry& e) { return e.name == "li"; }, open("li"));
    if (n == "dd" || n == "dt")
      close_list_item([](const Entry& e) { return e.name == "dd" || e.name == "dt"; }, open("dd") + open("dt"));
    if (kind & closes_p) close_paragraph();
    // Implicit closes that are not followed: a new epoch when one can happen.
    if ((kind & animego::heading) && !stack_.empty() && stack_.back().space == Space::html &&
        stack_.back().is(animego::heading))
      bump();
    if (in(n, {"rb", "rtc", "rp", "rt"}) && open("ruby")) bump();
    if (n == "a") close_anchor();
    if ((n == "nobr" || n == "button") && (open(n) || reopened(n))) bump();
    if (in(n, {"table", "form", "isindex"}) && open("p")) bump();
    const bool in_table = open("table") || open("template");
    if ((kind & not_counted) && in_table) bump();
    if (n == "table" && in_table) bump();

    if (n == "svg" || n == "math") return tag.self_closing || push(n, n == "svg" ? Space::svg : Space::math, kind, false);
    if (kind & (void_element | not_counted)) return true;
    // In a template's column group every other tag is dropped, raw-text ones included, and what
    // they hold is read as markup: inside templates nothing is skipped as text.
    const bool skips_text = open("template") == 0;
    if (skips_text && in(n, {"script", "textarea", "style", "title", "xmp", "iframe", "noembed", "noframes"})) {
      raw = n;
      return true;
    }
    if (skips_text && n == "plaintext") {
      rest_is_text = true;
      return true;
    }
    if (n == "isindex") return push("form", Space::html, kind_of("form"), true);
    if (n == "form") {
      // The parser ignores a form while it points at another, and closes one in a table at once.
      const bool ignored = forms_pending_ > 0 || in_table;
      ++forms_pending_;
      return push(n, Space::html, kind, ignored);
    }
    // In the document's head a noscript is closed by anything that does not belong there.
    return push(n, Space::html, kind, n == "noscript");
  }

  // A new list item closes the open one of its kind unless another block holds the new one.
  template <class Matches>
  void close_list_item(Matches matches, std::size_t open_items) {
    if (open_items == 0) return;
    const std::size_t lowest = stack_.size() > max_search ? stack_.size() - max_search : 0;
    for (std::size_t k = stack_.size(); k-- > lowest;) {
      const Entry& e = stack_[k];
      if (!certain(e) || e.space != Space::html) return bump();
      if (matches(e)) return pop_to(k);
      if (e.is(special) && e.name != "address" && e.name != "div" && e.name != "p") return;
    }
    bump();
  }

  // A link inside a link closes the outer one first. Followed here in the plain case: the outer
  // link open with nothing special after it.
  void close_anchor() {
    if (reopened("a")) return bump();
    if (open("a") == 0) return;
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const Entry& e = stack_[k];
      if (!certain(e) || e.space != Space::html || e.is(special) || e.is(scope_marker)) return bump();
      if (e.name == "a") return pop_to(k);
    }
  }

  // Blocks close an open paragraph unless something that limits its scope lies between.
  void close_paragraph() {
    if (open("p") == 0) return;
    const std::size_t lowest = stack_.size() > max_search ? stack_.size() - max_search : 0;
    for (std::size_t k = stack_.size(); k-- > lowest;) {
      const Entry& e = stack_[k];
      if (!certain(e) || e.space != Space::html || e.name == "select") return bump();
      if (e.name == "p") return pop_to(k);
      if (e.is(scope_marker) || e.name == "button") return;
    }
    bump();
  }

  bool push(std::string_view name, Space space, unsigned kind, bool tainted) {
    if (depth() + 1 > limit_) return false;
    stack_.push_back(Entry{std::string(name), space, kind, epoch_, tainted});
    ++open_[stack_.back().name];
    if (name == "select") ++selects_;
    return true;
  }

  bool reopened(std::string_view name) const {
    auto it = reopenable_names_.find(name);
    return it != reopenable_names_.end() && it->second > 0;
  }

  // Closes the entry at `k` and everything above it. Formatting elements above it stay on the
  // parser's list and can be reopened, so they still count.
  void pop_to(std::size_t k) {
    for (std::size_t i = k; i < stack_.size(); ++i) {
      const Entry& e = stack_[i];
      if (auto it = open_.find(e.name); it != open_.end() && --it->second == 0) open_.erase(it);
      if (e.name == "select") --selects_;
      if (i > k && e.space == Space::html && e.is(formatting)) {
        ++reopenable_;
        ++reopenable_names_[e.name];
      }
    }
    stack_.resize(k);
  }

  std::size_t limit_;
  std::vector<Entry> stack_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> open_;  // entries by name
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> reopenable_names_;
  std::size_t reopenable_ = 0;
  std::size_t selects_ = 0;
  std::size_t forms_pending_ = 0;  // form starts since the last form end tag
  std::uint64_t epoch_ = 0;
  bool frozen_ = false;
};

}  // namespace

std::size_t nesting_cut(std::string_view s, std::size_t limit) {
  Estimate estimate(limit);
  std::string raw;
  std::size_t pos = 0;
  const std::size_t n = s.size();
  for (;;) {
    std::size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= n) return n;
    const char c = s[lt + 1];
    if (c == '!') {
      if (s.substr(lt, 4) == "<!--") {
        pos = skip_comment(s, lt);
      } else {
        std::size_t gt = s.find('>', lt);
        pos = gt == std::string_view::npos ? n : gt + 1;
      }
      continue;
    }
    if (c == '?') {
      std::size_t gt = s.find('>', lt);
      pos = gt == std::string_view::npos ? n : gt + 1;
      continue;
    }
    if (c == '/') {
      if (lt + 2 >= n) return n;
      const char d = s[lt + 2];
      if (d == '>') {
        pos = lt + 3;
        continue;
      }
      if (!is_alpha(d)) {
        std::size_t gt = s.find('>', lt);
        pos = gt == std::string_view::npos ? n : gt + 1;
        continue;
      }
      Tag tag = read_tag(s, lt + 2, true);
      if (!tag.complete) return n;
      // "</br>" is read as "<br>", and "</p>" makes an empty paragraph: neither stays open.
      estimate.end(tag.name);
      pos = tag.next;
      continue;
    }
    if (!is_alpha(c)) {
      pos = lt + 1;
      continue;
    }
    Tag tag = read_tag(s, lt + 1, false);
    if (!tag.complete) return n;
    bool rest_is_text = false;
    if (!estimate.start(tag, raw, rest_is_text)) return lt;
    if (rest_is_text) return n;
    if (raw.empty()) {
      pos = tag.next;
      continue;
    }
    // The raw text and the end tag that closes it.
    std::size_t close = find_raw_end(s, tag.next, raw);
    if (close >= n) return n;
    Tag end = read_tag(s, close + 2, true);
    if (!end.complete) return n;
    pos = end.next;
  }
}

}  // namespace korvel_parser::extractors::animego
