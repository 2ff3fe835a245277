/*
 * Matches request paths against a trie of path segments and calls the handler found there.
 * Router::route grows the trie one segment at a time and hangs an endpoint, with its methods, on
 * the last node; service() then copies the table, and dispatch walks that copy for each request.
 * Nodes and endpoints refer to each other by index, so the links stay valid when the vectors grow
 * or the table is copied. The matched context is stored in the request before the handler runs,
 * and it points back into the table for names and state.
 */
#include "server/http/router.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/log.hpp"

namespace korvel_server::http {
namespace {

constexpr std::uint32_t no_node = 0xffffffff;

[[noreturn]] void programming_error(const std::string& message) {
  korvel_core::log::logger("korvel_server::http")->critical("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{}" and "{a}{b}" pass this test too; route() then rejects them for the empty name and the inner
// braces.
bool is_param_segment(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

// Lets dispatch, which is no coroutine, return a finished answer as an awaitable. The response is
// taken by value so that it lives in this coroutine's frame after dispatch has returned.
boost::asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%41" gives
    // 4 * 16 + 1 = 65, the letter A. Decoded output is not scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

namespace detail {

[[noreturn]] void state_type_mismatch(const std::type_info& wanted, const std::type_info* held) {
  programming_error(fmt::format("router: state of type {} asked for, but {} is attached", wanted.name(),
                                held ? held->name() : "none"));
}

// One step of the trie. A node has a single parameter branch, shared by all patterns that pass
// through it, which is why they must agree on its name. An endpoint of -1 marks a node that is
// only a prefix of longer patterns.
struct Node {
  std::vector<std::pair<std::string, std::uint32_t>> literals;
  std::uint32_t param_child = no_node;
  std::string param_name;
  int endpoint = -1;
};

struct Endpoint {
  std::string pattern;
  std::vector<std::string> param_names;
  std::vector<std::pair<Method, Handler>> methods;  // in registration order
  std::string allow;

  const Handler* find(Method m) const {
    for (const auto& [method, handler] : methods)
      if (method == m) return &handler;
    return nullptr;
  }

  // Rebuilds the text from scratch, because a HEAD handler registered after GET removes the
  // implied HEAD: GET alone gives "GET,HEAD", and adding HEAD later lists it once, at its own
  // place.
  void update_allow() {
    allow.clear();
    bool has_head = find(Method::head) != nullptr;
    for (const auto& [method, handler] : methods) {
      if (!allow.empty()) allow += ',';
      allow += method_name(method);
      if (method == Method::get && !has_head) allow += ",HEAD";
    }
  }
};

struct RouteTable {
  // Starts with one default node, the root at index 0, where both match and route begin.
  std::vector<Node> nodes{1};
  std::vector<Endpoint> endpoints;
  Handler fallback;
  std::shared_ptr<void> state;
  const std::type_info* state_type = nullptr;

  // Walks the trie from `node` over the segments left in `rest` (nullopt: none left), literal
  // branches first, then the parameter branch.
  int match(std::uint32_t node, std::optional<std::string_view> rest, std::vector<std::string_view>& values) const {
    const Node& n = nodes[node];
    // No segments left differs from one empty segment: "/api" ends at the "api" node, while
    // "/api/" goes on to look for an empty literal below it.
    if (!rest) return n.endpoint;
    auto slash = rest->find('/');
    std::string_view seg = rest->substr(0, slash);
    std::optional<std::string_view> next;
    if (slash != std::string_view::npos) next = rest->substr(slash + 1);
    for (const auto& [literal, child] : n.literals) {
      if (literal != seg) continue;
      int found = match(child, next, values);
      if (found >= 0) return found;
    }
    // Reached also when a literal matched but led nowhere. With "/a/b" and "/{x}/c", the path
    // "/a/c" fails below the literal "a", then matches here with x = "a". The value is popped
    // again on failure, so that values holds only the segments of the branch that succeeds.
    if (n.param_child != no_node && !seg.empty()) {
      values.push_back(seg);
      int found = match(n.param_child, next, values);
      if (found >= 0) return found;
      values.pop_back();
    }
    return -1;
  }

  // Not a coroutine: the handler's own frame is the only one a request adds here, the context
  // living in the request.
  boost::asio::awaitable<Response> dispatch(Request& req) const {
    std::string_view path = req.path();
    int found = -1;
    std::vector<std::string_view> values;
    if (!path.empty() && path.front() == '/') found = match(0, path.substr(1), values);
    if (found < 0) {
      // The fallback gets a context as well, with no pattern or parameters but with the state, so
      // it can use state<T>() like any handler.
      req.route() = RouteContext({}, {}, &state, state_type);
      if (!fallback) return ready(Response::empty(404));
      return fallback(req, req.route());
    }
    const Endpoint& ep = endpoints[static_cast<std::size_t>(found)];
    const Handler* handler = ep.find(req.method());
    if (!handler && req.method() == Method::head) handler = ep.find(Method::get);
    if (!handler || req.method() == Method::other) {
      Response r = Response::empty(405);
      r.headers.add("allow", ep.allow);
      return ready(std::move(r));
    }
    RouteContext::Params params;
    params.reserve(values.size());
    // Values were collected in pattern order, so index i pairs each with its name. Decoding waits
    // until after the split: an escaped slash in "a%2Fb" stays inside one parameter, whose value
    // becomes "a/b". The names are views into the endpoint.
    for (std::size_t i = 0; i < values.size(); ++i) params.emplace_back(ep.param_names[i], percent_decode(values[i]));
    req.route() = RouteContext(ep.pattern, std::move(params), &state, state_type);
    return (*handler)(req, req.route());
  }
};

}  // namespace detail

// If a pattern uses a name twice, the first value is returned; params() holds both.
std::optional<std::string_view> RouteContext::param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

Router::Router() : table_(std::make_shared<detail::RouteTable>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(Method method, std::string_view pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') programming_error(fmt::format("router: pattern `{}` does not begin with /", pattern));
  if (method == Method::other) programming_error(fmt::format("router: `{}` needs a standard method", pattern));
  auto& t = *table_;
  std::uint32_t node = 0;
  std::vector<std::string> names;
  std::string_view rest = pattern.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (is_param_segment(seg)) {
      std::string name(seg.substr(1, seg.size() - 2));
      if (name.empty() || name.find_first_of("{}") != std::string::npos)
        programming_error(fmt::format("router: bad parameter in `{}`", pattern));
      if (t.nodes[node].param_child == no_node) {
        // This may reallocate the vector, so the code looks nodes up by index each time; a Node
        // reference held across the call would dangle.
        t.nodes.emplace_back();
        t.nodes[node].param_child = static_cast<std::uint32_t>(t.nodes.size() - 1);
        t.nodes[node].param_name = name;
      } else if (t.nodes[node].param_name != name) {
        programming_error(fmt::format("router: `{}` names a parameter `{}` where another route has `{}`", pattern, name,
                                      t.nodes[node].param_name));
      }
      node = t.nodes[node].param_child;
      names.push_back(std::move(name));
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos)
        programming_error(fmt::format("router: bad segment in `{}`", pattern));
      std::uint32_t child = no_node;
      for (const auto& [literal, c] : t.nodes[node].literals)
        if (literal == seg) child = c;
      if (child == no_node) {
        t.nodes.emplace_back();
        child = static_cast<std::uint32_t>(t.nodes.size() - 1);
        t.nodes[node].literals.emplace_back(std::string(seg), child);
      }
      node = child;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // A further method on a known pattern reuses its endpoint, so all its methods share one Allow
  // text.
  if (t.nodes[node].endpoint < 0) {
    t.endpoints.push_back(detail::Endpoint{std::string(pattern), std::move(names), {}, {}});
    t.nodes[node].endpoint = static_cast<int>(t.endpoints.size() - 1);
  }
  auto& ep = t.endpoints[static_cast<std::size_t>(t.nodes[node].endpoint)];
  if (ep.find(method)) programming_error(fmt::format("router: two {} handlers for `{}`", method_name(method), pattern));
  ep.methods.emplace_back(method, std::move(handler));
  ep.update_allow();
  return *this;
}

Router& Router::fallback(Handler handler) {
  table_->fallback = std::move(handler);
  return *this;
}

// State and type must be set together: RouteContext compares the type before casting the void
// pointer back, and dereferences it whenever the state is not null.
Router& Router::attach_erased(std::shared_ptr<void> state, const std::type_info* type) {
  table_->state = std::move(state);
  table_->state_type = type;
  return *this;
}

// Compares the pattern's text as registered and does no matching: with "/x/{id}" registered,
// asking for "/x/5" finds nothing.
std::optional<std::string> Router::allow(std::string_view pattern) const {
  for (const auto& ep : table_->endpoints)
    if (ep.pattern == pattern) return ep.allow;
  return std::nullopt;
}

// The handlers are copied, but the state handle still shares the same object. The closure owns the
// copied table, and contexts point into it, so the service must outlive the requests it is
// answering.
Service Router::service() const {
  auto table = std::make_shared<const detail::RouteTable>(*table_);
  return [table](Request& req) { return table->dispatch(req); };
}

}  // namespace korvel_server::http
