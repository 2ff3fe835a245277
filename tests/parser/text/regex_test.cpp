/*
 * Checks the regular expression wrapper, the self-registering patterns built on it and the UTF-8
 * helpers beside them. Regex compiles at once and returns an error for a bad pattern; Pattern
 * compiles on first use, keeps the outcome and, when compilation failed, behaves as if nothing
 * matched. Living Pattern objects sit in a registry shared by the whole executable, which
 * check_patterns() goes through, so the counts expected of it depend on the other patterns linked
 * in. Spans are half-open byte offsets, although matching and stepping go by whole characters.
 */
#include "parser/text/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvel_parser::regex {
namespace {

// A pattern that fails to compile and a text without a match both return nullopt, so the EXPECT
// tells them apart. ASSERT can't be used here, as it returns from a void function.
std::optional<std::string> first(std::string_view pattern, std::string_view text) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().full());
  if (!re) return std::nullopt;
  auto span = re->find(text);
  if (!span) return std::nullopt;
  return std::string(text.substr(span->start, span->end - span->start));
}

TEST(Regex, FirstMatchFollowsPerlRules) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<std::string> match;
  };
  // Alternatives are tried in the order written, not by length: a|ab takes "a" from "ab". In
  // (?:ab|a)c? on "ac" the first alternative fails, the second takes "a" and the optional c
  // follows.
  const Case cases[] = {
      // Unicode classes on Cyrillic and other scripts
      {R"(\w+)", "«Привет», мир", "Привет"},
      {R"(\d+)", "серия ١٢", "١٢"},              // Arabic-Indic digits are decimal digits
      {R"(\d)", "Ⅻ", std::nullopt},             // a letter number is not a decimal digit
      {R"(\w+)", "Ⅻ", "Ⅻ"},                     // but it is a word character
      {R"(a\sb)", "a\u00A0b", "a\u00A0b"},       // no-break space
      {R"(a\sb)", "a\u3000b", "a\u3000b"},       // ideographic space
      {R"(a\Sb)", "a\u00A0b", std::nullopt},
      {R"(x\Wy)", "xжy x-y", "x-y"},
      {R"(\D+)", "ab١c", "ab"},
      {R"([\w-]+)", " ван-пис ", "ван-пис"},
      {R"([^\s]+)", "\u2003ёж\u2003", "ёж"},
      {R"([\s\S]+)", "a\nб", "a\nб"},
      {R"([\W\d]+)", "ж1!ж", "1!"},
      {R"([[:digit:]]+)", "x42", "42"},
      {R"(\x{0436})", "уж", "ж"},
      {R"(\p{Cyrillic}+)", "abcЖЖ", "ЖЖ"},
      {R"(\Q.*\E)", "a.*b", ".*"},
      // line breaks
      {R"(a.b)", "a\nb", std::nullopt},
      {R"(a[^>]b)", "a\nb", "a\nb"},
      // lazy and greedy quantifiers, leftmost-first alternation
      {R"(<b>(.*?)</b>)", "<b>1</b><b>2</b>", "<b>1</b>"},
      {R"(<b>.*</b>)", "<b>1</b><b>2</b>", "<b>1</b><b>2</b>"},
      {R"(a|ab)", "ab", "a"},
      {R"((?:ab|a)c?)", "ac", "ac"},
      {R"(x{2,3}?)", "xxxx", "xx"},
      // case folding reaches Cyrillic
      {R"((?i)ВАН)", "ван", "ван"},
      {R"(ВАН)", "ван", std::nullopt},
      // word boundaries are between ASCII word characters and the rest
      {R"(\bid)", "data-id", "id"},
      {R"(\bid)", "dataid", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
}

TEST(Regex, CapturesTellAnEmptyGroupFromOneThatDidNotTakePart) {
  auto re = Regex::compile(R"((\d+)-(\d+)?(x*))");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->group_count(), 3u);
  // Group 1 takes "12", the optional group 2 is skipped at the space, and group 3 matches zero x's
  // at offset 6. A skipped group is nullopt and an empty one is "", and callers can rely on the
  // difference.
  auto caps = re->captures("ab 12- end");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->whole(), "12-");
  EXPECT_EQ(caps->span(), (Span{3, 6}));
  EXPECT_EQ(caps->get(1), "12");
  EXPECT_EQ(caps->get(2), std::nullopt);
  ASSERT_TRUE(caps->get(3));
  EXPECT_EQ(*caps->get(3), "");
  EXPECT_EQ(caps->get(4), std::nullopt);  // no such group

  // An empty text still gives a participating empty group.
  auto empty = Regex::compile("(a*)");
  ASSERT_TRUE(empty);
  // A default string_view has a null data pointer, which must not make the group look as if it
  // took no part.
  auto e = empty->captures(std::string_view());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get(1), "");
}

TEST(Regex, SearchFromAnOffsetSeesTheTextBeforeIt) {
  auto re = Regex::compile(R"(\bfoo)");
  ASSERT_TRUE(re);
  // The "foo" at offset 1 follows an x, so \b fails there. Searching a text cut at the offset
  // would lose that x and wrongly match at once.
  EXPECT_EQ(re->find("xfoo foo", 1), (Span{5, 8}));
  EXPECT_EQ(re->find("foo", 4), std::nullopt);  // past the end
  EXPECT_EQ(re->find("foo", 3), std::nullopt);
}

TEST(Regex, SuccessiveMatchesNeverOverlapAndAlwaysMoveOn) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<Span> spans;
  };
  // In "baaa", a* matches empty at 0, then takes 1 to 4; the empty match at 4 touches the previous
  // one and is dropped. ж is two bytes, so the empty pattern matches at 0, 2 and 3. In "w ww" the
  // last w is no match, because the search still sees the w before it.
  const Case cases[] = {
      {R"(\d+)", "a1b22c333", {{1, 2}, {3, 5}, {6, 9}}},
      {R"(aa)", "aaaaa", {{0, 2}, {2, 4}}},
      {R"(a*)", "baaa", {{0, 0}, {1, 4}}},          // no empty match right after "aaa"
      {R"()", "жa", {{0, 0}, {2, 2}, {3, 3}}},       // steps over whole characters
      {R"(x)", "", {}},
      {R"(\bw)", "w ww", {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->find_all(c.text), c.spans) << c.pattern << " on " << c.text;
  }

  auto pairs = Regex::compile(R"((\w+)=(\w*))");
  ASSERT_TRUE(pairs);
  auto all = pairs->captures_all("a=1, ключ=значение, c=");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].get(1), "ключ");
  EXPECT_EQ(all[1].get(2), "значение");
  EXPECT_EQ(all[2].get(2), "");
}

TEST(Regex, ReplaceAllUsesTheReplacementLiterally) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* result;
  };
  // With a* on "baaa" the empty match at 0 gives "-", the b is copied and "aaa" gives the second
  // "-".
  const Case cases[] = {
      {R"(\d)", "a1b2", "$1\\0", "a$1\\0b$1\\0"},
      {R"(\s+)", " a \u00A0\n b ", " ", " a b "},
      {R"(<[^>]*>)", "<p>x</p", " ", " x</p"},
      {R"(z)", "abc", "-", "abc"},
      {R"(a*)", "baaa", "-", "-b-"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->replace_all(c.text, c.replacement), c.result) << c.pattern;
  }
}

TEST(Regex, PatternsThatDoNotCompileAreReported) {
  struct Case {
    const char* pattern;
    const char* reason;  // a piece of the error text
  };
  const Case cases[] = {
      {"(", "missing )"},
      {"a{0,3000}", "repetition limit is 1000"},
      {"[a", "missing closing ]"},
      {R"([^\W_])", "not supported"},
      {R"(a\)", "trailing \\"},
      {R"((?<=a)b)", "invalid perl operator"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re) << c.pattern;
    const auto& message = re.error().message();
    // The prefix quotes the pattern, so a message read on its own still identifies which one
    // failed.
    EXPECT_TRUE(message.starts_with(std::string("invalid regex `") + c.pattern + "`: ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  // 1000 is still allowed
  EXPECT_TRUE(Regex::compile(R"([\s\S]{0,1000})"));
}

TEST(Regex, EscapedWordsMatchLiterally) {
  const std::string special = R"(\.+*?()|[]{}^$#&-~)";
  EXPECT_EQ(escape(special), R"(\\\.\+\*\?\(\)\|\[\]\{\}\^\$\#\&\-\~)");
  EXPECT_EQ(escape("ван_пис 1"), "ван_пис 1");
  for (std::string word : {special, std::string("a.b(c)"), std::string("x{2}"), std::string("\\d"),
                           std::string("b-translator__item"), std::string("Ван Пис")}) {
    // The anchors demand that the whole word match, not just a part of it.
    auto re = Regex::compile("^" + escape(word) + "$");
    ASSERT_TRUE(re) << word;
    EXPECT_TRUE(re->is_match(word)) << word;
  }
  // Unescaped, the dot would match the x.
  auto dot = Regex::compile(escape("a.b"));
  ASSERT_TRUE(dot);
  EXPECT_FALSE(dot->is_match("axb"));
}

TEST(Pattern, CompilesOnceAndReportsFailures) {
  const Pattern good{R"((\d+))"};
  // The same address twice shows that the compiled result is stored, not rebuilt on each call.
  EXPECT_EQ(&good.compiled(), &good.compiled());
  ASSERT_TRUE(good.compiled());
  EXPECT_EQ(good.captures("серия 12")->get(1), "12");
  EXPECT_TRUE(good.is_match("7"));
  EXPECT_EQ(good.replace_all("a1b", "#"), "a#b");

  {
    const Pattern bad{"(unclosed"};
    EXPECT_FALSE(bad.is_match("unclosed"));
    EXPECT_EQ(bad.find("unclosed"), std::nullopt);
    EXPECT_TRUE(bad.find_all("unclosed").empty());
    EXPECT_EQ(bad.replace_all("unclosed", "x"), "unclosed");
    auto failures = check_patterns();
    // Exactly one failure also requires that the other patterns registered in this executable
    // compile. ASSERT stops before the index below could go out of range.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].pattern, "(unclosed");
    EXPECT_NE(failures[0].error.find("invalid regex `(unclosed`"), std::string::npos);
  }
  // Gone with its scope.
  auto texts = registered_patterns();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("(unclosed")), 0);
  // `good` is still in scope and stays registered; a second living pattern with the same text
  // would break this count.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(R"((\d+))")), 1);
}

TEST(Pattern, FirstUseFromManyThreadsCompilesOnce) {
  const Pattern p{R"(\w+\s\w+)"};
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed. The elements are read after the joins.
  std::vector<const void*> seen(8);
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      seen[t] = &*p.compiled();
      if (p.is_match("Ван Пис")) ++matched;
    });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(matched, 8);
}

// Every pattern literal of the program that is linked into this executable.
TEST(Pattern, EveryRegisteredPatternCompiles) {
  // Without this check an empty registry would let the loop below pass without testing anything.
  EXPECT_FALSE(registered_patterns().empty());
  for (const auto& failure : check_patterns()) ADD_FAILURE() << failure.error;
}

TEST(Utf8, CountsAndCutsByCharacters) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("Ван Пис"), 7u);
  EXPECT_EQ(char_count("a😀b"), 3u);
  EXPECT_EQ(char_count("\xFF\xD0"), 2u);  // each malformed byte counts as one
  EXPECT_EQ(take_chars("Ван Пис", 3), "Ван");
  EXPECT_EQ(take_chars("Ван", 10), "Ван");
  EXPECT_EQ(take_chars("Ван", 0), "");

  std::size_t pos = 0;
  // The bytes are two for ж, then 0xC0 and 0x80, then four for the emoji. A malformed byte is
  // consumed alone, so pos goes 2, 3, 4 and 8, and decoding recovers at the next valid character.
  std::string_view text = "ж\xC0\x80😀";
  EXPECT_EQ(next_char(text, pos), U'ж');
  EXPECT_EQ(next_char(text, pos), 0xFFFDu);  // overlong form
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(next_char(text, pos), 0xFFFDu);
  EXPECT_EQ(next_char(text, pos), U'😀');
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  // Zero-width characters look like blanks but lack the White_Space property, so trimming and
  // splitting leave them in place.
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u0008', U'\u180E', U'ж'})
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  EXPECT_EQ(trim_white_space("\u00A0\u3000 Ван  Пис\n\u2003"), "Ван  Пис");
  EXPECT_EQ(trim_white_space(" \u00A0 "), "");
  // Runs of mixed white space count as one separator, and the ends produce no empty pieces. The
  // pieces are views, valid as long as the text they were cut from.
  EXPECT_EQ(split_white_space(" a\u00A0бв  \u3000c "), (std::vector<std::string_view>{"a", "бв", "c"}));
  EXPECT_TRUE(split_white_space("\u2028").empty());
}

}  // namespace
}  // namespace korvel_parser::regex
