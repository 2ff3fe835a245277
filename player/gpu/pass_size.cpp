/*
 * Evaluates a whitespace-separated reverse-Polish size expression in one left-to-right pass over a
 * stack of doubles, where texture sizes and numbers push, operators replace two values with one,
 * and the final top becomes a clamped pixel count.
 */
#include "player/gpu/pass_size.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace korvel_player::gpu_nn {

std::optional<std::uint32_t> pass_output_size(std::string_view expression, const SizeMap& sizes) {
  std::vector<double> stack;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < expression.size()) {
    while (i < expression.size() && space(expression[i])) ++i;
    std::size_t start = i;
    while (i < expression.size() && !space(expression[i])) ++i;
    if (start == i) break;
    std::string_view token = expression.substr(start, i - start);
    // Only a one-character token is an operator, so "-2" and "+2" go on to be read as numbers.
    if (token.size() == 1 && (token == "*" || token == "+" || token == "-" || token == "/")) {
      if (stack.size() < 2) return std::nullopt;
      // The right operand comes off first: "10 4 -" pops a = 4, then b = 10, and pushes 6.
      double a = stack.back();
      stack.pop_back();
      double b = stack.back();
      stack.pop_back();
      switch (token[0]) {
        case '*': stack.push_back(b * a); break;
        case '+': stack.push_back(b + a); break;
        case '-': stack.push_back(b - a); break;
        default: stack.push_back(b / a); break;
      }
      continue;
    }
    // Splitting at the last dot lets a texture name hold dots itself; "1.5" does not end in w or h
    // and falls through to the number parser.
    std::size_t dot = token.rfind('.');
    if (dot != std::string_view::npos && dot + 2 == token.size() && (token.back() == 'w' || token.back() == 'h')) {
      auto it = sizes.find(token.substr(0, dot));
      if (it == sizes.end()) return std::nullopt;
      stack.push_back(token.back() == 'w' ? it->second.first : it->second.second);
      continue;
    }
    double value = 0;
    std::string_view digits = token;
    // from_chars accepts a leading minus but no plus.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;  // from_chars reads "inf" and "nan" too
    stack.push_back(value);
  }
  if (stack.empty()) return std::nullopt;
  double top = stack.back();
  // A size of infinity (or none at all) is no size: a division by zero is as wrong as "inf".
  if (!std::isfinite(top)) return std::nullopt;
  double rounded = std::round(top);
  // Both limits are applied before the cast, because converting a double outside the range of
  // uint32_t is undefined.
  if (rounded < 1) return 1;
  if (rounded > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace korvel_player::gpu_nn
