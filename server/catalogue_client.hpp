// The one catalogue client of the process, over the state's shared HTTP client and the
// catalogue mirrors of the installed endpoints.
#pragma once

#include <memory>

#include "parser/http_fwd.hpp"

namespace korvel_parser {
class ShikimoriClient;
}

namespace korvel_server::state {

std::shared_ptr<korvel_parser::ShikimoriClient> make_catalogue_client(const korvel_parser::HttpClient& http);

}  // namespace korvel_server::state
