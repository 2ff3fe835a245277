/*
 * Puts a parsed TOML node into words for error messages, and reads a file whole while telling a
 * missing file apart from a failed read.
 */
#include "parser/config_detail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace korvel_parser::config::detail {
namespace {

std::string format_float(double value) {
  std::string text = fmt::format("{}", value);
  // Keeps a float recognisable as one: 60.0 formats as "60" and becomes "60.0". Texts with a point
  // or an exponent, such as "1e+20", stay as they are, and the letters "n" and "i" spare "nan" and
  // "inf".
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: {
      std::string text = "string \"";
      for (char c : node.as_string()->get()) {
        // Quotes and backslashes get a backslash so that the end of the quoted text stays clear;
        // other characters go in as they are.
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      return text + "\"";
    }
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", format_float(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    default: return "unknown value";
  }
}

korvel_core::Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  auto os_error = [](int code) {
    return std::unexpected(
        korvel_core::Error(std::error_code(code, std::generic_category()).message(), korvel_core::ErrorKind::io));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR: a folder on the way is a file, so there is no file here either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return os_error(errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    // Zero means end of file; a short read is no sign of it, so the loop goes on until then.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace korvel_parser::config::detail
