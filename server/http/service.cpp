#include "server/http/service.hpp"

#include <memory>

namespace korvel_server::http {

Service wrap(Middleware middleware, Service inner) {
  // Held by pointer so that copies of the service share one chain: the coroutine that runs
  // refers to `inner` for as long as it runs.
  struct Layer {
    Middleware middleware;
    Service inner;
  };
  auto layer = std::make_shared<const Layer>(Layer{std::move(middleware), std::move(inner)});
  return [layer](Request& req) { return layer->middleware(req, layer->inner); };
}

}  // namespace korvel_server::http
