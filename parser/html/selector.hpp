// CSS selectors over parsed documents: the part of the language the extractors use.
//
// Supported: type selectors and "*", classes (".a.b"), ids ("#x"), attribute presence ("[attr]")
// and equality ("[attr=v]", "[attr='v']", "[attr=\"v\"]"), the descendant (blank) and child (">")
// combinators, and lists separated by commas. Type and attribute names ignore ASCII case; class,
// id and attribute values are compared exactly, except for the attributes whose values HTML
// compares without regard to ASCII case (type, rel, lang, ...).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct GumboInternalNode;

namespace korvel_parser::html {

class Element;

class Selector {
 public:
  // Fails with a message that names the offending character's position ("unexpected `:` at 4").
  static korvel_core::Result<Selector> compile(std::string_view text);

  const std::string& text() const noexcept;
  bool matches(const Element& element) const;
  // The same on a node of a parsed tree (what Element wraps).
  bool matches(const GumboInternalNode* node) const;

 private:
  struct Compiled;
  explicit Selector(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace korvel_parser::html
