/*
 * Parses HTML with gumbo and hands out elements as small handles on one shared tree.
 * Document::build copies the page into a ParsedTree, parses that copy and shares the result; after
 * that nothing changes it. Each Element carries a share of the tree next to its raw node pointer,
 * so the node stays valid for as long as the handle does. The select methods walk the tree in
 * document order and leave the matching itself to Selector.
 */
#include "parser/html/document.hpp"

#include <gumbo.h>

#include "parser/html/node.hpp"
#include "parser/html/selector.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::html {

// Owns the page text together with the tree that refers to it. It cannot be copied, as a second
// owner would destroy the same gumbo output again.
struct ParsedTree {
  std::string source;  // gumbo's tree points into it
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;

  ParsedTree() = default;
  ParsedTree(const ParsedTree&) = delete;
  ParsedTree& operator=(const ParsedTree&) = delete;
  // Gumbo frees the output through the options it was parsed with, so both are kept together. The
  // source is still alive while this body runs.
  ~ParsedTree() {
    if (output) gumbo_destroy_output(&options, output);
  }
};

Document Document::build(std::string_view html, bool fragment) {
  auto tree = std::make_shared<ParsedTree>();
  // The copy must be in its final place before parsing starts and stay unmodified afterwards,
  // because gumbo keeps pointers into it.
  tree->source.assign(html);
  // Recording parse errors copies the stack of open elements for each one, which makes a page of
  // unclosed tags quadratic; nothing here reads them.
  tree->options.max_errors = 0;
  if (fragment) {
    tree->options.fragment_context = GUMBO_TAG_BODY;
    tree->options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  tree->output = gumbo_parse_with_options(&tree->options, tree->source.data(), tree->source.size());
  return Document(std::move(tree));
}

Document Document::parse(std::string_view html) { return build(html, false); }

Document Document::parse_fragment(std::string_view html) { return build(html, true); }

Element Document::root() const { return Element(tree_, tree_->output->root); }

std::vector<Element> Document::select(const Selector& selector) const {
  std::vector<Element> out;
  detail::walk_elements(tree_->output->root, true, [&](const GumboNode* node) {
    if (selector.matches(node)) out.push_back(Element(tree_, node));
    return true;
  });
  return out;
}

std::optional<Element> Document::select_first(const Selector& selector) const {
  std::optional<Element> found;
  detail::walk_elements(tree_->output->root, true, [&](const GumboNode* node) {
    // Returning true continues the walk and false ends it, so the first match in document order
    // wins and the rest of the page is not visited.
    if (!selector.matches(node)) return true;
    found = Element(tree_, node);
    return false;
  });
  return found;
}

std::string Element::tag_name() const { return detail::tag_name(node_); }

std::optional<std::string_view> Element::attr(std::string_view name) const {
  return detail::attribute(node_, name);
}

std::string Element::raw_text() const {
  std::string out;
  // Depth-first without recursion: pages can nest very deep.
  std::vector<const GumboNode*> stack{node_};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: out += n->v.text.text; break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children = n->v.element.children;
        // Children are pushed last to first, so the first child is popped next and the text keeps
        // its document order.
        for (unsigned i = children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
        break;
      }
      // Comments fall through here and add no text.
      default: break;
    }
  }
  return out;
}

std::string Element::text() const { return std::string(regex::trim_white_space(raw_text())); }

std::vector<Element> Element::select(const Selector& selector) const {
  std::vector<Element> out;
  // Passing false leaves this element out of its own results, unlike the search over a document,
  // which includes its root.
  detail::walk_elements(node_, false, [&](const GumboNode* node) {
    if (selector.matches(node)) out.push_back(Element(tree_, node));
    return true;
  });
  return out;
}

std::optional<Element> Element::select_first(const Selector& selector) const {
  std::optional<Element> found;
  detail::walk_elements(node_, false, [&](const GumboNode* node) {
    if (!selector.matches(node)) return true;
    found = Element(tree_, node);
    return false;
  });
  return found;
}

}  // namespace korvel_parser::html
