// What a handler receives besides the request: the parameters its pattern matched and the state
// handle attached to the router. It lives with the request, for as long as the handler runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace korvel_server::http {

namespace detail {
[[noreturn]] void state_type_mismatch(const std::type_info& wanted, const std::type_info* held);
}  // namespace detail

// What a handler receives besides the request: the matched parameters and the attached state.
class RouteContext {
 public:
  using Params = std::vector<std::pair<std::string_view, std::string>>;  // name, decoded value

  RouteContext() = default;
  // `state` is the router's own handle, which outlives every request it serves.
  RouteContext(std::string_view pattern, Params params, const std::shared_ptr<void>* state, const std::type_info* type)
      : pattern_(pattern), params_(std::move(params)), state_(state), state_type_(type) {}

  // The decoded value of a parameter of the matched pattern.
  std::optional<std::string_view> param(std::string_view name) const;
  // Every parameter, in pattern order.
  const Params& params() const noexcept { return params_; }
  // The pattern that matched ("/api/catalog/{id}"); empty for the fallback.
  std::string_view pattern() const noexcept { return pattern_; }

  // A clone of the state handle attached to the router; null when none is attached. Asking for
  // another type than the one attached is a programming error that stops the program.
  template <class T>
  std::shared_ptr<T> state() const {
    if (!state_ || !*state_) return nullptr;
    if (*state_type_ != typeid(T)) detail::state_type_mismatch(typeid(T), state_type_);
    return std::static_pointer_cast<T>(*state_);
  }

  // The attached state itself, without a clone of the handle (no shared count to touch): valid
  // while the router lives, which outlives every request. Null when none is attached; another
  // type than the one attached stops the program, as for state<T>().
  template <class T>
  T* borrow_state() const {
    if (!state_ || !*state_) return nullptr;
    if (*state_type_ != typeid(T)) detail::state_type_mismatch(typeid(T), state_type_);
    return static_cast<T*>(state_->get());
  }

 private:
  std::string_view pattern_;
  Params params_;
  const std::shared_ptr<void>* state_ = nullptr;
  const std::type_info* state_type_ = nullptr;
};

}  // namespace korvel_server::http
