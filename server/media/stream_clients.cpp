#include "server/media/stream_clients.hpp"

#include <cstdio>
#include <cstdlib>

#include "server/media/stream_target.hpp"

namespace korvel_server::stream {
namespace {

using namespace std::chrono_literals;
namespace http_client = korvel_parser::http_client;

korvel_parser::HttpClient build(korvel_parser::HttpOptions options) {
  auto client = korvel_parser::HttpClient::create(options);
  if (!client) {
    // Only fixed, valid settings go in: failing here is a broken build, not a run-time state.
    std::fprintf(stderr, "media HTTP client cannot be built: %s\n", client.error().full().c_str());
    std::abort();
  }
  return std::move(*client);
}

}  // namespace

korvel_parser::HttpOptions media_client_options(unsigned max_redirects, std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds timeout) {
  korvel_parser::HttpOptions options;
  options.user_agent = std::string(http_client::default_user_agent);
  options.headers = {{"Accept", "*/*"}};
  options.max_redirects = max_redirects;
  options.connect_timeout = connect_timeout;
  options.timeout = timeout;
  options.direct = true;
  options.target_check = [](std::string_view address) { return is_public_address(address); };
  return options;
}

const korvel_parser::HttpClient& upstream_client() {
  static const korvel_parser::HttpClient client = [] {
    auto options = media_client_options(10, 15s, 0ms);
    // A lone relayed body is received on the relay's thread while the page's own sends it.
    options.beside_caller = true;
    return build(std::move(options));
  }();
  return client;
}

const korvel_parser::HttpClient& image_client() {
  static const korvel_parser::HttpClient client = build(media_client_options(5, 10s, 25s));
  return client;
}

}  // namespace korvel_server::stream
