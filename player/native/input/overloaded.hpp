// One visitor out of several lambdas, for the command and event variants.
#pragma once

namespace korvel_player::native::input {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace korvel_player::native::input
