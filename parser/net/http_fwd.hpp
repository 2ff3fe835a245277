// Names of the HTTP client for headers that only pass a client or a response along.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvel_parser::http_client {

// Header pairs; names compare without regard to case, and a name may occur more than once.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;
// The fields of a form body, sent in their order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions;
class HttpClient;
class Response;
struct TextResponse;

}  // namespace korvel_parser::http_client

namespace korvel_parser {
using http_client::HttpClient;
using http_client::HttpOptions;
}  // namespace korvel_parser
