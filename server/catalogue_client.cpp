#include "server/catalogue_client.hpp"

#include "parser/endpoints.hpp"
#include "parser/http_client.hpp"

// The catalogue client lands with its own branch; until then the state holds none.
#if __has_include("parser/shikimori.hpp")
#include "parser/shikimori.hpp"
#define KORVEL_HAVE_CATALOGUE_CLIENT 1
#endif

namespace korvel_server::state {

std::shared_ptr<korvel_parser::ShikimoriClient> make_catalogue_client(const korvel_parser::HttpClient& http) {
#ifdef KORVEL_HAVE_CATALOGUE_CLIENT
  return std::make_shared<korvel_parser::ShikimoriClient>(http, korvel_parser::endpoints::current()->shikimori);
#else
  (void)http;
  return nullptr;
#endif
}

}  // namespace korvel_server::state
