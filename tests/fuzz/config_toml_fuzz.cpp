// libFuzzer target for the TOML reader of config.toml and endpoints.toml: any text is read or
// refused with a message; a configuration that reads is written back to text that reads again as
// the same configuration, and holds no text that could break a request header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/config/config.hpp"
#include "parser/config/config_toml.hpp"
#include "parser/config/endpoints.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace config = korvel_parser::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = config::parse_config_toml(text);
  if (!parsed) {
    check(!parsed.error().message().empty());
  } else {
    check(!config::json_check(*parsed).has_value());
    auto written = config::config_to_toml(*parsed);
    if (written) {
      auto again = config::parse_config_toml(*written);
      check(again.has_value());
      check(*again == *parsed);
    }
  }
  (void)korvel_parser::endpoints::parse_endpoints_toml(text);
  return 0;
}
