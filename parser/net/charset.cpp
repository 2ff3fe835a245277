/*
 * Turns the bytes of a response into valid UTF-8. The content type's charset parameter is looked
 * up among the labels, which gives a canonical encoding name and, through it, an entry of the
 * encodings table whose kind picks the decoder. A byte order mark at the start overrides that
 * choice, and a missing or unknown charset means UTF-8. Input that cannot be decoded becomes
 * U+FFFD instead of an error. The only shared state is the set of single-byte tables, each built
 * once on first use.
 */
#include "parser/net/charset.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>

#include <iconv.h>

#include "core/utf8.hpp"

namespace korvel_parser::charset {

namespace utf8 = korvel_core::utf8;

namespace {

// Selects the branch in decode. Only single_byte and multi_byte go through iconv, so entries of
// the other kinds have no iconv name.
enum class Kind : std::uint8_t { utf8, utf16le, utf16be, single_byte, multi_byte, replacement, user_defined };

struct Encoding {
  std::string_view name;   // canonical WHATWG name
  const char* iconv_name;  // glibc's name for the decoder, where iconv does the work
  Kind kind;
};

// Index order is referred to by the label table below.
constexpr std::array<Encoding, 40> encodings{{
    {"UTF-8", nullptr, Kind::utf8},                    // 0
    {"IBM866", "IBM866", Kind::single_byte},           // 1
    {"ISO-8859-2", "ISO-8859-2", Kind::single_byte},   // 2
    {"ISO-8859-3", "ISO-8859-3", Kind::single_byte},   // 3
    {"ISO-8859-4", "ISO-8859-4", Kind::single_byte},   // 4
    {"ISO-8859-5", "ISO-8859-5", Kind::single_byte},   // 5
    {"ISO-8859-6", "ISO-8859-6", Kind::single_byte},   // 6
    {"ISO-8859-7", "ISO-8859-7", Kind::single_byte},   // 7
    {"ISO-8859-8", "ISO-8859-8", Kind::single_byte},   // 8
    {"ISO-8859-8-I", "ISO-8859-8", Kind::single_byte}, // 9
    {"ISO-8859-10", "ISO-8859-10", Kind::single_byte}, // 10
    {"ISO-8859-13", "ISO-8859-13", Kind::single_byte}, // 11
    {"ISO-8859-14", "ISO-8859-14", Kind::single_byte}, // 12
    {"ISO-8859-15", "ISO-8859-15", Kind::single_byte}, // 13
    {"ISO-8859-16", "ISO-8859-16", Kind::single_byte}, // 14
    {"KOI8-R", "KOI8-R", Kind::single_byte},           // 15
    {"KOI8-U", "KOI8-RU", Kind::single_byte},          // 16: the browsers' KOI8-U has the Belarusian letters
    {"macintosh", "MACINTOSH", Kind::single_byte},     // 17
    {"windows-874", "CP874", Kind::single_byte},       // 18
    {"windows-1250", "CP1250", Kind::single_byte},     // 19
    {"windows-1251", "CP1251", Kind::single_byte},     // 20
    {"windows-1252", "CP1252", Kind::single_byte},     // 21
    {"windows-1253", "CP1253", Kind::single_byte},     // 22
    {"windows-1254", "CP1254", Kind::single_byte},     // 23
    {"windows-1255", "CP1255", Kind::single_byte},     // 24
    {"windows-1256", "CP1256", Kind::single_byte},     // 25
    {"windows-1257", "CP1257", Kind::single_byte},     // 26
    {"windows-1258", "CP1258", Kind::single_byte},     // 27
    {"x-mac-cyrillic", "MAC-UK", Kind::single_byte},   // 28
    {"GBK", "GB18030", Kind::multi_byte},              // 29: decoded as gb18030, as browsers do
    {"gb18030", "GB18030", Kind::multi_byte},          // 30
    {"Big5", "BIG5-HKSCS", Kind::multi_byte},          // 31
    {"EUC-JP", "EUC-JP", Kind::multi_byte},            // 32
    {"ISO-2022-JP", "ISO-2022-JP", Kind::multi_byte},  // 33
    {"Shift_JIS", "CP932", Kind::multi_byte},          // 34
    {"EUC-KR", "CP949", Kind::multi_byte},             // 35
    {"replacement", nullptr, Kind::replacement},       // 36
    {"UTF-16BE", nullptr, Kind::utf16be},              // 37
    {"UTF-16LE", nullptr, Kind::utf16le},              // 38
    {"x-user-defined", nullptr, Kind::user_defined},   // 39
}};

// The number is an index into encodings, so moving an entry there without renumbering the labels
// would make them select the wrong decoder.
struct Label {
  std::string_view label;
  std::uint8_t encoding;
};

// Every label of the Encoding Standard, lower case.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", 0}, {"unicode11utf8", 0}, {"unicode20utf8", 0}, {"utf-8", 0}, {"utf8", 0},
    {"x-unicode20utf8", 0},
    {"866", 1}, {"cp866", 1}, {"csibm866", 1}, {"ibm866", 1},
    {"csisolatin2", 2}, {"iso-8859-2", 2}, {"iso-ir-101", 2}, {"iso8859-2", 2}, {"iso88592", 2},
    {"iso_8859-2", 2}, {"iso_8859-2:1987", 2}, {"l2", 2}, {"latin2", 2},
    {"csisolatin3", 3}, {"iso-8859-3", 3}, {"iso-ir-109", 3}, {"iso8859-3", 3}, {"iso88593", 3},
    {"iso_8859-3", 3}, {"iso_8859-3:1988", 3}, {"l3", 3}, {"latin3", 3},
    {"csisolatin4", 4}, {"iso-8859-4", 4}, {"iso-ir-110", 4}, {"iso8859-4", 4}, {"iso88594", 4},
    {"iso_8859-4", 4}, {"iso_8859-4:1988", 4}, {"l4", 4}, {"latin4", 4},
    {"csisolatincyrillic", 5}, {"cyrillic", 5}, {"iso-8859-5", 5}, {"iso-ir-144", 5}, {"iso8859-5", 5},
    {"iso88595", 5}, {"iso_8859-5", 5}, {"iso_8859-5:1988", 5},
    {"arabic", 6}, {"asmo-708", 6}, {"csiso88596e", 6}, {"csiso88596i", 6}, {"csisolatinarabic", 6},
    {"ecma-114", 6}, {"iso-8859-6", 6}, {"iso-8859-6-e", 6}, {"iso-8859-6-i", 6}, {"iso-ir-127", 6},
    {"iso8859-6", 6}, {"iso88596", 6}, {"iso_8859-6", 6}, {"iso_8859-6:1987", 6},
    {"csisolatingreek", 7}, {"ecma-118", 7}, {"elot_928", 7}, {"greek", 7}, {"greek8", 7},
    {"iso-8859-7", 7}, {"iso-ir-126", 7}, {"iso8859-7", 7}, {"iso88597", 7}, {"iso_8859-7", 7},
    {"iso_8859-7:1987", 7}, {"sun_eu_greek", 7},
    {"csiso88598e", 8}, {"csisolatinhebrew", 8}, {"hebrew", 8}, {"iso-8859-8", 8}, {"iso-8859-8-e", 8},
    {"iso-ir-138", 8}, {"iso8859-8", 8}, {"iso88598", 8}, {"iso_8859-8", 8}, {"iso_8859-8:1988", 8},
    {"visual", 8},
    {"csiso88598i", 9}, {"iso-8859-8-i", 9}, {"logical", 9},
    {"csisolatin6", 10}, {"iso-8859-10", 10}, {"iso-ir-157", 10}, {"iso8859-10", 10}, {"iso885910", 10},
    {"l6", 10}, {"latin6", 10},
    {"iso-8859-13", 11}, {"iso8859-13", 11}, {"iso885913", 11},
    {"iso-8859-14", 12}, {"iso8859-14", 12}, {"iso885914", 12},
    {"csisolatin9", 13}, {"iso-8859-15", 13}, {"iso8859-15", 13}, {"iso885915", 13}, {"iso_8859-15", 13},
    {"l9", 13},
    {"iso-8859-16", 14},
    {"cskoi8r", 15}, {"koi", 15}, {"koi8", 15}, {"koi8-r", 15}, {"koi8_r", 15},
    {"koi8-ru", 16}, {"koi8-u", 16},
    {"csmacintosh", 17}, {"mac", 17}, {"macintosh", 17}, {"x-mac-roman", 17},
    {"dos-874", 18}, {"iso-8859-11", 18}, {"iso8859-11", 18}, {"iso885911", 18}, {"tis-620", 18},
    {"windows-874", 18},
    {"cp1250", 19}, {"windows-1250", 19}, {"x-cp1250", 19},
    {"cp1251", 20}, {"windows-1251", 20}, {"x-cp1251", 20},
    {"ansi_x3.4-1968", 21}, {"ascii", 21}, {"cp1252", 21}, {"cp819", 21}, {"csisolatin1", 21},
    {"ibm819", 21}, {"iso-8859-1", 21}, {"iso-ir-100", 21}, {"iso8859-1", 21}, {"iso88591", 21},
    {"iso_8859-1", 21}, {"iso_8859-1:1987", 21}, {"l1", 21}, {"latin1", 21}, {"us-ascii", 21},
    {"windows-1252", 21}, {"x-cp1252", 21},
    {"cp1253", 22}, {"windows-1253", 22}, {"x-cp1253", 22},
    {"cp1254", 23}, {"csisolatin5", 23}, {"iso-8859-9", 23}, {"iso-ir-148", 23}, {"iso8859-9", 23},
    {"iso88599", 23}, {"iso_8859-9", 23}, {"iso_8859-9:1989", 23}, {"l5", 23}, {"latin5", 23},
    {"windows-1254", 23}, {"x-cp1254", 23},
    {"cp1255", 24}, {"windows-1255", 24}, {"x-cp1255", 24},
    {"cp1256", 25}, {"windows-1256", 25}, {"x-cp1256", 25},
    {"cp1257", 26}, {"windows-1257", 26}, {"x-cp1257", 26},
    {"cp1258", 27}, {"windows-1258", 27}, {"x-cp1258", 27},
    {"x-mac-cyrillic", 28}, {"x-mac-ukrainian", 28},
    {"chinese", 29}, {"csgb2312", 29}, {"csiso58gb231280", 29}, {"gb2312", 29}, {"gb_2312", 29},
    {"gb_2312-80", 29}, {"gbk", 29}, {"iso-ir-58", 29}, {"x-gbk", 29},
    {"gb18030", 30},
    {"big5", 31}, {"big5-hkscs", 31}, {"cn-big5", 31}, {"csbig5", 31}, {"x-x-big5", 31},
    {"cseucpkdfmtjapanese", 32}, {"euc-jp", 32}, {"x-euc-jp", 32},
    {"csiso2022jp", 33}, {"iso-2022-jp", 33},
    {"csshiftjis", 34}, {"ms932", 34}, {"ms_kanji", 34}, {"shift-jis", 34}, {"shift_jis", 34},
    {"sjis", 34}, {"windows-31j", 34}, {"x-sjis", 34},
    {"cseuckr", 35}, {"csksc56011987", 35}, {"euc-kr", 35}, {"iso-ir-149", 35}, {"korean", 35},
    {"ks_c_5601-1987", 35}, {"ks_c_5601-1989", 35}, {"ksc5601", 35}, {"ksc_5601", 35},
    {"windows-949", 35},
    {"csiso2022kr", 36}, {"hz-gb-2312", 36}, {"iso-2022-cn", 36}, {"iso-2022-cn-ext", 36},
    {"iso-2022-kr", 36}, {"replacement", 36},
    {"unicodefffe", 37}, {"utf-16be", 37},
    {"csunicode", 38}, {"iso-10646-ucs-2", 38}, {"ucs-2", 38}, {"unicode", 38}, {"unicodefeff", 38},
    {"utf-16", 38}, {"utf-16le", 38},
    {"x-user-defined", 39},
};

constexpr char32_t replacement_char = 0xFFFD;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  // Reads two bytes, so the caller must make sure that at + 1 is inside the input. The bytes 04 10
  // give 0x0410 in big-endian order and 0x1004 in little-endian order.
  auto unit = [&](std::size_t at) -> char16_t {
    return big_endian ? static_cast<char16_t>(s[at] << 8 | s[at + 1]) : static_cast<char16_t>(s[at + 1] << 8 | s[at]);
  };
  while (i + 1 < in.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        char16_t v = unit(i);
        // Only a high surrogate followed by a low one forms a pair: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
          continue;
        }
      }
      // Only the lone high surrogate has been consumed; the unit after it is read again by the
      // next round and decoded on its own.
      utf8::append(out, replacement_char);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      utf8::append(out, replacement_char);
    } else {
      utf8::append(out, u);
    }
  }
  if (i < in.size()) utf8::append(out, replacement_char);  // an odd byte at the end
  return out;
}

using ByteTable = std::array<char32_t, 256>;

// One code point per byte, asked of iconv once per encoding. Bytes iconv leaves undefined are
// U+FFFD, except the unassigned 0x80-0x9F of the windows code pages, which browsers pass
// through as the C1 control of the same value.
ByteTable build_table(const Encoding& enc) {
  ByteTable table{};
  // UTF-32LE is named with its byte order, so iconv writes no byte order mark and each code point
  // takes four bytes, lowest first.
  iconv_t cd = iconv_open("UTF-32LE", enc.iconv_name);
  for (unsigned b = 0; b < 256; ++b) {
    char32_t cp = replacement_char;
    // If iconv has no such decoder the table is still filled: ASCII maps to itself and the rest
    // follows the replacement rules below.
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      char in = static_cast<char>(b);
      unsigned char outbuf[8];
      char* inp = &in;
      char* outp = reinterpret_cast<char*>(outbuf);
      std::size_t inleft = 1, outleft = sizeof outbuf;
      // Returns the converter to its initial state, so that no byte is affected by the one before
      // it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Only a conversion that wrote exactly one code point counts; any other outcome leaves
      // U+FFFD.
      if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1) && outleft == sizeof outbuf - 4)
        cp = char32_t(outbuf[0]) | char32_t(outbuf[1]) << 8 | char32_t(outbuf[2]) << 16 | char32_t(outbuf[3]) << 24;
    } else if (b < 0x80) {
      cp = b;
    }
    if (cp == replacement_char && b >= 0x80 && b <= 0x9F && enc.name.starts_with("windows-")) cp = b;
    table[b] = cp;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

// Builds a table on its first use, and call_once makes concurrent first callers wait for the same
// build. The tables are static, so the reference stays valid. The index must belong to a
// single_byte entry, as building needs an iconv name.
const ByteTable& table_for(std::size_t index) {
  static std::array<ByteTable, encodings.size()> tables;
  static std::array<std::once_flag, encodings.size()> built;
  std::call_once(built[index], [index] { tables[index] = build_table(encodings[index]); });
  return tables[index];
}

std::string decode_single_byte(std::string_view in, std::size_t index) {
  const ByteTable& table = table_for(index);
  std::string out;
  // Two bytes per input byte suit alphabets such as Cyrillic, where U+0410 takes two in UTF-8;
  // longer output just grows the string.
  out.reserve(in.size() * 2);
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    // A byte below 0x80 is copied directly only if the table maps it to itself; otherwise the
    // table decides.
    if (b < 0x80 && table[b] == b)
      out += c;
    else
      utf8::append(out, table[b]);
  }
  return out;
}

// Converts in rounds into a string used as a raw buffer, where "used" counts the finished bytes.
// iconv moves its pointers and counters even when it stops early, so the next round continues
// where the last one ended.
std::string decode_multi_byte(std::string_view in, const Encoding& enc) {
  iconv_t cd = iconv_open("UTF-8", enc.iconv_name);
  // Without a decoder the bytes are treated as UTF-8, so the result is still valid text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::replace_invalid(in);
  std::string out;
  // The extra 16 keep the buffer from being empty, so doubling it on E2BIG makes room.
  out.resize(in.size() * 2 + 16);
  // iconv takes a non-const pointer but does not write to the input.
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  std::size_t used = 0;
  while (inleft > 0) {
    // Recomputed in every round, because a resize may have moved the buffer.
    char* outp = out.data() + used;
    std::size_t outleft = out.size() - used;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    used = out.size() - outleft;
    // Anything but -1 means the whole input was converted.
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: one bad byte, replaced and skipped; EINVAL: a sequence cut off by the end.
    bool cut_off = errno == EINVAL;
    // Cuts off the unused tail, so the replacement lands directly after the converted text. For
    // "A", a bad byte and "B", used is 1 here, becomes 4 with the three bytes of U+FFFD, and ends
    // at 5 after "B".
    out.resize(used);
    utf8::append(out, replacement_char);
    used = out.size();
    // Restores free space for the remaining input, as the string was just cut to its content.
    out.resize(used + inleft * 2 + 16);
    if (cut_off) break;
    // iconv stops in front of the bad byte, so it has to be stepped over by hand or the next round
    // would stop at it again.
    ++inp;
    --inleft;
  }
  // Flush the shift state of stateful encodings (ISO-2022-JP).
  if (out.size() < used + 16) out.resize(used + 16);
  char* outp = out.data() + used;
  std::size_t outleft = out.size() - used;
  // A null input asks iconv to write out whatever it still holds, which is why this comes after
  // the loop and before the final cut.
  iconv(cd, nullptr, nullptr, &outp, &outleft);
  used = out.size() - outleft;
  out.resize(used);
  iconv_close(cd);
  return out;
}

// Takes canonical names with exact case, not labels: "UTF-8" is found and "utf-8" is not. Labels
// have to pass through encoding_for_label first.
std::optional<std::size_t> encoding_index(std::string_view name) {
  for (std::size_t i = 0; i < encodings.size(); ++i)
    if (encodings[i].name == name) return i;
  return std::nullopt;
}

// The characters HTTP allows in a token. Blanks, ";", "=", "/" and quotes are not among them, so a
// token stops at each separator.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) noexcept {
  while (!label.empty() && ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_whitespace(label.back())) label.remove_suffix(1);
  // The limit matches the buffer below, which avoids an allocation in this noexcept function. The
  // labels in the table are all shorter, so no known one is lost.
  if (label.empty() || label.size() > 32) return std::nullopt;
  char buf[32];
  for (std::size_t i = 0; i < label.size(); ++i) buf[i] = lower(label[i]);
  std::string_view key(buf, label.size());
  // The table is in lower case like the key. " Latin1 " is trimmed and lowered to "latin1", has
  // index 21 and gives "windows-1252".
  for (const auto& l : labels)
    if (l.label == key) return encodings[l.encoding].name;
  return std::nullopt;
}

// Returns the charset as written, not yet resolved to an encoding. The value is parsed to its end,
// and a syntax error anywhere discards a charset already found: "text/html; charset=utf-8; x"
// gives nothing.
std::optional<std::string> charset_parameter(std::string_view value) {
  // type "/" subtype *( OWS ";" OWS parameter ), parameter = token "=" ( token / quoted-string )
  std::size_t i = 0, n = value.size();
  auto skip_ows = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&] {
    std::size_t start = i;
    while (i < n && is_tchar(value[i])) ++i;
    return value.substr(start, i - start);
  };
  skip_ows();
  if (token().empty()) return std::nullopt;
  if (i >= n || value[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_ows();
    if (i >= n) break;
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_ows();
    if (i >= n) break;  // a trailing ";" is tolerated
    std::string_view name = token();
    // No blank is accepted around "=": the name must end right at it and the value must begin
    // right after it.
    if (name.empty() || i >= n || value[i] != '=') return std::nullopt;
    ++i;
    std::string param;
    if (i < n && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, so an escaped quote does not close the
        // string.
        if (c == '\\' && i < n) c = value[i++];
        param += c;
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view t = token();
      // An unquoted value cannot be empty, whereas the quoted form above may be.
      if (t.empty()) return std::nullopt;
      param = t;
    }
    // The length is compared first, so name[k] stays in range; the letters then match in either
    // case.
    bool is_charset = name.size() == 7;
    for (std::size_t k = 0; is_charset && k < 7; ++k) is_charset = lower(name[k]) == "charset"[k];
    // The first charset wins; later ones are still checked for syntax but ignored.
    if (is_charset && !charset) charset = std::move(param);
  }
  return charset;
}

// Gives the same result as decode but can reuse the caller's buffer when the text is UTF-8
// already.
std::string decode_owned(std::string&& bytes, std::string_view encoding) {
  // The mark has to be checked before the encoding name, as in decode, which also removes it.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))
    return decode(std::string_view(bytes), encoding);
  auto index = encoding_index(encoding);
  // An unknown name is handled as UTF-8, and the buffer is handed over instead of copied.
  if (!index || encodings[*index].kind == Kind::utf8) return utf8::replace_invalid(std::move(bytes));
  return decode(std::string_view(bytes), encoding);
}

std::string decode(std::string_view bytes, std::string_view encoding) {
  // A byte order mark beats the given encoding and is left out of the result: bytes starting with
  // FF FE are read as little-endian UTF-16 even if the name says "windows-1251".
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8::replace_invalid(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  auto index = encoding_index(encoding);
  if (!index) return utf8::replace_invalid(bytes);
  const Encoding& enc = encodings[*index];
  switch (enc.kind) {
    case Kind::utf8: return utf8::replace_invalid(bytes);
    case Kind::utf16le: return decode_utf16(bytes, false);
    case Kind::utf16be: return decode_utf16(bytes, true);
    case Kind::single_byte: return decode_single_byte(bytes, *index);
    case Kind::multi_byte: return decode_multi_byte(bytes, enc);
    // These encodings are deliberately not decoded; content of any length becomes a single U+FFFD,
    // and empty input stays empty.
    case Kind::replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Kind::user_defined: {
      std::string out;
      for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // The upper half maps to the private use range: 0x80 becomes U+F780 and 0xFF becomes
        // U+F7FF, so each original byte can be recovered.
        utf8::append(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
      }
      return out;
    }
  }
  return utf8::replace_invalid(bytes);
}

namespace {

// A missing header, a malformed one, one without a charset and an unknown label all lead to UTF-8.
// The returned view refers to static text, so it outlives the local label.
std::string_view body_encoding(std::optional<std::string_view> content_type) {
  std::optional<std::string> label;
  if (content_type) label = charset_parameter(*content_type);
  if (label)
    if (auto enc = encoding_for_label(*label)) return *enc;
  return "UTF-8";
}

}  // namespace

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  return decode(bytes, body_encoding(content_type));
}

// For callers that no longer need the bytes; the encoding is chosen exactly as in decode_body.
std::string decode_body_owned(std::string&& bytes, std::optional<std::string_view> content_type) {
  return decode_owned(std::move(bytes), body_encoding(content_type));
}

}  // namespace korvel_parser::charset
