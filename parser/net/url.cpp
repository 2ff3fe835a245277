#include "parser/net/url.hpp"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace korvel_parser::url {

namespace {

bool form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void form_encode(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned, so that the shift below stays within the hex table: "é" in UTF-8 is C3 A9 and
    // becomes "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (form_safe(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), followed by ":"
bool starts_with_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool is_socks(std::string_view scheme) {
  return scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
}

korvel_core::Result<std::string> finish(boost::urls::url_view view) {
  // Boost.URL 1.81 reads "http://host:port" as an empty port followed by the path "port".
  if (!view.path().empty() && !view.path().starts_with('/'))
    return korvel_core::fail("invalid port number", korvel_core::ErrorKind::parse);
  boost::urls::url u(view);
  std::string scheme(u.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (is_socks(scheme) && !u.has_port()) u.set_port_number(1080);
  return std::string(u.buffer());
}

}  // namespace

std::string form_urlencoded(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even an empty first field has written its "=", so the separator is not lost: two empty
    // fields give "=&=".
    if (!out.empty()) out += '&';
    form_encode(out, name);
    out += '=';
    form_encode(out, value);
  }
  return out;
}

korvel_core::Result<std::string> proxy_url(std::string_view text) {
  if (starts_with_scheme(text)) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return korvel_core::fail(parsed.error().message(), korvel_core::ErrorKind::parse);
    if (parsed->has_authority() && !parsed->host().empty()) return finish(*parsed);
  }
  bool had_scheme = starts_with_scheme(text);
  std::string again = "http://" + std::string(text);
  auto parsed = boost::urls::parse_absolute_uri(again);
  if (parsed && !parsed->host().empty()) return finish(*parsed);
  // The first reading's fault is the one to report.
  return korvel_core::fail(had_scheme ? "empty host" : "relative URL without a base", korvel_core::ErrorKind::parse);
}

}  // namespace korvel_parser::url
