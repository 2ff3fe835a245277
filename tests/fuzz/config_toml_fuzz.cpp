// libFuzzer target for the TOML reader of config.toml and endpoints.toml: any text is read or
// refused with a message; a configuration that reads is written back to text that reads again as
// the same configuration, and holds no text that could break a request header. The input is also
// taken as a text the settings can hold, and every file written for it must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.hpp"
#include "parser/config/config.hpp"
#include "parser/config/config_toml.hpp"
#include "parser/config/endpoints.hpp"

namespace {

namespace config = korvel_parser::config;

void check(bool ok) {
  if (!ok) std::abort();
}

// A written file that does not read back as the same configuration would stop the next start.
void check_reads_back(const config::AppConfig& written_from) {
  auto written = config::config_to_toml(written_from);
  if (!written) return;
  auto again = config::parse_config_toml(*written);
  check(again.has_value());
  check(*again == written_from);
}

// The text in every field that takes any text from the settings page (which reads only UTF-8),
// and in the header texts when it could go into a request header.
void check_text_written(std::string_view text) {
  if (!korvel_core::utf8::is_valid(text)) return;
  config::AppConfig c;
  c.extractor = text;
  c.shikimori_user = text;
  c.player.audio_device = text;
  c.player.upscaler.emplace().visible_models = {std::string(text), std::string(text)};
  c.discord.app_id = text;
  check_reads_back(c);
  if (!config::header_text_fault(text)) {
    c.proxy = c.anilib_token = c.shikimori_token = text;
    c.headers = {{std::string(text), std::string(text)}};
    check_reads_back(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = config::parse_config_toml(text);
  if (!parsed) {
    check(!parsed.error().message().empty());
  } else {
    check(!config::json_check(*parsed).has_value());
    check_reads_back(*parsed);
  }
  check_text_written(text);
  (void)korvel_parser::endpoints::parse_endpoints_toml(text);
  return 0;
}
