/*
 * Checks how the bytes of a response body become UTF-8 text. A label is mapped to an encoding
 * name, a charset parameter is read out of a Content-Type, and the body decoding joins the two
 * steps, with UTF-8 when no known charset comes out of them. The tables give input beside the
 * expected result, and nullopt stands for "no answer" rather than for an error. Decoding itself
 * has no failure result: bytes that do not fit turn into replacement characters. The variants that
 * take over their string are held to the same output as the plain ones.
 */
#include "parser/net/charset.hpp"

#include <gtest/gtest.h>

namespace {

using korvel_parser::charset::charset_parameter;
using korvel_parser::charset::decode;
using korvel_parser::charset::decode_body;
using korvel_parser::charset::encoding_for_label;

// U+FFFD written as its three UTF-8 bytes, so one malformed sequence adds three bytes to the
// result.
const std::string replacement = "\xEF\xBF\xBD";

// Labels are matched whole, after outer white space is cut and case ignored. A near miss such as
// "windows1251" or a label with a parameter behind it gives nullopt.
TEST(CharsetLabels, MapToTheirEncoding) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
  const Case cases[] = {
      {"windows-1251", "windows-1251"},
      {" CP1251 ", "windows-1251"},
      {"x-cp1251", "windows-1251"},
      {"koi8-r", "KOI8-R"},
      {"KOI8", "KOI8-R"},
      {"cskoi8r", "KOI8-R"},
      {"koi8-u", "KOI8-U"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"iso-8859-5", "ISO-8859-5"},
      {"utf8", "UTF-8"},
      {"\tUTF-8\n", "UTF-8"},
      {"utf-16", "UTF-16LE"},
      {"gb2312", "GBK"},
      {"sjis", "Shift_JIS"},
      {"iso-2022-kr", "replacement"},
      {"windows1251", std::nullopt},
      {"cp-1251", std::nullopt},
      {"", std::nullopt},
      {"utf-8; q=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

// The value comes back as written, with only quotes and backslash escapes undone: "cp1251" stays
// "cp1251", and mapping it to an encoding is a separate step.
TEST(CharsetParameter, ReadFromMediaTypes) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {"text/html; charset=windows-1251", "windows-1251"},
      {"text/html;charset=\"KOI8-R\"", "KOI8-R"},
      {"text/html; CHARSET=cp1251", "cp1251"},
      {"text/html; foo=bar; charset=koi8-r", "koi8-r"},
      {"application/json; charset=\"a\\\"b\"", "a\"b"},
      {"text/html;", std::nullopt},
      {"text/html", std::nullopt},
      {"charset=utf-8", std::nullopt},      // no media type
      {"text/html; charset", std::nullopt},  // not a parameter
      {"text/html; charset=\"open", std::nullopt},
      {"text /html; charset=cp1251", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
}

TEST(CharsetDecode, CyrillicCodePages) {
  const std::string expected = "Привет, ёж";
  EXPECT_EQ(decode("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6", "windows-1251"), expected);
  EXPECT_EQ(decode("\xF0\xD2\xC9\xD7\xC5\xD4, \xA3\xD6", "KOI8-R"), expected);
  // The browsers' KOI8-U carries the Belarusian short U.
  EXPECT_EQ(decode("\xBE", "KOI8-U"), "Ў");
  // Byte 0x81 has no printable character in this code page and passes through as the control
  // character U+0081, which is C2 81 in UTF-8.
  EXPECT_EQ(decode("\x80\x81 caf\xE9", "windows-1252"), "€\xC2\x81 café");
}

TEST(CharsetDecode, ByteOrderMarkWinsAndIsDropped) {
  EXPECT_EQ(decode("\xEF\xBB\xBFhi \xD0\xAF", "windows-1251"), "hi Я");
  // The length is given because the text holds NUL bytes; built from the bare literal, the string
  // would end after "h".
  EXPECT_EQ(decode(std::string("\xFF\xFEh\0i\0", 6), "KOI8-R"), "hi");
  EXPECT_EQ(decode(std::string("\xFE\xFF\0h\0i", 6), "UTF-8"), "hi");
}

TEST(CharsetDecode, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string encoding;
    std::string text;
  };
  const Case cases[] = {
      {"ok \xD0\xAF", "UTF-8", "ok Я"},
      {"\xC3(", "UTF-8", replacement + "("},
      {"a\xE2\x82", "UTF-8", "a" + replacement},                    // cut off at the end: one
      {"\xF0\x9F\x98" "A", "UTF-8", replacement + "A"},             // a broken four-byte sequence: one
      {"\xED\xA0\x80", "UTF-8", replacement + replacement + replacement},  // a surrogate: one per byte
      {"\xC0\xAF", "UTF-8", replacement + replacement},             // an overlong form
      {"\xCF\xF0\xE8", "utf-8-unknown-name", replacement + replacement + replacement},
      {std::string("\x00\xD8\x41\x00", 4), "UTF-16LE", replacement + "A"},  // a lone surrogate
      {std::string("A\0B", 3), "UTF-16LE", "A" + replacement},      // an odd byte at the end
      {"\x93\xFA\x96\x7B", "Shift_JIS", "日本"},
      {"\x93\xFA\xFF\x96\x7B", "Shift_JIS", "日" + replacement + "本"},
      {"\x93", "Shift_JIS", replacement},
      {"abc", "replacement", replacement},
      {"", "replacement", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, c.encoding), c.text) << c.encoding << " " << c.bytes;
}

TEST(CharsetDecode, AGivenUpStringDecodesTheSame) {
  const std::string cases[] = {"plain ascii " + std::string(100, 'a'), "Привет", "bad \xC3( here", "\xEF\xBB\xBF" "bom",
                               std::string("\xFF\xFE" "h\0", 4), ""};
  for (const auto& bytes : cases) {
    std::string copy = bytes;
    // The move may leave the copy in an unspecified state, so it is assigned afresh before the
    // next call.
    EXPECT_EQ(korvel_parser::charset::decode_owned(std::move(copy), "UTF-8"), decode(bytes, "UTF-8")) << bytes;
    copy = bytes;
    EXPECT_EQ(korvel_parser::charset::decode_owned(std::move(copy), "windows-1251"), decode(bytes, "windows-1251"));
    copy = bytes;
    EXPECT_EQ(korvel_parser::charset::decode_body_owned(std::move(copy), "text/plain; charset=koi8-r"),
              decode_body(bytes, "text/plain; charset=koi8-r"));
  }
}

TEST(CharsetDecode, BodyByContentType) {
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  EXPECT_EQ(decode_body(cp1251, "text/html; charset=windows-1251"), "Привет");
  EXPECT_EQ(decode_body(cp1251, "text/html; charset=CP1251"), "Привет");
  std::string six_replacements;
  for (int i = 0; i < 6; ++i) six_replacements += replacement;
  // An unknown charset falls back to UTF-8, where none of the six bytes has a valid continuation
  // after it, hence one replacement character for each.
  EXPECT_EQ(decode_body(cp1251, "text/html; charset=no-such-charset"), six_replacements);
  EXPECT_EQ(decode_body("Привет", std::nullopt), "Привет");
  EXPECT_EQ(decode_body("Привет", "text/html"), "Привет");
}

}  // namespace
