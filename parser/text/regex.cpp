/*
 * Rewrites Perl-style patterns into RE2 syntax with Unicode classes, compiles them and runs
 * searches over UTF-8 text. Regex::compile sends the pattern through translate before RE2 sees it;
 * single searches then call run directly, while the methods that gather or replace successive
 * matches share walk. Pattern wraps a Regex: its constructor enters it in a mutex-guarded
 * registry, and its first use compiles it once. The character helpers at the end do not use RE2
 * and decode through next_char.
 */
#include "parser/text/regex.hpp"

#include <algorithm>
#include <mutex>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "core/log.hpp"

namespace korvel_parser::regex {
namespace {

// The White_Space characters, and everything else, as bracket-class items.
constexpr std::string_view kSpaceItems =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Spelled out because \S may stand beside other items in one bracket class, where a nested negated
// class is not possible. It must stay the exact complement of kSpaceItems, so change the two
// together.
constexpr std::string_view kNotSpaceItems =
    R"(\x{0}-\x{8}\x{E}-\x{1F}\x{21}-\x{84}\x{86}-\x{9F}\x{A1}-\x{167F}\x{1681}-\x{1FFF})"
    R"(\x{200B}-\x{2027}\x{202A}-\x{202E}\x{2030}-\x{205E}\x{2060}-\x{2FFF}\x{3001}-\x{10FFFF})";
// Word characters: alphabetic (letters, letter numbers and the few symbols that carry the
// Alphabetic property, such as circled letters), marks, decimal digits, connector punctuation and
// the two joiners.
constexpr std::string_view kWordItems =
    R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})"
    R"(\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})";

// A stray continuation byte or an invalid lead counts as one byte, so a caller still moves on. The
// lead may promise more bytes than the text has left, hence callers clip the result.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Copies the escape at p[i] (a backslash and what it introduces) to `out`; returns the index after it.
std::size_t copy_escape(std::string_view p, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j >= p.size()) {  // a trailing backslash: RE2 reports it
    out += '\\';
    return j;
  }
  char c = p[j];
  // By default the escape is the backslash and one whole character, so a multi-byte character is
  // not split.
  std::size_t end = j + utf8_length(static_cast<unsigned char>(c));
  if ((c == 'p' || c == 'P' || c == 'x') && j + 1 < p.size() && p[j + 1] == '{') {
    // Takes a braced form such as \p{Lu} or \x{41} in one piece. Without a closing brace the rest
    // of the pattern is copied, which leaves the error to RE2.
    auto close = p.find('}', j + 2);
    end = close == std::string_view::npos ? p.size() : close + 1;
  } else if ((c == 'p' || c == 'P') && j + 1 < p.size()) {
    end = j + 2;
  } else if (c == 'x') {
    // The two-digit form: for \x41, j stands on the x and j + 3 is just past the 1.
    end = std::min(p.size(), j + 3);
  }
  end = std::min(end, p.size());
  out.append(p.substr(i, end - i));
  return end;
}

// `text` is usable only while `error` is empty; after an error it holds a partial translation.
struct Translation {
  std::string text;
  std::string error;
};

// Parses the bracket class that starts at p[i] == '['; appends its RE2 form; returns the index
// after its closing bracket.
std::size_t translate_class(std::string_view p, std::size_t i, std::string& out, std::string& error) {
  std::size_t j = i + 1;
  bool negated = j < p.size() && p[j] == '^';
  if (negated) ++j;
  std::string items;
  bool not_word = false;  // \W, which cannot sit inside a bracket class; becomes an alternative
  // A ] directly after [ or [^ is a literal member, so []a] is a class of two characters.
  bool first = true;
  while (j < p.size()) {
    char c = p[j];
    if (c == ']' && !first) break;
    first = false;
    // A named class such as [:alpha:] is copied whole, since its own ] would otherwise end the
    // bracket class early. With no :] ahead, the [ falls through as an ordinary character.
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      auto close = p.find(":]", j + 2);
      if (close != std::string_view::npos) {
        items.append(p.substr(j, close + 2 - j));
        j = close + 2;
        continue;
      }
    }
    if (c == '\\' && j + 1 < p.size()) {
      switch (p[j + 1]) {
        case 'd': items += R"(\p{Nd})"; j += 2; continue;
        case 'D': items += R"(\P{Nd})"; j += 2; continue;
        case 's': items += kSpaceItems; j += 2; continue;
        case 'S': items += kNotSpaceItems; j += 2; continue;
        case 'w': items += kWordItems; j += 2; continue;
        case 'W':
          // The alternation built below can add characters to a class but cannot express the
          // complement of such a union, so this combination is refused. Returning p.size() also
          // ends the loop in translate.
          if (negated) {
            error = "\\W inside a negated bracket class is not supported";
            return p.size();
          }
          not_word = true;
          j += 2;
          continue;
        default: j = copy_escape(p, j, items); continue;
      }
    }
    std::size_t len = std::min(utf8_length(static_cast<unsigned char>(c)), p.size() - j);
    items.append(p.substr(j, len));
    j += len;
  }
  if (j >= p.size()) {
    error = "missing closing ]";
    return p.size();
  }
  ++j;  // the closing bracket
  // The plain case keeps the class shape: [^\d_] becomes [^\p{Nd}_].
  if (!not_word) {
    out += negated ? "[^" : "[";
    out += items;
    out += ']';
    return j;
  }
  // [\W_] becomes (?:[_]|[^...]) with the word items in the second class. The group does not
  // capture, so the numbers of the pattern's own groups stay as written, and a quantifier after
  // the class applies to both alternatives.
  out += "(?:";
  // When \W stood alone there is nothing to put in the first class, and an empty [] would not be
  // valid.
  if (!items.empty()) {
    out += '[';
    out += items;
    out += "]|";
  }
  out += "[^";
  out += kWordItems;
  out += "])";
  return j;
}

Translation translate(std::string_view p) {
  Translation t;
  std::string& out = t.text;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size() && t.error.empty()) {
    char c = p[i];
    if (c == '[') {
      i = translate_class(p, i, out, t.error);
      continue;
    }
    if (c != '\\' || i + 1 >= p.size()) {
      out += c;
      ++i;
      continue;
    }
    switch (p[i + 1]) {
      case 'd': out += R"(\p{Nd})"; i += 2; break;
      case 'D': out += R"(\P{Nd})"; i += 2; break;
      case 's': out += '['; out += kSpaceItems; out += ']'; i += 2; break;
      case 'S': out += "[^"; out += kSpaceItems; out += ']'; i += 2; break;
      case 'w': out += '['; out += kWordItems; out += ']'; i += 2; break;
      case 'W': out += "[^"; out += kWordItems; out += ']'; i += 2; break;
      case 'Q': {  // literal text up to \E
        // Copied with both markers, so that a [ or \d in the literal text is not translated.
        // Without \E the literal runs to the end of the pattern.
        auto end = p.find("\\E", i + 2);
        auto stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        break;
      }
      default: i = copy_escape(p, i, out); break;
    }
  }
  return t;
}

}  // namespace

// Keeps the pattern as written beside the compiled translation, so pattern() does not show the
// expanded classes. Copies of a Regex hold the same Program through a shared pointer to const.
struct Regex::Program {
  std::string pattern;
  std::unique_ptr<RE2> re;
};

korvel_core::Result<Regex> Regex::compile(std::string_view pattern) {
  auto translated = translate(pattern);
  if (!translated.error.empty())
    return korvel_core::failf("invalid regex `{}`: {}", pattern, translated.error);
  RE2::Options options;
  // Failures travel in the returned Result, so RE2 need not write them to its own log too.
  options.set_log_errors(false);
  // The Unicode classes make programs larger than RE2's default 8 MiB budget allows for once they
  // are repeated ("\w{1,500}" fails there, "\w{1,1000}" needs 32 MiB). The budget also caps each
  // pattern's DFA cache, which grows only as far as the texts it meets require.
  options.set_max_mem(32 << 20);
  auto program = std::make_shared<Program>();
  program->pattern = std::string(pattern);
  program->re = std::make_unique<RE2>(translated.text, options);
  // RE2's constructor reports a bad pattern through ok(), so this test must precede handing out
  // the Regex; the other methods search without checking again.
  if (!program->re->ok()) {
    auto reason = program->re->error();
    if (program->re->error_code() == RE2::ErrorRepeatSize) reason += " (repetition limit is 1000)";
    return korvel_core::failf("invalid regex `{}`: {}", pattern, reason);
  }
  return Regex(std::move(program));
}

// Needs a Regex that still holds its program; one that has been moved from does not.
const std::string& Regex::pattern() const noexcept { return program_->pattern; }

// RE2 gives -1 here for a pattern that failed to compile; compile does not return such a Regex, so
// the cast keeps the value.
std::size_t Regex::group_count() const noexcept {
  return static_cast<std::size_t>(program_->re->NumberOfCapturingGroups());
}

namespace {

// RE2 tells an empty group that took part from one that did not by the view's data pointer,
// which must therefore never be null for the searched text.
re2::StringPiece piece_of(std::string_view text) {
  // Static storage, because match groups of an empty text keep pointing here after the function
  // returns.
  static constexpr char empty[] = "";
  return text.data() ? re2::StringPiece(text.data(), text.size()) : re2::StringPiece(empty, 0);
}

bool run(const RE2& re, re2::StringPiece text, std::size_t from, re2::StringPiece* groups, int n) {
  // from == text.size() is allowed, so an empty match at the very end can be found. RE2 gets the
  // whole text and an offset instead of a suffix, so a leading ^ does not take `from` for the
  // start of the text.
  if (from > text.size()) return false;
  return re.Match(text, from, text.size(), RE2::UNANCHORED, groups, n);
}

// Call it only after a successful match, with the same `text` that was searched: group 0 must be
// set, and its offset comes from subtracting pointers. For (a)|(b) on "b", group 1 becomes nullopt
// and group 2 "b". The views stay valid as long as the searched text does.
Captures to_captures(re2::StringPiece text, const std::vector<re2::StringPiece>& groups) {
  std::vector<std::optional<std::string_view>> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    if (g.data() == nullptr)
      out.emplace_back(std::nullopt);
    else
      out.emplace_back(std::string_view(g.data(), g.size()));
  }
  auto start = static_cast<std::size_t>(groups[0].data() - text.data());
  return Captures(std::move(out), Span{start, start + groups[0].size()});
}

// Walks the successive non-overlapping matches; `each` receives the groups of every match.
template <class Each>
void walk(const RE2& re, std::string_view input, int ngroups, Each&& each) {
  auto text = piece_of(input);
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(ngroups));
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  // With a* on "baac" the calls get 0-0, 1-3 and 4-4: the empty match at 3 touches the end of 1-3
  // and is skipped, and the one at 4 needs the <= here.
  while (pos <= text.size()) {
    if (!run(re, text, pos, groups.data(), ngroups)) break;
    auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    auto end = start + groups[0].size();
    if (start == end) {
      // Move past one character so that an empty match cannot repeat forever.
      std::size_t next = end;
      // Steps over a whole character, so the next search does not begin inside a multi-byte one.
      // At the end of the text, size + 1 makes the loop stop.
      if (next < text.size()) next += std::min(utf8_length(static_cast<unsigned char>(text[next])), text.size() - next);
      else next = text.size() + 1;
      pos = next;
      // `pos` has already moved, so skipping here cannot loop on the same match.
      if (last_end && *last_end == end) continue;
    } else {
      pos = end;
    }
    last_end = end;
    each(text, groups);
  }
}

}  // namespace

bool Regex::is_match(std::string_view text) const {
  // Asking for no groups lets RE2 answer yes or no without locating the match.
  return run(*program_->re, piece_of(text), 0, nullptr, 0);
}

std::optional<Span> Regex::find(std::string_view text, std::size_t from) const {
  auto piece = piece_of(text);
  re2::StringPiece whole;
  if (!run(*program_->re, piece, from, &whole, 1)) return std::nullopt;
  auto start = static_cast<std::size_t>(whole.data() - piece.data());
  return Span{start, start + whole.size()};
}

std::optional<Captures> Regex::captures(std::string_view text, std::size_t from) const {
  auto piece = piece_of(text);
  // One slot more than the capture groups, for the whole match at index 0.
  std::vector<re2::StringPiece> groups(group_count() + 1);
  if (!run(*program_->re, piece, from, groups.data(), static_cast<int>(groups.size()))) return std::nullopt;
  return to_captures(piece, groups);
}

std::vector<Span> Regex::find_all(std::string_view text) const {
  std::vector<Span> out;
  walk(*program_->re, text, 1, [&](re2::StringPiece t, const std::vector<re2::StringPiece>& g) {
    auto start = static_cast<std::size_t>(g[0].data() - t.data());
    out.push_back(Span{start, start + g[0].size()});
  });
  return out;
}

std::vector<Captures> Regex::captures_all(std::string_view text) const {
  std::vector<Captures> out;
  walk(*program_->re, text, static_cast<int>(group_count() + 1),
       [&](re2::StringPiece t, const std::vector<re2::StringPiece>& g) { out.push_back(to_captures(t, g)); });
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  out.reserve(text.size());
  // The end of the last replaced match. Matches arrive left to right without overlap, so start -
  // copied cannot go below zero. Replacing a* by "-" in "baac" gives "-b-c-".
  std::size_t copied = 0;
  walk(*program_->re, text, 1, [&](re2::StringPiece t, const std::vector<re2::StringPiece>& g) {
    auto start = static_cast<std::size_t>(g[0].data() - t.data());
    out.append(text.substr(copied, start - copied));
    out.append(replacement);
    copied = start + g[0].size();
  });
  out.append(text.substr(copied));
  return out;
}

// ---- registered pattern literals ----

namespace {

// Holds plain pointers and owns nothing: a Pattern adds itself when built and removes itself when
// destroyed. It cannot be copied, and `mutex` guards the list.
struct Registry {
  std::mutex mutex;
  std::vector<const Pattern*> patterns;
};

Registry& registry() {
  // Built on first call, so a Pattern at namespace scope can register whatever the initialisation
  // order of the source files. Being complete before that Pattern's constructor ends, a static
  // Pattern is destroyed first and can still unregister.
  static Registry r;
  return r;
}

}  // namespace

Pattern::Pattern(std::string text) : text_(std::move(text)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.patterns.push_back(this);
}

Pattern::~Pattern() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Without this, registered_patterns would read through a pointer to a destroyed object.
  std::erase(r.patterns, this);
}

const korvel_core::Result<Regex>& Pattern::compiled() const {
  // Threads that arrive during the first call wait for it. Afterwards compiled_ is not written
  // again, so the returned reference holds for the life of the Pattern, and a failure is kept, not
  // retried.
  std::call_once(once_, [this] {
    compiled_.emplace(Regex::compile(text_));
    if (!*compiled_) korvel_core::log::logger("korvel_parser::regex")->error("{}", compiled_->error().full());
  });
  return *compiled_;
}

// Null when the pattern did not compile. The matching methods below test for it and fall back to
// an empty result.
const Regex* Pattern::regex() const {
  const auto& r = compiled();
  return r ? &*r : nullptr;
}

bool Pattern::is_match(std::string_view text) const {
  auto re = regex();
  return re && re->is_match(text);
}

std::optional<Span> Pattern::find(std::string_view text, std::size_t from) const {
  auto re = regex();
  return re ? re->find(text, from) : std::nullopt;
}

std::optional<Captures> Pattern::captures(std::string_view text, std::size_t from) const {
  auto re = regex();
  return re ? re->captures(text, from) : std::nullopt;
}

std::vector<Span> Pattern::find_all(std::string_view text) const {
  auto re = regex();
  return re ? re->find_all(text) : std::vector<Span>{};
}

std::vector<Captures> Pattern::captures_all(std::string_view text) const {
  auto re = regex();
  return re ? re->captures_all(text) : std::vector<Captures>{};
}

std::string Pattern::replace_all(std::string_view text, std::string_view replacement) const {
  auto re = regex();
  // After a failed compile the text comes back unchanged, not empty.
  return re ? re->replace_all(text, replacement) : std::string(text);
}

std::vector<std::string> registered_patterns() {
  auto& r = registry();
  // Texts are copied out under the lock, so a caller can work on them while other patterns
  // register or go away.
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  out.reserve(r.patterns.size());
  for (auto* p : r.patterns) out.push_back(p->text());
  return out;
}

std::vector<PatternFailure> check_patterns() {
  std::vector<PatternFailure> failures;
  for (auto& text : registered_patterns()) {
    // Compiles a fresh copy instead of calling Pattern::compiled, so the check neither logs nor
    // fills the patterns, and the registry is not locked meanwhile.
    auto compiled = Regex::compile(text);
    if (!compiled) failures.push_back({text, compiled.error().full()});
  }
  return failures;
}

std::string escape(std::string_view word) {
  // These are ASCII characters, so testing byte by byte cannot hit part of a longer character.
  // "C++ (1)" becomes "C\+\+ \(1\)", and translate passes such escapes on unchanged.
  static constexpr std::string_view special = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(word.size() + 8);
  for (char c : word) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// ---- UTF-8 ----

char32_t next_char(std::string_view text, std::size_t& pos) noexcept {
  // Reads without a bounds check, so `pos` must be below text.size() on entry.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  // `min` is the smallest code point that needs `len` bytes; a lower result is an overlong form.
  // For D1 91, c starts as 0x11 and ends as 0x11 << 6 | 0x11 = 0x451, «ё».
  char32_t c = 0, min = 0;
  if ((b0 >> 5) == 0x6) len = 2, c = b0 & 0x1F, min = 0x80;
  else if ((b0 >> 4) == 0xE) len = 3, c = b0 & 0x0F, min = 0x800;
  else if ((b0 >> 3) == 0x1E) len = 4, c = b0 & 0x07, min = 0x10000;
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(pos + k);
    // Moves past the lead byte alone, so a valid character after a broken sequence is still
    // decoded: D0 41 gives U+FFFD, then "A".
    if ((b >> 6) != 0x2) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values above the Unicode range and surrogates, which well-formed UTF-8
  // does not contain.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return c;
}

std::size_t char_count(std::string_view text) noexcept {
  // A malformed byte counts as one character, in step with take_chars.
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t count) noexcept {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_char(text, pos);
  return text.substr(0, pos);
}

bool is_white_space(char32_t c) noexcept {
  // The two early tests settle ASCII text quickly. The set must match kSpaceItems, or trimming and
  // \s would disagree.
  if (c <= 0x20) return c == 0x20 || (c >= 0x9 && c <= 0xD);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto cp = static_cast<UChar32>(c);
  // The Alphabetic property leaves out digits and signs such as ½, so the general category is
  // asked as well. U+FFFD passes neither test, which makes malformed bytes separators in
  // normalize_title.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

char32_t to_lower(char32_t c) noexcept { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    // Looks ahead with a copy, so `start` stays on the first character that is not white space.
    std::size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  std::size_t end = start;  // the end of the last character that is not white space
  // Goes forward because next_char decodes in that direction alone. For a blank text `start` is
  // already at the end, and the result is empty.
  for (std::size_t pos = start; pos < text.size();) {
    char32_t c = next_char(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // Remembers where the character begins, since next_char moves `pos` past it. In "one  two" the
    // blank at 3 closes "one", the one at 4 changes nothing, and 5 opens "two".
    std::size_t at = pos;
    bool space = is_white_space(next_char(text, pos));
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = at;
      in_piece = true;
    }
  }
  // A piece that reaches the end of the text has no blank after it to close it.
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace korvel_parser::regex
