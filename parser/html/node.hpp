// Helpers on gumbo's nodes shared by the document and the selector matcher; private to parser/html.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace korvel_parser::html::detail {

// Templates count as elements because gumbo stores them in the same v.element member. Null is
// accepted and is no element, which parent_element relies on.
inline bool is_element(const GumboNode* n) {
  return n && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

inline std::string tag_name(const GumboNode* n) {
  const GumboElement& e = n->v.element;
  // Known tags have a fixed lower-case name. For the others gumbo keeps only the source text of
  // the tag, so the name is cut out of that, from "<My-Tag a=1>" to "My-Tag", and lowered here.
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  // An element the parser added itself has no source text; its null pointer must not reach the
  // string constructor.
  std::string name(piece.data ? piece.data : "", piece.length);
  for (char& c : name) c = ascii_lower(c);
  return name;
}

// Expects an element node. The view points into the tree and is valid only while the tree lives.
inline std::optional<std::string_view> attribute(const GumboNode* n, std::string_view name) {
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (equals_ignoring_ascii_case(a->name, name)) return std::string_view(a->value);
  }
  return std::nullopt;
}

inline const GumboNode* parent_element(const GumboNode* n) {
  const GumboNode* p = n->parent;
  // The parent of the root is the document node, which is no element, so upward walks end with
  // null there.
  return is_element(p) ? p : nullptr;
}

// Visits the elements below `from` (and `from` itself when asked) in document order, without
// recursion; stops when `visit` returns false.
template <class Visit>
void walk_elements(const GumboNode* from, bool include_self, Visit&& visit) {
  std::vector<const GumboNode*> stack;
  auto push_children = [&](const GumboNode* n) {
    const GumboVector& children = n->v.element.children;
    // Pushed in reverse so that the first child is popped first; text and comments are left out.
    for (unsigned i = children.length; i-- > 0;) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (is_element(child)) stack.push_back(child);
    }
  };
  if (!is_element(from)) return;
  if (include_self) {
    stack.push_back(from);
  } else {
    push_children(from);
  }
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // A node is visited before its children are pushed, which gives document order and lets a
    // false result end the entire walk.
    if (!visit(n)) return;
    push_children(n);
  }
}

}  // namespace korvel_parser::html::detail
